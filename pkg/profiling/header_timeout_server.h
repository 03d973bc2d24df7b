#pragma once

#include <httplib.h>

#include <chrono>

namespace velmora::pkg::profiling {

// An HTTP server whose only time limit is on reading each request's head: the request line and
// headers must arrive within readHeaderTimeout of the server starting to wait for them (at accept,
// or after the previous response on a kept-alive connection), else the connection ends. A client
// that sends its head one byte at a time cannot hold a connection past that deadline. Bodies are
// read and responses written without a time limit.
class ReadHeaderTimeoutServer : public httplib::Server {
 public:
  explicit ReadHeaderTimeoutServer(std::chrono::milliseconds readHeaderTimeout);

 private:
  bool process_and_close_socket(socket_t sock) override;

  std::chrono::milliseconds read_header_timeout_;
};

}  // namespace velmora::pkg::profiling

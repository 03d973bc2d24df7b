#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/internal/httpserve/server.h"

// Reading a request head from the bytes a connection has delivered so far.
namespace velmora::cmd::internal::httpserve {

// The answer to a head that cannot be served; the connection is closed after it.
struct Refusal {
  int status;
  std::string_view text;
};

// A parsed head and what it says about the body and the connection.
struct Head {
  Request request;
  size_t size = 0;  // bytes of the head, the empty line included
  bool http10 = false;
  bool keepAlive = true;
  bool chunked = false;
  uint64_t contentLength = 0;
};

// The outcome of looking at the bytes read so far: not yet a whole head (neither set), a head,
// or a refusal (400, 431 past the size or line limits of the options, 505).
struct HeadScan {
  std::optional<Head> head;
  std::optional<Refusal> refusal;
};

HeadScan ScanHead(std::string_view in, const ServerOptions& options);

// The reason phrase of a status.
std::string_view StatusText(int status);

std::string Lower(std::string_view text);

}  // namespace velmora::cmd::internal::httpserve

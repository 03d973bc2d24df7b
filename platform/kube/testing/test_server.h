#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "platform/kube/testing/test_certs.h"

namespace velmora::platform::kube::testing {

// An in-process HTTP or HTTPS server on 127.0.0.1 and a free port. Register handlers on
// server() before Start(); the destructor stops it and waits for its threads.
class TestServer {
 public:
  static std::unique_ptr<TestServer> Http();
  // Presents pki.server; with require_client_cert, only clients with a certificate of pki.ca get
  // in.
  static std::unique_ptr<TestServer> Https(const TestPKI& pki, bool require_client_cert = false);

  ~TestServer();

  httplib::Server& server() { return *server_; }
  void Start();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://..."
  std::string url() const;

 private:
  explicit TestServer(std::unique_ptr<httplib::Server> server, bool tls)
      : server_(std::move(server)), tls_(tls) {}

  std::unique_ptr<httplib::Server> server_;
  bool tls_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::platform::kube::testing

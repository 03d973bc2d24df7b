#pragma once

#include <httplib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "pkg/tls/certs.h"

namespace velmora::pkg::registryclient::testing {

// One authority per test process, trusted through $SSL_CERT_FILE, which is set before any
// registry transport is made.
struct PKI {
  tls::KeyAndCertificate ca;
  std::filesystem::path dir;
  std::filesystem::path ca_file;
};
const PKI& TestPKI();

// A serving pair for 127.0.0.1 and localhost, signed by the test authority (or by a stranger).
tls::KeyAndCertificate ServingPair(bool trusted = true);
// Writes the pair as PEM files into the test directory; returns (certificate, key) paths.
std::pair<std::filesystem::path, std::filesystem::path> WritePair(
    const tls::KeyAndCertificate& pair, const std::string& stem);

// An HTTPS (or plain HTTP) server on an ephemeral loopback port, serving until destroyed.
class LoopbackServer {
 public:
  explicit LoopbackServer(bool https, bool trusted = true);
  ~LoopbackServer();
  httplib::Server& server() { return *server_; }
  int port() const { return port_; }
  std::string host() const { return "127.0.0.1:" + std::to_string(port_); }
  void Start();

 private:
  std::unique_ptr<httplib::Server> server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace velmora::pkg::registryclient::testing

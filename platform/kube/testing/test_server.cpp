/*
 * Runs an httplib server on a background thread so that tests can talk to it over a real loopback
 * socket. Http and Https build the server, handlers are registered on it next, and Start binds a
 * port before the thread begins to accept. The URL is usable only after Start, since the port is 0
 * until then.
 */
#include "platform/kube/testing/test_server.h"

#include <openssl/pem.h>

#include <chrono>
#include <stdexcept>

namespace velmora::platform::kube::testing {
namespace {

// The BIO reads pem in place, while the returned certificate is a separate object that the caller
// must free.
X509* ReadCert(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return cert;
}

EVP_PKEY* ReadKey(const std::string& pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  return key;
}

}  // namespace

std::unique_ptr<TestServer> TestServer::Http() {
  return std::unique_ptr<TestServer>(new TestServer(std::make_unique<httplib::Server>(), false));
}

std::unique_ptr<TestServer> TestServer::Https(const TestPKI& pki, bool require_client_cert) {
  X509* cert = ReadCert(pki.server.cert);
  EVP_PKEY* key = ReadKey(pki.server.key);
  X509_STORE* store = nullptr;
  if (require_client_cert) {
    store = X509_STORE_new();
    X509* ca = ReadCert(pki.ca.cert);
    X509_STORE_add_cert(store, ca);
    // The store holds its own reference, so the local one can go.
    X509_free(ca);
  }
  // The server copies what it needs into its SSL context.
  auto server = std::make_unique<httplib::SSLServer>(cert, key, store);
  X509_free(cert);
  EVP_PKEY_free(key);
  if (!server->is_valid()) {
    throw std::runtime_error("test server: invalid TLS material");
  }
  return std::unique_ptr<TestServer>(new TestServer(std::move(server), true));
}

TestServer::~TestServer() {
  // Stopping makes the listen call return, so the join can finish before server_ is destroyed.
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

void TestServer::Start() {
  // Without it, a response written in two pieces waits for the client's delayed ACK.
  server_->set_tcp_nodelay(true);
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) {
    throw std::runtime_error("test server: cannot bind a loopback port");
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() acts only on a running server, so Start waits until a later destructor can end the
  // thread.
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::string TestServer::url() const {
  return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_);
}

}  // namespace velmora::platform::kube::testing

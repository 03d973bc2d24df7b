/*
 * Builds the TLS material and servers that registry tests talk to on loopback. The authority is
 * made once, on first use, and serving pairs are signed by it or by a second authority that is not
 * written to the trust file. A LoopbackServer gets its certificate when constructed and its port
 * in Start.
 */
#include "pkg/registryclient/testing/testing.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>

#include "pkg/tls/keys.h"
#include "pkg/tls/server_context.h"

namespace velmora::pkg::registryclient::testing {

const PKI& TestPKI() {
  static const PKI pki = [] {
    PKI p;
    p.ca = tls::generateCA({}, std::chrono::hours(24), "ECDSA").value();
    p.dir = std::filesystem::temp_directory_path() /
            ("velmora-registry-test-" + std::to_string(::getpid()));
    std::filesystem::create_directories(p.dir);
    p.ca_file = p.dir / "ca.pem";
    std::ofstream(p.ca_file) << tls::certificateToPem({p.ca.cert});
    ::setenv("SSL_CERT_FILE", p.ca_file.c_str(), 1);
    return p;
  }();
  return pki;
}

tls::KeyAndCertificate ServingPair(bool trusted, std::vector<std::string> names) {
  static const tls::KeyAndCertificate stranger =
      tls::generateCA({}, std::chrono::hours(24), "ECDSA").value();
  const tls::KeyAndCertificate& ca = trusted ? TestPKI().ca : stranger;
  names.insert(names.begin(), "localhost");
  return tls::generateTLS("127.0.0.1", ca.cert, ca.key, std::chrono::hours(24), "registry", names,
                          "ECDSA")
      .value();
}

std::pair<std::filesystem::path, std::filesystem::path> WritePair(
    const tls::KeyAndCertificate& pair, const std::string& stem) {
  const auto cert = TestPKI().dir / (stem + ".crt");
  const auto key = TestPKI().dir / (stem + ".key");
  std::ofstream(cert) << tls::certificateToPem({pair.cert});
  std::ofstream(key) << tls::privateKeyToPem(pair.key).value();
  return {cert, key};
}

LoopbackServer::LoopbackServer(bool https, bool trusted, std::vector<std::string> names) {
  // Run even for plain HTTP, so SSL_CERT_FILE is set as soon as any server exists.
  TestPKI();
  if (https) {
    const tls::KeyAndCertificate pair = ServingPair(trusted, std::move(names));
    server_ = std::make_unique<httplib::SSLServer>([pair](SSL_CTX& ctx) {
      // The call returns an Error, which tests true on failure, while httplib expects true for
      // success.
      return !tls::UseServingKeyPairSource(&ctx, [pair]() -> Result<tls::ServingKeyPair> {
        return tls::ServingKeyPair{pair.key, {pair.cert}};
      });
    });
  } else {
    server_ = std::make_unique<httplib::Server>();
  }
}

void LoopbackServer::Start() {
  // One request per connection: stopping never waits for an idle connection to time out.
  server_->set_keep_alive_max_count(1);
  // Binding before the thread starts makes port_ known here; the wait below lets callers connect
  // as soon as Start returns.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  while (!server_->is_running()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

LoopbackServer::~LoopbackServer() {
  // stop makes listen_after_bind return, so the join can finish. Without a Start there is no
  // thread to join.
  server_->stop();
  if (thread_.joinable()) {
    thread_.join();
  }
}

}  // namespace velmora::pkg::registryclient::testing

// The metrics endpoint: the address and key-algorithm inputs, the TLS server on its own, and the
// metrics step of the start-up frame against the local API server.
#include "cmd/internal/metrics.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "cmd/internal/flag.h"
#include "cmd/internal/httpserve/httpserve.h"
#include "cmd/internal/httpserve/peer_testing.h"
#include "cmd/internal/metrics_server.h"
#include "cmd/internal/setup.h"
#include "pkg/clients/instrumented/layers.h"
#include "pkg/clients/views.h"
#include "pkg/config/environment.h"
#include "pkg/controllers/certmanager/controller.h"
#include "pkg/logging/testing.h"
#include "pkg/tls/certs.h"
#include "pkg/tls/keys.h"
#include "platform/otel/metrics.h"
#include "tools/local-apiserver/server.h"

namespace velmora::cmd::internal {
namespace {

using namespace std::chrono_literals;

// Setup serves the metrics endpoint here as it does for a command that registers the metrics flags.
const bool kServersInstalled = (httpserve::Install(), true);

// Checks that letter case is ignored on input while the result has one fixed spelling per
// algorithm, and that the empty flag selects RSA.
TEST(MetricsKeyAlgorithmTest, AnyLetterCaseOfTheThreeAlgorithms) {
  const struct {
    std::string flag;
    std::string want;
  } accepted[] = {{"RSA", "RSA"},         {"rsa", "RSA"},        {"", "RSA"},
                  {"ECDSA", "ECDSA"},     {"ecDsa", "ECDSA"},    {"Ed25519", "Ed25519"},
                  {"ed25519", "Ed25519"}, {"ED25519", "Ed25519"}};
  for (const auto& c : accepted) {
    auto got = metricsKeyAlgorithm(c.flag);
    ASSERT_TRUE(got) << c.flag << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.flag;
  }
  // Near misses have to fail: the trailing space of "rsa " is not trimmed, and "ECDSA-P384" does
  // not pass on the strength of its prefix.
  for (std::string flag : {"DSA", "rsa ", "ECDSA-P384", "ed448", "Ed_25519"}) {
    auto got = metricsKeyAlgorithm(flag);
    ASSERT_FALSE(got) << flag;
    // The text names the flag as written, not upper-cased.
    EXPECT_EQ(got.error().message(),
              "unsupported key algorithm: " + flag + " (supported: RSA, ECDSA, Ed25519)");
  }
}

// The good cases cover both directions: the formatter brackets even a host that needs none, and
// the splitter gives the bare host back. The empty host survives as an empty string, and port 0 is
// valid input because the listening tests use it to get a port from the kernel.
TEST(MetricsAddressTest, BracketedHostAndPort) {
  EXPECT_EQ(metricsAddress("::1", 9000), "[::1]:9000");
  EXPECT_EQ(metricsAddress("", 8000), "[]:8000");
  EXPECT_EQ(metricsAddress("127.0.0.1", 8000), "[127.0.0.1]:8000");
  const struct {
    std::string address;
    std::string host;
    int port;
  } good[] = {{"[::1]:9000", "::1", 9000},
              {"[]:8000", "", 8000},
              {"[127.0.0.1]:0", "127.0.0.1", 0},
              {"localhost:80", "localhost", 80}};
  for (const auto& c : good) {
    auto got = splitMetricsAddress(c.address);
    ASSERT_TRUE(got) << c.address << ": " << got.error().message();
    EXPECT_EQ(got->first, c.host) << c.address;
    EXPECT_EQ(got->second, c.port) << c.address;
  }
  // One input per way to fail: no colon at all, an empty port, a port that is no number, one above
  // 65535, a negative one, and "::1:80", whose host part "::1" still holds colons but has no
  // brackets.
  for (std::string bad : {"[]", "[]:", "[]:x", "[]:70000", "[]:-1", "::1:80"}) {
    EXPECT_FALSE(splitMetricsAddress(bad)) << bad;
  }
}

// What one TLS client saw of the server.
struct Exchange {
  // Stays false when the connection or the handshake fails, and the three strings are then empty.
  bool handshake = false;
  std::string peer;    // DER of the served certificate
  std::string cipher;  // negotiated suite (OpenSSL name)
  std::string response;
};

// One GET of path over TLS from 127.0.0.1:port with the client's protocol range and suites;
// the peer is verified against `ca` when it is given.
Exchange TlsGet(int port, const pkg::tls::Certificate* ca, int min_version, int max_version,
                const char* ciphers = nullptr, std::string_view path = "/metrics") {
  pkg::tls::Owned<SSL_CTX> ctx(SSL_CTX_new(TLS_client_method()));
  // The client would refuse old protocols on its own; let the server be the one that does.
  SSL_CTX_set_security_level(ctx.get(), 0);
  // Equal bounds pin the client to one protocol version, which is how the tests probe each version
  // separately.
  SSL_CTX_set_min_proto_version(ctx.get(), min_version);
  SSL_CTX_set_max_proto_version(ctx.get(), max_version);
  if (ciphers != nullptr) {
    // This list governs TLS 1.2 and older; the suites of TLS 1.3 are configured by a separate call
    // and stay at their defaults.
    SSL_CTX_set_cipher_list(ctx.get(), ciphers);
  }
  if (ca != nullptr) {
    // The store takes its own reference to the certificate, so the caller keeps ownership of ca.
    X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx.get()), ca->get());
    // With SSL_VERIFY_PEER a chain that does not lead to ca makes SSL_connect fail, so handshake
    // also tells whether the certificate was accepted. Without a ca the client takes whatever is
    // served.
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  }
  Exchange out;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    SSL* ssl = SSL_new(ctx.get());
    SSL_set_fd(ssl, fd);
    if (SSL_connect(ssl) == 1) {
      out.handshake = true;
      out.cipher = SSL_get_cipher_name(ssl);
      // The get0 call lends the certificate without a new reference, so it must not be freed here.
      X509* peer = SSL_get0_peer_certificate(ssl);
      unsigned char* buf = nullptr;
      // Given a null buffer, i2d_X509 allocates one and leaves it to the caller, hence the
      // OPENSSL_free after the bytes are copied.
      const int len = i2d_X509(peer, &buf);
      out.peer.assign(reinterpret_cast<const char*>(buf), static_cast<size_t>(len));
      OPENSSL_free(buf);
      // "Connection: close" asks the server to end the stream after its answer; the read loop
      // below has no other end mark, as it does not look at the content length.
      const std::string request =
          "GET " + std::string(path) + " HTTP/1.1\r\nHost: metrics\r\nConnection: close\r\n\r\n";
      SSL_write(ssl, request.data(), static_cast<int>(request.size()));
      char chunk[4096];
      int n = 0;
      // Zero or a negative result covers both an orderly close and an error; what had arrived by
      // then is kept.
      while ((n = SSL_read(ssl, chunk, sizeof chunk)) > 0) {
        out.response.append(chunk, static_cast<size_t>(n));
      }
      SSL_shutdown(ssl);
    }
    // SSL_set_fd does not pass on ownership of the socket, so freeing the SSL object leaves fd
    // open for the close below.
    SSL_free(ssl);
  }
  close(fd);
  return out;
}

// The same request without TLS. A refused connection gives an empty string, which FirstAnswer
// takes as the sign to try again and the test without a server takes as success.
std::string PlainGet(int port, std::string_view path) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request =
        "GET " + std::string(path) + " HTTP/1.1\r\nHost: metrics\r\nConnection: close\r\n\r\n";
    (void)!write(fd, request.data(), request.size());
    char chunk[4096];
    ssize_t n = 0;
    while ((n = read(fd, chunk, sizeof chunk)) > 0) {
      response.append(chunk, static_cast<size_t>(n));
    }
  }
  close(fd);
  return response;
}

std::string Body(const std::string& response) { return httpserve::testing::BodyOf(response); }

// A port nothing listens on at the moment.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port in addr is still 0, so the kernel picks a free one; getsockname then reads back
  // which.
  bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  // Released before returning, so that the server under test can bind the port itself.
  close(fd);
  return ntohs(addr.sin_port);
}

// Whether Prometheus' own text parser (the Python client's) reads the text; skipped without it.
void ExpectPrometheusParses(const std::string& text) {
  if (!std::filesystem::exists("/usr/bin/python3") ||
      std::system("/usr/bin/python3 -c 'import prometheus_client.parser' 2>/dev/null") != 0) {
    // GTEST_SKIP returns from this helper only; the calling test carries on with its next
    // statement, but is reported as skipped.
    GTEST_SKIP() << "python3-prometheus-client is not installed (scripts/install-deps)";
  }
  const auto dir = std::filesystem::temp_directory_path();
  // The process id keeps test processes that run side by side from sharing files.
  const auto path = dir / ("velmora-scrape-" + std::to_string(::getpid()) + ".txt");
  const auto out_path = dir / ("velmora-scrape-" + std::to_string(::getpid()) + ".out");
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before Python opens it.
  std::ofstream(path) << text;
  // A text the parser rejects raises an exception, so Python exits with a non-zero status. The
  // traceback lands in the .out file through 2>&1 and is shown in the failure message.
  const std::string cmd =
      "/usr/bin/python3 -c 'import sys\n"
      "from prometheus_client.parser import text_string_to_metric_families as parse\n"
      "print(sum(len(f.samples) for f in parse(open(sys.argv[1]).read())))\n' " +
      path.string() + " > " + out_path.string() + " 2>&1";
  const int status = std::system(cmd.c_str());
  std::stringstream out;
  out << std::ifstream(out_path).rdbuf();
  std::filesystem::remove(path);
  std::filesystem::remove(out_path);
  EXPECT_EQ(status, 0) << out.str() << "\n" << text;
}

// Makes a serving pair signed by a fresh CA of the same algorithm, valid for an hour. The CA is
// dropped on return, so clients of this pair connect without verification and compare the served
// certificate's bytes instead.
pkg::metrics::KeyPair PemPair(std::string_view algorithm) {
  auto ca = pkg::tls::generateCA({}, 1h, algorithm).value();
  auto leaf =
      pkg::tls::generateTLS("127.0.0.1", ca.cert, ca.key, 1h, "metrics", {"metrics"}, algorithm)
          .value();
  return {pkg::tls::certificateToPem({leaf.cert}), pkg::tls::privateKeyToPem(leaf.key).value()};
}

// Drives the TLS server without the start-up frame. The provider's answer is switched through an
// atomic between handshakes, because the server asks for the pair while the test's own thread goes
// on, and each client then shows which certificate and suite it was given.
TEST(ListenMetricsTest, TlsOneTwoAtLeastWithTheSixSuitesAndAPairPerHandshake) {
  std::atomic<int> which{0};
  const pkg::metrics::KeyPair ecdsa = PemPair("ECDSA");
  const pkg::metrics::KeyPair rsa = PemPair("RSA");
  auto router = std::make_shared<pkg::metrics::Router>();
  router->Handle("/metrics", [] { return pkg::metrics::HttpReply{200, "text/plain", "up 1\n"}; });
  auto server = httpserve::ListenMetrics(
      "[127.0.0.1]:0", router,
      [&]() -> Result<pkg::metrics::KeyPair> {
        switch (which.load()) {
          case 0:
            return ecdsa;
          case 1:
            return rsa;
          case 2:
            return pkg::metrics::KeyPair{"not a certificate", "not a key"};
          default:
            return Fail(Error("no pair"));
        }
      },
      pkg::logging::WithName("prometheus-server"));
  ASSERT_TRUE(server) << server.error().message();
  // The server was asked to listen on port 0, so the real port is known only from here on.
  const int port = (*server)->Port();
  // Serve blocks until Stop, so it needs a thread of its own. The jthread is declared after the
  // server and is therefore joined before the server is destroyed; the Stop at the end of the test
  // is what lets that join finish.
  std::jthread serving([&] { EXPECT_FALSE((*server)->Serve()); });

  // Pinned to TLS 1.2 because the list of six suites applies there, and the suite name is checked
  // below.
  Exchange tls12 = TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_2_VERSION);
  ASSERT_TRUE(tls12.handshake);
  // The server's order decides: the first of the six for an ECDSA key.
  EXPECT_EQ(tls12.cipher, "ECDHE-ECDSA-AES128-GCM-SHA256");
  EXPECT_EQ(Body(tls12.response), "up 1\n");
  // Comparing DER bytes proves that the served certificate is the very one from the pair, not
  // merely one with the same key type.
  EXPECT_EQ(tls12.peer, pkg::tls::pemToCertificates(ecdsa.cert).at(0).Raw());

  EXPECT_FALSE(TlsGet(port, nullptr, TLS1_1_VERSION, TLS1_1_VERSION).handshake);
  EXPECT_FALSE(TlsGet(port, nullptr, TLS1_VERSION, TLS1_VERSION).handshake);
  // Suites outside the six: no ECDHE, or no AEAD.
  EXPECT_FALSE(
      TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_2_VERSION, "AES128-GCM-SHA256").handshake);
  EXPECT_FALSE(
      TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_2_VERSION, "ECDHE-ECDSA-AES128-SHA256").handshake);
  // The client puts ChaCha20 ahead of AES-256, and the answer is AES-256 all the same, so the
  // client's preference is not what counts.
  EXPECT_EQ(TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_2_VERSION,
                   "ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-ECDSA-AES256-GCM-SHA384")
                .cipher,
            "ECDHE-ECDSA-AES256-GCM-SHA384");
  EXPECT_TRUE(TlsGet(port, nullptr, TLS1_3_VERSION, TLS1_3_VERSION).handshake);

  which = 1;  // the next handshake takes the new pair
  Exchange renewed = TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_2_VERSION);
  ASSERT_TRUE(renewed.handshake);
  // The suite follows the key: the RSA pair turns the same first choice into its RSA form.
  EXPECT_EQ(renewed.cipher, "ECDHE-RSA-AES128-GCM-SHA256");
  EXPECT_EQ(renewed.peer, pkg::tls::pemToCertificates(rsa.cert).at(0).Raw());

  which = 2;  // a pair that does not parse fails that handshake only
  EXPECT_FALSE(TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_3_VERSION).handshake);
  which = 3;
  EXPECT_FALSE(TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_3_VERSION).handshake);
  which = 0;
  // A path without a handler gets 404. Getting any answer here also shows that the two failed
  // handshakes before it left the server running.
  Exchange again = TlsGet(port, nullptr, TLS1_2_VERSION, TLS1_3_VERSION, nullptr, "/other");
  ASSERT_TRUE(again.handshake);
  EXPECT_EQ(again.response.rfind("HTTP/1.1 404", 0), 0u) << again.response;
  (*server)->Stop();
}

// The first server is never asked to serve; it only has to stay alive to hold the port while the
// second tries to bind it. No connection is made, which is why the router and the provider can be
// null.
TEST(ListenMetricsTest, AnAddressInUseIsAnError) {
  auto first = httpserve::ListenMetrics("[127.0.0.1]:0", nullptr, nullptr, pkg::logging::Log());
  ASSERT_TRUE(first);
  auto second = httpserve::ListenMetrics("[127.0.0.1]:" + std::to_string((*first)->Port()), nullptr,
                                         nullptr, pkg::logging::Log());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message().rfind("listen tcp [127.0.0.1]:", 0), 0u)
      << second.error().message();
}

// Gives each test its own API server, client and cancellable context, with settings for a
// Prometheus endpoint on a free loopback port. SetupMetrics takes its configuration from the
// shared Settings(), so the fixture changes them in place and puts the earlier copy back
// afterwards.
class SetupMetricsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = tools::local_apiserver::Server::Start({}).value();
    // The metrics secrets are written to and read from this namespace, so it has to exist before
    // SetupMetrics runs.
    ASSERT_TRUE(server_
                    ->Create({{"apiVersion", "v1"},
                              {"kind", "Namespace"},
                              {"metadata", {{"name", pkg::config::VelmoraNamespace()}}}})
                    .has_value());
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    client_.emplace(pkg::clients::KubeClientset::NewForConfig(config).value());
    std::tie(ctx_, cancel_) = WithCancel(Context::Background());
    // A full copy taken before the first change; TearDown assigns it back so that no test leaks
    // its flags into the next one.
    saved_ = Settings();
    FlagSettings& s = Settings();
    s.otelConfig = "prometheus";
    s.metricsHost = "127.0.0.1";
    s.metricsPort = FreePort();
    s.exemplarFilter = "trace-based";
  }
  void TearDown() override {
    // Cancelled before the settings are restored, so work bound to the context is told to end
    // while this test's flags are still in place.
    cancel_();
    Settings() = saved_;
  }

  // The answer of the first request that reaches the server, which starts on a task of its own.
  template <class Get>
  auto FirstAnswer(Get get) {
    // Asks once at once, then every 20 ms for up to about 10 s. On a timeout the empty answer is
    // returned, and the caller's assertion on the status line reports it.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    auto answer = get();
    while (answer.empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(20ms);
      answer = get();
    }
    return answer;
  }

  std::optional<pkg::clients::Secret> Read(const std::string& name) {
    // A failed Get of whatever kind becomes nullopt, so a test that needs the secret asserts on
    // the result before using it.
    auto object = client_->CoreV1().Secrets(pkg::config::VelmoraNamespace())->Get(ctx_, name, {});
    if (!object) {
      return std::nullopt;
    }
    return pkg::clients::SecretFromJSON(*object).value();
  }

  // Declared ahead of client_, and so destroyed after it.
  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::optional<pkg::clients::KubeClientset> client_;
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
  FlagSettings saved_;
};

// The plain HTTP path from a counted client call to the scrape. The call is made before the first
// scrape, since the counter's series is looked for in that one answer.
TEST_F(SetupMetricsTest, PrometheusOverHttp) {
  auto [manager, stop] = SetupMetrics(ctx_, pkg::logging::WithName("setup"),
                                      pkg::config::NewDefaultMetricsConfiguration(), *client_);
  ASSERT_TRUE(manager);
  EXPECT_FALSE(stop);
  // A client call through the metrics layer shows up in the scrape.
  auto counted = pkg::clients::instrumented::From(
      *client_, {pkg::clients::instrumented::WithMetrics(manager, "kubeclient")});
  ASSERT_TRUE(counted.CoreV1().Namespaces()->Get(ctx_, "default", {}));
  const std::string response =
      FirstAnswer([&] { return PlainGet(Settings().metricsPort, "/metrics"); });
  // rfind with position 0 can match only at the very start, which makes it a prefix test on the
  // status line.
  ASSERT_EQ(response.rfind("HTTP/1.1 200", 0), 0u) << response;
  const std::string body = Body(response);
  // The counter is called velmora_client_queries where it is recorded; the Prometheus text form
  // adds the _total suffix.
  EXPECT_NE(body.find("velmora_client_queries_total{"), std::string::npos) << body;
  ExpectPrometheusParses(body);
}

// Follows one serving certificate through its life: issued at start-up, served, replaced after its
// secret is deleted, and still served once the controller has been stopped. The clients verify
// against the CA read at the start, so the replacement must come from that same CA to be accepted.
TEST_F(SetupMetricsTest, PrometheusOverHttpsWithRenewedCertificates) {
  pkg::logging::testing::Capture capture;
  // JSON output matters here: the search for "controller stopped" further down includes the quotes
  // that JSON puts around the message.
  ASSERT_FALSE(pkg::logging::Setup("json", "", 2, true));
  FlagSettings& s = Settings();
  s.metricsCASecretName = "velmora-metrics-ca";
  s.metricsTLSSecretName = "velmora-metrics-tls";
  // Lower case on purpose, so the flag's handling of letter case is used on the way through
  // SetupMetrics as well.
  s.metricsKeyAlgorithm = "ecdsa";
  s.metricsRenewBefore = 360h;
  s.metricsServerIP = "127.0.0.1";
  auto [manager, stop] = SetupMetrics(ctx_, pkg::logging::WithName("setup"),
                                      pkg::config::NewDefaultMetricsConfiguration(), *client_);
  ASSERT_TRUE(manager);
  EXPECT_FALSE(stop);
  // Start-up went on only once both secrets existed.
  auto ca_secret = Read(s.metricsCASecretName);
  ASSERT_TRUE(ca_secret);
  ASSERT_TRUE(Read(s.metricsTLSSecretName));
  const pkg::tls::Certificate ca = pkg::tls::pemToCertificates(ca_secret->data["tls.crt"]).at(0);

  const int port = s.metricsPort;
  Exchange first = TlsGet(port, &ca, TLS1_2_VERSION, TLS1_3_VERSION);
  // The server starts on its own task, so early attempts may find nothing listening. 500 rounds of
  // 20 ms give it at least 10 s.
  for (int i = 0; i < 500 && !first.handshake; ++i) {
    std::this_thread::sleep_for(20ms);
    first = TlsGet(port, &ca, TLS1_2_VERSION, TLS1_3_VERSION);
  }
  ASSERT_TRUE(first.handshake);
  EXPECT_EQ(first.response.rfind("HTTP/1.1 200", 0), 0u) << first.response;
  ExpectPrometheusParses(Body(first.response));
  EXPECT_FALSE(TlsGet(port, &ca, TLS1_1_VERSION, TLS1_1_VERSION).handshake);
  // A client that speaks plain HTTP to the TLS port may get some reply or none; what matters is
  // that no metric gets out.
  EXPECT_TRUE(PlainGet(port, "/metrics").find("velmora_") == std::string::npos);

  // The controller issues a new serving pair when its secret goes; the running server serves it
  // from the next handshake on.
  ASSERT_FALSE(client_->CoreV1()
                   .Secrets(pkg::config::VelmoraNamespace())
                   ->Delete(ctx_, s.metricsTLSSecretName, {}));
  Exchange renewed;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // A handshake can fail while the secret is missing, and the old certificate may be served for a
  // while; both just mean another round. The loop ends at a good handshake with a different
  // certificate, or after 20 s.
  do {
    std::this_thread::sleep_for(50ms);
    renewed = TlsGet(port, &ca, TLS1_2_VERSION, TLS1_3_VERSION);
  } while ((!renewed.handshake || renewed.peer == first.peer) &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(renewed.handshake);
  EXPECT_NE(renewed.peer, first.peer);
  auto pair = Read(s.metricsTLSSecretName);
  ASSERT_TRUE(pair);
  // Ties the new certificate to the stored secret, so a pair that merely differs from the first
  // would not pass.
  EXPECT_EQ(renewed.peer, pkg::tls::pemToCertificates(pair->data["tls.crt"]).at(0).Raw());
  EXPECT_EQ(renewed.response.rfind("HTTP/1.1 200", 0), 0u) << renewed.response;

  // Stopping the tasks returns only once the controller has ended, though the context goes on;
  // the server goes on serving the pair it last read.
  auto stopped = [&] {
    size_t n = 0;
    for (const std::string& line : capture.Lines()) {
      // Both texts must be on the same line, so another controller that stops is not counted. The
      // bool is added as 0 or 1.
      n += line.find("\"controller stopped\"") != std::string::npos &&
           line.find(pkg::controllers::certmanager::ControllerName) != std::string::npos;
    }
    return n;
  };
  // The zero before the call shows that the controller was still running, so the one after it is
  // the work of StopMetricsTasks.
  EXPECT_EQ(stopped(), 0u);
  StopMetricsTasks();
  EXPECT_EQ(stopped(), 1u);
  StopMetricsTasks();  // a second call has nothing left to do
  EXPECT_EQ(stopped(), 1u);
  Exchange after = TlsGet(port, &ca, TLS1_2_VERSION, TLS1_3_VERSION);
  ASSERT_TRUE(after.handshake);
  EXPECT_EQ(after.peer, renewed.peer);
}

// The exporter name is matched exactly: "Prometheus" with a capital starts no server, unlike the
// key algorithm, where case does not matter. A manager is returned in each case, so callers can
// record metrics without asking which exporter is set.
TEST_F(SetupMetricsTest, OtherExportersStartNoServer) {
  for (std::string otel : {"", "Prometheus", "none"}) {
    Settings().otelConfig = otel;
    auto [manager, stop] = SetupMetrics(ctx_, pkg::logging::WithName("setup"),
                                        pkg::config::NewDefaultMetricsConfiguration(), *client_);
    EXPECT_TRUE(manager) << otel;
    EXPECT_FALSE(stop) << otel;
  }
  // Gives a server started by mistake time to bind, as it would do so on another task; an empty
  // answer right away would prove nothing.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(PlainGet(Settings().metricsPort, "/metrics"), "");
}

}  // namespace
}  // namespace velmora::cmd::internal

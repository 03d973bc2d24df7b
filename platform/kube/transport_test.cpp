/*
 * Exercises the transport and the REST client against real loopback sockets: TLS verification,
 * credentials, cancellation, timeouts, wrappers, logging and connection reuse. Many tests start an
 * EchoServer, point a RestConfig at its URL and send a request through WhoAmI, which returns as
 * JSON what the server saw. A server has to be started before its URL goes into a configuration,
 * because the port is chosen at that moment. Time limits are checked against the real clock, with
 * bounds well above the configured timeouts.
 */
#include "platform/kube/transport.h"

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "pkg/logging/logging.h"
#include "pkg/logging/testing.h"
#include "platform/kube/errors.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/testing/temp_dir.h"
#include "platform/kube/testing/test_server.h"

namespace velmora::platform::kube {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestPKI;
using testing::TestServer;

// Distinctive, so that a plain substring search finds it in headers, errors and log output.
constexpr char kToken[] = "tok-9f8e7d6c5b4a";

// Built at the first call and then shared, so that a server and a configuration which both use it
// agree on the authority. Tests that need a foreign authority or other names generate their own.
const TestPKI& PKI() {
  static const TestPKI pki = TestPKI::Generate({"127.0.0.1", "localhost"});
  return pki;
}

// Answers /whoami with what it saw; 401 when a token is expected and another one came.
struct EchoServer {
  explicit EchoServer(std::unique_ptr<TestServer> s) : server(std::move(s)) {
    // The handler has to be registered before Start below. It runs on the server's threads, which
    // is why it takes mu for the fields the test also touches.
    server->server().Get("/whoami", [this](const httplib::Request& req, httplib::Response& res) {
      std::string auth = req.get_header_value("Authorization");
      {
        std::lock_guard lock(mu);
        // Recorded before the token check, so rejected requests show up in seen_auth too.
        seen_auth.push_back(auth);
        // An empty want_token accepts every request, with or without credentials.
        if (!want_token.empty() && auth != "Bearer " + want_token) {
          res.status = 401;
          return;
        }
      }
      nlohmann::json body = {{"userAgent", req.get_header_value("User-Agent")},
                             {"authorization", auth}};
      res.set_content(body.dump(), "application/json");
    });
    server->Start();
  }
  std::unique_ptr<TestServer> server;
  std::mutex mu;
  std::string want_token;              // guarded by mu
  std::vector<std::string> seen_auth;  // guarded by mu
};

// Builds a new client for each call, so a test can change config between two calls and see the
// effect. A failure to build the client and a failed request both come back as the error.
Result<nlohmann::json> WhoAmI(const RestConfig& config) {
  Result<std::shared_ptr<RestClient>> client = RestClient::New(config);
  if (!client) {
    return Fail(client.error());
  }
  return (*client)->Get().AbsPath("/whoami").DoJSON(Context::Background());
}

TEST(TransportTest, HttpsWithCADataTokenAndUserAgent) {
  EchoServer echo(TestServer::Https(PKI()));
  RestConfig config;
  config.host = echo.server->url();
  config.tls.ca_data = PKI().ca.cert;
  config.bearer_token = kToken;
  config.user_agent = "Velmora/v1.2.3 (linux; amd64)";
  Result<nlohmann::json> who = WhoAmI(config);
  ASSERT_TRUE(who) << who.error().message();
  EXPECT_EQ((*who)["userAgent"], "Velmora/v1.2.3 (linux; amd64)");
  EXPECT_EQ((*who)["authorization"], std::string("Bearer ") + kToken);

  // With no agent configured the client sends its own default. The lower-case "velmora/" tells it
  // apart from the "Velmora/" set above.
  config.user_agent.clear();
  EXPECT_THAT((*WhoAmI(config))["userAgent"].get<std::string>(), HasSubstr("velmora/"));
}

TEST(TransportTest, VerificationIsOnUnlessConfiguredOff) {
  EchoServer echo(TestServer::Https(PKI()));
  RestConfig config;
  config.host = echo.server->url();
  // No authority is configured, so the system's are used, and they do not know the one generated
  // for this test. The error has to name the server's URL.
  Result<nlohmann::json> unknown_ca = WhoAmI(config);
  ASSERT_FALSE(unknown_ca);
  EXPECT_THAT(unknown_ca.error().message(), HasSubstr(echo.server->url()));

  TestPKI other = TestPKI::Generate();
  config.tls.ca_data = other.ca.cert;
  EXPECT_FALSE(WhoAmI(config)) << "a certificate of another authority";
  // Every authority of a bundle is trusted.
  config.tls.ca_data = other.ca.cert + PKI().ca.cert;
  EXPECT_TRUE(WhoAmI(config)) << "the server's authority second in a bundle";

  // The authorities are cleared again, which failed at the top of this test, so only the insecure
  // flag can make this request succeed.
  config.tls.ca_data.clear();
  config.tls.insecure = true;
  EXPECT_TRUE(WhoAmI(config));
}

TEST(TransportTest, ServerNameOverridesTheHostForVerification) {
  // The certificate names only kube.test while the URL uses the IP address, so verification has to
  // fail until server_name replaces the host in the check.
  TestPKI pki = TestPKI::Generate({"kube.test"});
  EchoServer echo(TestServer::Https(pki));
  RestConfig config;
  config.host = echo.server->url();
  config.tls.ca_data = pki.ca.cert;
  EXPECT_FALSE(WhoAmI(config)) << "the certificate does not name 127.0.0.1";
  config.tls.server_name = "kube.test";
  Result<nlohmann::json> who = WhoAmI(config);
  EXPECT_TRUE(who) << who.error().message();
}

TEST(TransportTest, ClientCertificates) {
  EchoServer echo(TestServer::Https(PKI(), /*require_client_cert=*/true));
  testing::TempDir dir;
  RestConfig config;
  config.host = echo.server->url();
  config.tls.ca_file = dir.Write("ca.crt", PKI().ca.cert);
  // The authority is already right here, so the missing client certificate is what makes the
  // request fail.
  EXPECT_FALSE(WhoAmI(config)) << "no client certificate";

  config.tls.cert_data = PKI().client.cert;
  config.tls.key_data = PKI().client.key;
  Result<nlohmann::json> with_data = WhoAmI(config);
  EXPECT_TRUE(with_data) << with_data.error().message();

  // The in-memory pair is cleared so that the next success can come only from the files.
  config.tls.cert_data.clear();
  config.tls.key_data.clear();
  config.tls.cert_file = dir.Write("client.crt", PKI().client.cert);
  config.tls.key_file = dir.Write("client.key", PKI().client.key);
  Result<nlohmann::json> with_files = WhoAmI(config);
  EXPECT_TRUE(with_files) << with_files.error().message();

  // Only the key path is wrong; the certificate file is still valid. The error has to name the
  // file that could not be read.
  config.tls.key_file = (dir.path() / "missing.key").string();
  Result<nlohmann::json> missing = WhoAmI(config);
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("missing.key"));
}

TEST(TransportTest, NoCredentialsOverPlainHTTP) {
  EchoServer echo(TestServer::Http());
  testing::TempDir dir;
  RestConfig token;
  token.bearer_token = kToken;
  RestConfig token_file;
  token_file.bearer_token_file = dir.Write("token", kToken);
  RestConfig basic;
  basic.username = "user";
  basic.password = kToken;
  // Each configuration carries one kind of credential: a token, a token file, or a user name with
  // a password. The requests must succeed without it, not fail because of it.
  for (RestConfig* config : {&token, &token_file, &basic}) {
    config->host = echo.server->url();
    Result<nlohmann::json> who = WhoAmI(*config);
    ASSERT_TRUE(who) << who.error().message();
    EXPECT_EQ((*who)["authorization"], "");
  }
  std::lock_guard lock(echo.mu);
  // Each("") also holds for an empty list, but the assertions in the loop have already shown that
  // the requests were answered.
  EXPECT_THAT(echo.seen_auth, ::testing::Each(""));
}

// The token file is replaced while one client stays in use. That client still sends the old token
// once, gets a 401 that is returned to the caller, and sends the new token with the following
// request.
TEST(TransportTest, RotatedTokenFileIsPickedUpAfter401) {
  EchoServer echo(TestServer::Https(PKI()));
  testing::TempDir dir;
  RestConfig config;
  config.host = echo.server->url();
  config.tls.ca_data = PKI().ca.cert;
  // The file ends in a newline but the server compares with "Bearer first", so the client has to
  // strip it.
  config.bearer_token_file = dir.Write("token", "first\n");
  auto client = *RestClient::New(config);
  {
    std::lock_guard lock(echo.mu);
    echo.want_token = "first";
  }
  ASSERT_TRUE(client->Get().AbsPath("/whoami").Do(Context::Background()));

  dir.Write("token", "second\n");
  {
    std::lock_guard lock(echo.mu);
    // From here the server refuses "first". The file already holds "second", so the failure below
    // shows that the client was still using the token it had read earlier.
    echo.want_token = "second";
  }
  Result<HttpResponse> stale = client->Get().AbsPath("/whoami").Do(Context::Background());
  ASSERT_FALSE(stale);
  EXPECT_TRUE(IsUnauthorized(stale.error()));
  EXPECT_TRUE(client->Get().AbsPath("/whoami").Do(Context::Background()));
}

TEST(TransportTest, CancellingAHangingRequestReturnsPromptly) {
  auto server = TestServer::Http();
  std::atomic<bool> release{false};
  server->server().Get("/hang", [&](const httplib::Request&, httplib::Response& res) {
    // Holds the answer back for up to 500 x 10 ms = 5 s. A call that returns within the 2 s
    // checked below therefore ended on the client's side and did not get this answer.
    for (int i = 0; i < 500 && !release; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    res.set_content("{}", "application/json");
  });
  server->Start();
  RestConfig config;
  config.host = server->url();
  auto client = *RestClient::New(config);

  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancels from another thread after 100 ms, when the call below should already be waiting for
  // its answer.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    cancel();
  });
  auto start = Clock::now();
  Result<HttpResponse> response = client->Get().AbsPath("/hang").Do(ctx);
  auto took = Clock::now() - start;
  canceller.join();
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("context canceled"));
  EXPECT_LT(took, std::chrono::seconds(2));

  // The same hanging path again, now ended by a deadline of the Context instead of an explicit
  // cancel.
  auto [short_ctx, short_cancel] =
      WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  start = Clock::now();
  response = client->Get().AbsPath("/hang").Do(short_ctx);
  ASSERT_FALSE(response);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));

  // The per-request timeout bounds the call as well.
  start = Clock::now();
  response = client->Get()
                 .AbsPath("/hang")
                 .Timeout(std::chrono::milliseconds(100))
                 .Do(Context::Background());
  ASSERT_FALSE(response);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  release = true;
}

TEST(TransportTest, WrappersSeeEveryRequestButNoCredentials) {
  EchoServer echo(TestServer::Http());
  // Counts the requests and looks for the token in their header values, then passes them on
  // unchanged.
  struct Recording : Transport {
    explicit Recording(std::shared_ptr<Transport> inner) : inner(std::move(inner)) {}
    Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) override {
      ++calls;
      for (const auto& [name, value] : request.headers) {
        saw_secret = saw_secret || value.find(kToken) != std::string::npos;
      }
      return inner->RoundTrip(ctx, request);
    }
    std::shared_ptr<Transport> inner;
    int calls = 0;
    bool saw_secret = false;
  };
  std::shared_ptr<Recording> outer;
  RestConfig config;
  config.host = echo.server->url();
  config.bearer_token = kToken;
  config.wrap_transport.push_back([&](std::shared_ptr<Transport> inner) {
    auto r = std::make_shared<Recording>(std::move(inner));
    // Keeps a second reference, so the counters can still be read once the client inside WhoAmI is
    // gone.
    outer = r;
    return r;
  });
  ASSERT_TRUE(WhoAmI(config));
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->calls, 1);
  EXPECT_FALSE(outer->saw_secret);
}

TEST(TransportTest, NoCredentialInLogsOrErrors) {
  pkg::logging::testing::Capture capture;
  ASSERT_FALSE(pkg::logging::Setup("json", "", 10, true));
  EchoServer echo(TestServer::Http());
  {
    std::lock_guard lock(echo.mu);
    // The client sends no Authorization over plain HTTP, so the handler sees an empty value, which
    // differs from the expected token, and answers 401.
    echo.want_token = "something-else";
  }
  RestConfig config;
  config.host = echo.server->url();
  config.bearer_token = kToken;
  config.password = kToken;
  auto client = *RestClient::New(config);
  // Collects the messages of three kinds of failure: a 401, a path without a handler, and a
  // refused connection.
  std::vector<std::string> errors;
  Result<HttpResponse> denied = client->Get().AbsPath("/whoami").Do(Context::Background());
  ASSERT_FALSE(denied);
  errors.push_back(denied.error().message());
  Result<HttpResponse> missing = client->Get().AbsPath("/nothing").Do(Context::Background());
  ASSERT_FALSE(missing);
  errors.push_back(missing.error().message());
  config.host = "http://127.0.0.1:1";  // nothing listens there
  Result<nlohmann::json> refused = WhoAmI(config);
  ASSERT_FALSE(refused);
  errors.push_back(refused.error().message());
  // Formatting the configuration itself must also leave out the token, which is set both as the
  // bearer token and as the password.
  pkg::logging::Log().Info("config", "config", fmt::format("{}", config));

  std::string output = capture.Output();
  // Guards the next check, which an empty capture would pass without proving anything.
  EXPECT_THAT(output, HasSubstr("HTTP request")) << "the client's own lines are captured";
  EXPECT_THAT(output, Not(HasSubstr(kToken)));
  for (const std::string& err : errors) {
    EXPECT_THAT(err, Not(HasSubstr(kToken)));
  }
}

// Six threads send 15 requests each through one client. The count reaches 6 x 15 = 90 only if none
// of them failed.
TEST(TransportTest, ConcurrentRequestsShareOneClient) {
  EchoServer echo(TestServer::Https(PKI()));
  RestConfig config;
  config.host = echo.server->url();
  config.tls.ca_data = PKI().ca.cert;
  config.bearer_token = kToken;
  config.qps = -1;
  auto client = *RestClient::New(config);
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        if (client->Get().AbsPath("/whoami").DoJSON(Context::Background())) {
          ++ok;
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(ok, 90);
}

// A loopback listener that never answers. With `fill`, its accept queue is filled first, so
// that later connections are not even accepted by the kernel.
class SilentListener {
 public:
  // Binds to port 0, so the kernel picks a free port, and reads the choice back with getsockname.
  // The kernel completes connections to a listening socket by itself, so without fill a client
  // does connect but then gets no byte.
  explicit SilentListener(bool fill) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 0);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Linux lets about one connection wait at a backlog of 0, so four attempts are enough to fill
    // the queue. The sockets are non-blocking because a connect that finds the queue full would
    // otherwise hang here, and they stay open to keep the queue full.
    for (int i = 0; fill && i < 4; ++i) {
      const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
      connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
      fillers_.push_back(c);
    }
  }
  ~SilentListener() {
    for (int c : fillers_) {
      close(c);
    }
    close(fd_);
  }
  std::string url(std::string_view scheme) const {
    return fmt::format("{}://127.0.0.1:{}/", scheme, port_);
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// Checks that the connect and handshake limits each end their own phase and that neither cuts
// short a slow answer. In the two failing cases the limit under test is 200 ms and the other 3000
// ms, so the error text and the elapsed time show which one fired.
TEST(TransportTest, ConnectionSetUpIsBoundedApartFromTheExchange) {
  using std::chrono::milliseconds;
  SilentListener handshake_never_answered(false);
  SilentListener queue_full(true);
  auto slow = TestServer::Https(PKI());
  slow->server().Get("/slow", [](const httplib::Request&, httplib::Response& res) {
    // 400 ms is longer than the connect and handshake limits of the slow cases together (150 + 150
    // = 300 ms), so those requests succeed only if the limits stop counting once the connection is
    // set up.
    std::this_thread::sleep_for(milliseconds(400));
    res.set_content("{}", "application/json");
  });
  slow->Start();
  struct Case {
    std::string name;
    std::string url;
    milliseconds connect;
    milliseconds handshake;
    std::string error;  // empty: the request succeeds
  };
  const Case cases[] = {
      {"handshake", handshake_never_answered.url("https"), milliseconds(3000), milliseconds(200),
       "TLS handshake timeout after 200 ms"},
      {"connect", queue_full.url("http"), milliseconds(200), milliseconds(3000),
       "connect timeout after 200 ms"},
      {"slow answer, new connection", slow->url() + "/slow", milliseconds(150), milliseconds(150),
       ""},
      {"slow answer, reused connection", slow->url() + "/slow", milliseconds(150),
       milliseconds(150), ""},
  };
  for (const Case& c : cases) {
    RestConfig config;
    config.tls.ca_data = PKI().ca.cert;
    config.connect_timeout = c.connect;
    config.tls_handshake_timeout = c.handshake;
    // Uses the transport directly, so the request carries a complete URL and the configuration
    // needs no host.
    std::shared_ptr<Transport> transport = NewTransport(config).value();
    HttpRequest request{.method = "GET", .url = c.url};
    const auto start = Clock::now();
    Result<HttpResponse> response = transport->RoundTrip(Context::Background(), request);
    if (c.error.empty()) {
      ASSERT_TRUE(response) << c.name << ": " << response.error().message();
      EXPECT_EQ(response->status, 200) << c.name;
      continue;
    }
    ASSERT_FALSE(response) << c.name;
    EXPECT_THAT(response.error().message(), HasSubstr(c.error)) << c.name;
    // 1500 ms lies between the short limit of 200 ms and the long one of 3000 ms, so waiting for
    // the wrong limit fails here.
    EXPECT_LT(Clock::now() - start, milliseconds(1500)) << c.name;
  }
}

TEST(TransportTest, DirectIgnoresTheEnvironmentsProxy) {
  EchoServer echo(TestServer::Http());
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);  // nothing listens there
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  for (bool direct : {false, true}) {
    RestConfig config;
    config.direct = direct;
    HttpRequest request{.method = "GET", .url = echo.server->url() + "/whoami"};
    Result<HttpResponse> response =
        NewTransport(config).value()->RoundTrip(Context::Background(), request);
    EXPECT_EQ(response.has_value(), direct) << "direct=" << direct;
  }
  ::unsetenv("http_proxy");
}

// The pool closes a connection that has been idle for longer than its bound instead of reusing
// it; within the bound it is reused.
TEST(TransportTest, IdleConnectionsAreReusedOnlyWithinTheirTimeout) {
  auto server = TestServer::Http();
  // Answers with the client's port, which identifies the connection: two requests that get the
  // same number used the same one.
  server->server().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(std::to_string(req.remote_port), "text/plain");
  });
  server->Start();
  RestConfig config;
  config.host = server->url();
  config.keep_alive = std::chrono::seconds(30);
  config.max_idle_connections = 4;
  config.idle_connection_timeout = std::chrono::seconds(1);
  auto client = *RestClient::New(config);
  auto port = [&] {
    Result<HttpResponse> got = client->Get().AbsPath("/port").Do(Context::Background());
    return got ? got->body : got.error().message();
  };
  const std::string first = port();
  EXPECT_EQ(port(), first) << "reused at once";
  // Longer than the bound, shorter than the server's own keep-alive of 5 s.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_NE(port(), first) << "an idle connection past its bound is not reused";
}

// Tries both directions, a lower-case query for a mixed-case header and the reverse, and a name
// that is absent.
TEST(TransportTest, HeaderValueIsCaseInsensitive) {
  Headers headers = {{"Content-Type", "a"}, {"retry-after", "3"}};
  EXPECT_EQ(HeaderValue(headers, "content-type"), "a");
  EXPECT_EQ(HeaderValue(headers, "Retry-After"), "3");
  EXPECT_EQ(HeaderValue(headers, "X"), "");
}

}  // namespace
}  // namespace velmora::platform::kube

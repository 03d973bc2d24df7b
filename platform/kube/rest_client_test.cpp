// The client against servers that throttle, redirect, stall or answer with hostile content.
#include "platform/kube/rest_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>

#include "platform/kube/errors.h"
#include "platform/kube/resource_client.h"
#include "platform/kube/testing/test_server.h"
#include "platform/kube/version.h"
#include "platform/kube/watch_stream.h"

namespace velmora::platform::kube {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::HasSubstr;
using ::testing::Not;
using testing::TestServer;

const ResourceDescriptor kConfigMaps{"", "v1", "configmaps", "ConfigMap", true};

struct Reply {
  int status = 200;
  std::string body = R"({"kind":"ConfigMap"})";
  httplib::Headers headers;
};

// Answers every request with the next scripted reply (the last one repeats) and records what
// came in.
class ScriptedServer {
 public:
  explicit ScriptedServer(const testing::TestPKI* pki = nullptr)
      : server_(pki != nullptr ? TestServer::Https(*pki) : TestServer::Http()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Reply reply;
      {
        std::lock_guard lock(mu_);
        bodies_.push_back(req.body);
        auth_.push_back(req.get_header_value("Authorization"));
        if (!replies_.empty()) {
          reply = replies_.front();
          if (replies_.size() > 1) {
            replies_.pop_front();
          }
        }
      }
      res.status = reply.status;
      for (const auto& [k, v] : reply.headers) {
        res.set_header(k, v);
      }
      res.set_content(reply.body, "application/json");
    };
    server_->server().Get(".*", handler);
    server_->server().Post(".*", handler);
    server_->Start();
  }

  void Script(std::deque<Reply> replies) {
    std::lock_guard lock(mu_);
    replies_ = std::move(replies);
  }
  std::vector<std::string> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::vector<std::string> Authorizations() {
    std::lock_guard lock(mu_);
    return auth_;
  }
  std::string url() const { return server_->url(); }

 private:
  std::unique_ptr<TestServer> server_;
  std::mutex mu_;
  std::deque<Reply> replies_;        // guarded by mu_
  std::vector<std::string> bodies_;  // guarded by mu_
  std::vector<std::string> auth_;    // guarded by mu_
};

// Counts turns and records the Retry-After waits instead of sleeping.
struct RecordingLimiter : RateLimiter {
  Error Wait(const Context& ctx) override {
    ++turns;
    return ctx.Err();
  }
  Error Delay(const Context& ctx, Clock::duration delay) override {
    std::lock_guard lock(mu);
    delays.push_back(std::chrono::duration_cast<seconds>(delay));
    return ctx.Err();
  }
  std::atomic<int> turns{0};
  std::mutex mu;
  std::vector<seconds> delays;  // guarded by mu
};

std::shared_ptr<RestClient> ClientFor(const std::string& url, RestConfig config = {}) {
  config.host = url;
  if (!config.rate_limiter) {
    config.qps = -1;
  }
  return *RestClient::New(config);
}

Reply Status(int code, std::optional<std::string> retry_after = std::nullopt) {
  Reply r{code, json{{"kind", "Status"}, {"status", "Failure"}, {"code", code}}.dump(), {}};
  if (retry_after) {
    r.headers.emplace("Retry-After", *retry_after);
  }
  return r;
}

TEST(RetryTest, ThrottledAndUnavailableRequestsAreRetriedAsTheServerAsks) {
  struct Case {
    const char* name;
    std::deque<Reply> replies;
    bool ok;
    int requests;
    std::vector<seconds> delays;
  };
  const Reply ok;
  std::deque<Reply> always_throttled = {Status(429, "0")};
  const Case cases[] = {
      {"429 with Retry-After", {Status(429, "3"), ok}, true, 2, {seconds(3)}},
      {"429 without Retry-After waits a second", {Status(429), ok}, true, 2, {seconds(1)}},
      {"503 with Retry-After",
       {Status(503, "2"), Status(500, "0"), ok},
       true,
       3,
       {seconds(2), seconds(0)}},
      {"500 without Retry-After is not retried", {Status(500), ok}, false, 1, {}},
      {"404 is not retried", {Status(404, "1"), ok}, false, 1, {}},
      {"a huge Retry-After is capped", {Status(429, "100000"), ok}, true, 2, {seconds(60)}},
      {"a Retry-After past 64 bits is capped",
       {Status(429, "99999999999999999999999"), ok},
       true,
       2,
       {seconds(60)}},
      {"at most ten retries", always_throttled, false, 11, std::vector<seconds>(10, seconds(0))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server;
    server.Script(c.replies);
    auto limiter = std::make_shared<RecordingLimiter>();
    RestConfig config;
    config.rate_limiter = limiter;
    auto cms = NewResourceClient(ClientFor(server.url(), config), kConfigMaps, "default");
    Result<json> got = cms->Create(Context::Background(), {{"metadata", {{"name", "a"}}}}, {});
    EXPECT_EQ(got.has_value(), c.ok) << (got ? "" : got.error().message());
    std::vector<std::string> bodies = server.Bodies();
    ASSERT_EQ(bodies.size(), static_cast<size_t>(c.requests));
    // Every attempt sends the whole body again and takes a turn of the rate limiter.
    for (const std::string& body : bodies) {
      EXPECT_THAT(body, HasSubstr(R"("name":"a")"));
    }
    EXPECT_EQ(limiter->turns.load(), c.requests);
    EXPECT_EQ(limiter->delays, c.delays);
    if (!c.ok && c.replies.front().status == 429) {
      EXPECT_TRUE(IsTooManyRequests(got.error()));
    }
  }
}

TEST(RetryTest, TheWaitEndsWithTheContextAndHoldsNoOtherRequest) {
  ScriptedServer throttled;
  throttled.Script({Status(429, "100000")});
  ScriptedServer fine;
  auto shared = NewTokenBucketRateLimiter(100, 10);
  RestConfig config;
  config.rate_limiter = shared;
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(200));
  auto start = Clock::now();
  Result<HttpResponse> got = ClientFor(throttled.url(), config)->Get().AbsPath("/x").Do(ctx);
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("context deadline exceeded"));
  EXPECT_LT(Clock::now() - start, seconds(5));
  // Another request through the same limiter goes out at once.
  start = Clock::now();
  EXPECT_TRUE(ClientFor(fine.url(), config)->Get().AbsPath("/x").Do(Context::Background()));
  EXPECT_LT(Clock::now() - start, seconds(1));
}

TEST(RedirectTest, FollowedWithoutCredentialsToAnotherHost) {
  const testing::TestPKI pki = testing::TestPKI::Generate({"127.0.0.1"});
  ScriptedServer target(&pki);
  ScriptedServer origin(&pki);
  origin.Script({Reply{302, "", {{"Location", target.url() + "/elsewhere"}}}});
  RestConfig config;
  config.tls.ca_data = pki.ca.cert;
  config.bearer_token = "secret-token";
  Result<json> got = NewResourceClient(ClientFor(origin.url(), config), kConfigMaps, "default")
                         ->Get(Context::Background(), "a", {});
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ((*got)["kind"], "ConfigMap");
  EXPECT_EQ(origin.Authorizations(), std::vector<std::string>{"Bearer secret-token"});
  EXPECT_EQ(target.Authorizations(), std::vector<std::string>{""});
}

TEST(RedirectTest, UnfollowedRedirectsNameTheirStatusAndLocation) {
  ScriptedServer server;
  struct Case {
    const char* name;
    Reply reply;
    const char* want;
  };
  const Case cases[] = {
      {"no Location", Reply{307, "", {}}, "redirect status 307"},
      {"endless redirects", Reply{302, "", {{"Location", "/again"}}},
       "Maximum (10) redirects followed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script({c.reply});
    Result<json> got = NewResourceClient(ClientFor(server.url()), kConfigMaps, "default")
                           ->Get(Context::Background(), "a", {});
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr(c.want));
  }
}

TEST(HostileResponseTest, DecodedWithTypeChecksAndBoundedNesting) {
  ScriptedServer server;
  auto cms = NewResourceClient(ClientFor(server.url()), kConfigMaps, "default");
  struct Case {
    const char* name;
    std::string body;
    bool list;
    const char* want;
  };
  const Case cases[] = {
      {"array object", "[]", false, "not a JSON object but array"},
      {"number object", "42", false, "not a JSON object but number"},
      {"string object", R"("hello")", false, "not a JSON object but string"},
      {"array list", "[]", true, "not a JSON object but array"},
      {"items not a list", R"({"items":{}})", true, "holds items that are not a list"},
      {"deep nesting", R"({"data":)" + std::string(100000, '['), false,
       "exceeded max depth of 1000"},
      {"not JSON", "{", false, "not valid JSON"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server.Script({Reply{200, c.body, {}}});
    Result<json> got =
        c.list ? cms->List(Context::Background(), {}) : cms->Get(Context::Background(), "a", {});
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error().message(), HasSubstr(c.want));
  }
}

TEST(HostileResponseTest, BodiesAndHeadersAreBounded) {
  auto server = TestServer::Http();
  std::atomic<size_t> sent{0};
  server->server().Get("/version", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
      static const std::string chunk(1 << 20, ' ');
      sent += chunk.size();
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server->server().Get("/big-header", [](const httplib::Request&, httplib::Response& res) {
    res.set_header("X-Big", std::string(200 << 10, 'x'));
    res.set_content("{}", "application/json");
  });
  server->Start();
  auto client = ClientFor(server->url());
  Result<VersionInfo> version = ServerVersion(Context::Background(), *client);
  ASSERT_FALSE(version);
  EXPECT_THAT(version.error().message(), HasSubstr("response too large"));
  EXPECT_LT(sent.load(), kMaxResponseBodyBytes + (size_t{64} << 20));

  Result<HttpResponse> big = client->Get().AbsPath("/big-header").Do(Context::Background());
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().message(), HasSubstr("header"));
  EXPECT_THAT(big.error().message(), Not(HasSubstr("Out of memory")));
}

TEST(HostileResponseTest, AServerThatNeverAnswersEndsAtTheDeadlineOrTheContext) {
  auto server = TestServer::Http();
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  server->server().Get(".*", [&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, seconds(20), [&] { return release; });
    res.set_content("{}", "application/json");
  });
  server->Start();
  RestConfig bounded;
  bounded.timeout = milliseconds(300);
  auto start = Clock::now();
  EXPECT_FALSE(ClientFor(server->url(), bounded)->Get().AbsPath("/x").Do(Context::Background()));
  auto watch = ClientFor(server->url(), bounded)->Get().AbsPath("/w").Watch(Context::Background());
  ASSERT_FALSE(watch);
  EXPECT_THAT(watch.error().message(), HasSubstr("no response headers within"));
  auto [ctx, cancel] = WithTimeout(Context::Background(), milliseconds(300));
  EXPECT_FALSE(ClientFor(server->url())->Get().AbsPath("/x").Do(ctx));
  EXPECT_LT(Clock::now() - start, seconds(10));
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
}

TEST(HostileResponseTest, WatchLinesAreBounded) {
  auto server = TestServer::Http();
  server->server().Get(".*", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk(1 << 20, 'x');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  server->Start();
  auto watch = ClientFor(server->url())->Get().AbsPath("/w").Watch(Context::Background());
  ASSERT_TRUE(watch) << watch.error().message();
  std::optional<WatchEvent> event = (*watch)->ResultChan().Recv();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->type, "ERROR");
  EXPECT_THAT(event->object["message"].get<std::string>(),
              HasSubstr("response too large: a watch event exceeds 16777216 bytes"));
  EXPECT_FALSE((*watch)->ResultChan().Recv());
  (*watch)->Stop();
}

TEST(TransportTest, ClientsOfOneConfigurationShareATransport) {
  RestConfig config;
  config.host = "http://127.0.0.1:1";
  config.bearer_token = "a";
  auto first = *RestClient::New(config);
  auto second = *RestClient::New(config);
  EXPECT_EQ(first->transport(), second->transport());
  config.bearer_token = "b";
  EXPECT_NE((*RestClient::New(config))->transport(), first->transport());
}

TEST(HostileConfigTest, ControlCharactersInHeadersAndUserInformationInURLs) {
  ScriptedServer server;
  RestConfig config;
  config.bearer_token = "abc\r\nX-Injected: 1";
  Result<HttpResponse> got =
      ClientFor(server.url(), config)->Get().AbsPath("/x").Do(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("the bearer token holds a control character"));
  EXPECT_THAT(got.error().message(), Not(HasSubstr("abc")));
  got =
      ClientFor(server.url())->Get().AbsPath("/x").Header("X-A", "a\nb").Do(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("\"X-A\" holds a control character"));
  EXPECT_TRUE(server.Bodies().empty());

  // A closed port: the error describes the URL without its user information.
  got = ClientFor("http://user:hunter2@127.0.0.1:1")->Get().AbsPath("/x").Do(Context::Background());
  ASSERT_FALSE(got);
  EXPECT_THAT(got.error().message(), HasSubstr("http://--- REDACTED ---@127.0.0.1:1/x"));
  EXPECT_THAT(got.error().message(), Not(HasSubstr("hunter2")));
  EXPECT_EQ(RedactURL("https://h:1/p@q"), "https://h:1/p@q");
  EXPECT_EQ(RedactURL("https://u@h/"), "https://--- REDACTED ---@h/");
}

}  // namespace
}  // namespace velmora::platform::kube

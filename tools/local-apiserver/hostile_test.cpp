// Clients that misbehave on purpose: the server must keep its memory, its workers and its
// secrets, and keep serving everyone else.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "tools/local-apiserver/server.h"
#include "tools/local-apiserver/test_process.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using namespace std::chrono_literals;

// Records a failed start and returns null, because gtest's ASSERT cannot be used in a function
// that returns a value. Callers have to assert the pointer before using it.
std::unique_ptr<Server> MustStart(Options options) {
  auto server = Server::Start(std::move(options));
  EXPECT_TRUE(server) << (server ? "" : server.error().message());
  return server ? std::move(*server) : nullptr;
}

// A plain TCP connection that writes exactly what the test says.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { Close(); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(std::string_view data) {
    while (!data.empty()) {
      // send may take just part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error return, where SIGPIPE would by default kill the test
      // process.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) {
        return false;
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }
  // What arrives within `timeout`, up to the peer's close.
  std::string Receive(std::chrono::milliseconds timeout) {
    std::string out;
    // The deadline is fixed once and the remaining time recomputed per round, so a peer that
    // trickles bytes cannot stretch the wait.
    auto until = std::chrono::steady_clock::now() + timeout;
    char buf[4096];
    while (true) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd pfd{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        return out;
      }
      ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed_by_peer_ = true;
        return out;
      }
      out.append(buf, static_cast<size_t>(n));
      // Searching everything received so far finds a marker split across two reads. Without one, a
      // connection kept open would cost the full timeout.
      if (stop_at_ && out.find(*stop_at_) != std::string::npos) {
        return out;
      }
    }
  }
  void StopAt(std::string text) { stop_at_ = std::move(text); }
  bool closed_by_peer() const { return closed_by_peer_; }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      // Marks the descriptor as released, so the destructor after an explicit Close() does not
      // close a number that has been reused.
      fd_ = -1;
    }
  }

 private:
  int fd_;
  bool connected_ = false;
  bool closed_by_peer_ = false;
  std::optional<std::string> stop_at_;
};

// "HTTP/1.1 " is nine characters, so "HTTP/1.1 401 Unauthorized" gives 401 from offset 9. An empty
// response, as after a timeout, gives 0.
int StatusOf(const std::string& response) {
  if (!response.starts_with("HTTP/1.1 ") || response.size() < 12) {
    return 0;
  }
  return std::stoi(response.substr(9, 3));
}

TEST(HostileTest, CredentialsAreCheckedBeforeTheBodyIsRead) {
  TempDir dir;
  auto server = MustStart({.token = "secret-token", .journal_file = dir.path() / "journal"});
  ASSERT_TRUE(server);
  RawClient client(server->port());
  ASSERT_TRUE(client.connected());
  // The body is announced and never sent: the answer must not wait for it.
  client.StopAt("\r\n\r\n");
  ASSERT_TRUE(client.Send(
      "POST /api/v1/namespaces/default/configmaps HTTP/1.1\r\nHost: x\r\n"
      "Content-Type: application/json\r\nContent-Length: 3000000\r\n\r\n{\"metadata\":"));
  auto start = std::chrono::steady_clock::now();
  // The wait lasts up to 3 s but the answer must come within 2 s. A server that waited for the
  // rest of the body would leave the response empty and fail both checks.
  std::string response = client.Receive(3s);
  EXPECT_EQ(StatusOf(response), 401) << response;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

  httplib::Client http("127.0.0.1", server->port());
  std::string body =
      R"({"metadata":{"name":"x"},"data":{"k":")" + std::string(100000, 'v') + "\"}}";
  auto rejected = http.Post("/api/v1/namespaces/default/configmaps", body, "application/json");
  ASSERT_TRUE(rejected);
  EXPECT_EQ(rejected->status, 401);
  std::vector<JournalEntry> journal = server->Journal();
  ASSERT_EQ(journal.size(), 2u);
  for (const JournalEntry& entry : journal) {
    EXPECT_EQ(entry.status, 401);
    EXPECT_EQ(entry.body, "");
    EXPECT_EQ(entry.path, "/api/v1/namespaces/default/configmaps");
  }
  EXPECT_LT(ReadFile(dir.path() / "journal").size(), 1000u);
}

// Twenty bodies of over 3000 bytes make more than 60,000, three times the cap, so entries have to
// be dropped, yet some must remain.
TEST(HostileTest, JournalIsCappedByBytes) {
  auto server = MustStart({.journal_max_bytes = 20000});
  ASSERT_TRUE(server);
  httplib::Client http("127.0.0.1", server->port());
  for (int i = 0; i < 20; ++i) {
    json cm = {{"metadata", {{"name", fmt::format("cm{}", i)}}},
               {"data", {{"k", std::string(3000, 'v')}}}};
    auto created =
        http.Post("/api/v1/namespaces/default/configmaps", cm.dump(), "application/json");
    ASSERT_TRUE(created);
    ASSERT_EQ(created->status, 201);
  }
  std::vector<JournalEntry> journal = server->Journal();
  size_t bytes = 0;
  for (const JournalEntry& entry : journal) {
    bytes += entry.bytes();
  }
  EXPECT_LE(bytes, 20000u);
  ASSERT_FALSE(journal.empty());
  EXPECT_LT(journal.size(), 20u);
  // The oldest go first.
  EXPECT_NE(journal.back().body.find("\"cm19\""), std::string::npos);
}

// The same nesting arrives as a create, a replace and two kinds of patch, since a check on one
// route would not cover the others. Recursing that deep could exhaust the stack.
TEST(HostileTest, DeepNestingIsRefused) {
  auto server = MustStart({});
  ASSERT_TRUE(server);
  httplib::Client http("127.0.0.1", server->port());
  const std::string deep = std::string(70000, '[') + std::string(70000, ']');
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    std::string content_type;
  };
  // PUT and PATCH below get an existing target, so their refusal cannot come from a missing
  // object.
  ASSERT_EQ(
      server->Call("POST", "/api/v1/namespaces/default/configmaps", R"({"metadata":{"name":"c"}})")
          .status,
      201);
  const Case cases[] = {
      {"POST", "/api/v1/namespaces/default/configmaps",
       R"({"metadata":{"name":"deep"},"data":)" + deep + "}", "application/json"},
      {"PUT", "/api/v1/namespaces/default/configmaps/c",
       R"({"metadata":{"name":"c"},"x":)" + deep + "}", "application/json"},
      {"PATCH", "/api/v1/namespaces/default/configmaps/c", R"({"x":)" + deep + "}",
       "application/merge-patch+json"},
      {"PATCH", "/api/v1/namespaces/default/configmaps/c",
       R"([{"op":"add","path":"/x","value":)" + deep + "}]", "application/json-patch+json"},
  };
  for (const Case& c : cases) {
    httplib::Request req;
    req.method = c.method;
    req.path = c.path;
    req.body = c.body;
    req.set_header("Content-Type", c.content_type);
    auto resp = http.send(req);
    ASSERT_TRUE(resp) << c.method;
    EXPECT_EQ(resp->status, 400) << c.method;
    EXPECT_NE(resp->body.find("nested more than 512 levels"), std::string::npos) << resp->body;
  }
  auto alive = http.Get("/api/v1/namespaces/default/configmaps/c");
  ASSERT_TRUE(alive);
  EXPECT_EQ(alive->status, 200);
  EXPECT_FALSE(json::parse(alive->body).contains("x"));
}

// A chunked request declares no total length, so the limit cannot be checked from a header and has
// to hold while the body is being read.
TEST(HostileTest, BodiesAreBoundedHoweverFramed) {
  auto server = MustStart({.max_body_bytes = 1 << 20});
  ASSERT_TRUE(server);
  RawClient client(server->port());
  ASSERT_TRUE(client.connected());
  client.StopAt("\r\n\r\n");
  ASSERT_TRUE(
      client.Send("POST /api/v1/namespaces/default/configmaps HTTP/1.1\r\nHost: x\r\n"
                  "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n"));
  std::string head = R"({"metadata":{"name":"chunked"},"data":{"k":")";
  ASSERT_TRUE(client.Send(fmt::format("{:x}\r\n{}\r\n", head.size(), head)));
  const std::string chunk(64 * 1024, 'v');
  // Four times the limit, unless the server has answered and closed long before.
  for (int i = 0; i < 64; ++i) {
    // A failed send is not a test failure: it is what the client sees once the server has answered
    // and closed.
    if (!client.Send(fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk))) {
      break;
    }
  }
  std::string response = client.Receive(5s);
  EXPECT_EQ(StatusOf(response), 413) << response.substr(0, 200);
  EXPECT_EQ(server->Call("GET", "/api/v1/namespaces/default/configmaps/chunked").status, 404);
}

TEST(HostileTest, PatchedObjectsAreBounded) {
  auto server = MustStart({.max_body_bytes = 1 << 20});
  ASSERT_TRUE(server);
  const std::string path = "/api/v1/namespaces/default/configmaps/grow";
  ASSERT_EQ(
      server
          ->Call("POST", "/api/v1/namespaces/default/configmaps",
                 R"({"metadata":{"name":"grow"},"x":{"a":")" + std::string(1000, 'v') + "\"}}")
          .status,
      201);
  // Each copy doubles /x: thirty of them would be a terabyte.
  json copies = json::array();
  // /x/c0 copies /x as it stands, /x/c1 then copies /x with c0 inside, and so on. From about 1000
  // bytes, roughly ten doublings reach the 1 MiB limit, long before the thirtieth copy.
  for (int i = 0; i < 30; ++i) {
    copies.push_back({{"op", "copy"}, {"from", "/x"}, {"path", fmt::format("/x/c{}", i)}});
  }
  // A chain copied into its own deepest object doubles its depth each time.
  ASSERT_EQ(server->Call("PATCH", path, R"({"y":{"n":{}}})", "application/merge-patch+json").status,
            200);
  json deeper = json::array();
  for (int i = 0; i < 17; ++i) {
    std::string leaf = "/y";
    // The path names a key one level below the deepest object. The chain starts with one "n"; two
    // "/n" for i = 0 make it 3 long, four for i = 1 make it 7, then 15, so nine copies are enough
    // to pass 512 levels.
    for (int n = 0; n < (2 << i); ++n) {
      leaf += "/n";
    }
    deeper.push_back({{"op", "copy"}, {"from", "/y"}, {"path", leaf}});
  }
  struct Case {
    std::string name;
    std::string body;
    std::string content_type;
    int status;
  };
  // The first patch is refused for the size of its result, the second for the depth, although both
  // request bodies are themselves under 1 MiB.
  const Case cases[] = {
      {"copies of copies", copies.dump(), "application/json-patch+json", 413},
      {"a chain copied into itself", deeper.dump(), "application/json-patch+json", 400},
  };
  for (const Case& c : cases) {
    CallResult result = server->Call("PATCH", path, c.body, c.content_type);
    EXPECT_EQ(result.status, c.status) << c.name << ": " << result.body.dump().substr(0, 200);
  }
  // Merge patches that each fit add up past the limit of a stored object.
  int status = 200;
  // Two values of 400,000 bytes fit, and the third brings the object to 1,200,000, over 1,048,576.
  // The loop stops at the first refusal, so status holds that answer.
  for (int i = 0; i < 4 && status == 200; ++i) {
    json patch = {{"data", {{fmt::format("k{}", i), std::string(400000, 'v')}}}};
    status = server->Call("PATCH", path, patch.dump(), "application/merge-patch+json").status;
  }
  EXPECT_EQ(status, 413);
  CallResult kept = server->Call("GET", path);
  ASSERT_EQ(kept.status, 200);
  EXPECT_LE(kept.body.dump().size(), size_t{1 << 20});
}

TEST(HostileTest, YAMLAliasesCannotMultiplyABody) {
  auto server = MustStart({});
  ASSERT_TRUE(server);
  // Nine levels of ten aliases each: a billion strings from a few hundred bytes.
  std::string yaml =
      "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: bomb\nx0: &x0 [a,a,a,a,a,a,a,a,a,a]\n";
  // Each level refers ten times to the one before: x0 holds 10 strings, x1 stands for 100, and x8
  // for 10^9.
  for (int i = 1; i < 9; ++i) {
    std::string prev = fmt::format("*x{}", i - 1);
    yaml += fmt::format("x{0}: &x{0} [{1},{1},{1},{1},{1},{1},{1},{1},{1},{1}]\n", i, prev);
  }
  CallResult applied =
      server->Call("PATCH", "/api/v1/namespaces/default/configmaps/bomb?fieldManager=m", yaml,
                   "application/apply-patch+yaml");
  EXPECT_EQ(applied.status, 400);
  // Looking for "aliases" in the message tells this refusal from one over the undeclared x0 to x8
  // fields.
  EXPECT_NE(applied.body.value("message", "").find("aliases"), std::string::npos) << applied.body;
  EXPECT_EQ(server->Call("POST", "/api/v1/namespaces/default/configmaps", yaml, "application/yaml")
                .status,
            400);
}

TEST(HostileTest, SlowHeadersDoNotHoldTheWorkers) {
  // 33 workers; more tricklers than that.
  auto server = MustStart({.max_watches = 1, .request_read_timeout = 500ms});
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<RawClient>> slow;
  // The unfinished requests outnumber the workers. If each held one until its headers ended, none
  // would be free for the GET below.
  for (int i = 0; i < 40; ++i) {
    slow.push_back(std::make_unique<RawClient>(server->port()));
    ASSERT_TRUE(slow.back()->connected());
    slow.back()->Send("GET /version HTTP/1.1\r\n");
  }
  std::atomic<bool> done = false;
  // One header line at a time, each well within the read timeout of a single read.
  std::thread trickle([&] {
    // Thirty rounds with 100 ms pauses last about 3 s, well past the 500 ms limit. A timeout
    // restarted by each read would not fire, so the limit has to cover the headers as a whole.
    for (int round = 0; round < 30 && !done; ++round) {
      for (auto& client : slow) {
        client->Send("X-Slow: 1\r\n");
      }
      std::this_thread::sleep_for(100ms);
    }
  });
  httplib::Client http("127.0.0.1", server->port());
  http.set_connection_timeout(2, 0);
  http.set_read_timeout(2, 0);
  auto version = http.Get("/version");
  // The thread is stopped and joined before the ASSERT, because returning early with a joinable
  // std::thread would call std::terminate.
  done = true;
  trickle.join();
  ASSERT_TRUE(version) << httplib::to_string(version.error());
  EXPECT_EQ(version->status, 200);
  for (auto& client : slow) {
    client->Receive(2s);
    EXPECT_TRUE(client->closed_by_peer());
  }
}

// No object changes during this test, so no failing event write can tell the server that the
// client has gone.
TEST(HostileTest, WatchOfAVanishedClientEndsPromptly) {
  auto server = MustStart({});
  ASSERT_TRUE(server);
  RawClient client(server->port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send(
      "GET /api/v1/namespaces/default/configmaps?watch=true HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Registration is awaited first. Closing earlier could find the count at zero before the watch
  // had begun, and the test would pass without proving anything.
  for (int i = 0; i < 500 && server->active_watches() == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server->active_watches(), 1u);
  client.Close();
  auto start = std::chrono::steady_clock::now();
  while (server->active_watches() != 0 && std::chrono::steady_clock::now() - start < 5s) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(server->active_watches(), 0u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

// Doubled slashes, a trailing slash and percent escapes (%73 is "s", %64 is "d") reach the same
// collection, so redaction that compared the raw path would miss some of them.
TEST(HostileTest, SecretBodiesAreRedactedHoweverThePathIsSpelt) {
  TempDir dir;
  auto server = MustStart({.journal_file = dir.path() / "journal"});
  ASSERT_TRUE(server);
  httplib::Client http("127.0.0.1", server->port());
  const std::string paths[] = {
      "/api/v1/namespaces/default/secrets",     "//api/v1/namespaces/default/secrets",
      "/api/v1/namespaces/default/%73ecrets",   "/api//v1/namespaces//default/secrets/",
      "/api/v1/namespaces/%64efault/secret%73",
  };
  int n = 0;
  for (const std::string& path : paths) {
    json secret = {{"metadata", {{"name", fmt::format("s{}", n++)}}},
                   {"stringData", {{"password", "hunter2"}}}};
    auto created = http.Post(path, secret.dump(), "application/json");
    ASSERT_TRUE(created);
    // 201 proves that the odd spelling was really routed to the secrets, without which the
    // redaction check would mean little.
    EXPECT_EQ(created->status, 201) << path;
  }
  auto cm =
      http.Post("/api/v1/namespaces/default/configmaps",
                R"({"metadata":{"name":"plain"},"data":{"shown":"yes"}})", "application/json");
  ASSERT_TRUE(cm);
  std::vector<JournalEntry> journal = server->Journal();
  ASSERT_EQ(journal.size(), std::size(paths) + 1);
  for (size_t i = 0; i < std::size(paths); ++i) {
    EXPECT_EQ(journal[i].body, "<redacted>") << journal[i].path;
  }
  // The ConfigMap is the counterpart: its body has to stay readable, so redacting everything would
  // fail too.
  EXPECT_NE(journal.back().body.find("shown"), std::string::npos);
  EXPECT_EQ(ReadFile(dir.path() / "journal").find("hunter2"), std::string::npos);
}

}  // namespace
}  // namespace velmora::tools::local_apiserver

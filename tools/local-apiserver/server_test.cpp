/*
 * Runs a real server in-process and checks what a client sees over HTTP or HTTPS: authentication,
 * injected faults, the journal, watches, body limits, warnings, OpenAPI caching, the kubeconfig
 * and seeding. A test starts its server with MustStart on a free port, talks to it with an httplib
 * client and, where the wire does not matter, reads or changes objects through Server::Call. Call
 * leaves no journal entry, so the journal counts cover the client's requests alone. The watch
 * tests add threads that block inside a streaming Get until the server ends it, so Stop has to
 * come before their join.
 */
#include "tools/local-apiserver/server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "tools/local-apiserver/test_process.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;
using testing::ReadFile;
using testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Failure is recorded with EXPECT and answered with null, because the ASSERT macros return void
// and cannot be used in a function with a result. A caller must therefore check the pointer with
// ASSERT_TRUE before using it.
std::unique_ptr<Server> MustStart(Options options) {
  auto server = Server::Start(std::move(options));
  EXPECT_TRUE(server) << (server ? "" : server.error().message());
  return server ? std::move(*server) : nullptr;
}

// Splits on newlines and parses each piece, so "{}\n[]\n" gives two values. Text after the last
// newline is ignored, which means a line without its terminator is missing from the count. A
// malformed line makes json::parse throw and fails the test.
std::vector<json> JsonLines(const std::string& text) {
  std::vector<json> out;
  size_t start = 0;
  size_t nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    out.push_back(json::parse(text.substr(start, nl - start)));
    start = nl + 1;
  }
  return out;
}

// The requests here build up one journal that is checked by index near the end, so adding,
// removing or reordering a client call means renumbering those checks.
TEST(ServerTest, HttpsTokenFaultsAndJournal) {
  TempDir dir;
  Options options;
  options.https = true;
  options.token = "s3cret";
  options.journal_file = dir.path() / "journal.jsonl";
  // The rule has a budget of one request. The anonymous request below is refused with 401 and must
  // not use it up, since the next, authenticated one still expects the 500.
  options.faults = {FaultRule{.method = "GET", .path = "/version", .status = 500, .times = 1}};
  // The options are passed by copy, so options.journal_file can still be read further down.
  auto server = MustStart(options);
  ASSERT_TRUE(server);
  EXPECT_TRUE(server->url().starts_with("https://127.0.0.1:"));

  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the client loads it as its CA.
  std::ofstream(dir.path() / "ca.pem") << server->ca_pem();
  httplib::SSLClient client("127.0.0.1", server->port());
  client.set_ca_cert_path((dir.path() / "ca.pem").c_str());
  // With verification on, a request succeeds only if the server's certificate chains to ca_pem()
  // and is valid for 127.0.0.1.
  client.enable_server_certificate_verification(true);

  auto anonymous = client.Get("/version");
  ASSERT_TRUE(anonymous) << httplib::to_string(anonymous.error());
  EXPECT_EQ(anonymous->status, 401);
  EXPECT_EQ(json::parse(anonymous->body)["reason"], "Unauthorized");

  client.set_bearer_token_auth("s3cret");
  auto faulted = client.Get("/version");
  ASSERT_TRUE(faulted);
  EXPECT_EQ(faulted->status, 500);
  EXPECT_EQ(json::parse(faulted->body)["reason"], "InternalError");
  auto version = client.Get("/version");  // the rule was for one request only
  ASSERT_TRUE(version);
  EXPECT_EQ(version->status, 200);
  EXPECT_EQ(json::parse(version->body)["gitVersion"], "v1.28.3");
  // Takes effect on the running server: the same path answers v1.28.3 before this call and v1.16.0
  // after it.
  server->SetGitVersion("v1.16.0");
  EXPECT_EQ(json::parse(client.Get("/version")->body)["gitVersion"], "v1.16.0");

  // The "*" stands for the namespace, here "default". The rule also asks for the query, so the
  // same POST without fieldManager=x gets past it and creates the configmap with 201. No times is
  // given, which leaves the rule in force for more than one request.
  server->AddFault({.method = "POST",
                    .path = "/api/v1/namespaces/*/configmaps",
                    .query = "fieldManager=x",
                    .status = 403,
                    .reason = "Forbidden",
                    .message = "no configmaps for you"});
  const std::string cm = R"({"metadata":{"name":"c"}})";
  auto forbidden =
      client.Post("/api/v1/namespaces/default/configmaps?fieldManager=x", cm, "application/json");
  ASSERT_TRUE(forbidden);
  EXPECT_EQ(forbidden->status, 403);
  json status = json::parse(forbidden->body);
  EXPECT_EQ(status["message"], "no configmaps for you");
  EXPECT_EQ(status["reason"], "Forbidden");
  EXPECT_EQ(status["code"], 403);
  // An "always" rule keeps firing until cleared.
  EXPECT_EQ(
      client.Post("/api/v1/namespaces/default/configmaps?fieldManager=x", cm, "application/json")
          ->status,
      403);
  EXPECT_EQ(client.Post("/api/v1/namespaces/default/configmaps", cm, "application/json")->status,
            201);

  server->ClearFaults();
  // A rule with a delay but no status only slows the request down: the normal 200 still comes, at
  // least 200 ms later.
  server->AddFault({.path = "/api/v1", .delay_ms = 200, .times = 1});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Get("/api/v1")->status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);

  // The password is sent in stringData so that the checks below can prove it reaches neither the
  // journal in memory nor the file.
  EXPECT_EQ(client
                .Post("/api/v1/namespaces/default/secrets",
                      R"({"metadata":{"name":"s"},"stringData":{"password":"hunter2"}})",
                      "application/json")
                ->status,
            201);

  std::vector<JournalEntry> journal = server->Journal();
  // Four GETs of /version (401, 500, 200, 200), three POSTs of configmaps (403, 403, 201), the
  // delayed GET of /api/v1 and the POST of the secret make nine. Index 4 is thus the first
  // forbidden POST and index 8 the secret.
  ASSERT_EQ(journal.size(), 9u);
  EXPECT_EQ(journal[0].status, 401);
  EXPECT_EQ(journal[1].status, 500);
  EXPECT_EQ(journal[4].method, "POST");
  EXPECT_EQ(journal[4].path, "/api/v1/namespaces/default/configmaps");
  EXPECT_EQ(journal[4].query, "fieldManager=x");
  // Compared as parsed JSON, so only the content of the body matters and not its spacing.
  EXPECT_EQ(json::parse(journal[4].body), json::parse(cm));
  EXPECT_EQ(journal[8].body, "<redacted>");

  // The file is read while the server is still running, so a line has to be on disk by then and
  // not wait in a buffer until Stop.
  std::vector<json> lines = JsonLines(ReadFile(options.journal_file));
  ASSERT_EQ(lines.size(), journal.size());
  EXPECT_EQ(lines[4], journal[4].ToJSON());
  EXPECT_EQ(ReadFile(options.journal_file).find("hunter2"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(options.journal_file.c_str(), &st), 0);
  // The mask keeps the permission bits only; the journal file must be readable and writable by its
  // owner and by nobody else.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  server->ClearJournal();
  EXPECT_TRUE(server->Journal().empty());
}

// Follows one watch from opening to shutdown, with the blocking Get on its own thread and the main
// thread creating an object and then stopping the server.
TEST(ServerTest, WatchStreamsOverHttpAndEndsOnStop) {
  auto server = MustStart({});
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  client.set_read_timeout(10, 0);

  // Guards received and finished, which the reader thread writes and the main thread waits for
  // through cv.
  std::mutex mu;
  std::condition_variable cv;
  std::string received;
  bool finished = false;
  std::thread reader([&] {
    // Offering compression gives the server the chance to buffer small events in a compressor,
    // which is the case the wait below rules out.
    httplib::Headers headers = {{"Accept-Encoding", "gzip, deflate"}};
    client.Get("/api/v1/namespaces/default/configmaps?watch=true", headers,
               [&](const char* data, size_t len) {
                 std::lock_guard lock(mu);
                 received.append(data, len);
                 cv.notify_all();
                 // Returning true keeps the transfer going; false would make httplib cancel the
                 // request and end the watch from the client's side.
                 return true;
               });
    std::lock_guard lock(mu);
    finished = true;
    cv.notify_all();
  });
  // Polls for at most 500 times 5 ms, about 2.5 s. Creating the object only once the watch is
  // counted makes its event one that is sent on a stream already open.
  for (int i = 0; i < 500 && server->active_watches() == 0; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_EQ(server->active_watches(), 1u);
  CallResult created =
      server->Call("POST", "/api/v1/namespaces/default/configmaps", R"({"metadata":{"name":"w"}})");
  ASSERT_EQ(created.status, 201);
  {
    std::unique_lock lock(mu);
    // Each event is its own chunk, not held back by a compressor.
    ASSERT_TRUE(cv.wait_for(lock, 5s, [&] { return received.find('\n') != std::string::npos; }));
    // Chunks need not line up with events, so the text up to the first newline is taken as the
    // event.
    json event = json::parse(received.substr(0, received.find('\n')));
    EXPECT_EQ(event["type"], "ADDED");
    EXPECT_EQ(event["object"]["metadata"]["name"], "w");
  }
  // The clock covers both Stop and the end of the reader. The limit of 5 s is below the client's
  // read timeout of 10 s, so a client that merely gave up waiting could not pass for a stream
  // ended by the server.
  auto start = std::chrono::steady_clock::now();
  server->Stop();
  {
    std::unique_lock lock(mu);
    EXPECT_TRUE(cv.wait_for(lock, 5s, [&] { return finished; }));
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  reader.join();
  server->Stop();  // again: a no-op
}

// Linux lists one directory per thread under /proc/self/task, so counting the entries counts the
// live threads, the caller's included.
size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Checks both ends of the worker pool: few threads while idle, and enough of them once long-lived
// watches occupy twelve.
TEST(ServerTest, WorkersStartAsConnectionsNeedThem) {
  // Taken before the server starts, so the comparison below sees only the threads that the server
  // added.
  const size_t before = ThreadsOfThisProcess();
  auto server = MustStart({});
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  auto first = client.Get("/version");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  // Once it serves: room for the listening thread and a worker or two, not for a worker per
  // watch the server could hold.
  EXPECT_LT(ThreadsOfThisProcess(), before + 8);

  // Watches keep their workers; a connection that comes after them still gets one.
  constexpr size_t kWatches = 12;
  std::vector<std::thread> watchers;
  for (size_t i = 0; i < kWatches; ++i) {
    watchers.emplace_back([&] {
      httplib::Client client("127.0.0.1", server->port());
      // A quiet watch receives nothing, so the client's timeout has to outlast the polling below,
      // which can take 2000 times 5 ms, or 10 s. A shorter one could end watches before they are
      // counted.
      client.set_read_timeout(60, 0);
      client.Get("/api/v1/namespaces/default/configmaps?watch=true",
                 [](const char*, size_t) { return true; });
    });
  }
  for (int i = 0; i < 2000 && server->active_watches() < kWatches; ++i) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(server->active_watches(), kWatches);
  auto answer = client.Get("/api/v1/namespaces/default/configmaps");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  // The watchers sit in Get until their streams end, so joining them before Stop would block until
  // their read timeouts.
  server->Stop();
  for (std::thread& watcher : watchers) {
    watcher.join();
  }
}

// A body of more than 4096 bytes against a limit of 1024 must be refused with a Status like other
// errors, and the final lookup shows that nothing was stored.
TEST(ServerTest, BodiesAreBounded) {
  Options options;
  options.max_body_bytes = 1024;
  auto server = MustStart(options);
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  json big = {{"metadata", {{"name", "big"}}}, {"data", {{"k", std::string(4096, 'x')}}}};
  auto resp = client.Post("/api/v1/namespaces/default/configmaps", big.dump(), "application/json");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 413);
  EXPECT_EQ(json::parse(resp->body)["kind"], "Status");
  EXPECT_EQ(server->Call("GET", "/api/v1/namespaces/default/configmaps/big").status, 404);
}

TEST(ServerTest, UnknownFieldsAnswerWithWarnings) {
  auto server = MustStart({});
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  // The manager expected at the end is the part of this name before the slash: "probe/1.0" gives
  // "probe".
  client.set_default_headers({{"User-Agent", "probe/1.0"}});
  auto resp = client.Post("/api/v1/namespaces/default/configmaps",
                          R"({"metadata":{"name":"w"},"dat":{},"extra":1})", "application/json");
  ASSERT_TRUE(resp);
  EXPECT_EQ(resp->status, 201);
  std::vector<std::string> warnings;
  // The server sends one Warning header per unknown field, so the whole range is read;
  // get_header_value alone would return a single one. The comparison also fixes their order, "dat"
  // before "extra".
  for (auto [it, end] = resp->headers.equal_range("Warning"); it != end; ++it) {
    warnings.push_back(it->second);
  }
  EXPECT_EQ(warnings, (std::vector<std::string>{R"(299 - "unknown field \"dat\"")",
                                                R"(299 - "unknown field \"extra\"")"}));
  // The client's name stands for the manager it did not name.
  json stored = server->Call("GET", "/api/v1/namespaces/default/configmaps/w").body;
  EXPECT_EQ(stored["metadata"]["managedFields"][0]["manager"], "probe");
  EXPECT_EQ(stored["metadata"]["managedFields"][0]["operation"], "Update");
}

// What a client's cache needs over the wire: the form's type, its tag, and a bodiless 304.
TEST(ServerTest, OpenAPIV2CarriesTagsAndAnswersNotModified) {
  auto server = MustStart({});
  ASSERT_TRUE(server);
  httplib::Client client("127.0.0.1", server->port());
  // The request spells the type with "@v1.0" while the answer's Content-Type has ".v1.0", so the
  // two strings are not interchangeable.
  const httplib::Headers proto = {
      {"Accept", "application/com.github.proto-openapi.spec.v2@v1.0+protobuf"}};
  auto first = client.Get("/openapi/v2", proto);
  ASSERT_TRUE(first);
  ASSERT_EQ(first->status, 200);
  EXPECT_EQ(first->get_header_value("Content-Type"),
            "application/com.github.proto-openapi.spec.v2.v1.0+protobuf");
  EXPECT_EQ(first->get_header_value("Vary"), "Accept");
  const std::string etag = first->get_header_value("ETag");
  ASSERT_FALSE(etag.empty());
  EXPECT_FALSE(first->body.empty());

  // Repeats the same Accept, since the tag belongs to one form of the document.
  httplib::Headers again = proto;
  again.emplace("If-None-Match", etag);
  auto cached = client.Get("/openapi/v2", again);
  ASSERT_TRUE(cached);
  EXPECT_EQ(cached->status, 304);
  EXPECT_EQ(cached->body, "");
  EXPECT_EQ(cached->get_header_value("ETag"), etag);

  // The protobuf form's tag does not match the JSON form, so this request gets a full 200 and not
  // a 304 that would leave the client with the wrong encoding.
  auto as_json =
      client.Get("/openapi/v2", {{"Accept", "application/json"}, {"If-None-Match", etag}});
  ASSERT_TRUE(as_json);
  EXPECT_EQ(as_json->status, 200);
  EXPECT_EQ(as_json->get_header_value("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(as_json->body)["swagger"], "2.0");
}

TEST(ServerTest, KubeconfigNamesTheServerAndIsPrivate) {
  TempDir dir;
  // The quote in the token must be escaped in the YAML; loading the file with a parser and
  // comparing the token shows that it survives.
  auto server = MustStart({.https = true, .token = "t\"ok"});
  ASSERT_TRUE(server);
  fs::path path = dir.path() / "kubeconfig";
  // An Error converts to true when it holds a failure, so false here means the file was written.
  ASSERT_FALSE(server->WriteKubeconfig(path));
  YAML::Node config = YAML::LoadFile(path.string());
  EXPECT_EQ(config["current-context"].as<std::string>(), "local-apiserver");
  EXPECT_EQ(config["clusters"][0]["cluster"]["server"].as<std::string>(), server->url());
  EXPECT_FALSE(
      config["clusters"][0]["cluster"]["certificate-authority-data"].as<std::string>().empty());
  EXPECT_EQ(config["users"][0]["user"]["token"].as<std::string>(), "t\"ok");
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

// Covers a successful start from two seeds and a failed one, whose error has to name both the file
// and the cause.
TEST(ServerTest, SeedsInOrderAndNamesTheFailingFile) {
  TempDir dir;
  std::ofstream(dir.path() / "objects.yaml") << R"(apiVersion: v1
kind: Namespace
metadata:
  name: team
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata:
  name: r
  namespace: team
  labels:
    app.kubernetes.io/managed-by: velmora
summary:
  pass: 1
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: plain
data:
  count: "3"
  flag: "true"
)";
  Options options;
  // Order matters: the test data supplies the definition that makes PolicyReport a known kind, and
  // within objects.yaml the namespace "team" precedes the report placed in it.
  options.seeds = {LOCAL_APISERVER_TESTDATA, dir.path() / "objects.yaml"};
  auto server = MustStart(options);
  ASSERT_TRUE(server);
  CallResult report =
      server->Call("GET", "/apis/wgpolicyk8s.io/v1alpha2/namespaces/team/policyreports/r");
  EXPECT_EQ(report.status, 200);
  EXPECT_EQ(report.body["summary"]["pass"], 1);
  // The manifest gives no namespace, and the object is found in "default". Its quoted "3" and
  // "true" must stay strings and not become a number and a boolean.
  CallResult cm = server->Call("GET", "/api/v1/namespaces/default/configmaps/plain");
  EXPECT_EQ(cm.body["data"], json({{"count", "3"}, {"flag", "true"}}));
  // objects.yaml holds no definitions, so both of these come from the test data.
  EXPECT_EQ(server->Call("GET", "/apis/apiextensions.k8s.io/v1/customresourcedefinitions")
                .body["items"]
                .size(),
            2u);

  std::ofstream(dir.path() / "bad.yaml") << R"(apiVersion: v1
kind: ConfigMap
metadata:
  name: orphan
  namespace: missing
)";
  options.seeds = {dir.path() / "bad.yaml"};
  // Calls Start directly because failure is expected; MustStart would record it as a test failure.
  // The first server is still running, which is no clash, as port 0 gives each its own port.
  auto failed = Server::Start(options);
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().message().find("bad.yaml"), std::string::npos)
      << failed.error().message();
  EXPECT_NE(failed.error().message().find("namespaces \"missing\" not found"), std::string::npos)
      << failed.error().message();
}

}  // namespace
}  // namespace velmora::tools::local_apiserver

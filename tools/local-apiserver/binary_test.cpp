/*
 * Runs the built server binary as a child process and checks it from the outside: its flags, the
 * files it writes, its HTTP answers, its output and its exit status. The two serving tests start
 * the process, poll until the kubeconfig exists, take the address and token from the files, send
 * requests, then stop the server with SIGTERM and wait before judging its output. The last test
 * starts it with bad arguments and expects a prompt failure. Each test keeps its files in its own
 * temporary directory.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <yaml-cpp/yaml.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/local-apiserver/test_process.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;
using testing::Process;
using testing::ReadFile;
using testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

TEST(BinaryTest, ServesFromItsFlagsAndStopsOnSigterm) {
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the whole file is on disk before
  // the server starts. "times":1 limits the fault to a single matching request.
  std::ofstream(dir.path() / "faults.json")
      << R"([{"method":"GET","path":"/apis/coordination.k8s.io/v1/namespaces/*/leases/*",
              "status":403,"reason":"Forbidden","message":"denied","times":1}])";
  fs::path kubeconfig = dir.path() / "kubeconfig";
  fs::path port_file = dir.path() / "port";
  fs::path journal = dir.path() / "journal.jsonl";
  // Port 0 lets the system pick a free port, so the real number has to be read back from the port
  // file. The arguments also cover both spellings, "--port=0" and "--token tok".
  Process server({LOCAL_APISERVER_BIN, "--port=0", "--port-file", port_file.string(), "--token",
                  "tok", "--version", "v1.16.0", "--write-kubeconfig", kubeconfig.string(),
                  "--seed", LOCAL_APISERVER_TESTDATA, "--faults",
                  (dir.path() / "faults.json").string(), "--journal", journal.string()},
                 dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(server.started());
  // A caller waits for the kubeconfig; once it is there, the server answers at once.
  for (int i = 0; i < 1000 && !fs::exists(kubeconfig); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(kubeconfig)) << server.err();
  ASSERT_TRUE(fs::exists(port_file));
  int port = std::stoi(ReadFile(port_file));
  YAML::Node config = YAML::LoadFile(kubeconfig.string());
  EXPECT_EQ(config["clusters"][0]["cluster"]["server"].as<std::string>(),
            "http://127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(config["users"][0]["user"]["token"].as<std::string>(), "tok");

  httplib::Client client("127.0.0.1", port);
  client.set_bearer_token_auth("tok");
  auto version = client.Get("/version");
  ASSERT_TRUE(version);
  EXPECT_EQ(json::parse(version->body)["gitVersion"], "v1.16.0");
  auto crds = client.Get("/apis/apiextensions.k8s.io/v1/customresourcedefinitions");
  ASSERT_TRUE(crds);
  EXPECT_EQ(json::parse(crds->body)["items"].size(), 2u);
  const std::string lease =
      "/apis/coordination.k8s.io/v1/namespaces/default/leases/velmorapre-lock";
  // The injected fault answers the first request and is then used up, so the same request reaches
  // the real lookup and finds no such lease: 403, then 404.
  EXPECT_EQ(client.Get(lease)->status, 403);
  EXPECT_EQ(client.Get(lease)->status, 404);

  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10s), 0) << server.err();
  EXPECT_NE(server.out().find("serving on http://127.0.0.1:"), std::string::npos);
  std::string lines = ReadFile(journal);
  // One line per request: the version, the definitions and the two lease reads make four. A
  // request added above changes this count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4);
  EXPECT_NE(lines.find(R"("status":403)"), std::string::npos);
}

TEST(BinaryTest, HttpsWithoutATokenMakesOne) {
  TempDir dir;
  fs::path kubeconfig = dir.path() / "kubeconfig";
  Process server({LOCAL_APISERVER_BIN, "--https", "--write-kubeconfig", kubeconfig.string()},
                 dir.path() / "out", dir.path() / "err");
  ASSERT_TRUE(server.started());
  for (int i = 0; i < 1000 && !fs::exists(kubeconfig); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(fs::exists(kubeconfig)) << server.err();
  YAML::Node config = YAML::LoadFile(kubeconfig.string());
  // The empty fallback turns a missing token into a failed size check instead of an exception.
  std::string token = config["users"][0]["user"]["token"].as<std::string>("");
  EXPECT_EQ(token.size(), 64u);
  std::string url = config["clusters"][0]["cluster"]["server"].as<std::string>();
  // The last colon is the one before the port; the first belongs to the scheme.
  int port = std::stoi(url.substr(url.rfind(':') + 1));
  httplib::SSLClient client("127.0.0.1", port);
  client.enable_server_certificate_verification(false);
  // The first request carries no token and must be refused, which shows that a generated token is
  // enforced just like a given one.
  EXPECT_EQ(client.Get("/version")->status, 401);
  client.set_bearer_token_auth(token);
  EXPECT_EQ(client.Get("/version")->status, 200);
  server.Signal(SIGTERM);
  EXPECT_EQ(server.Wait(10s), 0) << server.err();
  // The token is a credential: it goes to the kubeconfig only.
  EXPECT_EQ(server.out().find(token), std::string::npos);
  EXPECT_EQ(server.err().find(token), std::string::npos);
}

TEST(BinaryTest, RejectsBadFlagsAndFiles) {
  TempDir dir;
  std::ofstream(dir.path() / "faults.json") << R"([{"path":"/x","status":200}])";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 2 stands for a command line that can't be understood, 1 for a well-formed one that
  // names an unusable file.
  const Case cases[] = {
      {{"--bogus"}, 2, "unknown flag --bogus"},
      {{"--port", "x"}, 2, "invalid port"},
      {{"--port"}, 2, "needs a value"},
      {{"--faults", (dir.path() / "faults.json").string()}, 1, "status must be"},
      {{"--seed", (dir.path() / "absent.yaml").string()}, 1, "cannot read"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = {LOCAL_APISERVER_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    Process proc(argv, dir.path() / "out", dir.path() / "err");
    // Waiting here also lets the next case reuse the same output files.
    EXPECT_EQ(proc.Wait(10s), c.status) << c.args[0];
    EXPECT_NE(proc.err().find(c.message), std::string::npos) << c.args[0] << ": " << proc.err();
  }
}

}  // namespace
}  // namespace velmora::tools::local_apiserver

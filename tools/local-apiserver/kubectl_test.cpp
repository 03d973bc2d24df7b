// kubectl, a client nobody here wrote, against the server. Client-side validation would need
// the OpenAPI document in protobuf form, which this server does not serve: every command that
// sends an object passes --validate=false.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "tools/local-apiserver/server.h"
#include "tools/local-apiserver/test_process.h"

namespace velmora::tools::local_apiserver {
namespace {

using nlohmann::json;
using testing::Process;
using testing::TempDir;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr char kKubectl[] = "/usr/bin/kubectl";

struct KubectlRun {
  int status = -1;
  std::string out;
  std::string err;
};

class KubectlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access(kKubectl, X_OK) != 0) {
      GTEST_SKIP() << "kubectl is not installed at " << kKubectl << "; skipping";
    }
    auto server = Server::Start({.https = true, .token = "kubectl-token"});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    ASSERT_FALSE(server_->WriteKubeconfig(dir_.path() / "kubeconfig"));
  }

  std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kKubectl, "--kubeconfig",
                                     (dir_.path() / "kubeconfig").string(), "--cache-dir",
                                     (dir_.path() / "cache").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  std::vector<std::string> Env() { return {"HOME=" + dir_.path().string()}; }

  KubectlRun Kubectl(const std::vector<std::string>& args) {
    Process proc(Argv(args), dir_.path() / "out", dir_.path() / "err", Env());
    KubectlRun run;
    run.status = proc.Wait(60s).value_or(-1);
    run.out = proc.out();
    run.err = proc.err();
    return run;
  }

  fs::path Write(const std::string& name, const std::string& text) {
    fs::path path = dir_.path() / name;
    std::ofstream(path) << text;
    return path;
  }

  TempDir dir_;
  std::unique_ptr<Server> server_;
};

TEST_F(KubectlTest, DrivesTheServer) {
  fs::path ns = Write("ns.yaml", "apiVersion: v1\nkind: Namespace\nmetadata:\n  name: demo\n");
  fs::path cm = Write("cm.yaml",
                      "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\n"
                      "  namespace: demo\ndata:\n  mode: fast\n");
  for (const fs::path& file : {ns, cm}) {
    KubectlRun created = Kubectl({"create", "--validate=false", "-f", file.string()});
    ASSERT_EQ(created.status, 0) << created.err;
  }
  KubectlRun got_ns = Kubectl({"get", "namespace", "demo", "-o", "json"});
  ASSERT_EQ(got_ns.status, 0) << got_ns.err;
  EXPECT_EQ(json::parse(got_ns.out)["status"]["phase"], "Active");
  KubectlRun got_cm = Kubectl({"get", "configmap", "settings", "-n", "demo", "-o", "json"});
  ASSERT_EQ(got_cm.status, 0) << got_cm.err;
  EXPECT_EQ(json::parse(got_cm.out)["data"]["mode"], "fast");

  KubectlRun crds =
      Kubectl({"apply", "--validate=false", "-f",
               std::string(LOCAL_APISERVER_TESTDATA) + "/crd-policyreports.yaml", "-f",
               std::string(LOCAL_APISERVER_TESTDATA) + "/crd-clusterpolicyreports.yaml"});
  ASSERT_EQ(crds.status, 0) << crds.err;

  fs::path reports = Write("reports.yaml", R"(apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata:
  name: managed
  namespace: demo
  labels:
    app.kubernetes.io/managed-by: velmora
summary:
  pass: 1
results: []
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata:
  name: other
  namespace: demo
summary:
  pass: 0
)");
  KubectlRun created = Kubectl({"create", "--validate=false", "-f", reports.string()});
  ASSERT_EQ(created.status, 0) << created.err;
  KubectlRun listed = Kubectl(
      {"get", "policyreports", "-A", "-l", "app.kubernetes.io/managed-by=velmora", "-o", "json"});
  ASSERT_EQ(listed.status, 0) << listed.err;
  json items = json::parse(listed.out)["items"];
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0]["metadata"]["name"], "managed");

  KubectlRun deleted = Kubectl({"delete", "policyreport", "managed", "-n", "demo"});
  ASSERT_EQ(deleted.status, 0) << deleted.err;
  KubectlRun gone = Kubectl({"get", "policyreport", "managed", "-n", "demo"});
  EXPECT_NE(gone.status, 0);
  EXPECT_NE(gone.err.find("NotFound"), std::string::npos) << gone.err;

  Process watch(Argv({"get", "configmap", "settings", "-n", "demo", "--watch", "-o", "json",
                      "--output-watch-events"}),
                dir_.path() / "watch.out", dir_.path() / "watch.err", Env());
  ASSERT_TRUE(watch.started());
  for (int i = 0; i < 2000 && server_->active_watches() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server_->active_watches(), 1u) << watch.err();
  CallResult patched = server_->Call("PATCH", "/api/v1/namespaces/demo/configmaps/settings",
                                     R"({"data":{"mode":"slow"}})", "application/merge-patch+json");
  ASSERT_EQ(patched.status, 200);
  bool seen = false;
  for (int i = 0; i < 1000 && !seen; ++i) {
    seen = watch.out().find("\"MODIFIED\"") != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << watch.out() << watch.err();
  EXPECT_NE(watch.out().find("\"slow\""), std::string::npos);
  watch.Signal(SIGTERM);
  EXPECT_TRUE(watch.Wait(10s));
}

}  // namespace
}  // namespace velmora::tools::local_apiserver

// kubectl, a client nobody here wrote, against the server, with its default settings: it
// validates through the server (fieldValidation=Strict, found in the OpenAPI v3 documents) and
// reads the protobuf form of the OpenAPI v2 document for client-side apply and diff.
#include <fmt/core.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/base/result.h"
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

// A status of -1 stands for a run that gave no exit status within the wait in Kubectl(); out and
// err then hold whatever had been written.
struct KubectlRun {
  int status = -1;
  std::string out;
  std::string err;
};

// Each test runs against a server of each version given: a kubectl that picks its release by
// the server's version then runs as that release (1.28 for the server's default version).
class KubectlTest : public ::testing::TestWithParam<std::string> {
 protected:
  // The order matters: without the binary nothing is started, and the kubeconfig has to exist
  // before the first Kubectl() call, since Argv() points each run at it. A skip or a fatal failure
  // here keeps the test body from running.
  void SetUp() override {
    if (access(kKubectl, X_OK) != 0) {
      GTEST_SKIP() << "kubectl is not installed at " << kKubectl << "; skipping";
    }
    auto server =
        Server::Start({.https = true, .token = "kubectl-token", .git_version = GetParam()});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    ASSERT_FALSE(server_->WriteKubeconfig(dir_.path() / "kubeconfig"));
    KubectlRun version = Kubectl({"version", "-o", "json"});
    // Parsing without exceptions turns output that is not JSON into a non-object, which leaves
    // minor empty and ends in the skip below.
    json parsed = json::parse(version.out, nullptr, false);
    std::string minor = parsed.is_object() ? parsed["clientVersion"].value("minor", "") : "";
    // atoi stops at the first character that is not a digit, so a minor version such as "27+"
    // counts as 27.
    if (minor.empty() || std::atoi(minor.c_str()) < 27) {
      GTEST_SKIP() << "kubectl 1." << minor << " is older than these tests expect (1.27)";
    }
  }

  // Puts the shared flags before a test's own arguments. The cache directory is inside the test's
  // TempDir, so API discovery cached from another server or an earlier run is not picked up.
  std::vector<std::string> Argv(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kKubectl, "--kubeconfig",
                                     (dir_.path() / "kubeconfig").string(), "--cache-dir",
                                     (dir_.path() / "cache").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }

  // HOME points into the temporary directory to keep the settings of the user running the tests
  // out of the results.
  std::vector<std::string> Env() { return {"HOME=" + dir_.path().string()}; }

  // Runs kubectl to its end, for up to 60 s. Each call writes to the same "out" and "err" paths,
  // so the texts are copied into the result at once, and processes left running in the background
  // use file names of their own.
  KubectlRun Kubectl(const std::vector<std::string>& args) {
    Process proc(Argv(args), dir_.path() / "out", dir_.path() / "err", Env());
    KubectlRun run;
    run.status = proc.Wait(60s).value_or(-1);
    run.out = proc.out();
    run.err = proc.err();
    return run;
  }

  // Uses EXPECT because a function that returns a value cannot contain ASSERT. If the output does
  // not parse, the caller gets a discarded JSON value and no exception.
  json Get(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"get", "-o", "json"};
    all.insert(all.end(), args.begin(), args.end());
    KubectlRun run = Kubectl(all);
    EXPECT_EQ(run.status, 0) << run.err;
    return json::parse(run.out, nullptr, false);
  }

  // The temporary stream is flushed and closed at the end of its statement, before kubectl opens
  // the file. Writing under a used name replaces the old text.
  fs::path Write(const std::string& name, const std::string& text) {
    fs::path path = dir_.path() / name;
    std::ofstream(path) << text;
    return path;
  }

  // Declared before server_, so that it is destroyed after it and the directory outlives the
  // running server.
  TempDir dir_;
  std::unique_ptr<Server> server_;
};

TEST_P(KubectlTest, DrivesTheServer) {
  fs::path ns = Write("ns.yaml", "apiVersion: v1\nkind: Namespace\nmetadata:\n  name: demo\n");
  fs::path cm = Write("cm.yaml",
                      "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\n"
                      "  namespace: demo\ndata:\n  mode: fast\n");
  // The namespace goes first because the ConfigMap is created inside it.
  for (const fs::path& file : {ns, cm}) {
    KubectlRun created = Kubectl({"create", "-f", file.string()});
    ASSERT_EQ(created.status, 0) << created.err;
  }
  KubectlRun got_ns = Kubectl({"get", "namespace", "demo", "-o", "json"});
  ASSERT_EQ(got_ns.status, 0) << got_ns.err;
  // The file sets no status, so the phase has to come from the server.
  EXPECT_EQ(json::parse(got_ns.out)["status"]["phase"], "Active");
  KubectlRun got_cm = Kubectl({"get", "configmap", "settings", "-n", "demo", "-o", "json"});
  ASSERT_EQ(got_cm.status, 0) << got_cm.err;
  EXPECT_EQ(json::parse(got_cm.out)["data"]["mode"], "fast");

  // The resource definitions must be in place before kubectl can resolve the PolicyReport kind in
  // the next file.
  KubectlRun crds =
      Kubectl({"apply", "-f", std::string(LOCAL_APISERVER_TESTDATA) + "/crd-policyreports.yaml",
               "-f", std::string(LOCAL_APISERVER_TESTDATA) + "/crd-clusterpolicyreports.yaml"});
  ASSERT_EQ(crds.status, 0) << crds.err;

  // The two reports differ in the managed-by label, so the label-selected list must return one of
  // them; a selector that was ignored would give two.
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
  KubectlRun created = Kubectl({"create", "-f", reports.string()});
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

  // Started directly and not through Kubectl(), because it has to keep running while the patch is
  // made.
  Process watch(Argv({"get", "configmap", "settings", "-n", "demo", "--watch", "-o", "json",
                      "--output-watch-events"}),
                dir_.path() / "watch.out", dir_.path() / "watch.err", Env());
  ASSERT_TRUE(watch.started());
  // Waits up to about 20 s for the watch to register. A patch made before kubectl's first read
  // would be part of its starting state, and no MODIFIED event would follow.
  for (int i = 0; i < 2000 && server_->active_watches() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server_->active_watches(), 1u) << watch.err();
  CallResult patched = server_->Call("PATCH", "/api/v1/namespaces/demo/configmaps/settings",
                                     R"({"data":{"mode":"slow"}})", "application/merge-patch+json");
  ASSERT_EQ(patched.status, 200);
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {
    seen = watch.out().find("\"MODIFIED\"") != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << watch.out() << watch.err();
  EXPECT_NE(watch.out().find("\"slow\""), std::string::npos);
  watch.Signal(SIGTERM);
  EXPECT_TRUE(watch.Wait(10s));
}

// Follows one ConfigMap through strict validation, dry runs and field ownership; direct server
// calls check the stored state independently of kubectl.
TEST_P(KubectlTest, ValidatesAppliesAndDryRuns) {
  fs::path cm = Write(
      "cm.yaml", "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: app\ndata:\n  mode: a\n");
  // "datta" is a misspelling meant to trigger strict validation, which must name the field instead
  // of dropping it.
  fs::path unknown = Write("unknown.yaml",
                           "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: odd\n"
                           "datta:\n  mode: a\n");
  KubectlRun refused = Kubectl({"create", "-f", unknown.string()});
  EXPECT_NE(refused.status, 0);
  EXPECT_NE(refused.err.find("strict decoding error: unknown field \"datta\""), std::string::npos)
      << refused.err;

  KubectlRun dry = Kubectl({"create", "--dry-run=server", "-f", cm.string()});
  ASSERT_EQ(dry.status, 0) << dry.err;
  EXPECT_NE(dry.out.find("(server dry run)"), std::string::npos) << dry.out;
  // kubectl reports success for the dry run, so the 404 from a direct call is what shows that
  // nothing was stored.
  EXPECT_EQ(server_->Call("GET", "/api/v1/namespaces/default/configmaps/app").status, 404);

  KubectlRun applied = Kubectl({"apply", "--server-side", "-f", cm.string()});
  ASSERT_EQ(applied.status, 0) << applied.err;
  fs::path other = Write("other.yaml",
                         "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: app\ndata:\n"
                         "  mode: b\n");
  // Manager "kubectl" applied mode "a" and now owns .data.mode. Another manager applying "b"
  // therefore meets a conflict that names the owner and the field.
  KubectlRun conflict =
      Kubectl({"apply", "--server-side", "--field-manager=other", "-f", other.string()});
  EXPECT_NE(conflict.status, 0);
  EXPECT_NE(conflict.err.find("conflict with \"kubectl\": .data.mode"), std::string::npos)
      << conflict.err;
  KubectlRun forced = Kubectl({"apply", "--server-side", "--field-manager=other",
                               "--force-conflicts", "-f", other.string()});
  ASSERT_EQ(forced.status, 0) << forced.err;
  // Forcing moves .data.mode to "other". That was the one field "kubectl" had claimed, so its
  // entry disappears and a single manager remains. The flag is needed because kubectl hides
  // managedFields by default.
  json got = Get({"configmap", "app", "--show-managed-fields"});
  EXPECT_EQ(got["data"]["mode"], "b");
  ASSERT_EQ(got["metadata"]["managedFields"].size(), 1u) << got;
  EXPECT_EQ(got["metadata"]["managedFields"][0]["manager"], "other");

  KubectlRun dry_delete = Kubectl({"delete", "configmap", "app", "--dry-run=server"});
  ASSERT_EQ(dry_delete.status, 0) << dry_delete.err;
  // 200 shows that the dry-run delete left the object in place.
  EXPECT_EQ(server_->Call("GET", "/api/v1/namespaces/default/configmaps/app").status, 200);
}

TEST_P(KubectlTest, PatchesWaitsAndDeletes) {
  fs::path files = Write("objects.yaml", R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.com
spec:
  group: example.com
  scope: Namespaced
  names:
    plural: widgets
    kind: Widget
  versions:
  - name: v1
    served: true
    storage: true
    subresources:
      status: {}
    schema:
      openAPIV3Schema:
        type: object
        properties:
          spec:
            type: object
            properties:
              size:
                type: integer
          status:
            type: object
            properties:
              phase:
                type: string
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: one
  labels:
    app: demo
data:
  a: "1"
---
apiVersion: v1
kind: ConfigMap
metadata:
  name: two
)");
  KubectlRun applied = Kubectl({"apply", "-f", files.string()});
  ASSERT_EQ(applied.status, 0) << applied.err;
  // The widget is created in a separate run after the definition, as kubectl must first find the
  // Widget kind through discovery.
  fs::path widget = Write("widget.yaml",
                          "apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\n"
                          "spec:\n  size: 1\n");
  KubectlRun created = Kubectl({"create", "-f", widget.string()});
  ASSERT_EQ(created.status, 0) << created.err;

  struct Patch {
    std::string type;
    std::string patch;
    json data;
  };
  // The patches act on the same object in turn, so each expectation builds on the previous one:
  // a=1 gains b, a null merge value deletes a, and the JSON patch adds c. Reordering the rows
  // breaks them.
  const Patch patches[] = {
      {"strategic", R"({"data":{"b":"2"}})", {{"a", "1"}, {"b", "2"}}},
      {"merge", R"({"data":{"a":null}})", {{"b", "2"}}},
      {"json", R"([{"op":"add","path":"/data/c","value":"3"}])", {{"b", "2"}, {"c", "3"}}},
  };
  for (const Patch& p : patches) {
    KubectlRun patched = Kubectl({"patch", "configmap", "one", "--type=" + p.type, "-p", p.patch});
    ASSERT_EQ(patched.status, 0) << p.type << ": " << patched.err;
    EXPECT_EQ(Get({"configmap", "one"})["data"], p.data) << p.type;
  }

  KubectlRun yaml = Kubectl({"get", "widget", "w", "-o", "yaml"});
  ASSERT_EQ(yaml.status, 0) << yaml.err;
  EXPECT_NE(yaml.out.find("size: 1"), std::string::npos) << yaml.out;

  // Runs in the background, because the condition becomes true through the status patch that
  // follows.
  Process wait(Argv({"wait", "widget/w", "--for=jsonpath={.status.phase}=Ready", "--timeout=30s"}),
               dir_.path() / "wait.out", dir_.path() / "wait.err", Env());
  ASSERT_TRUE(wait.started());
  // Sends a spec change along with the status on purpose. A write to the status subresource must
  // ignore it, which is why size is still 1 further down.
  KubectlRun status = Kubectl({"patch", "widget", "w", "--subresource=status", "--type=merge", "-p",
                               R"({"status":{"phase":"Ready"},"spec":{"size":9}})"});
  ASSERT_EQ(status.status, 0) << status.err;
  // The 40 s here exceeds kubectl's own 30 s timeout, so an unmet condition ends with kubectl's
  // message in wait.err.
  EXPECT_EQ(wait.Wait(40s), 0) << wait.err();
  EXPECT_EQ(Get({"widget", "w"})["spec"]["size"], 1);

  Process gone(Argv({"wait", "configmap/two", "--for=delete", "--timeout=30s"}),
               dir_.path() / "gone.out", dir_.path() / "gone.err", Env());
  ASSERT_TRUE(gone.started());
  // Gives kubectl time to find the ConfigMap before it is deleted, so that there is a deletion to
  // wait for.
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(server_->Call("DELETE", "/api/v1/namespaces/default/configmaps/two").status, 200);
  EXPECT_EQ(gone.Wait(40s), 0) << gone.err();

  KubectlRun all = Kubectl({"delete", "configmaps", "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(Get({"configmaps"})["items"].size(), 0u);
}

// Used by the apply and explain tests. The descriptions are part of what is tested: kubectl
// explain has to print them back.
constexpr char kWidgetCRD[] = R"(apiVersion: apiextensions.k8s.io/v1
kind: CustomResourceDefinition
metadata:
  name: widgets.example.com
spec:
  group: example.com
  scope: Namespaced
  names:
    plural: widgets
    kind: Widget
  versions:
  - name: v1
    served: true
    storage: true
    schema:
      openAPIV3Schema:
        type: object
        properties:
          spec:
            type: object
            description: What the widget should be.
            properties:
              size:
                type: integer
                description: How many parts the widget has.
              colour:
                type: string
)";

// Client-side apply, kubectl's default: the first apply creates and records what was applied
// in the last-applied annotation; later ones patch the difference between that record, the new
// file and the live object, so a field dropped from the file goes and a field someone else set
// stays.
TEST_P(KubectlTest, AppliesCreatesChangesAndRemovesFields) {
  KubectlRun crd = Kubectl({"apply", "-f", Write("crd.yaml", kWidgetCRD).string()});
  ASSERT_EQ(crd.status, 0) << crd.err;
  struct Step {
    std::string yaml;
    std::string said;
  };
  // The three vectors run in parallel: entry i of fields and applied describes the object after
  // steps[i], so a new step needs an entry in each.
  struct Case {
    std::string resource;
    std::vector<Step> steps;    // create, change a field, remove a field
    std::vector<json> fields;   // the object's "data" or "spec" after each step
    std::vector<json> applied;  // and what the last-applied record says of it
  };
  // The first ConfigMap row already lists owner, because the extra merge patch after step 0 runs
  // before the object is read. The applied rows lack it, since no file names it. In the third step
  // level disappears and owner stays.
  const Case cases[] = {
      {"configmap/settings",
       {{"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\n  labels:\n    app: a\n"
         "data:\n  mode: fast\n  level: \"1\"\n",
         "configmap/settings created"},
        {"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\n  labels:\n    app: a\n"
         "data:\n  mode: slow\n  level: \"1\"\n",
         "configmap/settings configured"},
        {"apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\n  labels:\n    app: a\n"
         "data:\n  mode: slow\n",
         "configmap/settings configured"}},
       {{{"mode", "fast"}, {"level", "1"}, {"owner", "ops"}},
        {{"mode", "slow"}, {"level", "1"}, {"owner", "ops"}},
        {{"mode", "slow"}, {"owner", "ops"}}},
       {{{"mode", "fast"}, {"level", "1"}},
        {{"mode", "slow"}, {"level", "1"}},
        {{"mode", "slow"}}}},
      {"widget.example.com/w",
       {{"apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\nspec:\n  size: 1\n"
         "  colour: red\n",
         "widget.example.com/w created"},
        {"apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\nspec:\n  size: 2\n"
         "  colour: red\n",
         "widget.example.com/w configured"},
        {"apiVersion: example.com/v1\nkind: Widget\nmetadata:\n  name: w\nspec:\n  size: 2\n",
         "widget.example.com/w configured"}},
       {{{"size", 1}, {"colour", "red"}}, {{"size", 2}, {"colour", "red"}}, {{"size", 2}}},
       {{{"size", 1}, {"colour", "red"}}, {{"size", 2}, {"colour", "red"}}, {{"size", 2}}}},
  };
  for (const Case& c : cases) {
    const bool is_cm = c.resource.starts_with("configmap");
    for (size_t i = 0; i < c.steps.size(); ++i) {
      KubectlRun applied = Kubectl({"apply", "-f", Write("step.yaml", c.steps[i].yaml).string()});
      ASSERT_EQ(applied.status, 0) << c.resource << " step " << i << ": " << applied.err;
      EXPECT_NE(applied.out.find(c.steps[i].said), std::string::npos)
          << c.resource << " step " << i << ": " << applied.out;
      if (i == 0 && is_cm) {
        // Another writer's field, which no apply names: the three-way merge keeps it.
        KubectlRun patched = Kubectl({"patch", "configmap", "settings", "--type=merge", "-p",
                                      R"({"data":{"owner":"ops"}})"});
        ASSERT_EQ(patched.status, 0) << patched.err;
      }
      json got = Get({c.resource});
      EXPECT_EQ(got[is_cm ? "data" : "spec"], c.fields[i]) << c.resource << " step " << i;
      const json& annotations = got["metadata"]["annotations"];
      ASSERT_TRUE(annotations.contains("kubectl.kubernetes.io/last-applied-configuration")) << got;
      // The annotation holds JSON as a string, so it needs a parse of its own before its fields
      // can be compared.
      json recorded = json::parse(
          annotations["kubectl.kubernetes.io/last-applied-configuration"].get<std::string>());
      EXPECT_EQ(recorded[is_cm ? "data" : "spec"], c.applied[i]) << c.resource << " step " << i;
    }
    if (is_cm) {
      EXPECT_EQ(Get({c.resource})["metadata"]["labels"], json({{"app", "a"}}));
    }
  }
  // Applying the last step's file again finds no difference, which kubectl reports as "unchanged"
  // instead of "configured".
  KubectlRun unchanged =
      Kubectl({"apply", "-f", Write("step.yaml", cases[0].steps[2].yaml).string()});
  ASSERT_EQ(unchanged.status, 0) << unchanged.err;
  EXPECT_NE(unchanged.out.find("configmap/settings unchanged"), std::string::npos) << unchanged.out;
}

// kubectl explain takes types and texts from the server's published schema, so this checks both
// the built-in one and the one that comes from the definition.
TEST_P(KubectlTest, ExplainsBuiltInAndCustomFields) {
  KubectlRun crd = Kubectl({"apply", "-f", Write("crd.yaml", kWidgetCRD).string()});
  ASSERT_EQ(crd.status, 0) << crd.err;
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {{"explain", "configmap.data"}, {"KIND:", "ConfigMap", "FIELD: data", "map[string]string"}},
      {{"explain", "configmap"}, {"KIND:", "ConfigMap", "data", "metadata"}},
      {{"explain", "widgets.spec"},
       {"KIND:", "Widget", "What the widget should be.", "size", "<integer>", "colour"}},
      {{"explain", "widget.spec.size"},
       {"FIELD: size", "<integer>", "How many parts the widget has."}},
  };
  for (const Case& c : cases) {
    KubectlRun explained = Kubectl(c.args);
    ASSERT_EQ(explained.status, 0) << c.args[1] << ": " << explained.err;
    for (const std::string& text : c.said) {
      EXPECT_NE(explained.out.find(text), std::string::npos)
          << c.args[1] << " lacks " << text << ":\n"
          << explained.out;
    }
  }
  KubectlRun missing = Kubectl({"explain", "configmap.nosuchfield"});
  EXPECT_NE(missing.status, 0);
  EXPECT_NE(missing.err.find("nosuchfield"), std::string::npos) << missing.err;
}

TEST_P(KubectlTest, DiffsFilesAgainstTheLiveObjects) {
  const std::string v1 =
      "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\ndata:\n  mode: fast\n";
  KubectlRun applied = Kubectl({"apply", "-f", Write("cm.yaml", v1).string()});
  ASSERT_EQ(applied.status, 0) << applied.err;

  // kubectl diff exits 0 when nothing differs and 1 when something does.
  KubectlRun same = Kubectl({"diff", "-f", Write("cm.yaml", v1).string()});
  EXPECT_EQ(same.status, 0) << same.out << same.err;
  EXPECT_EQ(same.out, "");

  KubectlRun changed =
      Kubectl({"diff", "-f",
               Write("cm.yaml",
                     "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: settings\ndata:\n"
                     "  mode: slow\n")
                   .string()});
  // Exactly 1 is expected, as kubectl diff uses higher codes for its own failures; a plain
  // non-zero check would accept those.
  EXPECT_EQ(changed.status, 1) << changed.err;
  EXPECT_NE(changed.out.find("-  mode: fast"), std::string::npos) << changed.out;
  EXPECT_NE(changed.out.find("+  mode: slow"), std::string::npos) << changed.out;

  // An object that does not exist yet is compared with nothing, so the file's lines show up as
  // additions.
  KubectlRun created =
      Kubectl({"diff", "-f",
               Write("new.yaml",
                     "apiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: fresh\ndata:\n"
                     "  mode: new\n")
                   .string()});
  EXPECT_EQ(created.status, 1) << created.err;
  EXPECT_NE(created.out.find("+  mode: new"), std::string::npos) << created.out;
  // A diff is a dry run: nothing changed on the server.
  EXPECT_EQ(Get({"configmap", "settings"})["data"]["mode"], "fast");
  EXPECT_EQ(server_->Call("GET", "/api/v1/namespaces/default/configmaps/fresh").status, 404);
}

TEST_P(KubectlTest, SelectsByIntegerLabelBounds) {
  std::string objects;
  for (int tier = 0; tier < 4; ++tier) {
    objects += fmt::format(
        "---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: t{}\n  labels:\n"
        "    tier: \"{}\"\n",
        tier, tier);
  }
  // The value "top" is not an integer, so this object must match neither kind of bound and appears
  // in no expected list.
  objects +=
      "---\napiVersion: v1\nkind: ConfigMap\nmetadata:\n  name: named\n  labels:\n"
      "    tier: top\n";
  KubectlRun created = Kubectl({"create", "-f", Write("tiers.yaml", objects).string()});
  ASSERT_EQ(created.status, 0) << created.err;
  struct Case {
    std::string selector;
    std::string names;
  };
  // Bounds are exclusive and a comma means both must hold: of the tiers 0 to 3, "tier>0,tier<3"
  // leaves 1 and 2.
  const Case cases[] = {
      {"tier>1", "t2 t3"},
      {"tier<2", "t0 t1"},
      {"tier>0,tier<3", "t1 t2"},
      {"tier>5", ""},
  };
  for (const Case& c : cases) {
    KubectlRun listed = Kubectl({"get", "configmaps", "-l", c.selector, "-o",
                                 "jsonpath={range .items[*]}{.metadata.name} {end}"});
    ASSERT_EQ(listed.status, 0) << c.selector << ": " << listed.err;
    std::string names = listed.out;
    // The template prints a space after each name, so "t2 t3 " is trimmed before comparing; an
    // empty list stays empty.
    while (!names.empty() && names.back() == ' ') {
      names.pop_back();
    }
    EXPECT_EQ(names, c.names) << c.selector;
  }

  Process watch(Argv({"get", "configmaps", "-l", "tier>2", "--watch", "-o", "name"}),
                dir_.path() / "watch.out", dir_.path() / "watch.err", Env());
  ASSERT_TRUE(watch.started());
  for (int i = 0; i < 2000 && server_->active_watches() == 0; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_EQ(server_->active_watches(), 1u) << watch.err();
  // t1 does not meet tier>2 and is patched first. If its event were let through, it would come
  // before the t3 event awaited below, so its absence can then be checked without a further wait.
  for (const char* name : {"t1", "t3"}) {
    CallResult patched =
        server_->Call("PATCH", std::string("/api/v1/namespaces/default/configmaps/") + name,
                      R"({"data":{"seen":"yes"}})", "application/merge-patch+json");
    ASSERT_EQ(patched.status, 200);
  }
  bool seen = false;
  for (int i = 0; i < 3000 && !seen; ++i) {
    // The first t3 line comes from the initial list and the second from the patch, so two in a row
    // show that the event arrived.
    seen = watch.out().find("configmap/t3\nconfigmap/t3") != std::string::npos;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(seen) << watch.out() << watch.err();
  EXPECT_EQ(watch.out().find("configmap/t1"), std::string::npos) << watch.out();
  watch.Signal(SIGTERM);
  EXPECT_TRUE(watch.Wait(10s));

  KubectlRun bad = Kubectl({"get", "configmaps", "-l", "tier>x"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("must be an integer"), std::string::npos) << bad.err;
}

// Runs each test once per version. gtest accepts only letters, digits and underscores in a
// parameter name, so "v1.28.3" becomes "v1_28_3".
INSTANTIATE_TEST_SUITE_P(ServerVersions, KubectlTest, ::testing::Values("v1.28.3", "v1.32.0"),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                           std::string name = info.param;
                           std::replace(name.begin(), name.end(), '.', '_');
                           return name;
                         });

}  // namespace
}  // namespace velmora::tools::local_apiserver

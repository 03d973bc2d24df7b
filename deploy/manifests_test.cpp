// The cluster manifests beside this file against what the job does: the job runs with the Job's
// arguments and environment against a local API server, and every request it makes must be
// allowed by the rules bound to the Job's service account, and every rule must be needed by one
// of those requests. A change of the job's requests shows up here before it shows up in a cluster.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/apimachinery/time.h"
#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/policy/check.h"
#include "tools/local-apiserver/fault.h"
#include "tools/local-apiserver/seed.h"
#include "tools/local-apiserver/server.h"
#include "tools/local-apiserver/test_process.h"

namespace {

namespace las = velmora::tools::local_apiserver;
namespace pss = velmora::pod_security_admission;
using nlohmann::json;
using namespace std::chrono_literals;

// One request as the authorizer sees it.
struct Request {
  std::string verb;
  std::string group;
  std::string resource;  // "resource" or "resource/subresource"
  std::string ns;        // empty at cluster scope
  std::string name;      // empty for list, watch, create and deletecollection

  std::string Text() const {
    return verb + " " + (group.empty() ? "core" : group) + "/" + resource +
           (ns.empty() ? "" : " in " + ns) + (name.empty() ? "" : " named " + name);
  }
};

std::vector<std::string> Split(std::string_view path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    if (end > start) {
      out.emplace_back(path.substr(start, end - start));
    }
    start = end + 1;
  }
  return out;
}

// The value of a query parameter, percent-decoded; empty when absent.
std::string Param(std::string_view query, std::string_view key) {
  for (std::string_view q = query; !q.empty();) {
    const size_t amp = q.find('&');
    const std::string_view param = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view{} : q.substr(amp + 1);
    if (param.substr(0, param.find('=')) != key || param.find('=') == std::string_view::npos) {
      continue;
    }
    std::string out;
    const std::string_view value = param.substr(param.find('=') + 1);
    for (size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '%' && i + 2 < value.size()) {
        out += static_cast<char>(std::stoi(std::string(value.substr(i + 1, 2)), nullptr, 16));
        i += 2;
      } else {
        out += value[i] == '+' ? ' ' : value[i];
      }
    }
    return out;
  }
  return "";
}

// The request a journal entry records; none for the paths outside the resource API (version,
// discovery, OpenAPI documents), which every authenticated client may read.
std::optional<Request> ToRequest(const las::JournalEntry& e) {
  std::vector<std::string> parts = Split(e.path);
  Request r;
  size_t at = 0;
  if (parts.size() >= 3 && parts[0] == "api") {
    at = 2;
  } else if (parts.size() >= 4 && parts[0] == "apis") {
    r.group = parts[1];
    at = 3;
  } else {
    return std::nullopt;
  }
  std::vector<std::string> rest(parts.begin() + at, parts.end());
  if (rest.size() >= 3 && rest[0] == "namespaces") {
    r.ns = rest[1];
    rest.erase(rest.begin(), rest.begin() + 2);
  }
  r.resource = rest[0];
  if (rest.size() >= 2) {
    r.name = rest[1];
  }
  if (rest.size() >= 3) {
    r.resource += "/" + rest[2];
  }
  if (r.resource == "namespaces" && !r.name.empty()) {
    r.ns = r.name;  // a namespace is its own namespace to the authorizer
  }
  const std::string& m = e.method;
  if (m == "GET") {
    const std::string watch = Param(e.query, "watch");
    r.verb = !r.name.empty() ? "get" : watch == "true" || watch == "1" ? "watch" : "list";
    // A list or watch of one object by its name is authorized by that name.
    const std::string selector = Param(e.query, "fieldSelector");
    if (r.name.empty() && selector.starts_with("metadata.name=") &&
        selector.find(',') == std::string::npos) {
      r.name = selector.substr(std::string_view("metadata.name=").size());
    }
  } else if (m == "POST") {
    r.verb = "create";
  } else if (m == "PUT") {
    r.verb = "update";
  } else if (m == "PATCH") {
    r.verb = "patch";
  } else if (m == "DELETE") {
    r.verb = r.name.empty() ? "deletecollection" : "delete";
  } else {
    r.verb = m;
  }
  return r;
}

std::vector<std::string> Strings(const json& list) {
  std::vector<std::string> out;
  if (list.is_array()) {
    for (const json& s : list) {
      out.push_back(s.get<std::string>());
    }
  }
  return out;
}

bool Has(const std::vector<std::string>& list, const std::string& value) {
  return std::ranges::find(list, value) != list.end();
}

// One rule of a role as bound to the service account: namespaced (a Role through a RoleBinding)
// or everywhere (a ClusterRole through a ClusterRoleBinding).
struct Grant {
  std::string where;  // "Role velmora/name, rule 1"
  std::optional<std::string> ns;
  std::vector<std::string> verbs, groups, resources, names;

  bool Allows(const Request& r) const {
    if (ns && r.ns != *ns) {
      return false;
    }
    return (Has(verbs, r.verb) || Has(verbs, "*")) && (Has(groups, r.group) || Has(groups, "*")) &&
           (Has(resources, r.resource) || Has(resources, "*")) &&
           (names.empty() || Has(names, r.name));
  }
  // Every verb, group, resource and name the rule lists, as the requests would show them.
  std::vector<std::string> Parts() const {
    std::vector<std::string> out;
    for (const auto& v : verbs) {
      for (const auto& g : groups) {
        for (const auto& res : resources) {
          if (names.empty()) {
            out.push_back(v + " " + g + "/" + res);
          }
          for (const auto& n : names) {
            out.push_back(v + " " + g + "/" + res + " " + n);
          }
        }
      }
    }
    return out;
  }
  bool Covers(const std::string& part, const Request& r) const {
    return part == r.verb + " " + r.group + "/" + r.resource ||
           part == r.verb + " " + r.group + "/" + r.resource + " " + r.name;
  }
};

struct Manifests {
  json service_account, job;
  std::vector<json> roles, cluster_roles, role_bindings, cluster_role_bindings;
  std::vector<std::string> problems;  // bindings that do not hold together

  static Manifests Read() {
    Manifests m;
    auto objects = las::ReadObjects(DEPLOY_DIR);
    EXPECT_TRUE(objects) << objects.error().message();
    for (json& o : objects.value_or(std::vector<json>{})) {
      const std::string kind = o.value("kind", "");
      if (kind == "ServiceAccount") {
        m.service_account = std::move(o);
      } else if (kind == "Job") {
        m.job = std::move(o);
      } else if (kind == "Role") {
        m.roles.push_back(std::move(o));
      } else if (kind == "ClusterRole") {
        m.cluster_roles.push_back(std::move(o));
      } else if (kind == "RoleBinding") {
        m.role_bindings.push_back(std::move(o));
      } else if (kind == "ClusterRoleBinding") {
        m.cluster_role_bindings.push_back(std::move(o));
      } else {
        m.problems.push_back("unexpected kind " + kind);
      }
    }
    return m;
  }

  std::string Namespace() const { return job["metadata"].value("namespace", ""); }
  const json& Container() const { return job["spec"]["template"]["spec"]["containers"][0]; }

  const json* Find(const std::vector<json>& list, const std::string& name,
                   const std::string& ns) const {
    for (const json& o : list) {
      if (o["metadata"].value("name", "") == name && o["metadata"].value("namespace", "") == ns) {
        return &o;
      }
    }
    return nullptr;
  }

  bool NamesServiceAccount(const json& binding) const {
    for (const json& s : binding.value("subjects", json::array())) {
      if (s.value("kind", "") == "ServiceAccount" &&
          s.value("name", "") == service_account["metadata"].value("name", "") &&
          s.value("namespace", "") == service_account["metadata"].value("namespace", "")) {
        return true;
      }
    }
    return false;
  }

  // The rules bound to the service account; a binding that names a missing role or another
  // subject, and a role nothing binds, are problems.
  std::vector<Grant> Grants() {
    std::vector<Grant> out;
    std::set<const json*> bound;
    auto add = [&](const json& binding, bool cluster_binding) {
      const std::string where_binding =
          binding.value("kind", "") + " " + binding["metadata"].value("name", "");
      if (!NamesServiceAccount(binding)) {
        problems.push_back(where_binding + " does not name the Job's service account");
      }
      const json& ref = binding["roleRef"];
      const std::string ref_kind = ref.value("kind", "");
      const std::string ns = cluster_binding ? "" : binding["metadata"].value("namespace", "");
      const json* role = ref_kind == "ClusterRole" ? Find(cluster_roles, ref.value("name", ""), "")
                                                   : Find(roles, ref.value("name", ""), ns);
      if (role == nullptr) {
        problems.push_back(where_binding + " refers to a " + ref_kind + " not in the manifests");
        return;
      }
      bound.insert(role);
      int n = 0;
      for (const json& rule : role->value("rules", json::array())) {
        Grant g;
        g.where = ref_kind + " " + (ns.empty() ? "" : ns + "/") + ref.value("name", "") +
                  ", rule " + std::to_string(++n);
        if (!cluster_binding) {
          g.ns = ns;
        }
        g.verbs = Strings(rule["verbs"]);
        g.groups = Strings(rule["apiGroups"]);
        g.resources = Strings(rule["resources"]);
        g.names = Strings(rule.value("resourceNames", json::array()));
        out.push_back(std::move(g));
      }
    };
    for (const json& b : role_bindings) {
      add(b, false);
    }
    for (const json& b : cluster_role_bindings) {
      add(b, true);
    }
    for (const auto* list : {&roles, &cluster_roles}) {
      for (const json& r : *list) {
        if (!bound.contains(&r)) {
          problems.push_back("nothing binds " + r.value("kind", "") + " " +
                             r["metadata"].value("name", ""));
        }
      }
    }
    return out;
  }
};

TEST(DeployManifests, HoldTogether) {
  Manifests m = Manifests::Read();
  ASSERT_TRUE(m.job.is_object()) << "no Job";
  ASSERT_TRUE(m.service_account.is_object()) << "no ServiceAccount";
  m.Grants();
  EXPECT_THAT(m.problems, ::testing::IsEmpty());
  EXPECT_EQ(m.job["spec"]["template"]["spec"].value("serviceAccountName", ""),
            m.service_account["metadata"].value("name", ""));
  EXPECT_EQ(m.Namespace(), m.service_account["metadata"].value("namespace", ""));
  EXPECT_EQ(m.Container().value("image", ""), "IMAGE") << "the README explains the placeholder";
}

// The job's pod meets the restricted pod security standard in its current version.
TEST(DeployManifests, JobPodMeetsTheRestrictedStandard) {
  Manifests m = Manifests::Read();
  const json pod = {{"apiVersion", "v1"},
                    {"kind", "Pod"},
                    {"metadata", {{"name", "velmora-init"}}},
                    {"spec", m.job["spec"]["template"]["spec"]}};
  auto read = pss::api::ParsePod(pod.dump());
  ASSERT_TRUE(read) << read.error().message();
  std::vector<std::string> failed;
  for (const auto* list : {&pss::policy::versionedChecks(), &pss::policy::unversionedChecks()}) {
    for (pss::policy::CheckConstructor constructor : *list) {
      const pss::policy::Check check = constructor();
      const pss::api::CheckResult r =
          check.versions.back().check_pod(&read->metadata, read->spec, {});
      if (!r.allowed) {
        failed.push_back(check.id + ": " + r.forbidden_reason + ": " + r.forbidden_detail);
      }
    }
  }
  EXPECT_THAT(failed, ::testing::IsEmpty());
}

// Namespaces, the report definitions, and engine reports in the job's namespace, in another one
// and at cluster scope, so that the clean-up deletes each kind.
constexpr std::string_view kCluster = R"(
apiVersion: v1
kind: Namespace
metadata: {name: team-a}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: PolicyReport
metadata: {name: polr-a, namespace: team-a, labels: {app.kubernetes.io/managed-by: velmora}}
---
apiVersion: wgpolicyk8s.io/v1alpha2
kind: ClusterPolicyReport
metadata: {name: cpolr-a, labels: {app.kubernetes.io/managed-by: velmora}}
)";

class DeployJob : public ::testing::Test {
 protected:
  void SetUp() override {
    manifests_ = Manifests::Read();
    ASSERT_TRUE(manifests_.job.is_object());
    las::Options options;
    options.https = true;
    options.token = "deploy-token";
    auto server = las::Server::Start(options);
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    ASSERT_TRUE(server_->Create({{"apiVersion", "v1"},
                                 {"kind", "Namespace"},
                                 {"metadata", {{"name", manifests_.Namespace()}}}}));
    ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-policyreports.yaml"));
    ASSERT_FALSE(server_->Seed(LOCAL_APISERVER_TESTDATA "/crd-clusterpolicyreports.yaml"));
    ASSERT_FALSE(server_->SeedText(kCluster));
    kubeconfig_ = dir_.path() / "kubeconfig";
    ASSERT_FALSE(server_->WriteKubeconfig(kubeconfig_));
  }

  // Runs the job as the Job's pod would, with the kubeconfig standing in for the service account.
  int RunJob(const std::string& pod) {
    const json& c = manifests_.Container();
    std::vector<std::string> argv = {VELMORA_INIT_BINARY, "--kubeconfig=" + kubeconfig_.string()};
    for (const std::string& a : Strings(c["args"])) {
      argv.push_back(a);
    }
    std::vector<std::string> env;
    for (const json& e : c.value("env", json::array())) {
      std::string value = e.value("value", "");
      const std::string field =
          e.contains("valueFrom") ? e["valueFrom"]["fieldRef"].value("fieldPath", "") : "";
      if (field == "metadata.namespace") {
        value = manifests_.Namespace();
      } else if (field == "metadata.name") {
        value = pod;
      } else {
        EXPECT_EQ(field, "") << "no stand-in for " << e.dump();
      }
      env.push_back(e.value("name", "") + "=" + value);
    }
    const std::string tag = std::to_string(runs_++);
    las::testing::Process p(argv, dir_.path() / ("out" + tag), dir_.path() / ("err" + tag), env);
    EXPECT_TRUE(p.started());
    const std::optional<int> status = p.Wait(30s);
    EXPECT_TRUE(status) << "still running; log:\n" << p.err();
    log_ += p.err();
    return status.value_or(-1);
  }

  Manifests manifests_;
  las::testing::TempDir dir_;
  std::unique_ptr<las::Server> server_;
  std::filesystem::path kubeconfig_;
  std::string log_;
  int runs_ = 0;
};

// The pod restarts after its first attempt failed: its election Lease is still its own, so the
// job renews it at once, then does all its work (clean-up, lock Lease); a rerun finds the lock
// and ends. A fresh cluster differs only in that the election Lease is created, a verb the lock
// Lease needs as well; taking over another pod's Lease is an update as the renewal is.
TEST_F(DeployJob, RulesAllowEveryRequestAndEveryRuleIsNeeded) {
  std::vector<Grant> grants = manifests_.Grants();
  ASSERT_THAT(manifests_.problems, ::testing::IsEmpty());
  const std::string pod = "velmora-init-x7k2p";
  const std::string now = *velmora::platform::apimachinery::MicroTime::Now().Format();
  const json lease = {{"apiVersion", "coordination.k8s.io/v1"},
                      {"kind", "Lease"},
                      {"metadata", {{"name", "velmorapre"}, {"namespace", manifests_.Namespace()}}},
                      {"spec",
                       {{"holderIdentity", pod},
                        {"leaseDurationSeconds", 12},
                        {"acquireTime", now},
                        {"renewTime", now},
                        {"leaseTransitions", 0}}}};
  ASSERT_TRUE(server_->Create(lease));
  // The configuration watches begin a moment after their lists, later than a run against an idle
  // local server ends; Lease reads answered slowly, as on a busy cluster, keep each run going
  // until they have begun, so that their rule is seen in use.
  server_->AddFault({.method = "GET", .path = "*/leases/*", .delay_ms = 600});
  server_->ClearJournal();
  ASSERT_EQ(RunJob(pod), 0) << log_;
  ASSERT_EQ(RunJob(pod), 0) << log_;

  std::map<std::string, std::set<std::string>> used;  // grant.where -> parts used
  std::set<std::string> denied;
  std::set<std::string> seen;
  for (const las::JournalEntry& e : server_->Journal()) {
    const std::optional<Request> r = ToRequest(e);
    if (!r) {
      continue;
    }
    seen.insert(r->Text());
    bool allowed = false;
    for (const Grant& g : grants) {
      if (g.Allows(*r)) {
        allowed = true;
        for (const std::string& part : g.Parts()) {
          if (g.Covers(part, *r)) {
            used[g.where].insert(part);
          }
        }
      }
    }
    if (!allowed) {
      denied.insert(r->Text() + " (" + e.method + " " + e.path + "?" + e.query + ")");
    }
  }
  EXPECT_THAT(denied, ::testing::IsEmpty()) << "requests no rule allows";
  std::vector<std::string> unused;
  for (const Grant& g : grants) {
    for (const std::string& part : g.Parts()) {
      if (!used[g.where].contains(part)) {
        unused.push_back(g.where + ": " + part);
      }
    }
  }
  EXPECT_THAT(unused, ::testing::IsEmpty()) << "rules no request needs";
  std::string all;
  for (const std::string& s : seen) {
    all += "  " + s + "\n";
  }
  RecordProperty("requests", all);
}

}  // namespace

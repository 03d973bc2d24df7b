#pragma once

// The check model shared by every pod security check: check records with their versions, the
// options a caller passes, and the wrapper that turns a version function into a check function.

#include <initializer_list>
#include <string>
#include <vector>

#include "pod-security-admission/api/check_result.h"
#include "pod-security-admission/api/level.h"
#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/api/version.h"

namespace velmora::pod_security_admission::policy {

using api::CheckResult;
using api::Container;
using api::Level;
using api::MajorMinorVersion;
using api::ObjectMeta;
using api::PodSpec;
using api::Version;

// Identifies a check, such as "privileged" or "capabilities_baseline".
using CheckID = std::string;

// What a caller asks of a check call.
struct options {
  // Also report every offending field as a field error.
  bool withFieldErrors = false;
};

// Changes the options; a null option is skipped.
using Option = options (*)(options);

// The option that asks for field errors.
options WithFieldErrors(options opts);

// A check function: the pod metadata (may be null: only some checks read it), the pod spec and
// the caller's options.
using CheckPodFn = CheckResult (*)(const ObjectMeta* meta, const PodSpec& spec,
                                   std::initializer_list<Option> opts);

// A check variant's own function, given the applied options.
using VersionFn = CheckResult (*)(const ObjectMeta* meta, const PodSpec& spec, const options& opts);

// Applies the options in order (skipping null ones; a later option sees, and may undo, an
// earlier one's work) and calls the version function. A plain function pointer, so that a check
// call costs no allocation of its own.
template <VersionFn F>
CheckResult withOptions(const ObjectMeta* meta, const PodSpec& spec,
                        std::initializer_list<Option> opts) {
  options applied;
  for (Option opt : opts) {
    if (opt != nullptr) {
      applied = opt(applied);
    }
  }
  return F(meta, spec, applied);
}

struct VersionedCheck {
  // The first version of the standards from which this variant applies.
  Version minimum_version;
  CheckPodFn check_pod = nullptr;
  // The checks this variant tightens and so replaces.
  std::vector<CheckID> override_check_ids;
};

struct Check {
  CheckID id;
  Level level;
  // Never empty, in strictly ascending order of minimum version.
  std::vector<VersionedCheck> versions;
};

using CheckConstructor = Check (*)();

// Relaxes, for the whole process and while it lives, the checks that allow a pod running in its
// own user namespace (hostUsers false): procMount, runAsNonRoot and runAsUser. The setting is off
// unless such a scope is open; the scope's end restores whatever was set before it, so scopes
// nest. Meant for a host that decides once at start-up, and for tests.
class RelaxForUserNamespaces {
 public:
  explicit RelaxForUserNamespaces(bool relax = true);
  ~RelaxForUserNamespaces();
  RelaxForUserNamespaces(const RelaxForUserNamespaces&) = delete;
  RelaxForUserNamespaces& operator=(const RelaxForUserNamespaces&) = delete;

  // Whether the relaxation is on now.
  static bool Active();

 private:
  bool previous_;
};

// The registration lists: constructors of checks with versions, and of checks whose single
// version is the zero version.
struct CheckRegistry {
  std::vector<CheckConstructor> versioned;
  std::vector<CheckConstructor> unversioned;
};

// Calls the constructor once and files it by the versions of the check it builds.
void addCheck(CheckRegistry& registry, CheckConstructor constructor);

// Every check of the catalogue, registered once in catalogue order; read-only afterwards.
const std::vector<CheckConstructor>& versionedChecks();
const std::vector<CheckConstructor>& unversionedChecks();

}  // namespace velmora::pod_security_admission::policy

// Checks of a pod's SELinux options and seccomp profiles.
#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <set>

#include "jmespath/format.h"
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

using SELinuxTypes = std::vector<std::string_view>;

// The permitted types by the version that brought them in. The later list is the earlier one plus
// container_engine_t. The views point at string literals, which last as long as the program.
struct AllowedSELinuxTypes {
  SELinuxTypes v1Dot0 = {"", "container_t", "container_init_t", "container_kvm_t"};
  SELinuxTypes v1Dot31 = {"", "container_t", "container_init_t", "container_kvm_t",
                          "container_engine_t"};
};

// A static inside a function is built on the first call, once even if threads race for it, and so
// cannot be read before it exists during start-up.
const AllowedSELinuxTypes& allowedSELinuxTypes() {
  static const AllowedSELinuxTypes sets;
  return sets;
}
// Makes that first call while this file's globals are set up, so no check has to build the lists.
// The reference itself is not read.
[[maybe_unused]] const AllowedSELinuxTypes& seLinuxTypesBuiltAtStart = allowedSELinuxTypes();

// An exact comparison, including case, over a list short enough to walk.
bool allowedSELinuxType(const SELinuxTypes& allowedTypes, std::string_view type) {
  return std::find(allowedTypes.begin(), allowedTypes.end(), type) != allowedTypes.end();
}

// True if any of the three fields offends. The type is held against the version's list, while user
// and role must be empty in every version. Options that are not set at all are fine.
bool forbiddenSELinuxOptions(const std::optional<api::SELinuxOptions>& o,
                             const SELinuxTypes& allowedTypes) {
  return o && (!allowedSELinuxType(allowedTypes, o->type) || !o->user.empty() || !o->role.empty());
}

// Works in two passes: a scan that answers a passing pod without building any text or path, then a
// collection of everything wrong. Both must judge alike, since an offence the scan misses is never
// collected and the pod is let in.
CheckResult seLinuxOptions(const ObjectMeta*, const PodSpec& spec, const options& opts,
                           const SELinuxTypes& allowedTypes) {
  if (!(spec.security_context &&
        forbiddenSELinuxOptions(spec.security_context->se_linux_options, allowedTypes)) &&
      !anyContainer(spec, [&](const Container& c) {
        return c.security_context &&
               forbiddenSELinuxOptions(c.security_context->se_linux_options, allowedTypes);
      })) {
    return allowedResult();
  }
  // A set, so a type used by several containers is printed once and the types come out sorted.
  std::set<std::string> forbiddenTypes;
  bool userSet = false;
  bool roleSet = false;
  // Kept apart from the container errors because the two go into setters as separate entries, the
  // pod first.
  FieldErrorList podErrs;
  FieldErrorList containerErrs;

  // Judges one set of options; a container's errors sit under its path, the pod's under the
  // prebuilt paths. True when nothing is wrong.
  auto judge = [&](const api::SELinuxOptions& o, const ContainerPath& containerPath, bool isPod) {
    // Does not return at the first offence, so one set of options can report all three fields.
    // Type "spc_t" with role "r" gives two errors and leaves the user flag alone.
    bool valid = true;
    auto report = [&](std::string_view field, const std::string& value, const FieldPath& podPath) {
      // Set before any error is built, because the verdict must hold even when no field errors are
      // wanted and nothing is pushed below.
      valid = false;
      if (isPod) {
        if (auto err = withBadValue(forbidden(prebuilt(opts, podPath)), value)) {
          podErrs.push_back(std::move(*err));
        }
        return;
      }
      // The same three steps as in the prebuilt pod paths, but starting from this container.
      const auto path = child(containerPath, "securityContext", "seLinuxOptions", field);
      if (auto err = withBadValue(forbidden(asMaybe(path)), value)) {
        containerErrs.push_back(std::move(*err));
      }
    };
    const Paths& p = paths();
    if (!allowedSELinuxType(allowedTypes, o.type)) {
      forbiddenTypes.insert(o.type);
      report("type", o.type, p.seLinuxOptionsType);
    }
    if (!o.user.empty()) {
      userSet = true;
      report("user", o.user, p.seLinuxOptionsUser);
    }
    if (!o.role.empty()) {
      roleSet = true;
      report("role", o.role, p.seLinuxOptionsRole);
    }
    return valid;
  };

  // Holds the subjects of the sentence: "pod", a description of the containers, or both, joined
  // later by " and ".
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  // The pod has no container path, so an absent one is passed; judge takes the prebuilt path
  // instead when isPod is true.
  if (spec.security_context && spec.security_context->se_linux_options &&
      !judge(*spec.security_context->se_linux_options, ContainerPath(), true)) {
    setters.Add("pod", std::move(podErrs));
  }
  std::vector<std::string> badContainers;
  // Names and errors are gathered in the same visit, which keeps them in the same order.
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (c.security_context && c.security_context->se_linux_options &&
        !judge(*c.security_context->se_linux_options, path, false)) {
      badContainers.push_back(c.name);
    }
  });
  if (!badContainers.empty()) {
    // All offending containers form one entry with all their errors, so the text reads "pod and
    // containers ..." and not a chain of single containers.
    setters.Add(containerDescription(badContainers), std::move(containerErrs));
  }
  if (setters.Empty()) {
    return allowedResult();
  }
  // Always in the order type, user, role. A pod with type "spc_t" and a role ends in: type
  // "spc_t"; role may not be set.
  std::vector<std::string> problems;
  if (!forbiddenTypes.empty()) {
    problems.push_back(fmt::format("{} {}", pluralize("type", "types", forbiddenTypes.size()),
                                   quoted(forbiddenTypes)));
  }
  if (userSet) {
    problems.emplace_back("user may not be set");
  }
  if (roleSet) {
    problems.emplace_back("role may not be set");
  }
  return deniedResult("seLinuxOptions",
                      fmt::format("{} set forbidden securityContext.seLinuxOptions: {}",
                                  fmt::join(setters.Data(), " and "), fmt::join(problems, "; ")),
                      setters.Errs());
}

// Texts, so that the annotation map can be searched without building a key per call.
const std::string kSeccompPodAnnotationKey = "seccomp.security.alpha.kubernetes.io/pod";
// What follows the slash in such a key is the name of the container it applies to.
const std::string kSeccompContainerAnnotationKeyPrefix =
    "container.seccomp.security.alpha.kubernetes.io/";

// Judges a type that is present. Whether a missing profile is acceptable differs between the
// checks, so they decide that themselves.
bool validSeccomp(std::string_view type) {
  return sameText(type, "RuntimeDefault") || sameText(type, "Localhost");
}

// A profile set to a type other than RuntimeDefault or Localhost.
bool forbiddenSeccomp(const std::optional<api::SeccompProfile>& profile) {
  return profile && !validSeccomp(profile->type);
}

// Serves as both the scan and the filter of the collecting pass in the 1.19 baseline check, so the
// two cannot drift apart. A container without a profile is not an offender here.
constexpr auto setsForbiddenSeccomp = [](const Container& c) {
  return c.security_context && forbiddenSeccomp(c.security_context->seccomp_profile);
};

// A container with a forbidden profile of its own, or without one where the pod sets no valid one.
bool breaksRestrictedSeccomp(const Container& c, bool podCovers) {
  const auto& sc = c.security_context;
  // A container's own profile decides alone, for better or worse: a valid pod profile does not
  // rescue an Unconfined container, and a valid container does not need the pod.
  if (sc && sc->seccomp_profile) {
    return !validSeccomp(sc->seccomp_profile->type);
  }
  return !podCovers;
}

// The annotation spelling of the permitted profiles, which differs from the field's. For localhost
// only the prefix counts, so "localhost/a.json" passes and "unconfined" does not.
bool validSeccompAnnotationValue(std::string_view value) {
  return value == "runtime/default" || value == "docker/default" || value.starts_with("localhost/");
}

// The shared text for profiles set to a forbidden type. The caller must have put at least one
// entry in setters and its type in types.
CheckResult seccompDenied(const Violations<std::string>& setters,
                          const std::set<std::string>& types) {
  return deniedResult("seccompProfile",
                      fmt::format("{} must not set securityContext.seccompProfile.type to {}",
                                  fmt::join(setters.Data(), " and "), quoted(types)),
                      setters.Errs());
}

}  // namespace

// Uses the shorter type list, so container_engine_t is denied here and passes in the 1.31 check.
CheckResult seLinuxOptions1_0(const ObjectMeta* meta, const PodSpec& spec, const options& opts) {
  return seLinuxOptions(meta, spec, opts, allowedSELinuxTypes().v1Dot0);
}

CheckResult seLinuxOptions1_31(const ObjectMeta* meta, const PodSpec& spec, const options& opts) {
  return seLinuxOptions(meta, spec, opts, allowedSELinuxTypes().v1Dot31);
}

// Judges seccomp by annotations alone; profiles in the security contexts are not looked at. A pod
// without metadata or annotations has nothing to judge and passes.
CheckResult seccompProfileBaselineV1Dot0(const ObjectMeta* meta, const PodSpec& spec,
                                         const options& opts) {
  if (meta == nullptr || meta->annotations.empty()) {
    return allowedResult();
  }
  const auto& annotations = meta->annotations;
  // Keyed by the printed text, so the texts, and the errors with them, come out sorted.
  std::map<std::string, FieldErrorList> forbiddenAnnotations;
  // Records one annotation unless its value is permitted. The printed form is the key, an equals
  // sign and the quoted value.
  auto judge = [&](const std::string& key, const std::string& value) {
    if (validSeccompAnnotationValue(value)) {
      return;
    }
    // Looking the text up creates its entry, and that entry is what denies the pod. It has to
    // happen even when no field error follows.
    FieldErrorList& errs =
        forbiddenAnnotations[fmt::format("{}={}", key, jmespath::QuoteString(value))];
    // The path with the key in it is built only if field errors are wanted.
    const auto path = pathIf(opts, [&] { return paths().annotations.Key(key); });
    if (auto err = withBadValue(forbidden(asMaybe(path)), value)) {
      errs.push_back(std::move(*err));
    }
  };
  if (auto it = annotations.find(kSeccompPodAnnotationKey); it != annotations.end()) {
    judge(it->first, it->second);
  }
  // The annotations are sorted by key, so those with the prefix stand side by side and the search
  // lands on the first of them. The loop then moves last to the first key without the prefix.
  const auto first = annotations.lower_bound(kSeccompContainerAnnotationKeyPrefix);
  auto last = first;
  while (last != annotations.end() &&
         last->first.starts_with(kSeccompContainerAnnotationKeyPrefix)) {
    ++last;
  }
  if (first != last) {
    // Every container in order; no paths, as the errors sit under the annotations.
    anyContainer(spec, [&](const Container& c) {
      for (auto it = first; it != last; ++it) {
        // An annotation counts only if a container bears the name after the prefix. With a sole
        // container "app", a key ending in "/app" is judged and one ending in "/web" is ignored.
        // Containers of every kind are compared.
        if (std::string_view(it->first).substr(kSeccompContainerAnnotationKeyPrefix.size()) ==
            c.name) {
          judge(it->first, it->second);
        }
      }
      // Returning true would end the walk at this container.
      return false;
    });
  }
  if (forbiddenAnnotations.empty()) {
    return allowedResult();
  }
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  // The map hands out its entries sorted by text, so the message does not depend on the order of
  // the containers.
  for (auto& [text, errs] : forbiddenAnnotations) {
    setters.Add(text, std::move(errs));
  }
  return deniedResult(
      "seccompProfile",
      fmt::format("forbidden {} {}", pluralize("annotation", "annotations", setters.Len()),
                  fmt::join(setters.Data(), ", ")),
      setters.Errs());
}

// Reads the seccompProfile fields and no annotations. A profile that is not set passes at both
// levels; only a forbidden type is denied.
CheckResult seccompProfileBaselineV1Dot19(const ObjectMeta*, const PodSpec& spec,
                                          const options& opts) {
  const auto& podContext = spec.security_context;
  // Being true also means that both the context and its profile exist, which the dereference below
  // relies on.
  const bool podForbidden = podContext && forbiddenSeccomp(podContext->seccomp_profile);
  if (!podForbidden && !anyContainer(spec, setsForbiddenSeccomp)) {
    return allowedResult();
  }
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  std::set<std::string> types;
  if (podForbidden) {
    const std::string& type = podContext->seccomp_profile->type;
    setters.Add("pod", withBadValue(forbidden(prebuilt(opts, paths().seccompProfileType)), type));
    types.insert(type);
  }
  // Collected apart from the pod, then added to setters as one description so that the sentence
  // names all containers together.
  auto containers = NewViolations<std::string>(opts.withFieldErrors);
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (!setsForbiddenSeccomp(c)) {
      return;
    }
    const std::string& type = c.security_context->seccomp_profile->type;
    containers.Add(
        c.name,
        withBadValue(forbidden(asMaybe(child(path, "securityContext", "seccompProfile", "type"))),
                     type));
    types.insert(type);
  });
  addContainerSetter(setters, containers);
  if (setters.Empty()) {
    return allowedResult();
  }
  return seccompDenied(setters, types);
}

// Every container needs a valid profile, its own or the pod's. A forbidden type on the pod is
// denied even if each container has a valid one of its own.
CheckResult seccompProfileRestrictedV1Dot19(const ObjectMeta*, const PodSpec& spec,
                                            const options& opts) {
  const auto& podContext = spec.security_context;
  const bool podForbidden = podContext && forbiddenSeccomp(podContext->seccomp_profile);
  // Only a valid pod profile covers containers that have none. A pod set to Unconfined is an
  // offender and covers nobody.
  const bool podCovers = podContext && podContext->seccomp_profile && !podForbidden;
  if (!podForbidden && !anyContainer(spec, [&](const Container& c) {
        return breaksRestrictedSeccomp(c, podCovers);
      })) {
    return allowedResult();
  }
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  std::set<std::string> types;
  if (podForbidden) {
    const std::string& type = podContext->seccomp_profile->type;
    setters.Add("pod", withBadValue(forbidden(prebuilt(opts, paths().seccompProfileType)), type));
    types.insert(type);
  }
  // Two kinds of offence with different wording: a container that names a forbidden type, and one
  // that names none while the pod gives no cover.
  auto explicitlyBad = NewViolations<std::string>(opts.withFieldErrors);
  auto implicitlyBad = NewViolations<std::string>(opts.withFieldErrors);
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    const auto& sc = c.security_context;
    if (sc && sc->seccomp_profile) {
      const std::string& type = sc->seccomp_profile->type;
      if (!validSeccomp(type)) {
        explicitlyBad.Add(c.name, withBadValue(forbidden(asMaybe(child(path, "securityContext",
                                                                       "seccompProfile", "type"))),
                                               type));
        types.insert(type);
      }
      // A container with a profile is settled here and must not reach the question of pod cover.
      return;
    }
    if (!podCovers) {
      // Nothing was set, so the error says that the field is required, and there is no value to
      // attach.
      implicitlyBad.Add(
          c.name, required(asMaybe(child(path, "securityContext", "seccompProfile", "type"))));
    }
  });
  addContainerSetter(setters, explicitlyBad);
  // Forbidden types take precedence, and missing profiles are reported only if there are none.
  // With "a" set to Unconfined, "b" unset and no pod profile, the denial names just "a", and the
  // error collected for "b" is not passed on.
  if (!setters.Empty()) {
    return seccompDenied(setters, types);
  }
  if (!implicitlyBad.Empty()) {
    return deniedResult(
        "seccompProfile",
        fmt::format(
            R"(pod or {} must set securityContext.seccompProfile.type to "RuntimeDefault" or "Localhost")",
            containersOf(implicitlyBad.Data())),
        implicitlyBad.Errs());
  }
  return allowedResult();
}

CheckResult seccompProfileRestrictedV1Dot25(const ObjectMeta* meta, const PodSpec& spec,
                                            const options& opts) {
  // Windows pods pass before anything is judged, so even an explicit Unconfined is not denied by
  // this check. Other pods get the 1.19 judgement unchanged.
  if (isWindowsPod(spec)) {
    return allowedResult();
  }
  return seccompProfileRestrictedV1Dot19(meta, spec, opts);
}

// The two versions differ only in the type list they pass on.
Check CheckSELinuxOptions() {
  return Check{"seLinuxOptions",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<seLinuxOptions1_0>, {}},
                {MajorMinorVersion(1, 31), withOptions<seLinuxOptions1_31>, {}}}};
}

// The entry for 1.0 reads annotations and the one for 1.19 reads fields, so the same pod can get
// different answers from them.
Check CheckSeccompBaseline() {
  return Check{"seccompProfile_baseline",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<seccompProfileBaselineV1Dot0>, {}},
                {MajorMinorVersion(1, 19), withOptions<seccompProfileBaselineV1Dot19>, {}}}};
}

// Starts at 1.19, the version at which the baseline check turns to the profile fields. Both
// entries name "seccompProfile_baseline", the ID given by CheckSeccompBaseline, so that text must
// be changed in all these places together.
Check CheckSeccompProfileRestricted() {
  return Check{"seccompProfile_restricted",
               Level(api::kLevelRestricted),
               {{MajorMinorVersion(1, 19),
                 withOptions<seccompProfileRestrictedV1Dot19>,
                 {"seccompProfile_baseline"}},
                {MajorMinorVersion(1, 25),
                 withOptions<seccompProfileRestrictedV1Dot25>,
                 {"seccompProfile_baseline"}}}};
}

}  // namespace velmora::pod_security_admission::policy

// Checks of the user a pod's containers run as.
#include <fmt/core.h>

#include <iterator>

#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

// What the pod sets for runAsNonRoot, if anything.
std::optional<bool> podRunAsNonRoot(const PodSpec& spec) {
  // Keeps three states apart, true, false and unset; a security context without the field counts
  // as unset, like no context at all.
  return spec.security_context ? spec.security_context->run_as_non_root : std::nullopt;
}

// A container that sets runAsNonRoot=false, or sets nothing where the pod does not set true.
bool mayRunAsRoot(const Container& c, bool podRunAsNonRoot) {
  const auto& sc = c.security_context;
  // The container's own value wins both ways: false counts as a violation under a pod that sets
  // true, and true clears the container under a pod that sets false.
  if (sc && sc->run_as_non_root) {
    return !*sc->run_as_non_root;
  }
  return !podRunAsNonRoot;
}

// Looks at the container's own setting alone; a root user set on the pod is tested separately by
// the caller.
constexpr auto runsAsRoot = [](const Container& c) {
  return c.security_context && c.security_context->run_as_user == 0;
};

}  // namespace

CheckResult runAsNonRootV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  if (relaxPolicyForUserNamespacePod(&spec)) {
    return allowedResult();
  }
  // A first pass lets compliant pods return before any violation lists are built. A pod value of
  // false skips it, because that is a violation even if every container sets true. An unset value
  // is neither false nor true, so the containers decide.
  const std::optional<bool> podSetting = podRunAsNonRoot(spec);
  if (podSetting != false && !anyContainer(spec, [&](const Container& c) {
        return mayRunAsRoot(c, podSetting == true);
      })) {
    return allowedResult();
  }
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  // Hides the helper function of the same name from here on, which is why the helper is called
  // above.
  bool podRunAsNonRoot = false;
  if (spec.security_context && spec.security_context->run_as_non_root) {
    if (*spec.security_context->run_as_non_root) {
      podRunAsNonRoot = true;
    } else {
      setters.Add("pod", withBadValue(forbidden(prebuilt(opts, paths().runAsNonRoot)), false));
    }
  }

  // Explicit false and a missing value are kept apart because they need different error types and
  // different sentences in the detail.
  auto explicitlyBad = NewViolations<std::string>(opts.withFieldErrors);
  auto implicitlyBad = NewViolations<std::string>(opts.withFieldErrors);
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    const auto& sc = c.security_context;
    if (sc && sc->run_as_non_root) {
      if (!*sc->run_as_non_root) {
        explicitlyBad.Add(
            c.name, withBadValue(forbidden(asMaybe(child(path, "securityContext", "runAsNonRoot"))),
                                 false));
      }
      // Leaves the visit of this container only, so one that sets true is never measured against
      // the pod.
      return;
    }
    // Also true when the pod sets false, so containers without a value are then listed in addition
    // to the pod itself.
    if (!podRunAsNonRoot) {
      implicitlyBad.Add(c.name, required(asMaybe(child(path, "securityContext", "runAsNonRoot"))));
    }
  });
  // Has to come before the emptiness test, since explicitlyBad is not looked at again afterwards.
  addContainerSetter(setters, explicitlyBad);
  if (setters.Empty() && implicitlyBad.Empty()) {
    return allowedResult();
  }

  // Unlike the other checks, a denial carries a list even without field errors (then empty).
  auto errs = std::make_shared<FieldErrorList>();
  std::vector<std::string> lines;
  if (!setters.Empty()) {
    lines.push_back(fmt::format("{} must not set securityContext.runAsNonRoot=false",
                                fmt::join(setters.Data(), " and ")));
    FieldErrorList more = setters.TakeErrs();
    errs->insert(errs->end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  // With both kinds present the detail has two lines, the "must not set" one first, and the errors
  // are appended in the same order.
  if (!implicitlyBad.Empty()) {
    lines.push_back(fmt::format("pod or {} must set securityContext.runAsNonRoot=true",
                                containersOf(implicitlyBad.Data())));
    FieldErrorList more = implicitlyBad.TakeErrs();
    errs->insert(errs->end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  return deniedResult("runAsNonRoot != true", join(lines, "\n"), std::move(errs));
}

CheckResult runAsUserV1Dot23(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  if (relaxPolicyForUserNamespacePod(&spec)) {
    return allowedResult();
  }
  // A pod user of 0 is a violation even if every container picks another user: pod 0 with a
  // container at 1000 is denied, naming just the pod.
  const bool podRunsAsRoot = spec.security_context && spec.security_context->run_as_user == 0;
  if (!podRunsAsRoot && !anyContainer(spec, runsAsRoot)) {
    return allowedResult();
  }
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  if (podRunsAsRoot) {
    setters.Add("pod", withBadValue(forbidden(prebuilt(opts, paths().runAsUser)), 0));
  }
  auto containers = NewViolations<std::string>(opts.withFieldErrors);
  // Containers that merely inherit root from the pod are not added; the pod's entry stands for
  // them.
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (runsAsRoot(c)) {
      containers.Add(
          c.name, withBadValue(forbidden(asMaybe(child(path, "securityContext", "runAsUser"))), 0));
    }
  });
  addContainerSetter(setters, containers);
  if (setters.Empty()) {
    return allowedResult();
  }
  return deniedResult(
      "runAsUser=0", fmt::format("{} must not set runAsUser=0", fmt::join(setters.Data(), " and ")),
      setters.Errs());
}

Check CheckRunAsNonRoot() {
  return Check{"runAsNonRoot",
               Level(api::kLevelRestricted),
               {{MajorMinorVersion(1, 0), withOptions<runAsNonRootV1Dot0>, {}}}};
}

Check CheckRunAsUser() {
  return Check{"runAsUser",
               Level(api::kLevelRestricted),
               {{MajorMinorVersion(1, 23), withOptions<runAsUserV1Dot23>, {}}}};
}

}  // namespace velmora::pod_security_admission::policy

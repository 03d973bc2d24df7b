// Checks that keep containers from gaining privileges on the node.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <set>

#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

// Searched from the start: the lengths differ for most entries, and a text comparison compares
// the lengths first, so a lookup costs a few integer comparisons and one of bytes.
constexpr std::array<std::string_view, 13> kBaselineAllowedCapabilities = {
    "AUDIT_WRITE",      "CHOWN",   "DAC_OVERRIDE", "FOWNER",  "FSETID", "KILL",      "MKNOD",
    "NET_BIND_SERVICE", "SETFCAP", "SETGID",       "SETPCAP", "SETUID", "SYS_CHROOT"};

// Only an explicit false keeps a container from escalating.
constexpr auto mayEscalate = [](const Container& c) {
  // An unset optional differs from false, so a missing flag counts as able to escalate, just as
  // true does.
  return !c.security_context || c.security_context->allow_privilege_escalation != false;
};

// The match is exact and respects case: "CHOWN" is found, "chown" is not.
bool baselineCapability(std::string_view cap) {
  return std::find(kBaselineAllowedCapabilities.begin(), kBaselineAllowedCapabilities.end(), cap) !=
         kBaselineAllowedCapabilities.end();
}

// A container without capabilities adds nothing and passes. An empty add list passes too, since
// all_of is true for no elements.
constexpr auto addsNonBaselineCapability = [](const Container& c) {
  if (!c.security_context || !c.security_context->capabilities) {
    return false;
  }
  const auto& add = c.security_context->capabilities->add;
  return !std::all_of(add.begin(), add.end(),
                      [](const std::string& cap) { return baselineCapability(cap); });
};

// One "ALL" anywhere in the list is enough, whatever else is listed. An empty list drops nothing
// and gives false.
bool dropsAll(const api::Capabilities& caps) {
  return std::any_of(caps.drop.begin(), caps.drop.end(),
                     [](const std::string& cap) { return sameText(cap, "ALL"); });
}

bool restrictedCapability(std::string_view cap) { return sameText(cap, "NET_BIND_SERVICE"); }

// Here missing capabilities are a violation, the reverse of the baseline test above, because the
// drop of ALL has to be stated.
constexpr auto breaksRestrictedCapabilities = [](const Container& c) {
  if (!c.security_context || !c.security_context->capabilities) {
    return true;
  }
  const api::Capabilities& caps = *c.security_context->capabilities;
  return !dropsAll(caps) ||
         !std::all_of(caps.add.begin(), caps.add.end(),
                      [](const std::string& cap) { return restrictedCapability(cap); });
};

// Comparing the optional with true makes an unset flag count as not privileged.
constexpr auto isPrivileged = [](const Container& c) {
  return c.security_context && c.security_context->privileged == true;
};

// An unset procMount passes, just as an explicit "Default" does.
constexpr auto unmasksProcMount = [](const Container& c) {
  return c.security_context && c.security_context->proc_mount &&
         !sameText(*c.security_context->proc_mount, "Default");
};

// Shared by the pod and its containers, which both carry Windows options. Missing options or an
// unset flag count as false.
bool hostProcess(const std::optional<api::WindowsSecurityContextOptions>& options) {
  return options && options->host_process == true;
}

constexpr auto setsHostProcess = [](const Container& c) {
  return c.security_context && hostProcess(c.security_context->windows_options);
};

}  // namespace

CheckResult allowPrivilegeEscalationV1Dot8(const ObjectMeta*, const PodSpec& spec,
                                           const options& opts) {
  if (!anyContainer(spec, mayEscalate)) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    // The scan above only says that some container offends, so each one is tested again here.
    if (!mayEscalate(c)) {
      return;
    }
    const auto& sc = c.security_context;
    // One path serves the three branches below, which differ only in the kind of error and its bad
    // value.
    const auto field = child(path, "securityContext", "allowPrivilegeEscalation");
    // Without a security context the field is reported as required. With a context that leaves the
    // flag unset it is forbidden, with the text "nil" as its bad value.
    if (!sc) {
      bad.Add(c.name, required(asMaybe(field)));
    } else if (!sc->allow_privilege_escalation) {
      bad.Add(c.name, withBadValue(forbidden(asMaybe(field)), "nil"));
    } else {
      // An explicit false was filtered out above, so the only value left here is true.
      bad.Add(c.name, withBadValue(forbidden(asMaybe(field)), true));
    }
  });
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult("allowPrivilegeEscalation != false",
                      fmt::format("{} must set securityContext.allowPrivilegeEscalation=false",
                                  containersOf(bad.Data())),
                      bad.Errs());
}

CheckResult allowPrivilegeEscalationV1Dot25(const ObjectMeta* meta, const PodSpec& spec,
                                            const options& opts) {
  // Tested before the containers, so a Windows pod passes even if a container sets the flag to
  // true.
  if (isWindowsPod(spec)) {
    return allowedResult();
  }
  return allowPrivilegeEscalationV1Dot8(meta, spec, opts);
}

CheckResult capabilitiesBaselineV1Dot0(const ObjectMeta*, const PodSpec& spec,
                                       const options& opts) {
  if (!anyContainer(spec, addsNonBaselineCapability)) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  // Gathers the names from all containers for the message, while the set inside the callback holds
  // those of one container for its error.
  std::set<std::string> forbiddenCapabilities;
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (!addsNonBaselineCapability(c)) {
      return;
    }
    std::set<std::string> own;
    bool found = false;
    // The test above has already found both the context and the capabilities, so they can be
    // dereferenced here. For an add list of CHOWN and SYS_ADMIN, the first is skipped and only
    // SYS_ADMIN is reported.
    for (const std::string& cap : c.security_context->capabilities->add) {
      if (baselineCapability(cap)) {
        continue;
      }
      found = true;
      forbiddenCapabilities.insert(cap);
      // The set is only used as the bad value of an error, so it is not filled when errors are
      // off.
      if (opts.withFieldErrors) {
        own.insert(cap);
      }
    }
    if (found) {
      bad.Add(c.name,
              withBadValue(
                  forbidden(asMaybe(child(path, "securityContext", "capabilities", "add"))), own));
    }
  });
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult("non-default capabilities",
                      fmt::format("{} must not include {} in securityContext.capabilities.add",
                                  containersOf(bad.Data()), quoted(forbiddenCapabilities)),
                      bad.Errs());
}

CheckResult capabilitiesRestrictedV1Dot22(const ObjectMeta*, const PodSpec& spec,
                                          const options& opts) {
  if (!anyContainer(spec, breaksRestrictedCapabilities)) {
    return allowedResult();
  }
  // A container can break the drop rule, the add rule or both, so each rule has its own list and
  // its own part of the message.
  auto dropMissing = NewViolations<std::string>(opts.withFieldErrors);
  auto addForbidden = NewViolations<std::string>(opts.withFieldErrors);
  std::set<std::string> forbiddenCapabilities;
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    // Built on demand, so a container that drops ALL never pays for this path.
    auto dropPath = [&] { return child(path, "securityContext", "capabilities", "drop"); };
    if (!c.security_context || !c.security_context->capabilities) {
      dropMissing.Add(c.name, required(asMaybe(dropPath())));
      // Without capabilities there is no add list to look at, so the missing drop is the only
      // violation.
      return;
    }
    const api::Capabilities& caps = *c.security_context->capabilities;
    if (!dropsAll(caps)) {
      // An empty drop list is reported as a required field. A list that lacks ALL is reported as
      // forbidden, with its entries as the bad value.
      if (caps.drop.empty()) {
        dropMissing.Add(c.name, required(asMaybe(dropPath())));
      } else {
        auto err = forbidden(asMaybe(dropPath()));
        // The error is absent when field errors are off. Testing it first avoids both an invalid
        // dereference and a needless copy of the list.
        if (err) {
          err->bad_value = std::set<std::string>(caps.drop.begin(), caps.drop.end());
        }
        dropMissing.Add(c.name, std::move(err));
      }
    }
    std::set<std::string> own;
    bool found = false;
    for (const std::string& cap : caps.add) {
      if (restrictedCapability(cap)) {
        continue;
      }
      found = true;
      forbiddenCapabilities.insert(cap);
      if (opts.withFieldErrors) {
        own.insert(cap);
      }
    }
    // Reached even when the drop rule was broken, so one container can be reported under both
    // rules.
    if (found) {
      addForbidden.Add(
          c.name,
          withBadValue(forbidden(asMaybe(child(path, "securityContext", "capabilities", "add"))),
                       own));
    }
  });
  if (dropMissing.Empty() && addForbidden.Empty()) {
    return allowedResult();
  }
  // Holds one or two parts, with the drop rule first. When both are present they are joined by ";
  // ".
  std::vector<std::string> parts;
  if (!dropMissing.Empty()) {
    parts.push_back(fmt::format(R"({} must set securityContext.capabilities.drop=["ALL"])",
                                containersOf(dropMissing.Data())));
  }
  if (!addForbidden.Empty()) {
    parts.push_back(fmt::format("{} must not include {} in securityContext.capabilities.add",
                                containersOf(addForbidden.Data()), quoted(forbiddenCapabilities)));
  }
  // Stays null when errors are off, as in the other checks.
  std::shared_ptr<FieldErrorList> errs;
  if (opts.withFieldErrors) {
    // Puts the drop errors of all containers before the add errors. If a and b break both rules,
    // the order is drop a, drop b, add a, add b, which matches the two parts of the message.
    errs = std::make_shared<FieldErrorList>(dropMissing.TakeErrs());
    FieldErrorList more = addForbidden.TakeErrs();
    errs->insert(errs->end(), std::make_move_iterator(more.begin()),
                 std::make_move_iterator(more.end()));
  }
  return deniedResult("unrestricted capabilities", join(parts, "; "), std::move(errs));
}

CheckResult capabilitiesRestrictedV1Dot25(const ObjectMeta* meta, const PodSpec& spec,
                                          const options& opts) {
  // A Windows pod passes whatever its containers add or drop.
  if (isWindowsPod(spec)) {
    return allowedResult();
  }
  return capabilitiesRestrictedV1Dot22(meta, spec, opts);
}

CheckResult privilegedV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  if (!anyContainer(spec, isPrivileged)) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (isPrivileged(c)) {
      bad.Add(c.name,
              withBadValue(forbidden(asMaybe(child(path, "securityContext", "privileged"))), true));
    }
  });
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult(
      "privileged",
      fmt::format("{} must not set securityContext.privileged=true", containersOf(bad.Data())),
      bad.Errs());
}

CheckResult procMount_1_0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  // The relaxation is tested first: it needs the switch on and hostUsers set to false, and then no
  // procMount value is looked at.
  if (relaxPolicyForUserNamespacePod(&spec) || !anyContainer(spec, unmasksProcMount)) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  std::set<std::string> forbiddenValues;
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (!unmasksProcMount(c)) {
      return;
    }
    const std::string& value = *c.security_context->proc_mount;
    bad.Add(c.name,
            withBadValue(forbidden(asMaybe(child(path, "securityContext", "procMount"))), value));
    // Containers with the same value share one entry in the message, while each still has its own
    // error.
    forbiddenValues.insert(value);
  });
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult("procMount",
                      fmt::format("{} must not set securityContext.procMount to {}",
                                  containersOf(bad.Data()), quoted(forbiddenValues)),
                      bad.Errs());
}

CheckResult windowsHostProcessV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  // The pod's own setting counts even when no container repeats it, so it is worked out apart from
  // the container scan.
  const bool podSets = spec.security_context && hostProcess(spec.security_context->windows_options);
  if (!podSets && !anyContainer(spec, setsHostProcess)) {
    return allowedResult();
  }
  // Names and errors are gathered over all containers first, because the containers go into the
  // result as a single entry.
  std::vector<std::string> names;
  FieldErrorList containerErrs;
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath& path) {
    if (setsHostProcess(c)) {
      names.push_back(c.name);
      // The error is absent when field errors are off. The name is kept either way, since the
      // message needs it.
      if (auto err = withBadValue(
              forbidden(asMaybe(child(path, "securityContext", "windowsOptions", "hostProcess"))),
              true)) {
        containerErrs.push_back(std::move(*err));
      }
    }
  });
  auto setters = NewViolations<std::string>(opts.withFieldErrors);
  // The pod goes in first, so its error comes before those of the containers. The message joins
  // the entries with " and ", and there are at most two of them.
  if (podSets) {
    setters.Add("pod", withBadValue(forbidden(prebuilt(opts, paths().hostProcess)), true));
  }
  if (!names.empty()) {
    setters.Add(containerDescription(names), std::move(containerErrs));
  }
  if (setters.Empty()) {
    return allowedResult();
  }
  return deniedResult("hostProcess",
                      fmt::format("{} must not set securityContext.windowsOptions.hostProcess=true",
                                  fmt::join(setters.Data(), " and ")),
                      setters.Errs());
}

// Both versions stay in the record, lowest first, and the second differs only in letting Windows
// pods pass.
Check CheckAllowPrivilegeEscalation() {
  return Check{"allowPrivilegeEscalation",
               Level(api::kLevelRestricted),
               {{MajorMinorVersion(1, 8), withOptions<allowPrivilegeEscalationV1Dot8>, {}},
                {MajorMinorVersion(1, 25), withOptions<allowPrivilegeEscalationV1Dot25>, {}}}};
}

// The restricted check below names this id in its override lists, so a change here has to be made
// there too.
Check CheckCapabilitiesBaseline() {
  return Check{"capabilities_baseline",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<capabilitiesBaselineV1Dot0>, {}}}};
}

// The override belongs to a version and not to the check, so each of the two entries has to repeat
// it.
Check CheckCapabilitiesRestricted() {
  return Check{"capabilities_restricted",
               Level(api::kLevelRestricted),
               {{MajorMinorVersion(1, 22),
                 withOptions<capabilitiesRestrictedV1Dot22>,
                 {"capabilities_baseline"}},
                {MajorMinorVersion(1, 25),
                 withOptions<capabilitiesRestrictedV1Dot25>,
                 {"capabilities_baseline"}}}};
}

Check CheckPrivileged() {
  return Check{"privileged",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<privilegedV1Dot0>, {}}}};
}

Check CheckProcMount() {
  return Check{"procMount",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<procMount_1_0>, {}}}};
}

Check CheckWindowsHostProcess() {
  return Check{"windowsHostProcess",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<windowsHostProcessV1Dot0>, {}}}};
}

}  // namespace velmora::pod_security_admission::policy

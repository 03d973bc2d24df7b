// Checks that limit a pod's reach into its node's namespaces, ports and network.
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <set>

#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/util.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {
namespace {

// The hosts a probe or lifecycle handler names itself: that of httpGet, then that of tcpSocket,
// each only when set and not empty.
struct Hosts {
  // The pointers refer to strings inside the handler, so they hold only as long as the container
  // does. Entries from size on are null.
  std::array<const std::string*, 2> items{};
  size_t size = 0;
};

// A template because probes and lifecycle handlers are separate types that share the two members
// read here.
template <class Handler>
Hosts forbiddenHosts(const Handler& handler) {
  Hosts hosts;
  if (handler.http_get && !handler.http_get->host.empty()) {
    hosts.items[hosts.size++] = &handler.http_get->host;
  }
  if (handler.tcp_socket && !handler.tcp_socket->host.empty()) {
    hosts.items[hosts.size++] = &handler.tcp_socket->host;
  }
  return hosts;
}

Hosts getForbiddenHostProbes(const api::Probe& probe) { return forbiddenHosts(probe); }

Hosts getForbiddenHostLifecycle(const api::LifecycleHandler& handler) {
  return forbiddenHosts(handler);
}

// Calls take(hosts) for each probe, then each lifecycle handler, of the container; stops at the
// first call that returns true and says so.
template <class Take>
bool eachHandlerHosts(const Container& c, Take&& take) {
  // Loops over pointers to the members so that no probe is copied: the first dereference gives the
  // member, the second the probe in it.
  for (const auto* probe : {&c.liveness_probe, &c.readiness_probe, &c.startup_probe}) {
    if (*probe && take(getForbiddenHostProbes(**probe))) {
      return true;
    }
  }
  if (c.lifecycle) {
    for (const auto* handler : {&c.lifecycle->post_start, &c.lifecycle->pre_stop}) {
      if (*handler && take(getForbiddenHostLifecycle(**handler))) {
        return true;
      }
    }
  }
  return false;
}

// Returns true at the first handler with a host, which also ends the scan of the container.
constexpr auto namesHost = [](const Container& c) {
  return eachHandlerHosts(c, [](const Hosts& found) { return found.size != 0; });
};

// Port 0 means that no host port is set. A negative value counts as one, so -1 is reported.
constexpr auto usesHostPort = [](const Container& c) {
  return std::any_of(c.ports.begin(), c.ports.end(),
                     [](const api::ContainerPort& port) { return port.host_port != 0; });
};

}  // namespace

CheckResult hostNamespacesV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  if (!spec.host_network && !spec.host_pid && !spec.host_ipc) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  const Paths& p = paths();
  // The order of these three tests fixes the order of the text and of the errors, whatever order
  // the pod spec was written in.
  if (spec.host_network) {
    bad.Add("hostNetwork=true", withBadValue(forbidden(prebuilt(opts, p.hostNetwork)), true));
  }
  if (spec.host_pid) {
    bad.Add("hostPID=true", withBadValue(forbidden(prebuilt(opts, p.hostPID)), true));
  }
  if (spec.host_ipc) {
    bad.Add("hostIPC=true", withBadValue(forbidden(prebuilt(opts, p.hostIPC)), true));
  }
  if (bad.Empty()) {
    return allowedResult();
  }
  return deniedResult("host namespaces", join(bad.Data(), ", "), bad.Errs());
}

CheckResult hostPortsV1Dot0(const ObjectMeta*, const PodSpec& spec, const options& opts) {
  // Looks for an offender first, so that a pod without host ports returns before any path, set or
  // list is built.
  if (!anyContainer(spec, usesHostPort)) {
    return allowedResult();
  }
  auto bad = NewViolations<std::string>(opts.withFieldErrors);
  // Held as text, so repeated ports merge and the rest sort by character: 8080, 443 and 80 are
  // listed as 443, 80, 8080.
  std::set<std::string> ports;
  visitContainers(spec, opts, [&](const Container& c, MaybePath path) {
    FieldErrorList errs;
    bool found = false;
    for (size_t i = 0; i < c.ports.size(); ++i) {
      const int32_t hostPort = c.ports[i].host_port;
      if (hostPort == 0) {
        continue;
      }
      found = true;
      ports.insert(std::to_string(hostPort));
      if (path != nullptr) {
        // The index is the place in the full port list, counting skipped ports. If ports[1] has no
        // host port, the next error names ports[2].
        const FieldPath portPath = path->Child("ports").Index(i).Child("hostPort");
        errs.push_back(*withBadValue(forbidden(&portPath), hostPort));
      }
    }
    if (found) {
      // Adds one entry per container, however many ports it uses. Two containers of the same name
      // stay two entries, each with its own errors.
      bad.Add(c.name, std::move(errs));
    }
  });
  if (bad.Empty()) {
    return allowedResult();
  }
  // The container count picks "container" and "uses", while the count of distinct ports picks
  // "hostPort". Containers a and b both on port 80 give: containers "a", "b" use hostPort 80.
  return deniedResult(
      "hostPort",
      fmt::format("{} {} {} {} {}", pluralize("container", "containers", bad.Len()),
                  quoted(bad.Data()), pluralize("uses", "use", bad.Len()),
                  pluralize("hostPort", "hostPorts", ports.size()), fmt::join(ports, ", ")),
      bad.Errs());
}

CheckResult hostProbesAndHostLifecycleV1Dot34(const ObjectMeta*, const PodSpec& spec,
                                              const options& opts) {
  if (!anyContainer(spec, namesHost)) {
    return allowedResult();
  }
  // Sets, unlike the list in the host port check: names come out sorted and merged, so two
  // containers both called b are counted as one.
  std::set<std::string> names;
  std::set<std::string> hosts;
  visitContainers(spec, opts, [&](const Container& c, const ContainerPath&) {
    eachHandlerHosts(c, [&](const Hosts& found) {
      if (found.size != 0) {
        names.insert(c.name);
        for (size_t i = 0; i < found.size; ++i) {
          hosts.insert(*found.items[i]);
        }
      }
      // Returning false keeps the scan going. Returning true would stop at the first handler and
      // lose the hosts of the later ones.
      return false;
    });
  });
  if (names.empty()) {
    return allowedResult();
  }
  // This check reports no field errors, even when they are asked for.
  return deniedResult(
      "probe or lifecycle host",
      fmt::format("{} {} {} {} {}", pluralize("container", "containers", names.size()),
                  quoted(names), pluralize("uses", "use", names.size()),
                  pluralize("probe or lifecycle host", "probe or lifecycle hosts", hosts.size()),
                  quoted(hosts)),
      nullptr);
}

Check CheckHostNamespaces() {
  return Check{"hostNamespaces",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<hostNamespacesV1Dot0>, {}}}};
}

Check CheckHostPorts() {
  return Check{"hostPorts",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 0), withOptions<hostPortsV1Dot0>, {}}}};
}

// The only variant starts at 1.34, so the record has no entry for lower versions.
Check CheckHostProbesAndHostLifecycle() {
  return Check{"hostProbesAndHostLifecycle",
               Level(api::kLevelBaseline),
               {{MajorMinorVersion(1, 34), withOptions<hostProbesAndHostLifecycleV1Dot34>, {}}}};
}

}  // namespace velmora::pod_security_admission::policy

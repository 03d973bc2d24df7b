#pragma once

// What every check uses: field-error builders, the two text functions, the container visitor,
// the prebuilt field paths and the user-namespace switch.

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/apimachinery/field_errors.h"
#include "pod-security-admission/api/check_result.h"
#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/policy/check.h"
#include "pod-security-admission/policy/violations.h"

namespace velmora::pod_security_admission::policy {

using platform::apimachinery::FieldError;
using platform::apimachinery::FieldErrorList;
using platform::apimachinery::FieldPath;

// A field path that is absent (null) when field errors are not wanted.
using MaybePath = const FieldPath*;

// "FieldValueForbidden" / "FieldValueRequired" at the path with the empty text as bad value; an
// absent path gives no error.
std::optional<FieldError> forbidden(MaybePath path);
std::optional<FieldError> required(MaybePath path);

// Replaces the error's bad value. The value is converted only when there is an error, so a call
// without field errors builds nothing.
template <class V>
std::optional<FieldError> withBadValue(std::optional<FieldError> err, const V& value) {
  if (err) {
    err->bad_value = nlohmann::json(value);
  }
  return err;
}

// The singular word for a count of 1, the plural otherwise (0 included).
std::string_view pluralize(std::string_view singular, std::string_view plural, size_t count);

// Texts for a denial's detail, written straight into the detail being formatted rather than
// built as texts of their own first: fmt::format("{} must ...", containersOf(names)).

// Each item in double quotes (inner quotes not escaped), joined by ", "; nothing for none.
template <class Range>
struct Quoted {
  const Range& items;
};
template <class Range>
Quoted<Range> quoted(const Range& items) {
  return {items};
}

// "container \"a\"" or "containers \"a\", \"b\"".
template <class Range>
struct ContainersOf {
  const Range& names;
};
template <class Range>
ContainersOf<Range> containersOf(const Range& names) {
  return {names};
}

}  // namespace velmora::pod_security_admission::policy

template <class Range>
struct fmt::formatter<velmora::pod_security_admission::policy::Quoted<Range>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const velmora::pod_security_admission::policy::Quoted<Range>& quoted,
              Context& ctx) const {
    auto out = ctx.out();
    bool first = true;
    for (const auto& item : quoted.items) {
      if (!first) {
        *out++ = ',';
        *out++ = ' ';
      }
      first = false;
      const std::string_view text(item);
      *out++ = '"';
      out = std::copy(text.begin(), text.end(), out);
      *out++ = '"';
    }
    return out;
  }
};

template <class Range>
struct fmt::formatter<velmora::pod_security_admission::policy::ContainersOf<Range>> {
  constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
  template <class Context>
  auto format(const velmora::pod_security_admission::policy::ContainersOf<Range>& containers,
              Context& ctx) const {
    namespace policy = velmora::pod_security_admission::policy;
    return fmt::format_to(ctx.out(), "{} {}",
                          policy::pluralize("container", "containers", std::size(containers.names)),
                          policy::quoted(containers.names));
  }
};

namespace velmora::pod_security_admission::policy {

// quoted() and containersOf() as texts of their own.
template <class Range>
std::string joinQuote(const Range& items) {
  return fmt::format("{}", quoted(items));
}
template <class Range>
std::string containerDescription(const Range& names) {
  return fmt::format("{}", containersOf(names));
}

// Adds the description of the collected containers as one setter, with their field errors;
// nothing when no container was collected.
inline void addContainerSetter(Violations<std::string>& setters,
                               Violations<std::string>& containers) {
  if (containers.Empty()) {
    return;
  }
  setters.Add(containerDescription(containers.Data()), containers.TakeErrs());
}

// Texts joined by a separator, in order.
template <class Range>
std::string join(const Range& items, std::string_view sep) {
  std::string out;
  bool first = true;
  for (const auto& item : items) {
    if (!first) {
      out += sep;
    }
    first = false;
    out += item;
  }
  return out;
}

// The field paths the checks start from, built once.
struct Paths {
  FieldPath annotations{"metadata.annotations"};
  FieldPath spec{"spec"};
  FieldPath initContainers = spec.Child("initContainers");
  FieldPath containers = spec.Child("containers");
  FieldPath ephemeralContainers = spec.Child("ephemeralContainers");
  FieldPath securityContext = spec.Child("securityContext");
  FieldPath hostNetwork = spec.Child("hostNetwork");
  FieldPath hostPID = spec.Child("hostPID");
  FieldPath hostIPC = spec.Child("hostIPC");
  FieldPath volumes = spec.Child("volumes");
  FieldPath runAsNonRoot = securityContext.Child("runAsNonRoot");
  FieldPath runAsUser = securityContext.Child("runAsUser");
  FieldPath seccompProfileType = securityContext.Child("seccompProfile", "type");
  FieldPath seLinuxOptionsType = securityContext.Child("seLinuxOptions", "type");
  FieldPath seLinuxOptionsUser = securityContext.Child("seLinuxOptions", "user");
  FieldPath seLinuxOptionsRole = securityContext.Child("seLinuxOptions", "role");
  FieldPath sysctls = securityContext.Child("sysctls");
  FieldPath hostProcess = securityContext.Child("windowsOptions", "hostProcess");
  FieldPath appArmorProfileType = securityContext.Child("appArmorProfile", "type");
};
const Paths& paths();

// The path when field errors are wanted, else absent; `make` runs only in the first case.
template <class Make>
std::optional<FieldPath> pathIf(const options& opts, Make&& make) {
  if (!opts.withFieldErrors) {
    return std::nullopt;
  }
  return make();
}

// A prebuilt path when field errors are wanted, else absent.
inline MaybePath prebuilt(const options& opts, const FieldPath& path) {
  return opts.withFieldErrors ? &path : nullptr;
}

// A child path of an optional one; absent stays absent.
template <class... Names>
std::optional<FieldPath> child(MaybePath path, Names... names) {
  if (path == nullptr) {
    return std::nullopt;
  }
  return path->Child(names...);
}

// The optional path as a maybe-path; it points into the optional, so it is good while that lives
// (a temporary's until the end of the full expression).
inline MaybePath asMaybe(const std::optional<FieldPath>& path) { return path ? &*path : nullptr; }

// The path of a container (spec.containers[i] and the like), absent when field errors are not
// wanted. It is built when first used, and a path below it in one go: most containers a check
// visits report nothing. As a maybe-path it is good while this record lives.
class ContainerPath {
 public:
  ContainerPath() = default;
  ContainerPath(const FieldPath* list, size_t index) : list_(list), index_(index) {}

  explicit operator bool() const { return list_ != nullptr; }
  operator MaybePath() const {
    if (list_ == nullptr) {
      return nullptr;
    }
    if (!path_) {
      path_ = list_->Index(index_);
    }
    return &*path_;
  }
  const FieldPath* operator->() const { return *this; }

  // The path of a field below the container, such as "securityContext", "privileged"; absent
  // when the container's path is.
  template <class... Names>
  std::optional<FieldPath> Child(Names... names) const {
    if (list_ == nullptr) {
      return std::nullopt;
    }
    // The text FieldPath's Index and Child give: "[i]", then each name after a dot.
    fmt::memory_buffer text;
    fmt::format_to(std::back_inserter(text), "{}[{}]", list_->String(), index_);
    ((text.push_back('.'), text.append(std::string_view(names))), ...);
    return FieldPath(std::string_view(text.data(), text.size()));
  }

 private:
  const FieldPath* list_ = nullptr;
  size_t index_ = 0;
  mutable std::optional<FieldPath> path_;
};

template <class... Names>
std::optional<FieldPath> child(const ContainerPath& path, Names... names) {
  return path.Child(names...);
}

// Calls visit(container, path) for the init, then the regular, then the ephemeral containers,
// each list in order. The path is a ContainerPath: absent unless field errors are wanted, and
// built only when used; a visitor that takes a maybe-path gets it built.
template <class Visit>
void visitContainers(const PodSpec& spec, const options& opts, Visit&& visit) {
  const Paths& p = paths();
  auto walk = [&](const auto& list, const FieldPath& base, auto&& common) {
    for (size_t i = 0; i < list.size(); ++i) {
      visit(common(list[i]), opts.withFieldErrors ? ContainerPath(&base, i) : ContainerPath());
    }
  };
  auto self = [](const Container& c) -> const Container& { return c; };
  walk(spec.init_containers, p.initContainers, self);
  walk(spec.containers, p.containers, self);
  walk(spec.ephemeral_containers, p.ephemeralContainers,
       [](const api::EphemeralContainer& c) -> const Container& { return c.common; });
}

// True when `bad` holds for any init, regular or ephemeral container. The checks ask this first:
// most pods pass, and a pass needs no texts, no paths and no lists, asked for or not. The checks
// give lambdas rather than functions: each lambda is a type of its own, so the call is direct and
// can be inlined, where a function would be passed as a pointer and called through it.
template <class Bad>
bool anyContainer(const PodSpec& spec, Bad&& bad) {
  for (const Container& c : spec.init_containers) {
    if (bad(c)) {
      return true;
    }
  }
  for (const Container& c : spec.containers) {
    if (bad(c)) {
      return true;
    }
  }
  for (const api::EphemeralContainer& c : spec.ephemeral_containers) {
    if (bad(c.common)) {
      return true;
    }
  }
  return false;
}

// Whether the text is exactly the literal. The length is known here, so the bytes are compared in
// place rather than by a library call: the checks compare short texts on every pod.
template <size_t N>
bool sameText(std::string_view text, const char (&literal)[N]) {
  return text.size() == N - 1 && std::memcmp(text.data(), literal, N - 1) == 0;
}

// A pod whose os.name is exactly "windows".
inline bool isWindowsPod(const PodSpec& spec) {
  return spec.os && sameText(spec.os->name, "windows");
}

// True when the switch (RelaxForUserNamespaces) is on and the pod runs in its own user namespace
// (hostUsers false).
bool relaxPolicyForUserNamespacePod(const PodSpec* spec);

// The outcomes of the common shape: allowing (nothing else set), and denying with the check's
// texts and the collected errors (absent without field errors). The allowing one is set member by
// member: written as an aggregate with a designator, the whole record is zeroed first by a block
// store that costs more than the rest of a passing check.
inline CheckResult allowedResult() {
  CheckResult result;
  result.allowed = true;
  return result;
}
CheckResult deniedResult(std::string reason, std::string detail,
                         std::shared_ptr<FieldErrorList> errs);

}  // namespace velmora::pod_security_admission::policy

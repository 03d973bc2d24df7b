/*
 * Builds the field errors and denial results that checks return, and holds the field paths and the
 * user-namespace flag they share. Each guard object saves the flag value it replaced and restores
 * it when destroyed, so nested guards must end in reverse order of creation. The flag is atomic,
 * but it is one value for all threads.
 */
#include "pod-security-admission/policy/util.h"

#include <atomic>

namespace velmora::pod_security_admission::policy {

namespace {
// The process-wide switch; set only through RelaxForUserNamespaces.
std::atomic<bool> relaxForUserNamespaces{false};
}  // namespace

// The exchange reads the old value and writes the new one in a single step, so no other thread's
// write can be lost between the two.
RelaxForUserNamespaces::RelaxForUserNamespaces(bool relax)
    : previous_(relaxForUserNamespaces.exchange(relax)) {}

RelaxForUserNamespaces::~RelaxForUserNamespaces() { relaxForUserNamespaces.store(previous_); }

bool RelaxForUserNamespaces::Active() { return relaxForUserNamespaces.load(); }

std::optional<FieldError> forbidden(MaybePath path) {
  if (path == nullptr) {
    return std::nullopt;
  }
  return platform::apimachinery::FieldForbidden(*path, "");
}

std::optional<FieldError> required(MaybePath path) {
  if (path == nullptr) {
    return std::nullopt;
  }
  return platform::apimachinery::FieldRequired(*path, "");
}

std::string_view pluralize(std::string_view singular, std::string_view plural, size_t count) {
  return count == 1 ? singular : plural;
}

const Paths& paths() {
  // A function-local static is built on the first call, so start-up code in another source file
  // can call this before builtAtStart is set.
  static const Paths built;
  return built;
}

namespace {
// Built while the program starts, so that no check call pays for it.
[[maybe_unused]] const Paths& builtAtStart = paths();
}  // namespace

// An unset host_users does not relax anything; only an explicit false does.
bool relaxPolicyForUserNamespacePod(const PodSpec* spec) {
  return relaxForUserNamespaces.load() && spec != nullptr && spec->host_users.has_value() &&
         !*spec->host_users;
}

CheckResult deniedResult(std::string reason, std::string detail,
                         std::shared_ptr<FieldErrorList> errs) {
  return CheckResult{.allowed = false,
                     .forbidden_reason = std::move(reason),
                     .forbidden_detail = std::move(detail),
                     .err_list = std::move(errs)};
}

}  // namespace velmora::pod_security_admission::policy

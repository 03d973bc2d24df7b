/*
 * Resolves process-wide switches and a list flag in a fixed order: the value set by flag, then the
 * environment, then the default. BoolToggle keeps its flag value in one atomic, while
 * StringSliceFlag guards its list and presence bit with a mutex. Neither caches the environment,
 * so a changed variable shows at the next query unless a flag value hides it. Callers holding a
 * context go through FromContext, which falls back to DefaultToggles, a stateless adapter over the
 * global toggles.
 */
#include "pkg/toggle/toggle.h"

#include <fmt/format.h>

#include <cstdlib>
#include <optional>

namespace velmora::pkg::toggle {
namespace {

// An empty text gives no value and no error; anything else must be a boolean.
Result<std::optional<bool>> GetBool(std::string_view text) {
  if (text.empty()) {
    return std::nullopt;
  }
  auto v = platform::flag::ParseBool(text);
  if (!v) {
    return Fail(Error::Format("strconv.ParseBool: parsing {:?}: invalid syntax", text));
  }
  return *v;
}

// Keeps empty pieces and trims nothing: "a,,b" gives "a", "", "b", and an empty text gives one
// empty string, so callers handle empty input before calling.
std::vector<std::string> SplitComma(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // For the last piece comma is npos; the count is then still larger than what remains, and
    // substr cuts it at the end of the text.
    out.emplace_back(text.substr(start, comma - start));
    if (comma == std::string_view::npos) {
      return out;
    }
    start = comma + 1;
  }
}

// Each method has the same name as the global it reads, so the toggle:: qualifier is needed:
// unqualified, the name would find the method itself.
class DefaultToggles final : public Toggles {
 public:
  bool AllowHTTPInNamespacedPolicies() const override {
    return toggle::AllowHTTPInNamespacedPolicies.Enabled();
  }
  bool AutogenV2() const override { return toggle::AutogenV2.Enabled(); }
  bool DumpMutatePatches() const override { return toggle::DumpMutatePatches.Enabled(); }
  bool EnableDeferredLoading() const override { return toggle::EnableDeferredLoading.Enabled(); }
  bool ForceFailurePolicyIgnore() const override {
    return toggle::ForceFailurePolicyIgnore.Enabled();
  }
  bool GenerateMutatingAdmissionPolicy() const override {
    return toggle::GenerateMutatingAdmissionPolicy.Enabled();
  }
  bool GenerateValidatingAdmissionPolicy() const override {
    return toggle::GenerateValidatingAdmissionPolicy.Enabled();
  }
  bool ProtectManagedResources() const override {
    return toggle::ProtectManagedResources.Enabled();
  }
};

}  // namespace

// constinit demands constant initialization, so the toggles hold their defaults before any dynamic
// initializer runs and may be queried from one.
constinit BoolToggle ProtectManagedResources{false, "FLAG_PROTECT_MANAGED_RESOURCES"};
constinit BoolToggle ForceFailurePolicyIgnore{false, "FLAG_FORCE_FAILURE_POLICY_IGNORE"};
constinit BoolToggle EnableDeferredLoading{true, "FLAG_ENABLE_DEFERRED_LOADING"};
constinit BoolToggle GenerateValidatingAdmissionPolicy{true,
                                                       "FLAG_GENERATE_VALIDATING_ADMISSION_POLICY"};
constinit BoolToggle GenerateMutatingAdmissionPolicy{false,
                                                     "FLAG_GENERATE_MUTATING_ADMISSION_POLICY"};
constinit BoolToggle DumpMutatePatches{false, "FLAG_DUMP_PATCHES"};
constinit BoolToggle AutogenV2{false, "FLAG_AUTOGEN_V2"};
constinit BoolToggle AllowHTTPInNamespacedPolicies{false,
                                                   "FLAG_ENABLE_HTTP_IN_NAMESPACED_POLICIES"};

const ContextKey<Toggles> kContextKey;

bool BoolToggle::Enabled() const {
  int8_t v = value_.load(std::memory_order_acquire);
  if (v != kUnset) {
    return v == 1;
  }
  // env_var_ views a literal, so it is terminated.
  const char* env = std::getenv(env_var_.data());
  auto parsed = GetBool(env == nullptr ? std::string_view() : std::string_view(env));
  // An environment text that is no boolean is dropped without an error and the default applies:
  // "yes" with a default of true gives true.
  if (parsed && parsed->has_value()) {
    return **parsed;
  }
  return default_value_;
}

Error BoolToggle::Parse(std::string_view text) {
  auto parsed = GetBool(text);
  if (!parsed) {
    return parsed.error();
  }
  // Reached only after a successful parse, so a bad text leaves the old state. The three states
  // are 1 for true, 0 for false and kUnset for an empty text.
  value_.store(parsed->has_value() ? (**parsed ? 1 : 0) : kUnset, std::memory_order_release);
  return {};
}

std::shared_ptr<const Toggles> Defaults() {
  static const DefaultToggles defaults;
  // Non-owning: the process-wide switches live as long as the process.
  return std::shared_ptr<const Toggles>(std::shared_ptr<void>(), &defaults);
}

std::shared_ptr<const Toggles> FromContext(const Context* ctx) {
  if (ctx != nullptr) {
    if (auto toggles = ctx->Value(kContextKey)) {
      return toggles;
    }
  }
  return Defaults();
}

std::shared_ptr<const Toggles> FromContext(const Context& ctx) { return FromContext(&ctx); }

StringSliceFlag::StringSliceFlag(std::vector<std::string> default_value, std::string env_var)
    : default_value_(std::move(default_value)), env_var_(std::move(env_var)) {}

std::vector<std::string> StringSliceFlag::Get() const {
  {
    // The lock covers only the flag's list; the name of the variable and the default are const and
    // are read without it.
    std::lock_guard lock(mu_);
    if (has_value_) {
      return value_;
    }
  }
  const char* env = std::getenv(env_var_.c_str());
  // A variable that is set but empty counts as unset, so it cannot be used to empty the list.
  if (env != nullptr && *env != '\0') {
    return SplitComma(env);
  }
  return default_value_;
}

// Gives only the list set by flag; with none set the result is empty, even while Get answers from
// the environment or the default.
std::string StringSliceFlag::String() const {
  std::lock_guard lock(mu_);
  return fmt::format("{}", fmt::join(value_, ","));
}

Error StringSliceFlag::Set(std::string_view text) {
  std::lock_guard lock(mu_);
  if (text.empty()) {
    value_.clear();
    has_value_ = false;
    return {};
  }
  value_ = SplitComma(text);
  has_value_ = true;
  return {};
}

StringSliceFlag& HTTPBlocklist() {
  // Allocated once and not deleted, so the reference stays valid even while static objects are
  // being destroyed at exit.
  static StringSliceFlag* flag = new StringSliceFlag(
      {
          "127.0.0.0/8",
          "::1/128",
          "169.254.0.0/16",
          "fe80::/10",
          "10.0.0.0/8",
          "172.16.0.0/12",
          "192.168.0.0/16",
          "fc00::/7",
          "100.64.0.0/10",
          "metadata.google.internal",
          "instance-data.ec2.internal",
      },
      "FLAG_HTTP_BLOCKLIST");
  return *flag;
}

}  // namespace velmora::pkg::toggle

#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"
#include "platform/base/error.h"
#include "platform/flag/flag.h"

namespace velmora::pkg::toggle {

// A process-wide boolean switch: a value set from the command line wins, else the environment
// variable (read afresh on every query), else the built-in default.
class Toggle {
 public:
  virtual bool Enabled() const = 0;
  // Sets the value from text; an empty text clears it (environment and default apply again). A
  // text that is not a boolean is an error and leaves the value unchanged.
  virtual Error Parse(std::string_view text) = 0;

 protected:
  ~Toggle() = default;
};

class BoolToggle final : public Toggle {
 public:
  constexpr BoolToggle(bool default_value, std::string_view env_var)
      : default_value_(default_value), env_var_(env_var) {}
  BoolToggle(const BoolToggle&) = delete;
  BoolToggle& operator=(const BoolToggle&) = delete;

  bool Enabled() const override;
  Error Parse(std::string_view text) override;

  std::string_view env_var() const { return env_var_; }
  bool default_value() const { return default_value_; }

 private:
  static constexpr int8_t kUnset = -1;
  // Written by Parse, read by Enabled from any task.
  std::atomic<int8_t> value_{kUnset};
  bool default_value_;
  std::string_view env_var_;
};

// The process-wide toggles.
extern constinit BoolToggle ProtectManagedResources;
extern constinit BoolToggle ForceFailurePolicyIgnore;
extern constinit BoolToggle EnableDeferredLoading;
extern constinit BoolToggle GenerateValidatingAdmissionPolicy;
extern constinit BoolToggle GenerateMutatingAdmissionPolicy;
extern constinit BoolToggle DumpMutatePatches;
extern constinit BoolToggle AutogenV2;
extern constinit BoolToggle AllowHTTPInNamespacedPolicies;

// A set of switches; a context may carry its own for one call chain.
class Toggles {
 public:
  virtual ~Toggles() = default;
  virtual bool AllowHTTPInNamespacedPolicies() const = 0;
  virtual bool AutogenV2() const = 0;
  virtual bool DumpMutatePatches() const = 0;
  virtual bool EnableDeferredLoading() const = 0;
  virtual bool ForceFailurePolicyIgnore() const = 0;
  virtual bool GenerateMutatingAdmissionPolicy() const = 0;
  virtual bool GenerateValidatingAdmissionPolicy() const = 0;
  virtual bool ProtectManagedResources() const = 0;
};

// The key under which a context carries a Toggles value.
extern const ContextKey<Toggles> kContextKey;

// The process-wide switches, answering from the process-wide toggles.
std::shared_ptr<const Toggles> Defaults();

// The switches carried by ctx, else the process-wide ones; a null ctx gives the process-wide ones.
std::shared_ptr<const Toggles> FromContext(const Context* ctx);
std::shared_ptr<const Toggles> FromContext(const Context& ctx);

// A list of strings taken from a flag, else from a comma-separated environment variable, else a
// default list. Safe to read from any task.
class StringSliceFlag final : public platform::flag::Value {
 public:
  StringSliceFlag(std::vector<std::string> default_value, std::string env_var);

  // The list in force now.
  std::vector<std::string> Get() const;

  // Flag value: comma-separated text; an empty text clears the flag's list.
  std::string String() const override;
  Error Set(std::string_view text) override;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> value_;  // guarded by mu_
  bool has_value_ = false;          // guarded by mu_
  const std::vector<std::string> default_value_;
  const std::string env_var_;
};

// The hosts and address ranges outgoing HTTP calls of policies may not reach, from
// FLAG_HTTP_BLOCKLIST when set.
StringSliceFlag& HTTPBlocklist();

}  // namespace velmora::pkg::toggle

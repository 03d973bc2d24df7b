#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"
#include "platform/flag/flag.h"

namespace velmora::cmd::internal {

// The optional services of the start-up frame, one switch each. Each entry names the switch;
// `uses<Name>` is its field, `Uses<Name>` its query and `With<Name>` its option setter.
#define VELMORA_SERVICE_SWITCHES(X) \
  X(Metrics)                        \
  X(Tracing)                        \
  X(Profiling)                      \
  X(Kubeconfig)                     \
  X(PolicyExceptions)               \
  X(ConfigMapCaching)               \
  X(DeferredLoading)                \
  X(Cosign)                         \
  X(RegistryClient)                 \
  X(ImageVerifyCache)               \
  X(LeaderElection)                 \
  X(VelmoraClient)                  \
  X(DynamicClient)                  \
  X(ApiServerClient)                \
  X(MetadataClient)                 \
  X(VelmoraDynamicClient)           \
  X(EventsClient)                   \
  X(Openreports)                    \
  X(Reporting)                      \
  X(RestConfig)

// The switches a command turns on; all off by default.
struct Switches {
#define VELMORA_SWITCH_FIELD(name) bool uses##name = false;
  VELMORA_SERVICE_SWITCHES(VELMORA_SWITCH_FIELD)
#undef VELMORA_SWITCH_FIELD
};

// The switch set of one command, as the start-up frame reads it.
class Configuration {
 public:
  virtual ~Configuration() = default;

  // Extra flag sets whose flags are also offered on the command line.
  virtual void AddFlagSet(std::shared_ptr<platform::flag::FlagSet> set) = 0;
  virtual const std::vector<std::shared_ptr<platform::flag::FlagSet>>& FlagSets() const = 0;
  // The text of the first extra set's flag of that name; "flag not found in flagset" when none
  // has it.
  virtual Result<std::string> GetFlagValue(std::string_view name) const = 0;

#define VELMORA_SWITCH_QUERY(name) virtual bool Uses##name() const = 0;
  VELMORA_SERVICE_SWITCHES(VELMORA_SWITCH_QUERY)
#undef VELMORA_SWITCH_QUERY
};

// Turns switches on; a setter never turns one off.
using ConfigurationOption = std::function<void(Switches&)>;

#define VELMORA_SWITCH_SETTER(name) ConfigurationOption With##name();
VELMORA_SERVICE_SWITCHES(VELMORA_SWITCH_SETTER)
#undef VELMORA_SWITCH_SETTER

// A switch set with every switch off and no extra flag set, then each setter applied in order.
std::unique_ptr<Configuration> NewConfiguration(
    std::initializer_list<ConfigurationOption> options = {});

}  // namespace velmora::cmd::internal

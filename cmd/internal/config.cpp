/*
 * Records which services a command wants and which flag sets it brings. Options run one after
 * another on a plain Switches value, which is then copied into the configuration object, so the
 * switches are fixed from then on while flag sets can still be added. The query and the setter for
 * each switch are generated from one shared list, which keeps the two in step.
 */
#include "cmd/internal/config.h"

namespace velmora::cmd::internal {
namespace {

class configuration final : public Configuration {
 public:
  explicit configuration(const Switches& switches) : switches_(switches) {}

  // The set must not be null, because GetFlagValue calls Lookup on each entry without a test.
  void AddFlagSet(std::shared_ptr<platform::flag::FlagSet> set) override {
    flag_sets_.push_back(std::move(set));
  }
  const std::vector<std::shared_ptr<platform::flag::FlagSet>>& FlagSets() const override {
    return flag_sets_;
  }
  // Searches the sets in the order they were added, so the first one that knows the name wins when
  // several define it.
  Result<std::string> GetFlagValue(std::string_view name) const override {
    for (const auto& set : flag_sets_) {
      if (const platform::flag::Flag* flag = set->Lookup(name)) {
        return flag->value->String();
      }
    }
    return Fail(Error("flag not found in flagset"));
  }

#define VELMORA_SWITCH_QUERY(name) \
  bool Uses##name() const override { return switches_.uses##name; }
  VELMORA_SERVICE_SWITCHES(VELMORA_SWITCH_QUERY)
#undef VELMORA_SWITCH_QUERY

 private:
  Switches switches_;
  std::vector<std::shared_ptr<platform::flag::FlagSet>> flag_sets_;
};

// Switches that need another one: the engine dynamic client is built on the dynamic client.
void TurnOnImplied(Switches& s) {
  if (s.usesVelmoraDynamicClient) {
    s.usesDynamicClient = true;
  }
}

}  // namespace

// For VelmoraDynamicClient this yields WithVelmoraDynamicClient, which turns on usesDynamicClient
// as well. Options only ever set switches to true, so their order does not matter.
#define VELMORA_SWITCH_SETTER(name)  \
  ConfigurationOption With##name() { \
    return [](Switches& s) {         \
      s.uses##name = true;           \
      TurnOnImplied(s);              \
    };                               \
  }
VELMORA_SERVICE_SWITCHES(VELMORA_SWITCH_SETTER)
#undef VELMORA_SWITCH_SETTER

std::unique_ptr<Configuration> NewConfiguration(
    std::initializer_list<ConfigurationOption> options) {
  Switches switches;
  for (const auto& option : options) {
    if (option) {
      option(switches);
    }
  }
  return std::make_unique<configuration>(switches);
}

}  // namespace velmora::cmd::internal

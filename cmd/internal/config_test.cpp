/*
 * Checks the switch set through its public interface: which queries answer true after which
 * setters, and how a flag value is looked up in the extra flag sets. The queries and the setters
 * are expanded from the same macro list, so position i in the setter array and position i in the
 * query vector mean the same switch. Adding an entry to the list changes the vector length that
 * the first test expects.
 */
#include "cmd/internal/config.h"

#include <gtest/gtest.h>

namespace velmora::cmd::internal {
namespace {

// Every switch in field order, read through the interface.
std::vector<bool> AllSwitches(const Configuration& c) {
  return {
#define VELMORA_READ_SWITCH(name) c.Uses##name(),
      VELMORA_SERVICE_SWITCHES(VELMORA_READ_SWITCH)
#undef VELMORA_READ_SWITCH
  };
}

TEST(Configuration, SettersTurnOnTheirSwitches) {
  const std::vector<bool> none(20, false);
  EXPECT_EQ(AllSwitches(*NewConfiguration()), none);

  // One setter at a time turns on exactly its switch, except the engine dynamic client, which
  // needs the dynamic client too.
  const ConfigurationOption setters[] = {
#define VELMORA_SETTER(name) With##name(),
      VELMORA_SERVICE_SWITCHES(VELMORA_SETTER)
#undef VELMORA_SETTER
  };
  for (size_t i = 0; i < std::size(setters); ++i) {
    auto got = AllSwitches(*NewConfiguration({setters[i]}));
    std::vector<bool> want(20, false);
    want[i] = true;
    // Positions count from 0 in list order: VelmoraDynamicClient is 15 and DynamicClient is 12. An
    // entry inserted ahead of them moves both numbers.
    if (i == 15) {  // VelmoraDynamicClient
      want[12] = true;
    }
    EXPECT_EQ(got, want) << "setter " << i;
  }

  auto init =
      NewConfiguration({WithKubeconfig(), WithVelmoraClient(), WithDynamicClient(),
                        WithVelmoraDynamicClient(), WithOpenreports(), WithApiServerClient()});
  EXPECT_TRUE(init->UsesKubeconfig());
  EXPECT_TRUE(init->UsesVelmoraClient());
  EXPECT_TRUE(init->UsesDynamicClient());
  EXPECT_TRUE(init->UsesVelmoraDynamicClient());
  EXPECT_TRUE(init->UsesOpenreports());
  EXPECT_TRUE(init->UsesApiServerClient());
  EXPECT_FALSE(init->UsesMetrics());
  EXPECT_FALSE(init->UsesProfiling());
  EXPECT_FALSE(init->UsesReporting());
  EXPECT_FALSE(init->UsesLeaderElection());
}

TEST(Configuration, GetFlagValueLooksThroughTheExtraSetsInOrder) {
  auto c = NewConfiguration();
  auto value = c->GetFlagValue("openreportsEnabled");
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error().message(), "flag not found in flagset");

  bool first = true;
  std::string second, third;
  auto a = std::make_shared<platform::flag::FlagSet>(
      "a", platform::flag::ErrorHandling::kContinueOnError);
  auto b = std::make_shared<platform::flag::FlagSet>(
      "b", platform::flag::ErrorHandling::kContinueOnError);
  a->BoolVar(&first, "same", true, "");
  b->StringVar(&second, "same", "other", "");
  b->StringVar(&third, "only-b", "b-value", "");
  c->AddFlagSet(a);
  c->AddFlagSet(b);
  ASSERT_EQ(c->FlagSets().size(), 2u);
  // Both sets define "same"; a was added first, so its "true" wins over b's "other". "only-b" is
  // missing from a and is found by going on to b.
  EXPECT_EQ(c->GetFlagValue("same").value(), "true");
  EXPECT_EQ(c->GetFlagValue("only-b").value(), "b-value");
}

}  // namespace
}  // namespace velmora::cmd::internal

/*
 * Checks how resource attributes are read from a fake environment, how two resources merge, and
 * how gRPC target strings are normalized.
 */
#include "platform/otel/resource.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/otel/otlp.h"

namespace velmora::platform::otel {
namespace {

// The returned lookup owns a copy of the map, so it stays usable after this call, and it gives
// empty text for unset names.
auto Env(std::map<std::string, std::string> values) {
  return [values](const char* name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

TEST(ResourceTest, EnvironmentSettingsAndMerge) {
  // The list sets service.name to "from attrs", then OTEL_SERVICE_NAME replaces it in place, which
  // is why it stays second in the expected order. The doubled comma is skipped and %3D decodes to
  // '='.
  auto env = ResourceFromEnvironment(
      Env({{"OTEL_RESOURCE_ATTRIBUTES", "a=1, service.name=from%20attrs,,b=x%3Dy"},
           {"OTEL_SERVICE_NAME", "svc"}}));
  ASSERT_TRUE(env) << env.error().message();
  EXPECT_EQ(env->attributes,
            (Attributes{Attr("a", "1"), Attr("service.name", "svc"), Attr("b", "x=y")}));
  Resource merged = Merge(Resource{{Attr("service.name", "base"), Attr("c", "3")}}, *env);
  EXPECT_EQ(merged.attributes, (Attributes{Attr("service.name", "svc"), Attr("c", "3"),
                                           Attr("a", "1"), Attr("b", "x=y")}));
  EXPECT_NE(FindAttribute(SdkResource().attributes, "telemetry.sdk.language"), nullptr);
}

TEST(ResourceTest, MalformedEnvironmentIsAnError) {
  // No '=', an empty key, non-hex digits, and an escape with one digit missing.
  for (const char* bad : {"novalue", "=x", "a=%zz", "a=%4"}) {
    auto env = ResourceFromEnvironment(Env({{"OTEL_RESOURCE_ATTRIBUTES", bad}}));
    EXPECT_FALSE(env) << bad;
  }
}

TEST(ResourceTest, GrpcTargetKeepsBracketsOnlyAroundIPv6) {
  // Brackets go when they enclose a name or an IPv4 address, and stay around IPv6, with or without
  // a zone, where they separate the address's colons from the port. Targets without brackets,
  // including the dns: form, pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"[otel]:4317", "otel:4317"}, {"[127.0.0.1]:4317", "127.0.0.1:4317"},
      {"[::1]:4317", "[::1]:4317"}, {"[fe80::1%eth0]:4317", "[fe80::1%eth0]:4317"},
      {"otel:4317", "otel:4317"},   {"dns:///otel:4317", "dns:///otel:4317"},
  };
  for (const auto& [in, want] : cases) {
    EXPECT_EQ(NormalizeGrpcTarget(in), want) << in;
  }
}

}  // namespace
}  // namespace velmora::platform::otel

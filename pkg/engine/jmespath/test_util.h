#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>

#include "jmespath/test_util.h"
#include "pkg/config/configuration.h"
#include "pkg/engine/jmespath/jmespath.h"

namespace velmora::pkg::engine::jmespath {

// A service over the default configuration.
inline std::shared_ptr<Interface> TestService(
    std::shared_ptr<const config::Configuration> configuration =
        config::NewDefaultConfiguration(true)) {
  return New(std::move(configuration));
}

// Searches every case through the service and compares the outcome: the result as JSON, or
// "error: " and the error text.
inline void RunServiceCases(const Interface& service,
                            std::span<const velmora::jmespath::EvalCase> cases) {
  for (const auto& c : cases) {
    auto result = service.Search(c.expression, velmora::jmespath::JSONValue(c.data));
    EXPECT_EQ(velmora::jmespath::Outcome(result), c.want) << c.expression << " on " << c.data;
  }
}

}  // namespace velmora::pkg::engine::jmespath

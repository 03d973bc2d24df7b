#pragma once

#include <memory>
#include <string_view>

#include "jmespath/jmespath.h"
#include "pkg/config/configuration.h"
#include "platform/base/result.h"

namespace velmora::pkg::engine::jmespath {

// The query service of the engine: compiles and evaluates expressions for one engine
// configuration. This build offers the standard functions of the query language; the engine's
// own functions join the same registry as they are added.
class Interface {
 public:
  virtual ~Interface() = default;
  virtual Result<velmora::jmespath::JMESPath> Query(std::string_view expression) const = 0;
  virtual Result<velmora::jmespath::Value> Search(std::string_view expression,
                                                  const velmora::jmespath::Value& data) const = 0;
};

// Builds the query service bound to the configuration; it cannot fail.
std::shared_ptr<Interface> New(std::shared_ptr<const config::Configuration> configuration);

}  // namespace velmora::pkg::engine::jmespath

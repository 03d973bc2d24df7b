#pragma once

#include <memory>
#include <string_view>

#include "jmespath/jmespath.h"
#include "pkg/config/configuration.h"
#include "platform/base/result.h"

namespace velmora::pkg::engine::jmespath {

// A compiled query of the service: immutable, reusable and safe to search from several threads.
class Query {
 public:
  virtual ~Query() = default;
  virtual Result<velmora::jmespath::Value> Search(const velmora::jmespath::Value& data) const = 0;
};

// The query service of the engine: every evaluation sees the standard functions and the whole
// function library.
class Interface {
 public:
  virtual ~Interface() = default;
  // Compiles once; the compile error comes back unchanged. Unknown functions show only when the
  // query is searched.
  virtual Result<std::unique_ptr<jmespath::Query>> Query(std::string_view expression) const = 0;
  // Compiles and evaluates on every call.
  virtual Result<velmora::jmespath::Value> Search(std::string_view expression,
                                                  const velmora::jmespath::Value& data) const = 0;
};

// Builds the query service bound to the configuration; it cannot fail. image_normalize reads the
// configuration's current values at each call. The function library is registered by the first
// evaluation, so a program that never evaluates a query does not build it.
std::shared_ptr<Interface> New(std::shared_ptr<const config::Configuration> configuration);
// Builds the query service over a configuration of its own that holds the defaults (see
// config::NewDefaultConfiguration): for a program that evaluates queries and loads no engine
// configuration. Only image_normalize reads the configuration (its default registry).
std::shared_ptr<Interface> New();

}  // namespace velmora::pkg::engine::jmespath

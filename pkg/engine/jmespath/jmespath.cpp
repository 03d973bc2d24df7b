#include "pkg/engine/jmespath/jmespath.h"

#include <mutex>
#include <optional>

#include "jmespath/functions.h"
#include "jmespath/interpreter.h"
#include "pkg/engine/jmespath/function_table.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

// The function registry of one service, built on the first evaluation that needs it: a program
// that builds the service but evaluates no query (the init job) never pays for the table's
// entries. Every query and search of the service sees the same registry.
class LazyRegistry {
 public:
  explicit LazyRegistry(std::shared_ptr<const config::Configuration> configuration)
      : configuration_(std::move(configuration)) {}

  const jp::FunctionCaller& Get() const {
    std::call_once(once_, [this] {
      caller_ = jp::NewFunctionCaller();
      // The library's sum replaces the standard one.
      for (FunctionEntry& entry : GetFunctions(std::move(configuration_))) {
        caller_->Register(std::move(static_cast<jp::FunctionEntry&>(entry)));
      }
    });
    return *caller_;
  }

 private:
  mutable std::once_flag once_;
  // Both written once, under once_; the registry is only read afterwards.
  mutable std::shared_ptr<const config::Configuration> configuration_;
  mutable std::optional<jp::FunctionCaller> caller_;
};

using Registry = std::shared_ptr<const LazyRegistry>;

class QueryProxy final : public jmespath::Query {
 public:
  QueryProxy(jp::JMESPath jmesPath, Registry functionCaller)
      : jmesPath_(std::move(jmesPath)), functionCaller_(std::move(functionCaller)) {}

  Result<jp::Value> Search(const jp::Value& data) const override {
    return jmesPath_.Search(data, {jp::WithFunctionCaller(&functionCaller_->Get())});
  }

 private:
  jp::JMESPath jmesPath_;
  Registry functionCaller_;  // shared with the service
};

class implementation final : public Interface {
 public:
  explicit implementation(Registry functionCaller) : functionCaller_(std::move(functionCaller)) {}

  Result<std::unique_ptr<jmespath::Query>> Query(std::string_view expression) const override {
    auto compiled = jp::Compile(expression);
    if (!compiled) {
      return Fail(compiled.error());
    }
    return std::make_unique<QueryProxy>(std::move(*compiled), functionCaller_);
  }

  Result<jp::Value> Search(std::string_view expression, const jp::Value& data) const override {
    return jp::Search(expression, data, {jp::WithFunctionCaller(&functionCaller_->Get())});
  }

 private:
  Registry functionCaller_;
};

std::shared_ptr<Interface> newImplementation(
    std::shared_ptr<const config::Configuration> configuration) {
  return std::make_shared<implementation>(std::make_shared<LazyRegistry>(std::move(configuration)));
}

}  // namespace

std::shared_ptr<Interface> New(std::shared_ptr<const config::Configuration> configuration) {
  return newImplementation(std::move(configuration));
}

std::shared_ptr<Interface> New() {
  // The resource filters play no part in a query, so whether they are skipped does not matter.
  return New(config::NewDefaultConfiguration(true));
}

}  // namespace velmora::pkg::engine::jmespath

#include "pkg/engine/jmespath/jmespath.h"

#include "jmespath/functions.h"
#include "jmespath/interpreter.h"
#include "pkg/engine/jmespath/function_table.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

using Registry = std::shared_ptr<const jp::FunctionCaller>;

class QueryProxy final : public jmespath::Query {
 public:
  QueryProxy(jp::JMESPath jmesPath, Registry functionCaller)
      : jmesPath_(std::move(jmesPath)), functionCaller_(std::move(functionCaller)) {}

  Result<jp::Value> Search(const jp::Value& data) const override {
    return jmesPath_.Search(data, {jp::WithFunctionCaller(functionCaller_.get())});
  }

 private:
  jp::JMESPath jmesPath_;
  Registry functionCaller_;  // shared with the service; filled before the first query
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
    return jp::Search(expression, data, {jp::WithFunctionCaller(functionCaller_.get())});
  }

 private:
  Registry functionCaller_;  // filled in newImplementation, only read afterwards
};

std::shared_ptr<Interface> newImplementation(
    std::shared_ptr<const config::Configuration> configuration) {
  auto registry = std::make_shared<jp::FunctionCaller>(jp::NewFunctionCaller());
  // The library's sum replaces the standard one.
  for (FunctionEntry& entry : GetFunctions(std::move(configuration))) {
    registry->Register(std::move(static_cast<jp::FunctionEntry&>(entry)));
  }
  return std::make_shared<implementation>(std::move(registry));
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

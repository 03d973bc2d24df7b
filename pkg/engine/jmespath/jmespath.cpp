#include "pkg/engine/jmespath/jmespath.h"

#include "jmespath/functions.h"
#include "jmespath/interpreter.h"

namespace velmora::pkg::engine::jmespath {

namespace {

namespace jp = velmora::jmespath;

class Service final : public Interface {
 public:
  explicit Service(std::shared_ptr<const config::Configuration> configuration)
      : configuration_(std::move(configuration)), functions_(jp::NewFunctionCaller()) {}

  Result<jp::JMESPath> Query(std::string_view expression) const override {
    return jp::Compile(expression);
  }

  Result<jp::Value> Search(std::string_view expression, const jp::Value& data) const override {
    auto query = jp::Compile(expression);
    if (!query) {
      return Fail(query.error());
    }
    return query->Search(data, {jp::WithFunctionCaller(&functions_)});
  }

 private:
  std::shared_ptr<const config::Configuration> configuration_;
  jp::FunctionCaller functions_;  // filled once here, only read afterwards
};

}  // namespace

std::shared_ptr<Interface> New(std::shared_ptr<const config::Configuration> configuration) {
  return std::make_shared<Service>(std::move(configuration));
}

}  // namespace velmora::pkg::engine::jmespath

#pragma once

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "pkg/clients/typed.h"
#include "pkg/utils/controller/controller.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"

// A controller that follows one named configuration map and hands its content to a callback
// whenever the content changes or the map is gone.
namespace velmora::pkg::controllers::generic::configmap {

// Called with the current map (a ConfigMap object), or with nothing when the map does not exist.
using callback =
    std::function<Error(const Context& ctx, const std::optional<nlohmann::json>& configMap)>;

class Controller : public utils::controller::Controller {
 public:
  // Runs the workers until ctx ends.
  void Run(const Context& ctx, int workers) override = 0;
  // Starts the informer (until ctx ends), waits for its cache and hands the map to the callback
  // once; the callback's error is returned.
  virtual Error WarmUp(const Context& ctx) = 0;
};

// The map `name` of namespace `ns`, read through the clientset's core group. A resync period of
// zero turns periodic resync off.
std::shared_ptr<Controller> NewController(std::string_view controllerName,
                                          const clients::KubeClientset& client,
                                          Duration resyncPeriod, std::string_view ns,
                                          std::string_view name, callback cb);

}  // namespace velmora::pkg::controllers::generic::configmap

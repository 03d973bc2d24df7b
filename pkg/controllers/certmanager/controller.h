#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "pkg/informers/informers.h"
#include "pkg/tls/renewer.h"
#include "pkg/utils/controller/controller.h"
#include "platform/base/duration.h"

// Keeps the authority and serving secrets renewed: on every change of either secret, once at
// start and every 12 hours.
namespace velmora::pkg::controllers::certmanager {

inline constexpr std::string_view ControllerName = "certmanager-controller";

// The controller's schedule; tests shorten it.
struct Timing {
  Duration recheck = std::chrono::hours(12);
  Duration retryInterval = std::chrono::seconds(1);
  Duration retryLimit = std::chrono::seconds(5);
};

std::shared_ptr<utils::controller::Controller> NewController(
    std::shared_ptr<informers::secretInformer> caInformer,
    std::shared_ptr<informers::secretInformer> tlsInformer,
    std::shared_ptr<tls::CertRenewer> certRenewer, std::string caSecretName,
    std::string tlsSecretName, std::string namespace_, Timing timing = {});

}  // namespace velmora::pkg::controllers::certmanager

#pragma once

#include <string_view>

#include "api/velmora/v1/match.h"
#include "api/velmora/v2/update_request.h"
#include "pkg/engine/api/engine_response.h"
#include "pkg/logging/logging.h"
#include "pkg/metrics/family.h"
#include "platform/base/context.h"

namespace velmora::pkg::metrics {

// One count and one duration per rule result of the response, labelled with the policy, the
// resource, the request and the rule. Nothing is recorded for a response whose policy is not a
// rule-based one or whose policy namespace the metrics configuration filters out; nothing is
// logged.
void RecordEngineResponse(const CountAndDuration& instruments, const Context& ctx,
                          std::string_view operation, bool admission,
                          const api::velmora::v2::RequestInfo& request_info,
                          const engine::api::EngineResponse& response);

}  // namespace velmora::pkg::metrics

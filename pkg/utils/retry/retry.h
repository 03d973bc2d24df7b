#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/error.h"

namespace velmora::pkg::utils::retry {

using Step = std::function<Error(const Context& ctx)>;

// A function that tries the step once every interval, the first time one interval after it is
// called, within `limit` of that call (or until ctx ends). The step gets the limited context, so
// its calls share the limit. A failure is logged at verbosity 3 with the message and "reason";
// running out of time gives "retry times out: <last failure>", or the context's own error when
// no attempt was made.
std::function<Error()> RetryFunc(const Context& ctx, Duration interval, Duration limit,
                                 logging::Logger logger, std::string msg, Step step);

}  // namespace velmora::pkg::utils::retry

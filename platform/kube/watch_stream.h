#pragma once

#include <memory>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/errors.h"
#include "platform/kube/transport.h"
#include "platform/kube/watch.h"

namespace velmora::platform::kube::internal {

// Sends the request on a task of its own and returns once the response's headers are in: a
// non-2xx response or a transport failure comes back as the error, a 2xx one as the stream.
Result<std::shared_ptr<WatchStream>> StartWatch(const Context& ctx,
                                                std::shared_ptr<Transport> transport,
                                                HttpRequest request, RequestInfo info);

}  // namespace velmora::platform::kube::internal

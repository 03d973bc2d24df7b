#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/errors.h"
#include "platform/kube/transport.h"
#include "platform/kube/watch.h"

namespace velmora::platform::kube::internal {

// Longest watch event line accepted: an event holds one object, and objects are far smaller.
inline constexpr size_t kMaxWatchLineBytes = size_t{16} << 20;

// Sends the request on a task of its own and returns once the response's headers are in: a
// non-2xx response or a transport failure comes back as the error, a 2xx one as the stream.
// Headers that take longer than head_timeout stop the request with an error.
Result<std::shared_ptr<WatchStream>> StartWatch(const Context& ctx,
                                                std::shared_ptr<Transport> transport,
                                                HttpRequest request, RequestInfo info,
                                                std::chrono::milliseconds head_timeout);

}  // namespace velmora::platform::kube::internal

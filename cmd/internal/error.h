#pragma once

#include <string_view>
#include <utility>

#include "pkg/logging/logging.h"
#include "platform/base/error.h"
#include "platform/base/exit.h"

namespace velmora::cmd::internal {

// Before the logger exists: when err is set, writes "<message>: <error>" to standard error and
// ends the process with status 1, running no shutdown work.
void checkErr(const Error& err, std::string_view message);

// After the logger exists: when err is set, logs one error line with the message and the pairs
// and ends the process with status 1, running no shutdown work.
template <class... KV>
void checkError(const pkg::logging::Logger& logger, const Error& err, pkg::logging::Message message,
                KV&&... kv) {
  if (err) {
    logger.Error(err, message, std::forward<KV>(kv)...);
    ExitProcess(1);
  }
}

}  // namespace velmora::cmd::internal

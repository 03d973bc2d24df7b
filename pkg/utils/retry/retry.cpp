#include "pkg/utils/retry/retry.h"

#include <fmt/format.h>

namespace velmora::pkg::utils::retry {

std::function<Error()> RetryFunc(const Context& ctx, Duration interval, Duration limit,
                                 logging::Logger logger, std::string msg, Step step) {
  return [=]() -> Error {
    // The limited context is released on every way out.
    auto [limited, cancel] = WithTimeout(ctx, limit);
    struct Release {
      CancelFunc& cancel;
      ~Release() { cancel(); }
    } release{cancel};
    Error last;
    Clock::time_point tick = Clock::now() + interval;
    while (true) {
      const Clock::duration wait = tick - Clock::now();
      if (limited.WaitFor(wait > Clock::duration::zero() ? wait : Clock::duration::zero())) {
        const Error cause = last ? last : limited.Err();
        return WrapText(cause, fmt::format("retry times out: {}", cause));
      }
      if (Error err = step(limited); !err) {
        return {};
      } else {
        logger.V(3).Info(msg, "reason", err.message());
        last = err;
      }
      // Ticks missed while the step ran are dropped, as a ticker does.
      const Clock::time_point now = Clock::now();
      while (tick <= now) {
        tick += interval;
      }
    }
  };
}

}  // namespace velmora::pkg::utils::retry

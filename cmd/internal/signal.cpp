/*
 * Announces the signal step, then returns a context derived from the background one with its stop
 * function.
 */
#include "cmd/internal/setup.h"
#include "platform/process/signals.h"

namespace velmora::cmd::internal {

std::pair<Context, StopFunc> setupSignals(const pkg::logging::Logger& logger) {
  logger.WithName("signals").V(2).Info("setup signals...");
  auto [ctx, stop] = platform::process::NotifyContext(Context::Background());
  return {ctx, stop};
}

}  // namespace velmora::cmd::internal

#include "cmd/internal/config.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/logging.h"
#include "platform/base/exit.h"
#include "platform/flag/flag.h"

namespace internal = velmora::cmd::internal;

int main(int argc, char** argv) {
  velmora::platform::flag::SetProcessArgs(argc, argv);
  auto config = internal::NewConfiguration({
      internal::WithKubeconfig(),
      internal::WithVelmoraClient(),
      internal::WithDynamicClient(),
      internal::WithVelmoraDynamicClient(),
      internal::WithOpenreports(),
      internal::WithApiServerClient(),
  });
  internal::ParseFlags(*config);
  {
    const auto logger = internal::setupLogger();
    internal::showVersion(logger);
    internal::printFlagSettings(logger);
  }
  // Ends without static destructors, like every other exit of the job.
  velmora::ExitProcess(0);
}

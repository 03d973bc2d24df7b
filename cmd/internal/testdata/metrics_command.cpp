// A command that asks the start-up frame for its defaults only: the kubeconfig flag and metrics.
// It serves until it is told to stop.
#include "cmd/internal/config.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/httpserve/httpserve.h"
#include "cmd/internal/setup.h"
#include "pkg/config/environment.h"
#include "platform/base/exit.h"
#include "platform/flag/flag.h"
#include "platform/process/signals.h"

namespace internal = velmora::cmd::internal;

int main(int argc, char** argv) {
  velmora::platform::process::BlockTerminationSignals();
  velmora::platform::flag::SetProcessArgs(argc, argv);
  velmora::pkg::config::InitProcessEnvironment();
  internal::httpserve::Install();
  auto config = internal::NewConfiguration({internal::WithKubeconfig(), internal::WithMetrics()});
  internal::ParseFlags(*config);
  auto [ctx, setup, shutdown] = internal::Setup(*config, "velmora-metrics-command", false);
  setup.Logger.Info("started");
  ctx.Wait();
  shutdown();
  velmora::ExitProcess(0);
}

#include <malloc.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>

#include "cmd/internal/config.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "cmd/velmora-init/job.h"
#include "cmd/velmora-init/pipeline.h"
#include "pkg/config/environment.h"
#include "pkg/leaderelection/leaderelection.h"
#include "pkg/utils/kube/kube.h"
#include "platform/base/exit.h"
#include "platform/flag/flag.h"
#include "platform/kube/errors.h"
#include "platform/process/signals.h"

namespace internal = velmora::cmd::internal;
namespace logging = velmora::pkg::logging;
using namespace velmora::cmd::velmora_init;
using velmora::Chan;
using velmora::Context;
using velmora::Error;
using velmora::ExitProcess;

namespace {

// The leader's work: take the lock Lease, then drain the request pipeline. It ends the process.
void Lead(const Context& stop, const internal::SetupResult& setup, DoneQueue done,
          const std::vector<request>& requests) {
  if (Error err = acquireLeader(stop, *setup.KubeClient)) {
    logging::V(2).Info("Failed to create lease 'velmorapre-lock'", "error", err);
    ExitProcess(1);
  }
  Chan<request> generated = gen(done, stop, requests);
  Chan<Error> first = process(done, stop, generated);
  Chan<Error> second = process(done, stop, generated);
  Chan<Error> merged = merge(done, stop, {first, second});
  std::vector<Error> failures;
  while (auto err = merged.Recv()) {
    if (*err) {
      failures.push_back(*err);
      logging::Error(*err, "failed to cleanup resource");
    }
  }
  joinStages();
  if (!failures.empty()) {
    logging::V(2).Info("failed to cleanup prior configurations", "error", velmora::Join(failures));
    ExitProcess(1);
  }
  ExitProcess(0);
}

// Every exit of the entry point ends the process at once, without destructors. The engine dynamic
// client's background tasks end with the signal context, so they would be left behind ended but
// never joined; releasing the client stops and joins them, which takes no longer than the step
// each is in. The job itself never uses that client.
[[noreturn]] void Exit(internal::SetupResult& setup, int status) {
  setup.VelmoraDynamicClient.reset();
  ExitProcess(status);
}

}  // namespace

int main(int argc, char** argv) {
  // One allocator arena for every thread: the job's threads spend their lives waiting on the API
  // server, and an arena per thread (glibc makes up to eight per core) only adds resident pages.
  mallopt(M_ARENA_MAX, 1);
  // Before any thread exists, so that only the signal relay ever takes these signals.
  velmora::platform::process::BlockTerminationSignals();
  velmora::platform::flag::SetProcessArgs(argc, argv);
  velmora::pkg::config::InitProcessEnvironment();

  auto config = internal::NewConfiguration({
      internal::WithKubeconfig(),
      internal::WithVelmoraClient(),
      internal::WithDynamicClient(),
      internal::WithVelmoraDynamicClient(),
      internal::WithOpenreports(),
      internal::WithApiServerClient(),
  });
  internal::ParseFlags(*config);
  auto [signal_ctx, setup, shutdown] = internal::Setup(*config, "velmora-init-controller", false);

  // Every call of the job runs on the signal context, so that a termination signal ends it.
  std::string server_version;
  if (!velmora::pkg::utils::kube::HigherThanKubernetesVersion(
          signal_ctx, *setup.KubeClient->Discovery(), logging::Log(), 1, 16, 0, &server_version)) {
    if (!server_version.empty()) {
      setup.Logger.Error(Error(),
                         "the Kubernetes version is not supported, it must be higher than "
                         "v1.16.0",
                         "version", server_version);
    }
    Exit(setup, 1);
  }
  const std::vector<request> requests = {{"PolicyReport"}, {"ClusterPolicyReport"}};

  // The shutdown task runs once the signal context has ended: its thread is started then, since
  // most runs end with a status exit long before, and a thread that only waits costs its start at
  // every run. The exits below are immediate and do not wait for it; the normal end waits for its
  // run of the shutdown function instead of joining it.
  auto shutdown_ran = std::make_shared<std::promise<void>>();
  std::future<void> shutdown_done = shutdown_ran->get_future();
  const Context::Callback shutdown_task = signal_ctx.OnDone([shutdown = shutdown, shutdown_ran] {
    std::thread([shutdown, shutdown_ran] {
      shutdown();
      shutdown_ran->set_value();
    }).detach();
  });

  DoneQueue done;
  if (setup.OpenreportsClient) {
    const auto log = logging::WithName("velmorapre/wgpolicyreport-cleanup");
    Error err = velmora::pkg::utils::kube::CRDsInstalled(
        signal_ctx, *setup.ApiServerClient,
        {"clusterpolicyreports.wgpolicyk8s.io", "policyreports.wgpolicyk8s.io"});
    if (!err) {
      if (Error cleanup =
              cleanUpWgPolicyReports(signal_ctx, log, setup.VelmoraClient->Wgpolicyk8sV1alpha2())) {
        log.Error(cleanup, "error cleaning up reports belonging to wgpolicyk8s");
        Exit(setup, 0);
      }
    } else if (!velmora::platform::kube::IsNotFound(err)) {
      log.Error(err, "error checking if reports CRDs are installed to clean them up");
      Exit(setup, 0);
    }
  }

  const Context stop = signal_ctx;
  const internal::SetupResult& result = setup;
  auto election = velmora::pkg::leaderelection::New(
      logging::WithName("velmorapre/LeaderElection"), "velmorapre",
      velmora::pkg::config::VelmoraNamespace(), *setup.KubeClient,
      velmora::pkg::config::VelmoraPodName(), std::chrono::seconds(2),
      [&result, stop, done, requests](const Context&) { Lead(stop, result, done, requests); },
      nullptr);
  if (!election) {
    setup.Logger.Error(election.error(), "failed to elect a leader");
    Exit(setup, 1);
  }
  (*election)->Run(signal_ctx);

  done.Close();
  shutdown();
  // The shutdown above ended the signal context, so the shutdown task runs the function too.
  shutdown_done.wait();
  Exit(setup, 0);
}

#include "cmd/velmora-init/pipeline.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/logging/logging.h"

namespace velmora::cmd::velmora_init {

namespace {

// The pipeline's tasks. They stop on their own when their input closes, the stop signal ends or
// the done queue closes; they are kept here, never detached, until the process ends.
void Spawn(std::function<void()> task) {
  static std::mutex mu;
  static auto* tasks = new std::vector<std::jthread>();  // lives as long as the process
  std::lock_guard lock(mu);
  tasks->emplace_back(std::move(task));
}

}  // namespace

Chan<request> gen(DoneQueue done, const Context& stop, std::vector<request> requests) {
  const auto log = pkg::logging::WithName("gen");
  Chan<request> out;
  Spawn([=]() mutable {
    for (request& r : requests) {
      std::optional<int> closed;
      const SelectResult got = Select(stop, {out.SendCase(r), done.RecvCase(closed)});
      if (got.index == 0) {
        continue;
      }
      if (got.index < 0) {
        log.V(3).Info("shutting down request generation");
      } else {
        log.V(3).Info("request generation completed");
      }
      break;
    }
    out.Close();
  });
  return out;
}

Chan<Error> process(DoneQueue done, const Context& stop, Chan<request> input) {
  const auto log = pkg::logging::WithName("process");
  Chan<Error> out;
  Spawn([=] {
    while (input.Recv().has_value()) {
      Error none;
      std::optional<int> closed;
      const SelectResult got = Select(stop, {out.SendCase(none), done.RecvCase(closed)});
      if (got.index == 0) {
        continue;
      }
      if (got.index < 0) {
        log.V(4).Info("shutting down");
      } else {
        log.V(4).Info("done");
      }
      break;
    }
    out.Close();
  });
  return out;
}

Chan<Error> merge(DoneQueue done, const Context& stop, std::vector<Chan<Error>> inputs) {
  const auto log = pkg::logging::WithName("merge");
  Chan<Error> out;
  auto remaining = std::make_shared<std::atomic<size_t>>(inputs.size());
  auto count_down = [remaining, out] {
    if (remaining->fetch_sub(1) == 1) {
      out.Close();
    }
  };
  for (const Chan<Error>& input : inputs) {
    Spawn([=] {
      while (auto err = input.Recv()) {
        std::optional<int> closed;
        const SelectResult got = Select(stop, {out.SendCase(*err), done.RecvCase(closed)});
        if (got.index == 0) {
          continue;
        }
        if (got.index < 0) {
          log.V(4).Info("shutting down");
        } else {
          log.V(4).Info("done");
        }
        break;
      }
      count_down();
    });
  }
  if (inputs.empty()) {
    out.Close();
  }
  return out;
}

}  // namespace velmora::cmd::velmora_init

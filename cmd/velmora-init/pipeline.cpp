#include "cmd/velmora-init/pipeline.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "pkg/logging/logging.h"

namespace velmora::cmd::velmora_init {

namespace {

// The pipeline's tasks. They stop on their own when their input closes, the stop signal ends or
// the done queue closes, and are joined by joinStages; never detached.
std::mutex g_tasks_mu;
std::vector<std::jthread>* g_tasks = new std::vector<std::jthread>();  // guarded by g_tasks_mu

void Spawn(std::function<void()> task) {
  std::lock_guard lock(g_tasks_mu);
  g_tasks->emplace_back(std::move(task));
}

// Hands value to out, unless the stop signal ends or the done queue closes first; then logs why
// at verbosity v and returns false.
template <class T>
bool Handoff(const Chan<T>& out, T& value, const DoneQueue& done, const Context& stop,
             const pkg::logging::Logger& log, int v, pkg::logging::Message stopped,
             pkg::logging::Message completed) {
  std::optional<int> closed;
  const SelectResult got = Select(stop, {out.SendCase(value), done.RecvCase(closed)});
  if (got.index == 0) {
    return true;
  }
  log.V(v).Info(got.index < 0 ? stopped : completed);
  return false;
}

}  // namespace

Chan<request> gen(DoneQueue done, const Context& stop, std::vector<request> requests) {
  const auto log = pkg::logging::WithName("gen");
  Chan<request> out;
  Spawn([=]() mutable {
    for (request& r : requests) {
      if (!Handoff(out, r, done, stop, log, 3, "shutting down request generation",
                   "request generation completed")) {
        break;
      }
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
      if (!Handoff(out, none, done, stop, log, 4, "shutting down", "done")) {
        break;
      }
    }
    out.Close();
  });
  return out;
}

Chan<Error> merge(DoneQueue done, const Context& stop, std::vector<Chan<Error>> inputs) {
  const auto log = pkg::logging::WithName("merge");
  Chan<Error> out;
  auto remaining = std::make_shared<std::atomic<size_t>>(inputs.size());
  for (const Chan<Error>& input : inputs) {
    Spawn([=] {
      while (auto err = input.Recv()) {
        if (!Handoff(out, *err, done, stop, log, 4, "shutting down", "done")) {
          break;
        }
      }
      if (remaining->fetch_sub(1) == 1) {
        out.Close();
      }
    });
  }
  if (inputs.empty()) {
    out.Close();
  }
  return out;
}

void joinStages() {
  std::vector<std::jthread> tasks;
  {
    std::lock_guard lock(g_tasks_mu);
    tasks.swap(*g_tasks);
  }
  tasks.clear();  // joins each
}

}  // namespace velmora::cmd::velmora_init

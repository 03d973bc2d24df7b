/*
 * Points the process-wide logger at state owned by a capture, so that what it writes can be read
 * back. Install packs that state into an Environment, and the next Setup builds its sink from it,
 * so a capture has to exist before Setup runs. The write closure and the readers share one mutex.
 */
#include "pkg/logging/testing.h"

#include <atomic>
#include <mutex>

#include "pkg/logging/logging.h"
#include "pkg/logging/sink.h"

namespace velmora::pkg::logging::testing {

struct Capture::Shared {
  // Atomic because the clock closure reads it without taking mu.
  std::atomic<int64_t> nanos{
      std::chrono::duration_cast<std::chrono::nanoseconds>(kFixedTime.time_since_epoch()).count()};
  ZoneFunc zone = FixedZone(0, "UTC");
  bool discard = false;
  mutable std::mutex mu;
  std::string output;  // guarded by mu
};

Capture::Capture() : shared_(std::make_shared<Shared>()) {
  ResetLogger();
  Install();
}

Capture::~Capture() {
  ResetLogger();
  SetEnvironment(Environment{});
}

void Capture::Install() {
  Environment env;
  // The closures hold their own reference, so a sink that outlives the capture still writes to
  // live memory.
  std::shared_ptr<Shared> shared = shared_;
  if (shared->discard) {
    env.write = [](std::string_view) {};
  } else {
    env.write = [shared](std::string_view bytes) {
      std::lock_guard lock(shared->mu);
      shared->output += bytes;
    };
  }
  env.now = [shared] {
    return std::chrono::system_clock::time_point(
        std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::nanoseconds(shared->nanos.load())));
  };
  // Copied by value, unlike the clock, which is read through shared on each call; a new zone
  // therefore needs another Install.
  env.zone = shared->zone;
  SetEnvironment(std::move(env));
}

void Capture::SetTime(std::chrono::system_clock::time_point time) {
  shared_->nanos.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
}

void Capture::SetZone(ZoneFunc zone) {
  shared_->zone = std::move(zone);
  Install();
}

void Capture::Discard() {
  shared_->discard = true;
  Install();
}

std::string Capture::Output() const {
  std::lock_guard lock(shared_->mu);
  return shared_->output;
}

std::vector<std::string> Capture::Lines() const {
  std::string all = Output();
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\n', start);
    // An unterminated tail still counts as a line: "a\nb" gives "a" and "b", while "a\n" gives
    // just "a".
    if (end == std::string::npos) {
      lines.push_back(all.substr(start));
      break;
    }
    lines.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

void Capture::Clear() {
  std::lock_guard lock(shared_->mu);
  shared_->output.clear();
}

int Threshold() { return detail::threshold.load(); }

}  // namespace velmora::pkg::logging::testing

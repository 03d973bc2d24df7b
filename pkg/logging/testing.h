#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "pkg/logging/timestamp.h"

// Test hooks: capture what the logger writes, with a fixed clock and time zone.
namespace velmora::pkg::logging::testing {

// 2006-01-02T15:04:05Z, a Monday.
inline constexpr std::chrono::sys_seconds kFixedTime{std::chrono::seconds(1136214245)};

// While alive, sinks built by Setup write into this capture instead of standard error, read
// the time from its clock (kFixedTime unless set) and render it in its zone (UTC unless set).
// On destruction the process is back to the logger before Setup with the default output.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // Takes effect at once, also for a sink already built.
  void SetTime(std::chrono::system_clock::time_point time);
  // Takes effect at the next Setup.
  void SetZone(ZoneFunc zone);
  // Drops output instead of keeping it (for benchmarks); takes effect at the next Setup.
  void Discard();

  std::string Output() const;
  // The output split at newlines, without them.
  std::vector<std::string> Lines() const;
  void Clear();

 private:
  struct Shared;
  void Install();
  std::shared_ptr<Shared> shared_;
};

// The process-wide threshold (a library level) as Setup left it.
int Threshold();

}  // namespace velmora::pkg::logging::testing

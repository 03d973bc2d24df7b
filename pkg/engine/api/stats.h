#pragma once

#include <chrono>
#include <cstdint>

#include "platform/apimachinery/time.h"

namespace velmora::pkg::engine::api {

// How long a policy or a rule took, and when it ran.
class ExecutionStats {
 public:
  ExecutionStats() = default;
  ExecutionStats(std::chrono::nanoseconds processing_time, platform::apimachinery::Time timestamp)
      : processing_time_(processing_time), timestamp_(timestamp) {}

  std::chrono::nanoseconds ProcessingTime() const { return processing_time_; }
  platform::apimachinery::Time Time() const { return timestamp_; }
  // Whole seconds since the Unix epoch; negative before it (the zero time gives -62135596800).
  int64_t Timestamp() const { return timestamp_.Unix(); }

  bool operator==(const ExecutionStats&) const = default;

 private:
  std::chrono::nanoseconds processing_time_{0};
  platform::apimachinery::Time timestamp_;
};

// What PolicyResponse::Add counts: rules that passed or failed, and rules that ended in error.
class PolicyStats {
 public:
  int RulesAppliedCount() const { return rules_applied_count_; }
  int RulesErrorCount() const { return rules_error_count_; }

  bool operator==(const PolicyStats&) const = default;

 private:
  friend class PolicyResponse;
  int rules_applied_count_ = 0;
  int rules_error_count_ = 0;
};

}  // namespace velmora::pkg::engine::api

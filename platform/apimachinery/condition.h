#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/apimachinery/time.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::platform::apimachinery {

inline constexpr std::string_view kConditionTrue = "True";
inline constexpr std::string_view kConditionFalse = "False";
inline constexpr std::string_view kConditionUnknown = "Unknown";

// One status condition of an object.
struct Condition {
  std::string type;
  std::string status;  // "True", "False" or "Unknown"
  int64_t observed_generation = 0;
  Time last_transition_time;
  std::string reason;
  std::string message;

  bool operator==(const Condition&) const = default;
};

constexpr auto JSONFields(const Condition*) {
  using R = Condition;
  using jsonform::Always, jsonform::Omit;
  return std::tuple{Always("type", &R::type),
                    Always("status", &R::status),
                    Omit("observedGeneration", &R::observed_generation),
                    Always("lastTransitionTime", &R::last_transition_time),
                    Always("reason", &R::reason),
                    Always("message", &R::message)};
}

// The first condition of this type, or nullptr. Works on any list of conditions (a vector or a
// jsonform::Slice).
template <class List>
auto FindStatusCondition(List& conditions, std::string_view type)
    -> decltype(&*conditions.begin()) {
  auto it = std::find_if(conditions.begin(), conditions.end(),
                         [&](const Condition& c) { return c.type == type; });
  return it == conditions.end() ? nullptr : &*it;
}

// Sets a condition in the list. A new type is appended, with `now` as its transition time when
// it has none. An existing one takes the new status and, when the status changes, the new
// transition time (or `now`); its reason, message and observed generation are always updated.
// Returns whether anything changed.
template <class List>
bool SetStatusCondition(List& conditions, Condition condition, Time now = Time::Now()) {
  Condition* existing = FindStatusCondition(conditions, condition.type);
  if (existing == nullptr) {
    if (condition.last_transition_time.IsZero()) {
      condition.last_transition_time = now;
    }
    conditions.push_back(std::move(condition));
    return true;
  }
  bool changed = false;
  if (existing->status != condition.status) {
    existing->status = condition.status;
    existing->last_transition_time =
        condition.last_transition_time.IsZero() ? now : condition.last_transition_time;
    changed = true;
  }
  if (existing->reason != condition.reason) {
    existing->reason = condition.reason;
    changed = true;
  }
  if (existing->message != condition.message) {
    existing->message = condition.message;
    changed = true;
  }
  if (existing->observed_generation != condition.observed_generation) {
    existing->observed_generation = condition.observed_generation;
    changed = true;
  }
  return changed;
}

// Removes every condition of this type; returns whether one was there.
template <class List>
bool RemoveStatusCondition(List& conditions, std::string_view type) {
  bool removed = false;
  for (auto it = conditions.begin(); it != conditions.end();) {
    if (it->type == type) {
      it = conditions.erase(it);
      removed = true;
    } else {
      ++it;
    }
  }
  return removed;
}

template <class List>
bool IsStatusConditionTrue(const List& conditions, std::string_view type) {
  const Condition* c = FindStatusCondition(conditions, type);
  return c != nullptr && c->status == kConditionTrue;
}

}  // namespace velmora::platform::apimachinery

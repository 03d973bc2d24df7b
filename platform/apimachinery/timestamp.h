#pragma once

#include <cstdint>

#include "platform/jsonform/jsonform.h"

namespace velmora::platform::apimachinery {

// A point in time as seconds and nanoseconds since the Unix epoch; both are always written.
struct Timestamp {
  int64_t seconds = 0;
  int32_t nanos = 0;

  bool operator==(const Timestamp&) const = default;
};

constexpr auto JSONFields(const Timestamp*) {
  using R = Timestamp;
  using jsonform::Always;
  return std::tuple{Always("seconds", &R::seconds), Always("nanos", &R::nanos)};
}

}  // namespace velmora::platform::apimachinery

#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/channel.h"
#include "platform/base/context.h"

namespace velmora::platform::kube {

namespace watch_events {
inline constexpr std::string_view kAdded = "ADDED";
inline constexpr std::string_view kModified = "MODIFIED";
inline constexpr std::string_view kDeleted = "DELETED";
inline constexpr std::string_view kBookmark = "BOOKMARK";
inline constexpr std::string_view kError = "ERROR";
}  // namespace watch_events

// One change; for ERROR the object is a Status (ErrorFromStatus turns it into an error).
struct WatchEvent {
  std::string type;
  nlohmann::json object;
};

// A running watch. Events arrive on ResultChan in the server's order; the channel closes when
// the server ends the stream, the stream fails, Stop is called or the request's Context ends.
class WatchStream {
 public:
  virtual ~WatchStream() = default;
  virtual Chan<WatchEvent> ResultChan() = 0;
  // Ends the stream and releases its connection; safe to call more than once, from any thread.
  virtual void Stop() = 0;
};

}  // namespace velmora::platform::kube

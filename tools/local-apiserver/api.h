#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/local-apiserver/bounds.h"
#include "tools/local-apiserver/store.h"

namespace velmora::tools::local_apiserver {

struct ApiRequest {
  std::string method;
  std::string path;  // still percent-encoded, so a name holding "/" stays one segment
  std::map<std::string, std::string> params;  // decoded query parameters
  std::string body;
  std::string content_type;
  std::string accept;
  std::string user_agent;  // names the field manager of a write that does not
  std::string if_none_match;
};

// The body of a watch: newline-delimited JSON events, produced on demand.
class WatchStream {
 public:
  virtual ~WatchStream() = default;
  // Appends the next events (possibly none) to `out`, waiting a bounded time for them; returns
  // false once the stream has ended (what is in `out` is still to be sent).
  virtual bool Next(std::string& out) = 0;
};

struct ApiResponse {
  int status = 200;
  std::string body;                    // JSON text unless this is a watch or content_type says
  std::string content_type;            // empty for application/json
  std::unique_ptr<WatchStream> watch;  // set for a successful watch request
  std::vector<std::string> warnings;   // each one a Warning header
  std::vector<std::pair<std::string, std::string>> headers;  // further headers (ETag, Vary)
};

struct ApiConfig {
  std::function<std::string()> git_version;
  size_t max_watches = 128;
  std::chrono::milliseconds bookmark_interval{5000};
  std::chrono::seconds max_watch_timeout{1800};
  // The longest a watch waits for events before it looks whether its client is still there.
  std::chrono::milliseconds watch_poll_interval{1000};
  DocumentLimits limits;
};

// The Kubernetes REST conventions over a Store: routing, discovery, version, verbs. Knows
// nothing of HTTP, authentication, faults or the journal.
class Api {
 public:
  Api(Store& store, ApiConfig config);
  ~Api();

  ApiResponse Handle(const ApiRequest& req);
  size_t active_watches() const { return watches_->load(); }

 private:
  Store& store_;
  const ApiConfig config_;
  // Shared with the streams, which may end after a failed request has left Handle.
  std::shared_ptr<std::atomic<size_t>> watches_;
};

// The group and resource a request path addresses, read as the router reads it (segments
// percent-decoded, empty ones skipped); nullopt for paths outside /api and /apis.
std::optional<GroupResource> TargetResource(std::string_view path);

// Base64 of bytes, as Secret data holds them.
std::string EncodeBase64(std::string_view bytes);

}  // namespace velmora::tools::local_apiserver

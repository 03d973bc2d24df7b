#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/registryclient/remote/authn.h"
#include "pkg/registryclient/remote/challenge.h"
#include "pkg/registryclient/remote/name.h"
#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/transport.h"

namespace velmora::pkg::registryclient::remote {

// The largest manifest or index accepted, and the largest token response.
inline constexpr size_t kMaxManifestBytes = 4 << 20;
inline constexpr size_t kMaxTokenBytes = 1 << 20;
// The most of an error response read: enough for any registry's error document, which is only
// quoted. Every body read is also held to kMaxJSONNesting levels.
inline constexpr size_t kMaxErrorBodyBytes = 64 << 10;

// What the registry serves for a reference: the manifest or index, its media type, its size and
// its digest, computed over the bytes received.
struct Descriptor {
  std::string media_type;
  int64_t size = 0;
  std::string digest;  // algorithm ":" hex
  std::string manifest;
};

class Session;

// The settings of one remote operation.
struct RemoteOptions {
  std::shared_ptr<Keychain> keychain;
  std::shared_ptr<platform::kube::Transport> transport;
  Context context = Context::Background();
  std::string user_agent;
  std::shared_ptr<Session> pusher;
  std::shared_ptr<Session> puller;
  // A request (ping, token, manifest) that receives no byte for this long fails, whatever its
  // Context allows.
  std::chrono::seconds stall_window = platform::kube::kLowSpeedWindow;
};

using Option = std::function<void(RemoteOptions&)>;

Option WithAuthFromKeychain(std::shared_ptr<Keychain> keychain);
Option WithTransport(std::shared_ptr<platform::kube::Transport> transport);
Option WithContext(Context ctx);
Option WithUserAgent(std::string user_agent);
// Later operations reuse the session (its tokens and connections) instead of making their own.
Option ReusePusher(std::shared_ptr<Session> pusher);
Option ReusePuller(std::shared_ptr<Session> puller);

// The authenticated state of a run of registry requests: the registries' challenges and the
// authorization obtained per registry and repository. Thread-safe.
class Session {
 public:
  explicit Session(RemoteOptions options) : options_(std::move(options)) {}

  // The manifest or index of the reference.
  Result<Descriptor> Get(const Context& ctx, const Reference& ref);

 private:
  struct Endpoint {
    std::string scheme;         // "https", or "http" for an insecure registry without TLS
    ParsedChallenge challenge;  // scheme "" when the registry asks for no authentication
  };

  Result<platform::kube::HttpResponse> Send(const Context& ctx, platform::kube::HttpRequest request,
                                            size_t limit);
  Result<Endpoint> Ping(const Context& ctx, const Reference& ref);
  // The Authorization header value for pulls of the repository; empty for none.
  Result<std::string> Authorize(const Context& ctx, const Reference& ref, const Endpoint& endpoint);
  Result<std::string> FetchToken(const Context& ctx, const Reference& ref,
                                 const ParsedChallenge& challenge, const AuthConfig& auth);

  const RemoteOptions options_;
  std::mutex mu_;
  std::map<std::string, Endpoint> endpoints_;      // guarded by mu_; by registry
  std::map<std::string, std::string> authorized_;  // guarded by mu_; by registry and repository
};

Result<std::shared_ptr<Session>> NewPusher(const std::vector<Option>& options);
Result<std::shared_ptr<Session>> NewPuller(const std::vector<Option>& options);

// The descriptor of the reference's manifest or index, of any media type.
Result<Descriptor> Get(const Reference& ref, const std::vector<Option>& options);

// The digest of the bytes with the algorithm ("sha256", "sha384", "sha512").
Result<std::string> DigestOf(std::string_view bytes, std::string_view algorithm);

}  // namespace velmora::pkg::registryclient::remote

#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pkg/registryclient/remote/authn.h"
#include "pkg/registryclient/remote/fetch.h"
#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/kube/informer/store.h"
#include "platform/kube/transport.h"

// The engine's one way to reach container registries: which credentials, transport and user
// agent every registry request uses.
namespace velmora::pkg::registryclient {

// Reference-parsing options handed to other registry code.
enum class NameOption { kInsecure };

class Client {
 public:
  virtual ~Client() = default;
  // The descriptor of the image's manifest or index; a reference by digest must get exactly that
  // digest.
  virtual Result<remote::Descriptor> FetchImageDescriptor(const Context& ctx,
                                                          std::string_view imageRef) = 0;
  virtual std::shared_ptr<remote::Keychain> Keychain() const = 0;
  // kInsecure when insecure registries are allowed, else nothing.
  virtual std::vector<NameOption> NameOptions() const = 0;
  // Authentication, transport, context, user agent, and a new pusher and puller made from them.
  virtual Result<std::vector<remote::Option>> Options(const Context& ctx) const = 0;
  virtual std::shared_ptr<platform::kube::Transport> getTransport() const = 0;
};

struct config {
  std::vector<std::shared_ptr<remote::Keychain>> keychain;
  std::shared_ptr<platform::kube::Transport> transport;
  bool tracing = false;
  bool allowInsecureRegistry = false;
};

using Option = std::function<Error(config&)>;

// The pull secrets named by the references, re-read from the lister at every lookup.
Option WithKeychainPullSecrets(platform::kube::informer::Lister lister,
                               std::string defaultNamespace,
                               std::vector<std::string> imagePullSecrets);
Option WithCredentialProviders(std::vector<std::string> providers);
// Plain HTTP and unverified TLS for registries: on this client's own transport only; the shared
// transport, which the credential providers use too, keeps verifying.
Option WithAllowInsecureRegistry();
// Registry requests made inside a traced operation get client spans.
Option WithTracing();

Result<std::shared_ptr<Client>> New(const std::vector<Option>& options);

// "ns/name" gives (ns, name); "name" and "/name" give (defaultNamespace, name).
std::pair<std::string, std::string> ParseSecretReference(std::string_view reference,
                                                         std::string_view defaultNamespace);

// A keychain that reads the pull secrets again at every resolve; missing secrets are skipped.
Result<std::shared_ptr<remote::Keychain>> NewAutoRefreshSecretsKeychain(
    platform::kube::informer::Lister lister, std::string defaultNamespace,
    std::vector<std::string> imagePullSecrets);

}  // namespace velmora::pkg::registryclient

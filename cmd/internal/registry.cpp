/*
 * Builds the registry client from the flags, together with a lister over the secrets in Velmora's
 * own namespace. The secret cache is filled first, because the pull-secret keychain reads through
 * the lister. Each flag then adds its option, and the client is created from the collected list.
 */
#include <vector>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/config/environment.h"
#include "pkg/informers/informers.h"
#include "pkg/registryclient/registryclient.h"

namespace velmora::cmd::internal {

std::pair<std::shared_ptr<pkg::registryclient::Client>,
          std::shared_ptr<const platform::kube::informer::Lister>>
setupRegistryClient(const Context& ctx, const pkg::logging::Logger& logger,
                    const pkg::clients::KubeClientset& client) {
  const FlagSettings& s = Settings();
  const auto log =
      logger.WithName("registry-client")
          .WithValues("secrets", s.imagePullSecrets, "insecure", s.allowInsecureRegistry);
  log.V(2).Info("setup registry client...");
  const std::string& ns = pkg::config::VelmoraNamespace();
  auto factory = std::make_shared<platform::kube::informer::SharedInformerFactory>(
      [client](const platform::kube::ResourceDescriptor&, const std::string& in) {
        return client.CoreV1().Secrets(in);
      },
      ns, s.resyncPeriod);
  const platform::kube::ResourceDescriptor secrets = client.CoreV1().Secrets(ns)->Descriptor();
  // The informer is requested before the start below, so the wait covers the cache that this
  // lister reads.
  auto lister = std::make_shared<const platform::kube::informer::Lister>(
      factory->InformerFor(secrets)->GetIndexer(), secrets);
  if (!pkg::informers::StartInformersAndWaitForCacheSync(ctx, log, {factory})) {
    checkError(log, Error("failed to wait for cache sync"), "failed to wait for cache sync");
  }
  std::vector<pkg::registryclient::Option> options{pkg::registryclient::WithTracing()};
  // The check is needed because splitComma turns an empty text into one empty name, not into an
  // empty list. The same holds for the credential helpers below.
  if (!s.imagePullSecrets.empty()) {
    options.push_back(
        pkg::registryclient::WithKeychainPullSecrets(*lister, ns, splitComma(s.imagePullSecrets)));
  }
  if (s.allowInsecureRegistry) {
    options.push_back(pkg::registryclient::WithAllowInsecureRegistry());
  }
  if (!s.registryCredentialHelpers.empty()) {
    options.push_back(
        pkg::registryclient::WithCredentialProviders(splitComma(s.registryCredentialHelpers)));
  }
  auto registry = pkg::registryclient::New(options);
  if (!registry) {
    checkError(log, registry.error(), "failed to create registry client");
  }
  // The lister is shared with the caller, who can look up secrets in the same cache.
  return {*registry, lister};
}

}  // namespace velmora::cmd::internal

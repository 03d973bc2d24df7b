/*
 * Builds the client that registry requests go through and fetches image descriptors with it. New
 * applies the options in order to one config, then fixes the resulting keychain, transport and
 * insecure flag in a client whose fields no longer change. A fetch parses the reference, makes a
 * fresh option list from those fields and the caller's context, and hands both to the remote
 * package. A reference that carries a digest is then compared with the digest of what came back.
 */
#include "pkg/registryclient/registryclient.h"

#include <fmt/format.h>

#include "pkg/registryclient/remote/name.h"
#include "pkg/tracing/transport.h"
#include "sdk/extensions/imagedataloader/imagedataloader.h"

namespace velmora::pkg::registryclient {
namespace {

namespace loader = sdk::extensions::imagedataloader;

class client final : public Client {
 public:
  client(std::shared_ptr<remote::Keychain> keychain,
         std::shared_ptr<platform::kube::Transport> transport, bool allowInsecureRegistry)
      : keychain_(std::move(keychain)),
        transport_(std::move(transport)),
        allowInsecureRegistry_(allowInsecureRegistry) {}

  // The first step that fails ends the fetch, with a text that names the step, the reference as
  // given and the cause.
  Result<remote::Descriptor> FetchImageDescriptor(const Context& ctx,
                                                  std::string_view imageRef) override {
    Result<remote::Reference> ref = remote::ParseReference(imageRef, allowInsecureRegistry_);
    if (!ref) {
      return Fail(WrapText(
          ref.error(),
          fmt::format("failed to parse image reference: {}, error: {}", imageRef, ref.error())));
    }
    Result<std::vector<remote::Option>> options = Options(ctx);
    if (!options) {
      return Fail(WrapText(
          options.error(),
          fmt::format("failed to get gcr remote opts: {}, error: {}", imageRef, options.error())));
    }
    Result<remote::Descriptor> desc = remote::Get(*ref, *options);
    if (!desc) {
      return Fail(WrapText(
          desc.error(),
          fmt::format("failed to fetch image reference: {}, error: {}", imageRef, desc.error())));
    }
    // The descriptor's digest is computed over the received manifest, with the reference's own
    // algorithm.
    if (!ref->digest.empty() && ref->digest != desc->digest) {
      // Reached only for a reference with a digest; one with just a tag has an empty digest and
      // takes whatever manifest the tag points to.
      return Fail(
          Error::Format("digest mismatch, expected: {}, received: {}", ref->digest, desc->digest));
    }
    return desc;
  }

  std::shared_ptr<remote::Keychain> Keychain() const override { return keychain_; }

  std::vector<NameOption> NameOptions() const override {
    if (allowInsecureRegistry_) {
      return {NameOption::kInsecure};
    }
    return {};
  }

  Result<std::vector<remote::Option>> Options(const Context& ctx) const override {
    // These four must be in the list before the pusher and the puller are made, since both are
    // built from the list as it stands.
    std::vector<remote::Option> options{remote::WithAuthFromKeychain(keychain_),
                                        remote::WithTransport(transport_), remote::WithContext(ctx),
                                        remote::WithUserAgent(loader::UserAgent())};
    Result<std::shared_ptr<remote::Session>> pusher = remote::NewPusher(options);
    if (!pusher) {
      return Fail(pusher.error());
    }
    // Added before the puller is made, so the puller is built from five options and the caller
    // receives six.
    options.push_back(remote::ReusePusher(*pusher));
    Result<std::shared_ptr<remote::Session>> puller = remote::NewPuller(options);
    if (!puller) {
      return Fail(puller.error());
    }
    options.push_back(remote::ReusePuller(*puller));
    return options;
  }

  std::shared_ptr<platform::kube::Transport> getTransport() const override { return transport_; }

 private:
  const std::shared_ptr<remote::Keychain> keychain_;
  const std::shared_ptr<platform::kube::Transport> transport_;
  const bool allowInsecureRegistry_;
};

}  // namespace

Option WithKeychainPullSecrets(platform::kube::informer::Lister lister,
                               std::string defaultNamespace,
                               std::vector<std::string> imagePullSecrets) {
  // The lambda owns copies of the arguments and copies them again on each call, so one Option can
  // be applied to several configs.
  return [=](config& c) -> Error {
    Result<std::shared_ptr<remote::Keychain>> keychain =
        NewAutoRefreshSecretsKeychain(lister, defaultNamespace, imagePullSecrets);
    if (!keychain) {
      return keychain.error();
    }
    // Options append their keychains, so the order of the options is the order of the keychains
    // given to NewMultiKeychain.
    c.keychain.push_back(*keychain);
    return {};
  };
}

Option WithCredentialProviders(std::vector<std::string> providers) {
  return [providers = std::move(providers)](config& c) -> Error {
    for (auto& keychain : loader::KeychainsForProviders(providers)) {
      c.keychain.push_back(std::move(keychain));
    }
    return {};
  };
}

Option WithAllowInsecureRegistry() {
  return [](config& c) -> Error {
    // The config is touched only once the transport exists; transport and flag then change
    // together, so reference parsing and the connection follow the same setting.
    std::shared_ptr<platform::kube::Transport> insecure = loader::NewInsecureTransport();
    if (!insecure) {
      return Error("cannot create the insecure registry transport");
    }
    c.transport = std::move(insecure);
    c.allowInsecureRegistry = true;
    return {};
  };
}

Option WithTracing() {
  return [](config& c) -> Error {
    c.tracing = true;
    return {};
  };
}

Result<std::shared_ptr<Client>> New(const std::vector<Option>& options) {
  config c;
  // Set before the options run, because WithAllowInsecureRegistry replaces it; set afterwards, it
  // would undo that option.
  c.transport = loader::DefaultTransport();
  for (const Option& option : options) {
    // An Error tests true when it is set, so the first failing option ends the build and later
    // ones do not run.
    if (Error err = option(c)) {
      return Fail(err);
    }
  }
  if (!c.transport) {
    return Fail(Error("no registry transport"));
  }
  // Stays in use only when no option added a keychain.
  std::shared_ptr<remote::Keychain> keychain = std::make_shared<loader::anonymousKeyChain>();
  if (!c.keychain.empty()) {
    keychain = remote::NewMultiKeychain(c.keychain);
  }
  std::shared_ptr<platform::kube::Transport> transport = c.transport;
  // Wrapping waits until the options are done, so the tracing covers whichever transport was
  // chosen, and WithTracing may come before or after WithAllowInsecureRegistry.
  if (c.tracing) {
    transport = tracing::Transport(std::move(transport),
                                   {tracing::WithFilter(tracing::RequestFilterIsInSpan)});
  }
  return std::shared_ptr<Client>(
      std::make_shared<client>(std::move(keychain), std::move(transport), c.allowInsecureRegistry));
}

}  // namespace velmora::pkg::registryclient

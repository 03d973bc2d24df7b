#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/registryclient/remote/authn.h"
#include "platform/base/result.h"
#include "platform/kube/transport.h"

namespace velmora::sdk::extensions::imagedataloader {

using Getenv = std::function<std::string(const char*)>;
// The process environment; unset reads as empty.
Getenv EnvironmentReader();

// How a provider reaches its token services: the transport (the shared one in the process), the
// environment it reads its settings from, the bound of each of its requests, and the transport
// to the link-local metadata services of the clouds (never through a proxy; `transport` when
// null).
struct ProviderSettings {
  std::shared_ptr<platform::kube::Transport> transport;
  Getenv getenv;
  std::chrono::milliseconds timeout{30000};
  std::shared_ptr<platform::kube::Transport> metadata;

  platform::kube::Transport& Metadata() const { return metadata ? *metadata : *transport; }
};

// The host of a registry text (a port allowed), as a URL parser reads it.
Result<std::string> HostName(std::string_view host);

// ghcr.io with $GITHUB_TOKEN (user $GITHUB_ACTOR); anonymous without the token.
std::shared_ptr<pkg::registryclient::remote::Keychain> NewGitHubKeychain(Getenv getenv);

// gcr.io, *.gcr.io and *.pkg.dev with an access token: of the service account key file
// $GOOGLE_APPLICATION_CREDENTIALS (a signed assertion exchanged at the key's token endpoint; a
// failure is an error), else of the instance's service account from the metadata server
// ($GCE_METADATA_HOST, else metadata.google.internal; anonymous when there is none).
std::shared_ptr<pkg::registryclient::remote::Keychain> NewGoogleKeychain(ProviderSettings settings);

// Amazon container registries (<account>.dkr.ecr[-fips].<region>.amazonaws.com[.cn]) with an
// authorization token of the registry service, requested with the first credentials of:
// $AWS_ACCESS_KEY_ID, $AWS_SECRET_ACCESS_KEY and $AWS_SESSION_TOKEN; the web identity token in
// $AWS_WEB_IDENTITY_TOKEN_FILE exchanged for the role $AWS_ROLE_ARN at the security token
// service; the container credentials endpoint ($AWS_CONTAINER_CREDENTIALS_RELATIVE_URI or
// _FULL_URI); the instance metadata service. Anonymous when none has credentials; a source the
// environment configures that fails is an error.
std::shared_ptr<pkg::registryclient::remote::Keychain> NewAmazonKeychain(ProviderSettings settings);

// Azure container registries with a refresh token exchanged for a directory access token, the
// latter from the client secret ($AZURE_CLIENT_SECRET) or the federated token file
// ($AZURE_FEDERATED_TOKEN_FILE) of $AZURE_CLIENT_ID in $AZURE_TENANT_ID, at $AZURE_AUTHORITY_HOST
// (else login.microsoftonline.com), or else from the machine's managed identity (of
// $AZURE_CLIENT_ID when set) at the instance metadata service. Anonymous for other registries
// and on every failure.
std::shared_ptr<pkg::registryclient::remote::Keychain> NewAzureKeychain(ProviderSettings settings);

// AWS Signature Version 4 of a request: the value of its Authorization header. `headers` are
// the signed headers, names in lower case, sorted, host included.
struct SigV4Request {
  std::string method;
  std::string path;
  std::string query;  // canonical: sorted, escaped
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};
struct AWSCredentials {
  std::string access_key_id;
  std::string secret_access_key;
  std::string session_token;
};
std::string SignV4(const SigV4Request& request, const AWSCredentials& credentials,
                   std::string_view region, std::string_view service, std::string_view amz_date);

}  // namespace velmora::sdk::extensions::imagedataloader

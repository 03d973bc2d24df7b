#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"

// The container-registry client library the engine's registry code stands on: references,
// credentials, keychains and manifest fetches over the registry HTTP API v2.
namespace velmora::pkg::registryclient::remote {

// The registry of references that name none.
inline constexpr std::string_view kDefaultRegistry = "index.docker.io";

// An image reference resolved for requests: Docker Hub's short forms expanded.
struct Reference {
  std::string registry;    // host with port
  std::string repository;  // path below the registry
  std::string tag;         // empty when the reference names a digest
  std::string digest;      // algorithm ":" hex, when named
  bool insecure = false;   // plain HTTP and unverified TLS allowed for this registry

  // The tag or the digest, as the manifest URL takes it.
  std::string Identifier() const { return digest.empty() ? tag : digest; }
  // "registry/repository" with ":tag" or "@digest".
  std::string String() const;
  // "registry/repository".
  std::string Name() const;
};

// Parses a reference with the shared reference grammar. A reference without a registry goes to
// index.docker.io ("docker.io" is the same registry); a single-segment Docker Hub repository is
// under "library/"; without tag or digest the tag is "latest".
Result<Reference> ParseReference(std::string_view text, bool insecure);

}  // namespace velmora::pkg::registryclient::remote

/*
 * Turns reference text into a Reference that registry requests can use directly. The shared
 * grammar splits the text first; the steps after it expand Docker Hub's short forms, each relying
 * on the registry value the one before left behind.
 */
#include "pkg/registryclient/remote/name.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

#include "pkg/utils/image/reference.h"

namespace velmora::pkg::registryclient::remote {

std::string Reference::Name() const { return fmt::format("{}/{}", registry, repository); }

std::string Reference::String() const {
  return digest.empty() ? fmt::format("{}:{}", Name(), tag) : fmt::format("{}@{}", Name(), digest);
}

Result<Reference> ParseReference(std::string_view text, bool insecure) {
  Result<utils::image::Reference> parsed = utils::image::ParseReference(text);
  if (!parsed) {
    return Fail(parsed.error());
  }
  Reference ref;
  ref.registry = parsed->domain;
  ref.repository = parsed->path;
  // Only a first segment that looks like a host names a registry; "team/app" is a Docker Hub
  // repository.
  if (!ref.registry.empty() && ref.registry.find_first_of(".:") == std::string::npos &&
      ref.registry != "localhost") {
    ref.repository = ref.registry + "/" + ref.repository;
    ref.registry.clear();
    // A segment accepted as a domain may hold capitals, which a repository may not, so "Team/app"
    // fails here.
    if (std::any_of(ref.repository.begin(), ref.repository.end(),
                    [](unsigned char c) { return std::isupper(c) != 0; })) {
      return Fail(Error("repository name must be lowercase"));
    }
  }
  if (ref.registry.empty() || ref.registry == "docker.io") {
    ref.registry = std::string(kDefaultRegistry);
  }
  // The default registry must be filled in first: "nginx" becomes "library/nginx", while
  // "team/app" already has a slash.
  if (ref.registry == kDefaultRegistry && ref.repository.find('/') == std::string::npos) {
    ref.repository = "library/" + ref.repository;
  }
  ref.digest = parsed->digest;
  // A digest outranks a tag: with both given, the tag is dropped and left empty.
  if (ref.digest.empty()) {
    ref.tag = parsed->tag.empty() ? "latest" : parsed->tag;
  }
  ref.insecure = insecure;
  return ref;
}

}  // namespace velmora::pkg::registryclient::remote

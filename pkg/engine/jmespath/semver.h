#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/result.h"

// Semantic Versioning 2.0.0 versions and the range texts semver_compare reads.
namespace velmora::pkg::engine::jmespath {

struct SemVersion {
  uint64_t major = 0;
  uint64_t minor = 0;
  uint64_t patch = 0;
  std::vector<std::string> prerelease;  // identifiers; numeric ones hold only digits
};

// Reads "major.minor.patch[-prerelease][+build]" strictly: no "v", no spaces, no missing part.
Result<SemVersion> ParseSemVersion(std::string_view text);

// Precedence: negative, zero or positive; build identifiers do not count.
int CompareSemVersions(const SemVersion& a, const SemVersion& b);

// Whether the version satisfies the range ("||" between alternatives, comparisons with = == ! !=
// > >= < <= or none, "1.x" and "1.2.x" wildcards); the range's reading error otherwise.
Result<bool> SatisfiesRange(const SemVersion& version, std::string_view range);

}  // namespace velmora::pkg::engine::jmespath

/*
 * Reports the build's version, hash and time, substituting a placeholder for empty values, and
 * logs the three together.
 */
#include "pkg/version/version.h"

#include "platform/base/build_info.h"

namespace velmora::pkg::version {
namespace {

constexpr std::string_view kUnknown = "---";

std::string_view OrUnknown(std::string_view v) { return v.empty() ? kUnknown : v; }

}  // namespace

std::string_view Version() { return OrUnknown(BuildVersion()); }
std::string_view Hash() { return OrUnknown(BuildHash()); }
std::string_view Time() { return OrUnknown(BuildTime()); }

// Goes through the three accessors, so an empty build value is logged as "---" rather than as an
// empty string.
void PrintVersionInfo(const logging::Logger& logger) {
  logger.V(2).Info("version", "version", Version(), "hash", Hash(), "time", Time());
}

}  // namespace velmora::pkg::version

/*
 * Formats the system clock as UTC text; gmtime_r fills a local struct, so concurrent callers share
 * nothing.
 */
#include "tools/local-apiserver/clock.h"

#include <ctime>

namespace velmora::tools::local_apiserver {

std::string NowRFC3339() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace velmora::tools::local_apiserver

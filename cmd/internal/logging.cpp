/*
 * Sets up the process-wide logger from the verbosity flag and the logging settings, reporting each
 * failure through checkErr under one message.
 */
#include "cmd/internal/logging.h"

#include <charconv>
#include <string>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "platform/base/result.h"
#include "platform/flag/flag.h"

namespace velmora::cmd::internal {
namespace {

Result<int> ParseDecimal(std::string_view text) {
  std::string_view digits = text;
  // from_chars takes a minus sign but no plus, so one leading plus is dropped: "+4" gives 4.
  if (!digits.empty() && digits.front() == '+') {
    digits.remove_prefix(1);
  }
  int v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be consumed: "4x" is refused, as are empty text and numbers beyond the
  // range of int.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || digits.empty()) {
    return Fail(Error::Format("invalid verbosity {:?}", text));
  }
  return v;
}

}  // namespace

pkg::logging::Logger setupLogger() {
  const platform::flag::Flag* v = platform::flag::CommandLine().Lookup("v");
  if (v == nullptr) {
    checkErr(Error("flag v is not registered"), "failed to setup logger");
  }
  auto level = ParseDecimal(v->value->String());
  if (!level) {
    checkErr(level.error(), "failed to setup logger");
  }
  const FlagSettings& s = Settings();
  checkErr(pkg::logging::Setup(s.loggingFormat, s.loggingtsFormat, *level, s.disableLogColor),
           "failed to setup logger");
  return pkg::logging::WithName("setup");
}

}  // namespace velmora::cmd::internal

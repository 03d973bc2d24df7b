/*
 * Reports a start-up error on standard error and ends the process; an unset error does nothing.
 */
#include "cmd/internal/error.h"

#include <fmt/core.h>

#include <cstdio>

namespace velmora::cmd::internal {

void checkErr(const Error& err, std::string_view message) {
  if (err) {
    fmt::print(stderr, "{}: {}\n", message, err.message());
    std::fflush(stderr);
    ExitProcess(1);
  }
}

}  // namespace velmora::cmd::internal

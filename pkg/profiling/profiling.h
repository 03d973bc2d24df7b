#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::pkg::profiling {

// The answer to one request of the profiling endpoints.
struct Reply {
  int status = 200;
  std::string contentType = "text/plain; charset=utf-8";
  std::string disposition;  // Content-Disposition, when not empty
  std::string body;
};

// The log line Start writes before serving (at verbosity 2).
std::string StartMessage();

// Answers a GET of one of the endpoints; nothing for any other path. The HTTP server that
// carries them (time-outs, address) is the start-up frame's.
//   /debug/pprof/          index of the endpoints below
//   /debug/pprof/profile   CPU profile over ?seconds=N (1-300, default 30), in the profiler's
//                          binary format; one at a time
//   /debug/pprof/heap      allocator totals as text
//   /debug/pprof/threads   number and names of the process's threads as text
// Nothing served shows the command line, the environment or memory contents. A profile blocks
// the caller for its duration.
std::optional<Reply> Handle(std::string_view path, std::string_view query);

}  // namespace velmora::pkg::profiling

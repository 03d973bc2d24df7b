#pragma once

#include <string_view>

#include "pkg/logging/logging.h"

namespace httplib {
class Server;
}

namespace velmora::pkg::profiling {

// Serves the profiling endpoints over HTTP on address ("host:port", the host in square brackets
// when it holds a colon; an empty host means every interface) in a task of its own, and returns
// at once. The server has no authentication, which is why the start-up frame starts it only when
// its flags ask for it. When serving fails the task logs "failed to enable profiling" and ends
// the process with status 1. The server lives until the process ends.
void Start(const logging::Logger& logger, std::string_view address);

// Binds server to address as Start does: an empty host is every address, IPv4 and IPv6; port 0
// takes a free port. Returns the port, or -1 when the address cannot be bound.
int BindAddress(httplib::Server& server, std::string_view address);

// Adds the endpoints to a server:
//   /debug/pprof/          index of the endpoints below
//   /debug/pprof/profile   CPU profile over ?seconds=N (1-300, default 30), in the profiler's
//                          binary format; one at a time
//   /debug/pprof/heap      allocator totals as text
//   /debug/pprof/threads   number and names of the process's threads as text
// Nothing served shows the command line, the environment or memory contents.
void RegisterHandlers(httplib::Server& server);

}  // namespace velmora::pkg::profiling

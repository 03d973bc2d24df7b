/*
 * Starts trace export to the configured collector and returns the function that ends it. The
 * address and port flags are joined into one endpoint, which goes to the trace configuration with
 * the credentials and the Kubernetes client.
 */
#include <string>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "pkg/tracing/config.h"

namespace velmora::cmd::internal {

std::string joinHostPort(const std::string& host, const std::string& port) {
  // Brackets keep the colons of an IPv6 address apart from the port: "::1" and "4317" give
  // "[::1]:4317".
  if (host.find(':') != std::string::npos) {
    return "[" + host + "]:" + port;
  }
  return host + ":" + port;
}

StopFunc SetupTracing(const pkg::logging::Logger& logger, std::string_view name,
                      const pkg::clients::KubeClientset& client) {
  const FlagSettings& s = Settings();
  const auto log = logger.WithName("tracing").WithValues("enabled", s.enableTracing, "name", name,
                                                         "address", s.tracingAddress, "port",
                                                         s.tracingPort, "creds", s.tracingCreds);
  if (!s.enableTracing) {
    // A function that does nothing, not an empty one, so shutdown counts it as set and logs a line
    // for it.
    return [] {};
  }
  log.V(2).Info("setup tracing...");
  const std::string address = joinHostPort(s.tracingAddress, s.tracingPort);
  auto shutdown = pkg::tracing::NewTraceConfig(log, name, address, s.tracingCreds, client);
  // checkError ends the process on this error, so the dereference below is reached with a value.
  if (!shutdown) {
    checkError(log, shutdown.error(), "failed to setup tracing");
  }
  return *shutdown;
}

}  // namespace velmora::cmd::internal

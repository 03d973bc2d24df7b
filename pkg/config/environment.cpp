/*
 * Resolves a fixed set of environment variables to values with defaults and serves them through
 * accessors that return references into one function-local static. The first call to an accessor
 * or to InitProcessEnvironment builds that static: ReadEnvironment runs over std::getenv, then the
 * logger is made. Later calls return the stored object, so changing a variable afterwards has no
 * effect. ReadEnvironment keeps no state and takes its lookup as a parameter, so it runs over
 * other sources of values too.
 */
#include "pkg/config/environment.h"

#include <fmt/core.h>

#include <cstdlib>

namespace velmora::pkg::config {
namespace {

struct Process {
  Environment env;
  logging::Logger logger;
};

// C++ initialises a function-local static once even when several threads arrive together, so no
// lock is needed. References into it stay valid until static destruction at exit.
const Process& TheProcess() {
  static const Process process = [] {
    Process p;
    p.env = ReadEnvironment([](const char* name) {
      // Null means unset, and building a std::string from null is undefined behaviour, so it
      // becomes empty text here and ReadEnvironment picks the default.
      const char* value = std::getenv(name);
      return value == nullptr ? std::string() : std::string(value);
    });
    p.logger = logging::WithName("config");
    return p;
  }();
  return process;
}

}  // namespace

Environment ReadEnvironment(const std::function<std::string(const char*)>& getenv) {
  // Unset and empty are treated alike, so a variable cannot be used to force an empty value.
  auto read = [&](const char* name, const char* fallback) {
    std::string value = getenv(name);
    return value.empty() ? std::string(fallback) : value;
  };
  Environment env;
  env.namespace_ = read("VELMORA_NAMESPACE", "velmora");
  env.service_account_name = read("VELMORA_SERVICEACCOUNT_NAME", "velmora");
  env.role_name = read("VELMORA_ROLE_NAME", "velmora");
  env.deployment_name = read("VELMORA_DEPLOYMENT", "velmora");
  env.service_name = read("VELMORA_SVC", "velmora-svc");
  env.pod_name = read("VELMORA_POD_NAME", "velmora");
  env.config_map_name = read("INIT_CONFIG", "velmora");
  env.metrics_config_map_name = read("METRICS_CONFIG", "velmora-metrics");
  env.dry_run_namespace = read("VELMORA_DRYRUN_NAMESPACE", "velmora-dryrun");
  env.scoped_token_path =
      read("VELMORA_SCOPED_TOKEN_PATH", "/var/run/secrets/velmora/apicall/token");
  return env;
}

void InitProcessEnvironment() { TheProcess(); }

const std::string& VelmoraNamespace() { return TheProcess().env.namespace_; }
const std::string& VelmoraServiceAccountName() { return TheProcess().env.service_account_name; }
const std::string& VelmoraRoleName() { return TheProcess().env.role_name; }
const std::string& VelmoraDeploymentName() { return TheProcess().env.deployment_name; }
const std::string& VelmoraServiceName() { return TheProcess().env.service_name; }
const std::string& VelmoraPodName() { return TheProcess().env.pod_name; }
const std::string& VelmoraConfigMapName() { return TheProcess().env.config_map_name; }
const std::string& MetricsConfigMapName() { return TheProcess().env.metrics_config_map_name; }
const std::string& VelmoraDryRunNamespace() { return TheProcess().env.dry_run_namespace; }
const std::string& ScopedTokenPath() { return TheProcess().env.scoped_token_path; }
const logging::Logger& Logger() { return TheProcess().logger; }

std::string InClusterServiceName(std::string_view service, std::string_view ns) {
  return fmt::format("{}.{}.svc", service, ns);
}

std::vector<std::string> DnsNames(std::string_view service, std::string_view ns) {
  return {std::string(service), fmt::format("{}.{}", service, ns),
          InClusterServiceName(service, ns)};
}

}  // namespace velmora::pkg::config

#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "pkg/logging/logging.h"

namespace velmora::pkg::config {

// The process environment the engine's commands read, each value taken once and kept for the
// life of the process. An unset or empty variable takes its default.
struct Environment {
  std::string namespace_;               // VELMORA_NAMESPACE, "velmora"
  std::string service_account_name;     // VELMORA_SERVICEACCOUNT_NAME, "velmora"
  std::string role_name;                // VELMORA_ROLE_NAME, "velmora"
  std::string deployment_name;          // VELMORA_DEPLOYMENT, "velmora"
  std::string service_name;             // VELMORA_SVC, "velmora-svc"
  std::string pod_name;                 // VELMORA_POD_NAME, "velmora"
  std::string config_map_name;          // INIT_CONFIG, "velmora"
  std::string metrics_config_map_name;  // METRICS_CONFIG, "velmora-metrics"
  std::string dry_run_namespace;        // VELMORA_DRYRUN_NAMESPACE, "velmora-dryrun"
  std::string
      scoped_token_path;  // VELMORA_SCOPED_TOKEN_PATH, "/var/run/secrets/velmora/apicall/token"
};

// Reads the variables in their documented order through getenv (which returns "" when unset).
Environment ReadEnvironment(const std::function<std::string(const char*)>& getenv);

// Reads the process environment once and creates the package logger "config". Called at the top
// of main before anything else; the accessors call it themselves when main did not.
void InitProcessEnvironment();

const std::string& VelmoraNamespace();
const std::string& VelmoraServiceAccountName();
const std::string& VelmoraRoleName();
const std::string& VelmoraDeploymentName();
const std::string& VelmoraServiceName();
const std::string& VelmoraPodName();
const std::string& VelmoraConfigMapName();
const std::string& MetricsConfigMapName();
const std::string& VelmoraDryRunNamespace();
const std::string& ScopedTokenPath();

// The package's named logger ("config"), which the configuration maps log through.
const logging::Logger& Logger();

// "<svc>.<ns>.svc"
std::string InClusterServiceName(std::string_view service, std::string_view ns);
// The service's DNS names: "<svc>", "<svc>.<ns>", "<svc>.<ns>.svc".
std::vector<std::string> DnsNames(std::string_view service, std::string_view ns);

}  // namespace velmora::pkg::config

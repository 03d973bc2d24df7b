#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/kube/rest_config.h"

namespace velmora::platform::kube {

// Builds the configuration of a kubeconfig file's current context. Relative file references
// resolve against the file's directory. Users that need an exec plugin or an auth provider are
// refused: those would run programs named in the file.
Result<RestConfig> LoadKubeconfig(const std::string& path);
// The same from the file's text; base_dir resolves relative paths, origin names the source in
// errors.
Result<RestConfig> KubeconfigFromBytes(std::string_view text, const std::string& base_dir,
                                       std::string_view origin = "kubeconfig");

inline constexpr std::string_view kServiceAccountDir =
    "/var/run/secrets/kubernetes.io/serviceaccount";

struct InClusterOptions {
  // Holds "token" and "ca.crt".
  std::string service_account_dir = std::string(kServiceAccountDir);
  // Reads one environment variable; the process environment when empty.
  std::function<std::string(const char*)> getenv;
};

// The configuration of a pod: KUBERNETES_SERVICE_HOST/PORT, the service-account token (kept as a
// file, so a rotated token is picked up) and its CA.
Result<RestConfig> InClusterConfig(const InClusterOptions& options = {});

}  // namespace velmora::platform::kube

/*
 * Runs the generic JSON reader and writer over the pod records, with the header's JSONFields
 * tables naming the keys to match.
 */
#include "pod-security-admission/api/pod.h"

namespace velmora::pod_security_admission::api {

Result<Pod> ParsePod(std::string_view text) { return platform::jsonform::Parse<Pod>(text); }

Result<PodSpec> ParsePodSpec(std::string_view text) {
  return platform::jsonform::Parse<PodSpec>(text);
}

Result<std::string> MarshalPod(const Pod& pod) { return platform::jsonform::Marshal(pod); }

}  // namespace velmora::pod_security_admission::api

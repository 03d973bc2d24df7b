// Runs every pod security check, each in its latest version, on a pod read from JSON and prints
// the checks it fails. The exit status is 1 when one fails.
//   example_pod_security POD.json
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/policy/check.h"

namespace pss = velmora::pod_security_admission;

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: example_pod_security POD.json\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 1;
  }
  auto pod = pss::api::ParsePod(std::string{std::istreambuf_iterator<char>(in), {}});
  if (!pod) {
    std::cerr << argv[1] << ": " << pod.error().message() << "\n";
    return 1;
  }

  int failed = 0;
  for (const auto* list : {&pss::policy::versionedChecks(), &pss::policy::unversionedChecks()}) {
    for (pss::policy::CheckConstructor constructor : *list) {
      const pss::policy::Check check = constructor();
      // Versions are in ascending order: the last one is the current standard.
      const pss::api::CheckResult result =
          check.versions.back().check_pod(&pod->metadata, pod->spec, {});
      if (!result.allowed) {
        ++failed;
        std::cout << check.id << " (" << check.level << "): " << result.forbidden_reason << ": "
                  << result.forbidden_detail << "\n";
      }
    }
  }
  std::cout << failed << " check(s) failed\n";
  return failed == 0 ? 0 : 1;
}

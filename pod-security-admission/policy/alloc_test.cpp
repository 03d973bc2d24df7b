// A check that allows a pod allocates nothing beyond its result, with or without field errors.
// The global allocation functions of this test program count calls.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "pod-security-admission/api/pod.h"
#include "pod-security-admission/policy/check.h"
#include "pod-security-admission/policy/testdata.h"

namespace {
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    return p;
  }
  throw std::bad_alloc();
}
// The pair below frees what the counting operator new above got from malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace velmora::pod_security_admission::policy {
namespace {

// With field errors asked for, a pod that passes still needs no path, list or text: the checks
// find that it passes before they collect anything.
TEST(CheckAllocationTest, AllowingChecksAllocateNothingWithOrWithoutFieldErrors) {
  for (const bool field_errors : {false, true}) {
    for (const std::string& text :
         {std::string(testdata::kTypicalPod), testdata::LargePod(20, 10, 5)}) {
      Result<api::Pod> pod = api::ParsePod(text);
      ASSERT_TRUE(pod) << pod.error().message();
      for (CheckConstructor constructor : versionedChecks()) {
        const Check check = constructor();
        for (const VersionedCheck& version : check.versions) {
          const long before = allocations.load();
          const CheckResult result = version.check_pod(&pod->metadata, pod->spec,
                                                       {field_errors ? WithFieldErrors : nullptr});
          const long made = allocations.load() - before;
          EXPECT_TRUE(result.allowed) << check.id << ": " << result.forbidden_detail;
          EXPECT_EQ(result.err_list, nullptr) << check.id;
          EXPECT_EQ(made, 0) << check.id << " " << version.minimum_version.minor
                             << (field_errors ? " with field errors" : "");
        }
      }
    }
  }
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy

/*
 * Runs the SELinux and seccomp checks over tables of pods written as JSON and compares the whole
 * outcome: allowed or not, reason, detail text and field errors. ExpectCases takes the entries one
 * by one, parses the spec and metadata, and calls the version function twice, first without and
 * then with field errors; the expected error list applies to the second call. Entries share no
 * state beyond constant strings, so they can be reordered or extended freely. Texts are matched
 * exactly, so a change of wording, quoting or sort order in a check has to be repeated here.
 */
#include "pod-security-admission/policy/checks.h"
#include "pod-security-admission/policy/test_util.h"

namespace velmora::pod_security_admission::policy {
namespace {

// Expected errors are compared as text in the form that ErrorText prints, type, field path, then
// bad value as JSON, so this must match the name FieldErrorTypeName gives to a value that is set
// but refused.
constexpr const char* kF = "FieldValueForbidden";
// Stands for a value that had to be set and was not. The restricted seccomp cases pair it with ""
// as bad value, so the check must attach an empty string there; with no bad value ErrorText would
// print <absent>.
constexpr const char* kR = "FieldValueRequired";

// The detail text and the error list are ordered differently. Details merge the bad types of the
// whole pod, sorted and without repeats: unconfined_t, spc_t, spc_t on containers a, b, c become
// "spc_t", "unconfined_t", followed by one remark each for user and role. Errors keep one entry
// per offending field, pod before containers and type, user, role within each, so the same pod
// yields five of them.
TEST(SELinuxOptionsTest, Cases) {
  // Two entries use this same pod, so the version function alone decides the outcome: 1.0 refuses
  // container_engine_t and 1.31 accepts it.
  const std::string engine = R"({"containers": [{"name": "a",
      "securityContext": {"seLinuxOptions": {"type": "container_engine_t"}}}]})";
  // The first entry pins what must not be reported: a level on its own, and an options object with
  // no type. The last entry has no containers, which shows that pod options are judged by
  // themselves; its container_t is an accepted type, so the detail names the role and has no type
  // part.
  ExpectCases({
      {.name = "level only, allowed type, empty type",
       .fn = seLinuxOptions1_0,
       .spec = R"({"securityContext": {"seLinuxOptions": {"level": "s0:c1"}},
           "containers": [{"name": "a", "securityContext": {"seLinuxOptions": {"type": "container_init_t"}}},
                          {"name": "b", "securityContext": {"seLinuxOptions": {}}}]})",
       .allowed = true},
      {.name = "container_engine_t refused by 1.0",
       .fn = seLinuxOptions1_0,
       .spec = engine,
       .reason = "seLinuxOptions",
       .detail =
           R"(container "a" set forbidden securityContext.seLinuxOptions: type "container_engine_t")",
       .errors = {fmt::format(
           R"({} spec.containers[0].securityContext.seLinuxOptions.type "container_engine_t")",
           kF)}},
      {.name = "container_engine_t from 1.31",
       .fn = seLinuxOptions1_31,
       .spec = engine,
       .allowed = true},
      {.name = "pod user and container type",
       .fn = seLinuxOptions1_0,
       .spec = R"({"securityContext": {"seLinuxOptions": {"user": "sysadm_u"}},
           "containers": [{"name": "app", "securityContext": {"seLinuxOptions": {"type": "spc_t"}}}]})",
       .reason = "seLinuxOptions",
       .detail = R"(pod and container "app" set forbidden securityContext.seLinuxOptions: )"
                 R"(type "spc_t"; user may not be set)",
       .errors = {fmt::format(R"({} spec.securityContext.seLinuxOptions.user "sysadm_u")", kF),
                  fmt::format(
                      R"({} spec.containers[0].securityContext.seLinuxOptions.type "spc_t")", kF)}},
      {.name = "types sorted and distinct; type, user, role order",
       .fn = seLinuxOptions1_31,
       .spec = R"({"containers": [
           {"name": "a", "securityContext": {"seLinuxOptions": {"type": "unconfined_t", "role": "r", "user": "u"}}},
           {"name": "b", "securityContext": {"seLinuxOptions": {"type": "spc_t"}}},
           {"name": "c", "securityContext": {"seLinuxOptions": {"type": "spc_t"}}}]})",
       .reason = "seLinuxOptions",
       .detail = R"(containers "a", "b", "c" set forbidden securityContext.seLinuxOptions: )"
                 R"(types "spc_t", "unconfined_t"; user may not be set; role may not be set)",
       .errors =
           {fmt::format(
                R"({} spec.containers[0].securityContext.seLinuxOptions.type "unconfined_t")", kF),
            fmt::format(R"({} spec.containers[0].securityContext.seLinuxOptions.user "u")", kF),
            fmt::format(R"({} spec.containers[0].securityContext.seLinuxOptions.role "r")", kF),
            fmt::format(R"({} spec.containers[1].securityContext.seLinuxOptions.type "spc_t")", kF),
            fmt::format(R"({} spec.containers[2].securityContext.seLinuxOptions.type "spc_t")",
                        kF)}},
      {.name = "pod role only",
       .fn = seLinuxOptions1_0,
       .spec = R"({"securityContext": {"seLinuxOptions": {"role": "r", "type": "container_t"}}})",
       .reason = "seLinuxOptions",
       .detail = "pod set forbidden securityContext.seLinuxOptions: role may not be set",
       .errors = {fmt::format(R"({} spec.securityContext.seLinuxOptions.role "r")", kF)}},
  });
}

// This version judges annotations alone, so the first entry passes although its seccompProfile
// field says Unconfined. A container's key is the prefix plus its name, and the key ending in
// "nobody" is skipped because no container has that name. Values are matched by case and by slash:
// "localhost/" passes, while "localhost" and "Runtime/Default" are refused.
TEST(SeccompBaselineTest, AnnotationVersion) {
  // Sets no security fields, so the metadata of each entry that uses it settles the result; where
  // an entry gives none, the default is an empty object and the pod passes.
  const std::string app = R"({"containers": [{"name": "app"}]})";
  // In the last entry an init container and a regular container are both called app and so share
  // one annotation key. The detail names that annotation once and stays in the singular, while the
  // error list holds the same line twice, one for each container visited. Removing duplicates from
  // the errors, or leaving them in the detail, would break this entry.
  ExpectCases({
      {.name = "allowed values; fields ignored",
       .fn = seccompProfileBaselineV1Dot0,
       .spec = R"({"securityContext": {"seccompProfile": {"type": "Unconfined"}},
                   "containers": [{"name": "a"}, {"name": "b"}, {"name": "c"}]})",
       .meta = R"({"annotations": {"seccomp.security.alpha.kubernetes.io/pod": "runtime/default",
           "container.seccomp.security.alpha.kubernetes.io/a": "docker/default",
           "container.seccomp.security.alpha.kubernetes.io/b": "localhost/",
           "container.seccomp.security.alpha.kubernetes.io/c": "localhost/x",
           "container.seccomp.security.alpha.kubernetes.io/nobody": "unconfined"}})",
       .allowed = true},
      {.name = "no annotations", .fn = seccompProfileBaselineV1Dot0, .spec = app, .allowed = true},
      {.name = "pod annotation",
       .fn = seccompProfileBaselineV1Dot0,
       .spec = app,
       .meta = R"({"annotations": {"seccomp.security.alpha.kubernetes.io/pod": "unconfined"}})",
       .reason = "seccompProfile",
       .detail = R"(forbidden annotation seccomp.security.alpha.kubernetes.io/pod="unconfined")",
       .errors = {fmt::format(
           R"({} metadata.annotations[seccomp.security.alpha.kubernetes.io/pod] "unconfined")",
           kF)}},
      {.name = "pod and container annotations sorted",
       .fn = seccompProfileBaselineV1Dot0,
       .spec = app,
       .meta = R"({"annotations": {"seccomp.security.alpha.kubernetes.io/pod": "localhost",
           "container.seccomp.security.alpha.kubernetes.io/app": "Runtime/Default"}})",
       .reason = "seccompProfile",
       .detail = R"(forbidden annotations container.seccomp.security.alpha.kubernetes.io/app=)"
                 R"("Runtime/Default", seccomp.security.alpha.kubernetes.io/pod="localhost")",
       .errors =
           {fmt::format(
                R"({} metadata.annotations[container.seccomp.security.alpha.kubernetes.io/app] "Runtime/Default")",
                kF),
            fmt::format(
                R"({} metadata.annotations[seccomp.security.alpha.kubernetes.io/pod] "localhost")",
                kF)}},
      {.name = "two containers of one name: one entry, two errors",
       .fn = seccompProfileBaselineV1Dot0,
       .spec = R"({"initContainers": [{"name": "app"}], "containers": [{"name": "app"}]})",
       .meta =
           R"({"annotations": {"container.seccomp.security.alpha.kubernetes.io/app": "unconfined"}})",
       .reason = "seccompProfile",
       .detail =
           R"(forbidden annotation container.seccomp.security.alpha.kubernetes.io/app="unconfined")",
       .errors =
           {fmt::format(
                R"({} metadata.annotations[container.seccomp.security.alpha.kubernetes.io/app] "unconfined")",
                kF),
            fmt::format(
                R"({} metadata.annotations[container.seccomp.security.alpha.kubernetes.io/app] "unconfined")",
                kF)}},
  });
  // ExpectCase passes the address of parsed metadata, so the null pointer has to be tried by a
  // direct call. Null metadata must count as having no annotations instead of being dereferenced.
  EXPECT_TRUE(seccompProfileBaselineV1Dot0(nullptr, PodSpec{}, options{true}).allowed);
}

// Here the fields count and annotations do not, the reverse of the annotation version. Leaving the
// profile out is fine at this level; only a type that is present and not accepted is reported.
TEST(SeccompBaselineTest, FieldVersion) {
  // An empty type is a set value, not a missing one, so it is refused and quoted as "". In the
  // last entry the detail sorts the values to "", "localhost", "runtimeDefault", while the errors
  // follow the visit: pod, container a, container b. Localhost passes without a profile name
  // because the check looks no further than the type.
  ExpectCases({
      {.name = "nothing set; annotations ignored",
       .fn = seccompProfileBaselineV1Dot19,
       .spec = R"({"containers": [{"name": "app"}]})",
       .meta = R"({"annotations": {"seccomp.security.alpha.kubernetes.io/pod": "unconfined"}})",
       .allowed = true},
      {.name = "Localhost without a profile passes",
       .fn = seccompProfileBaselineV1Dot19,
       .spec = R"({"securityContext": {"seccompProfile": {"type": "Localhost"}},
                   "containers": [{"name": "app", "securityContext": {"seccompProfile": {"type": "RuntimeDefault"}}}]})",
       .allowed = true},
      {.name = "case counts; empty type quoted",
       .fn = seccompProfileBaselineV1Dot19,
       .spec = R"({"securityContext": {"seccompProfile": {"type": "runtimeDefault"}},
                   "containers": [{"name": "a", "securityContext": {"seccompProfile": {"type": "localhost"}}},
                                  {"name": "b", "securityContext": {"seccompProfile": {"type": ""}}}]})",
       .reason = "seccompProfile",
       .detail = R"(pod and containers "a", "b" must not set securityContext.seccompProfile.type )"
                 R"(to "", "localhost", "runtimeDefault")",
       .errors =
           {fmt::format(R"({} spec.securityContext.seccompProfile.type "runtimeDefault")", kF),
            fmt::format(R"({} spec.containers[0].securityContext.seccompProfile.type "localhost")",
                        kF),
            fmt::format(R"({} spec.containers[1].securityContext.seccompProfile.type "")", kF)}},
  });
}

// Unlike baseline, a missing profile is a violation here. A container's own type is judged first,
// and the pod's type stands in only where the container sets none. A bad explicit value gives a
// forbidden error and a value missing on both levels a required one. If the pod's own type is bad,
// containers that inherit it are not listed again, so that entry expects a single error on the pod
// field.
TEST(SeccompRestrictedTest, Cases) {
  // The same spec passes the baseline field version, which makes it the plainest pod that
  // separates the two levels.
  const std::string bare = R"({"containers": [{"name": "app"}]})";
  // Says "pod or container" because setting the type in either place would satisfy the check.
  // Three entries share it, since a pod that misses the Windows exemption is treated just like the
  // bare one.
  const std::string implicitDetail =
      R"(pod or container "app" must set securityContext.seccompProfile.type to "RuntimeDefault" or "Localhost")";
  // The exemption needs both the 1.25 function and the exact name "windows". The 1.19 function
  // ignores the operating system, and "Windows" with a capital is not recognised, so both of those
  // entries end in the required error.
  ExpectCases({
      {.name = "bare pod",
       .fn = seccompProfileRestrictedV1Dot19,
       .spec = bare,
       .reason = "seccompProfile",
       .detail = implicitDetail,
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.seccompProfile.type "")",
                              kR)}},
      {.name = "pod covers",
       .fn = seccompProfileRestrictedV1Dot19,
       .spec =
           R"({"securityContext": {"seccompProfile": {"type": "RuntimeDefault"}}, "containers": [{"name": "app"}]})",
       .allowed = true},
      {.name = "container covers itself",
       .fn = seccompProfileRestrictedV1Dot19,
       .spec =
           R"({"containers": [{"name": "app", "securityContext": {"seccompProfile": {"type": "Localhost"}}}]})",
       .allowed = true},
      {.name = "explicit container beats the pod's allowed type",
       .fn = seccompProfileRestrictedV1Dot19,
       .spec = R"({"securityContext": {"seccompProfile": {"type": "RuntimeDefault"}},
                   "containers": [{"name": "app", "securityContext": {"seccompProfile": {"type": "Unconfined"}}}]})",
       .reason = "seccompProfile",
       .detail =
           R"(container "app" must not set securityContext.seccompProfile.type to "Unconfined")",
       .errors = {fmt::format(
           R"({} spec.containers[0].securityContext.seccompProfile.type "Unconfined")", kF)}},
      {.name = "bad pod hides implicit containers",
       .fn = seccompProfileRestrictedV1Dot19,
       .spec =
           R"({"securityContext": {"seccompProfile": {"type": "Unconfined"}}, "containers": [{"name": "app"}]})",
       .reason = "seccompProfile",
       .detail = R"(pod must not set securityContext.seccompProfile.type to "Unconfined")",
       .errors = {fmt::format(R"({} spec.securityContext.seccompProfile.type "Unconfined")", kF)}},
      {.name = "1.25 exempts windows",
       .fn = seccompProfileRestrictedV1Dot25,
       .spec = R"({"os": {"name": "windows"}, "containers": [{"name": "app"}]})",
       .allowed = true},
      {.name = "1.19 never exempts",
       .fn = seccompProfileRestrictedV1Dot19,
       .spec = R"({"os": {"name": "windows"}, "containers": [{"name": "app"}]})",
       .reason = "seccompProfile",
       .detail = implicitDetail,
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.seccompProfile.type "")",
                              kR)}},
      {.name = "1.25 Windows is not exempt",
       .fn = seccompProfileRestrictedV1Dot25,
       .spec = R"({"os": {"name": "Windows"}, "containers": [{"name": "app"}]})",
       .reason = "seccompProfile",
       .detail = implicitDetail,
       .errors = {fmt::format(R"({} spec.containers[0].securityContext.seccompProfile.type "")",
                              kR)}},
  });
}

}  // namespace
}  // namespace velmora::pod_security_admission::policy

/*
 * Compiles the policy-validation expressions once and hands out one shared set of references to
 * them. The first GetPatterns call builds a static holder of the compiled expressions, then a
 * static Patterns that refers into it; later calls return the same object. The reserved-names
 * expression is not compiled here but borrowed from the engine context.
 */
#include "pkg/validation/policy/patterns.h"

#include <re2/re2.h>

#include "pkg/engine/context/context.h"

namespace velmora::pkg::validation::policy {
namespace {

// The compiled expressions of this package, in the order they are built.
struct Compiled {
  re2::RE2 service_account_name{R"([^\.](serviceAccountName)\b)"};
  re2::RE2 service_account_namespace{R"([^\.](serviceAccountNamespace)\b)"};
  re2::RE2 request_user_info{R"([^\.](request.userInfo)\b)"};
  re2::RE2 request_roles{R"([^\.](request.roles)\b)"};
  re2::RE2 request_cluster_roles{R"([^\.](request.clusterRoles)\b)"};
  re2::RE2 background_variables{
      R"(request\.|element|elementIndex|@|images|images\.|image\.|([a-z_0-9]+\()[^{}])"};
  re2::RE2 variables_in_target{
      R"(request\.|serviceAccountName|serviceAccountNamespace|element|elementIndex|@|images|images\.|image\.|target\.|([a-z_0-9]+\()[^{}])"};
  // Adds "target\." to background_variables, and differs from variables_in_target by leaving out
  // the two service account names: "{{serviceAccountName}}" is found by that one but not by this.
  re2::RE2 background_variables_in_target{
      R"(request\.|element|elementIndex|@|images|images\.|image\.|target\.|([a-z_0-9]+\()[^{}])"};
  // Braces are barred inside the match, so nested variables yield the innermost: in "{{ a {{ b }}
  // }}" it finds "{{ b }}".
  re2::RE2 variable{R"(\{\{[^{}]*\}\})"};
  re2::RE2 single_word{R"(^\w+$)"};
  re2::RE2 allowed_with_wildcards{
      R"(\{\{\s*(request\.|serviceAccountName|serviceAccountNamespace)[^{}]*\}\})"};
  re2::RE2 leading_slash{R"(^/)"};
};

}  // namespace

const Patterns& GetPatterns() {
  static const Compiled compiled;
  // The references are bound by position, so this list must follow the field order; two swapped
  // entries would still compile. compiled has to be built first because most of them point into
  // it.
  static const Patterns patterns{compiled.service_account_name,
                                 compiled.service_account_namespace,
                                 compiled.request_user_info,
                                 compiled.request_roles,
                                 compiled.request_cluster_roles,
                                 engine::context::ReservedNamesRegex(),
                                 compiled.background_variables,
                                 compiled.variables_in_target,
                                 compiled.background_variables_in_target,
                                 compiled.variable,
                                 compiled.single_word,
                                 compiled.allowed_with_wildcards,
                                 compiled.leading_slash};
  return patterns;
}

}  // namespace velmora::pkg::validation::policy

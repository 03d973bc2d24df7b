#pragma once

// Start-up values of policy validation: the expressions that find variables a policy may not
// use where it uses them.

namespace re2 {
class RE2;
}  // namespace re2

namespace velmora::pkg::validation::policy {

struct Patterns {
  // Each name preceded by one character other than "." and followed by a word boundary;
  // group 1 is the name.
  const re2::RE2& service_account_name;
  const re2::RE2& service_account_namespace;
  const re2::RE2& request_user_info;
  const re2::RE2& request_roles;
  const re2::RE2& request_cluster_roles;
  // The evaluation context's reserved names (the same compiled expression).
  const re2::RE2& reserved_names;
  const re2::RE2& background_variables;
  const re2::RE2& variables_in_target;
  const re2::RE2& background_variables_in_target;
  // One "{{ ... }}" variable.
  const re2::RE2& variable;
  const re2::RE2& single_word;
  // Variables allowed beside wildcards: request, service account name and namespace.
  const re2::RE2& allowed_with_wildcards;
  const re2::RE2& leading_slash;
};

// Built once, in the order of the fields.
const Patterns& GetPatterns();

}  // namespace velmora::pkg::validation::policy

// The engine's query functions that read text of their own (times and layouts, semantic versions,
// URLs, certificates, YAML, regular expressions, random text patterns), called the way a policy
// calls them: through the query service. Input: a byte choosing the function, then its string
// arguments separated by NUL bytes.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/input.h"
#include "jmespath/json.h"
#include "pkg/config/configuration.h"
#include "pkg/engine/jmespath/jmespath.h"

namespace {

struct Function {
  std::string_view name;
  int arity;
};

// Every function that parses one of its string arguments.
constexpr Function kFunctions[] = {
    {"time_since", 3},   {"time_to_cron", 1},        {"time_add", 2},
    {"time_parse", 2},   {"time_utc", 1},            {"time_diff", 2},
    {"time_before", 2},  {"time_after", 2},          {"time_between", 3},
    {"time_truncate", 2}, {"semver_compare", 2},     {"is_external_url", 1},
    {"x509_decode", 1},  {"parse_yaml", 1},          {"regex_replace_all", 3},
    {"regex_replace_all_literal", 3}, {"regex_match", 2}, {"random", 1},
    {"pattern_match", 2}, {"parse_json", 1},         {"path_canonicalize", 1},
    {"base64_decode", 1}, {"image_normalize", 1},    {"to_boolean", 1},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto service =
      velmora::pkg::engine::jmespath::New(velmora::pkg::config::NewDefaultConfiguration(true));
  velmora::fuzz::Input in(data, size);
  const Function& f = kFunctions[in.Byte() % std::size(kFunctions)];
  velmora::jmespath::Array args;
  std::string expression(f.name);
  expression += "(";
  for (int i = 0; i < f.arity; ++i) {
    args.emplace_back(std::string(in.Text()));
    expression += (i ? ", " : "") + std::string("@[") + std::to_string(i) + "]";
  }
  expression += ")";
  auto result = service->Search(expression, velmora::jmespath::Value(std::move(args)));
  if (result) {
    (void)velmora::jmespath::ToJSON(*result);
  } else {
    (void)result.error().message();
  }
  return 0;
}

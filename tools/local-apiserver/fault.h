#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::tools::local_apiserver {

// A rule that makes matching requests fail (or wait). Its JSON form:
//   {"method": "GET", "path": "/apis/wgpolicyk8s.io/*", "query": "labelSelector",
//    "status": 500, "reason": "InternalError", "message": "boom", "delay_ms": 100,
//    "times": 1}
// method: empty or "*" matches every method. path: with "*" (any run of characters, "/"
// included) or "?" a glob over the whole path; otherwise the path itself or any path below it.
// query: a substring of the raw query. status: 0 (only with a delay) lets the request through
// after the delay. times: a count, or "always" (the default).
struct FaultRule {
  std::string method;
  std::string path;
  std::string query;
  int status = 0;
  std::string reason;
  std::string message;
  int delay_ms = 0;
  int times = -1;  // -1: always

  bool Matches(std::string_view method, std::string_view path, std::string_view query) const;
};

std::expected<FaultRule, std::string> ParseFaultRule(const nlohmann::json& rule);
// A JSON array of rules.
std::expected<std::vector<FaultRule>, std::string> ParseFaultRules(std::string_view text);

// '*' matches any run of characters, '?' any one character.
bool GlobMatch(std::string_view pattern, std::string_view text);

}  // namespace velmora::tools::local_apiserver

/*
 * Turns JSON fault rules into FaultRule values and decides whether a request falls under one.
 * Parsing goes from text to array to single rule, and the first bad element abandons the list, so
 * a caller gets either a complete set or one error string. Matching tests method, path and query
 * in turn and changes nothing in the rule, so its times count is not used up here.
 */
#include "tools/local-apiserver/fault.h"

#include <fmt/core.h>

namespace velmora::tools::local_apiserver {

using nlohmann::json;

// Keeps one backtrack point, the latest star, and lets it take one more character after each
// mismatch. With "a*c" on "abcbc" the c first pairs with index 2, the pattern then ends too early,
// and the star grows until the last c fits.
bool GlobMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0;
  size_t t = 0;
  size_t star = std::string_view::npos;
  size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  // The text is used up, so what remains of the pattern may only be stars: "/a*" matches "/a".
  while (p < pattern.size() && pattern[p] == '*') {
    ++p;
  }
  return p == pattern.size();
}

bool FaultRule::Matches(std::string_view req_method, std::string_view req_path,
                        std::string_view req_query) const {
  if (!method.empty() && method != "*" && method != req_method) {
    return false;
  }
  if (path.find_first_of("*?") != std::string::npos) {
    if (!GlobMatch(path, req_path)) {
      return false;
    }
  } else if (!path.empty()) {
    std::string_view prefix = path;
    if (prefix.size() > 1 && prefix.back() == '/') {
      prefix.remove_suffix(1);
    }
    // The prefix must end at a segment boundary: "/api" covers "/api/v1" but not "/apis". Root
    // needs its own case, because in "/v1" the character after "/" is not a slash.
    bool below = req_path.starts_with(prefix) && (req_path.size() == prefix.size() ||
                                                  req_path[prefix.size()] == '/' || prefix == "/");
    if (!below) {
      return false;
    }
  }
  return req_query.find(query) != std::string_view::npos;
}

std::expected<FaultRule, std::string> ParseFaultRule(const json& rule) {
  if (!rule.is_object()) {
    return std::unexpected("a fault rule must be a JSON object");
  }
  FaultRule out;
  try {
    for (const auto& [key, value] : rule.items()) {
      if (key == "method") {
        out.method = value.get<std::string>();
      } else if (key == "path") {
        out.path = value.get<std::string>();
      } else if (key == "query") {
        out.query = value.get<std::string>();
      } else if (key == "status") {
        out.status = value.get<int>();
      } else if (key == "reason") {
        out.reason = value.get<std::string>();
      } else if (key == "message") {
        out.message = value.get<std::string>();
      } else if (key == "delay_ms") {
        out.delay_ms = value.get<int>();
      } else if (key == "times") {
        if (value.is_string() && value.get<std::string>() == "always") {
          out.times = -1;
        } else {
          out.times = value.get<int>();
          if (out.times < 1) {
            return std::unexpected(
                fmt::format("fault rule: times must be at least 1, not {}", out.times));
          }
        }
      } else {
        return std::unexpected(fmt::format("fault rule: unknown field \"{}\"", key));
      }
    }
  } catch (const json::exception& e) {
    return std::unexpected(fmt::format("fault rule: {}", e.what()));
  }
  if (out.path.empty() || out.path[0] != '/') {
    return std::unexpected("fault rule: path must start with \"/\"");
  }
  if (out.delay_ms < 0) {
    return std::unexpected("fault rule: delay_ms must not be negative");
  }
  // Status 0 without a delay is refused, since such a rule would do nothing; 200 is refused even
  // with a delay.
  if (out.status == 0 ? out.delay_ms == 0 : (out.status < 400 || out.status > 599)) {
    return std::unexpected(fmt::format(
        "fault rule: status must be an error code from 400 to 599 (or 0 with a delay), not {}",
        out.status));
  }
  return out;
}

std::expected<std::vector<FaultRule>, std::string> ParseFaultRules(std::string_view text) {
  json doc = json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_array()) {
    return std::unexpected("fault rules must be a JSON array of objects");
  }
  std::vector<FaultRule> rules;
  for (size_t i = 0; i < doc.size(); ++i) {
    auto rule = ParseFaultRule(doc[i]);
    if (!rule) {
      return std::unexpected(fmt::format("rule {}: {}", i, rule.error()));
    }
    rules.push_back(std::move(*rule));
  }
  return rules;
}

}  // namespace velmora::tools::local_apiserver

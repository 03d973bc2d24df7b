/*
 * Prepares what a test feeds to a job process, an environment list and a timestamp, and turns the
 * log text it gets back into JSON objects; the helpers share no state.
 */
#include "cmd/velmora-init/test_support.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/apimachinery/time.h"

namespace velmora::cmd::velmora_init::testing {

std::vector<std::string> JobEnv(const std::string& pod, const std::vector<std::string>& overrides) {
  std::vector<std::string> env(overrides);
  for (const char* e :
       {"VELMORA_NAMESPACE=velmora", "VELMORA_SERVICEACCOUNT_NAME=velmora",
        "VELMORA_DEPLOYMENT=velmora", "INIT_CONFIG=velmora", "METRICS_CONFIG=velmora-metrics"}) {
    env.emplace_back(e);
  }
  // Appended last, so a VELMORA_POD_NAME among the overrides comes before `pod`.
  env.push_back("VELMORA_POD_NAME=" + pod);
  return env;
}

std::vector<nlohmann::json> ParseLogLines(const std::string& text, bool running) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    // With exceptions off, malformed text yields a discarded value; a bare `42` parses but fails
    // the object check.
    nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
      if (!running) {
        // Records a non-fatal failure, so later lines are still parsed and returned.
        ADD_FAILURE() << "not a JSON log line: " << line;
      }
      continue;
    }
    lines.push_back(std::move(j));
  }
  return lines;
}

std::string LeaseTimeNow() { return *platform::apimachinery::MicroTime::Now().Format(); }

}  // namespace velmora::cmd::velmora_init::testing

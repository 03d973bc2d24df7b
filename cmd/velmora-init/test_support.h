#pragma once

// What the init job's process tests share: the job's environment, its JSON log and lease times.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace velmora::cmd::velmora_init::testing {

// The environment of a job in namespace "velmora" run as `pod`; `overrides` go first and so win.
std::vector<std::string> JobEnv(const std::string& pod,
                                const std::vector<std::string>& overrides = {});

// The lines of a JSON log. A line that is not a JSON object fails the case, unless the child is
// still `running`: such a line is then skipped, as the last one may be half written.
std::vector<nlohmann::json> ParseLogLines(const std::string& text, bool running = false);

// The current time as a Lease carries it: RFC 3339 in UTC with six fractional digits.
std::string LeaseTimeNow();

}  // namespace velmora::cmd::velmora_init::testing

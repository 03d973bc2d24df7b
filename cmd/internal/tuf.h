#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/context.h"
#include "platform/base/result.h"

namespace velmora::cmd::internal {

// Fetches the body of an https URL.
using RootFetcher = std::function<Result<std::string>(const Context& ctx, std::string_view url)>;

// The largest root document read from a file, a URL or the environment.
inline constexpr size_t kMaxTufRootBytes = size_t{4} << 20;

// The root document a reference names: "env://NAME" reads the environment variable NAME, an
// "https://" URL is fetched (plain "http://" is refused: the document is the trust anchor of
// every later check), anything else is a file path.
Result<std::string> readTufRoot(const Context& ctx, std::string_view reference,
                                const RootFetcher& fetch);

// Standard base64 with its closing "=" signs; line breaks are skipped.
Result<std::string> decodeTufRootRaw(std::string_view text);

// The trust root of the signature checks, set once at start-up.
struct TufTrustRoot {
  std::string mirror;
  std::string root;  // the root document; empty: the client's own
};

// Checks that a non-empty root is a signed root document and makes mirror and root the
// process's trust root.
Error initializeTufRoot(std::string mirror, std::string root);

// The trust root set by initializeTufRoot; nothing before.
std::optional<TufTrustRoot> GetTufTrustRoot();

}  // namespace velmora::cmd::internal

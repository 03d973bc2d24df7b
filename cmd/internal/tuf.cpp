/*
 * Obtains the TUF root document from the flags, checks its form and keeps it as the process's
 * trust root. setupSigstoreTUF takes the document from a reference through readTufRoot or from
 * inline base64 through decodeTufRootRaw, then hands it to initializeTufRoot with the mirror. The
 * result sits in one variable behind a mutex, and GetTufTrustRoot gives out copies of it. Errors
 * travel back as values, and setupSigstoreTUF turns them into the end of the process.
 */
#include "cmd/internal/tuf.h"

#include <fmt/format.h>

#include <array>
#include <cctype>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "cmd/internal/error.h"
#include "cmd/internal/flag.h"
#include "cmd/internal/setup.h"
#include "platform/kube/transport.h"

namespace velmora::cmd::internal {
namespace {

constexpr std::string_view kEnvScheme = "env://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kHttpScheme = "http://";

std::mutex trust_root_mu;
std::optional<TufTrustRoot> trust_root;  // guarded by trust_root_mu

bool HasPrefixIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) {
    return false;
  }
  for (size_t i = 0; i < prefix.size(); ++i) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 could
    // give, hence the cast.
    if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) {
      return false;
    }
  }
  return true;
}

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(Error::Format("open {}: no such file or not readable", path));
  }
  std::string data;
  std::array<char, 64 * 1024> buffer{};
  // The last, shorter block makes read fail but still leaves its bytes in gcount, so the second
  // test keeps the tail of the file.
  while (in.read(buffer.data(), buffer.size()) || in.gcount() > 0) {
    data.append(buffer.data(), static_cast<size_t>(in.gcount()));
    // Checked after each block, so a huge or endless file is given up at most one buffer past the
    // limit.
    if (data.size() > kMaxTufRootBytes) {
      return Fail(Error::Format("read {}: larger than {} bytes", path, kMaxTufRootBytes));
    }
  }
  if (in.bad()) {
    return Fail(Error::Format("read {}: read error", path));
  }
  return data;
}

// Fetches over the system's trusted authorities.
Result<std::string> FetchHttps(const Context& ctx, std::string_view url) {
  auto transport = platform::kube::NewTransport(platform::kube::RestConfig{});
  if (!transport) {
    return Fail(transport.error());
  }
  platform::kube::HttpRequest request{"GET", std::string(url)};
  auto response = (*transport)->RoundTrip(ctx, request);
  if (!response) {
    return Fail(response.error());
  }
  // Only 200 counts as success, so the body of an error page is never taken for a root document.
  if (response->status != 200) {
    return Fail(Error::Format("GET {}: status {}", url, response->status));
  }
  if (response->body.size() > kMaxTufRootBytes) {
    return Fail(Error::Format("GET {}: larger than {} bytes", url, kMaxTufRootBytes));
  }
  return std::move(response->body);
}

// Maps a symbol to its six-bit value, for example "b" to 27 and "0" to 52. Anything outside the
// standard alphabet, "=" included, gives -1.
int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

}  // namespace

Result<std::string> readTufRoot(const Context& ctx, std::string_view reference,
                                const RootFetcher& fetch) {
  if (reference.starts_with(kEnvScheme)) {
    const std::string name(reference.substr(kEnvScheme.size()));
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    // A variable that is set but empty is refused like an unset one. Otherwise the empty text
    // would pass initializeTufRoot as a request for the client's own root.
    if (value == nullptr || *value == '\0') {
      return Fail(Error::Format("environment variable {} is not set", name));
    }
    return std::string(value);
  }
  // Must come before the file fallback, so that such a URL is reported as refused and not as a
  // missing file.
  if (HasPrefixIgnoringCase(reference, kHttpScheme)) {
    return Fail(
        Error::Format("refusing to fetch the root over plain HTTP from {}: use https", reference));
  }
  if (HasPrefixIgnoringCase(reference, kHttpsScheme)) {
    // An empty fetch selects the built-in transport. The size test below covers a fetcher passed
    // in by the caller too.
    auto body = fetch ? fetch(ctx, reference) : FetchHttps(ctx, reference);
    if (body && body->size() > kMaxTufRootBytes) {
      return Fail(Error::Format("GET {}: larger than {} bytes", reference, kMaxTufRootBytes));
    }
    return body;
  }
  return ReadFile(std::string(reference));
}

Result<std::string> decodeTufRootRaw(std::string_view text) {
  std::string out;
  uint32_t bits = 0;
  int count = 0;    // symbols in the current group of four
  int padding = 0;  // "=" seen
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      continue;
    }
    if (c == '=') {
      // Padding is valid only after two or three symbols and up to a total of four. "Z===" fails
      // at byte 1, as one symbol cannot hold a byte, and a "=" after a complete group fails too.
      if (count < 2 || count + padding >= 4) {
        return Fail(Error::Format("illegal base64 data at input byte {}", i));
      }
      ++padding;
      continue;
    }
    const int value = Base64Value(c);
    // Once a "=" has been seen no symbol may follow, so "Zg==Zg==" fails at byte 4.
    if (value < 0 || padding > 0) {
      return Fail(Error::Format("illegal base64 data at input byte {}", i));
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    if (++count == 4) {
      // Four symbols hold 24 bits, written from the top byte down; the casts drop the higher bits.
      // "Zm9v" becomes "foo".
      out.push_back(static_cast<char>(bits >> 16));
      out.push_back(static_cast<char>(bits >> 8));
      out.push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 0) {
    return out;
  }
  // An incomplete group needs its full padding: "Zg" has two symbols and no "=", so it is refused
  // at byte 2, the end of the text.
  if (count + padding != 4) {
    return Fail(Error::Format("illegal base64 data at input byte {}", text.size()));
  }
  // The unused low bits of the last symbol must be zero for the encoding to be canonical.
  if (count == 2) {
    // Two symbols carry 12 bits, of which 8 are data. "Zg" is 0x660 and gives 0x66, "f"; "Zh" is
    // 0x661, and its stray low bit is refused.
    if ((bits & 0xF) != 0) {
      return Fail(Error::Format("illegal base64 data at input byte {}", text.size() - 3));
    }
    out.push_back(static_cast<char>(bits >> 4));
  } else {
    // Three symbols carry 18 bits, of which 16 are data. "Zm8" is 0x199BC and gives 0x66 and 0x6F,
    // "fo".
    if ((bits & 0x3) != 0) {
      return Fail(Error::Format("illegal base64 data at input byte {}", text.size() - 2));
    }
    out.push_back(static_cast<char>(bits >> 10));
    out.push_back(static_cast<char>(bits >> 2));
  }
  return out;
}

Error initializeTufRoot(std::string mirror, std::string root) {
  if (!root.empty()) {
    // With exceptions turned off, a parse failure comes back as a discarded value.
    auto doc = nlohmann::json::parse(root, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
      return Error("the root document is not JSON");
    }
    auto sig = doc.find("signed");
    if (sig == doc.end() || !sig->is_object() || sig->value("_type", "") != "root") {
      return Error("the root document has no signed root role");
    }
    auto signatures = doc.find("signatures");
    if (signatures == doc.end() || !signatures->is_array() || signatures->empty()) {
      return Error("the root document is not signed");
    }
  }
  // Taken after the checks, so a refused document leaves the earlier trust root in place.
  std::lock_guard lock(trust_root_mu);
  trust_root = TufTrustRoot{std::move(mirror), std::move(root)};
  return {};
}

std::optional<TufTrustRoot> GetTufTrustRoot() {
  std::lock_guard lock(trust_root_mu);
  return trust_root;
}

void setupSigstoreTUF(const Context& ctx, const pkg::logging::Logger& logger) {
  const FlagSettings& s = Settings();
  if (!s.enableTuf) {
    return;
  }
  const auto log =
      logger.WithName("sigstore-tuf")
          .WithValues("tufRoot", s.tufRoot, "tufRootRaw", s.tufRootRaw, "tufMirror", s.tufMirror);
  log.V(2).Info("setup tuf client for sigstore...");
  std::string root;
  // The reference wins when both root flags are set. With neither, root stays empty and the
  // client's own root is used.
  if (!s.tufRoot.empty()) {
    auto read = readTufRoot(ctx, s.tufRoot, nullptr);
    if (!read) {
      checkError(log, read.error(),
                 fmt::format("Failed to read alternate TUF root file {} : {}", s.tufRoot,
                             read.error().message()));
    }
    root = std::move(*read);
  } else if (!s.tufRootRaw.empty()) {
    auto decoded = decodeTufRootRaw(s.tufRootRaw);
    if (!decoded) {
      checkError(log, decoded.error(),
                 fmt::format("Failed to base64 decode TUF root  {} : {}", s.tufRootRaw,
                             decoded.error().message()));
    }
    root = std::move(*decoded);
  }
  log.V(2).Info("Initializing TUF root");
  if (Error err = initializeTufRoot(s.tufMirror, std::move(root))) {
    checkError(
        log, err,
        fmt::format("Failed to initialize TUF client from {} : {}", s.tufRoot, err.message()));
  }
}

}  // namespace velmora::cmd::internal

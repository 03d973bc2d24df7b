#include "pkg/engine/jmespath/url.h"

#include <arpa/inet.h>
#include <fmt/core.h>
#include <netdb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "jmespath/format.h"
#include "platform/base/text.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::QuoteString;

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The parts of a URL, which differ in the characters they may hold as written.
enum class Part { kHost, kZone, kPath, kUserPassword, kFragment };

// Whether the byte must be percent-escaped in the part (RFC 3986 sections 2 and 3).
bool ShouldEscape(unsigned char c, Part part) {
  if (IsAlpha(static_cast<char>(c)) || IsDigit(static_cast<char>(c))) {
    return false;
  }
  if (part == Part::kHost || part == Part::kZone) {
    switch (c) {
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case ':':
      case '[':
      case ']':
      case '<':
      case '>':
      case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
      return false;
    case '$':
    case '&':
    case '+':
    case ',':
    case '/':
    case ':':
    case ';':
    case '=':
    case '?':
    case '@':
      switch (part) {
        case Part::kPath:
          return c == '?';
        case Part::kUserPassword:
          return c == '@' || c == '/' || c == '?' || c == ':';
        case Part::kFragment:
          return false;
        default:
          break;
      }
      break;
    default:
      break;
  }
  if (part == Part::kFragment && (c == '!' || c == '(' || c == ')' || c == '*')) {
    return false;
  }
  return true;
}

Error EscapeError(std::string_view bad) {
  return Error(fmt::format("invalid URL escape {}", QuoteString(bad)));
}

// Decodes percent-escapes. In a host an escape may only stand for a byte outside ASCII (or be
// "%25", the zone separator of an IPv6 literal), and a character that RFC 3986 does not allow there
// is refused.
Result<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c == '%') {
      if (i + 2 >= s.size() || HexDigitValue(s[i + 1]) < 0 || HexDigitValue(s[i + 2]) < 0) {
        return Fail(EscapeError(s.substr(i, 3)));
      }
      const auto v =
          static_cast<unsigned char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
      const std::string_view escape = s.substr(i, 3);
      if (part == Part::kHost && v < 0x80 && escape != "%25") {
        return Fail(EscapeError(escape));
      }
      if (part == Part::kZone && escape != "%25" && v != ' ' && ShouldEscape(v, Part::kHost)) {
        return Fail(EscapeError(escape));
      }
      out += static_cast<char>(v);
      i += 2;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) && c < 0x80 && ShouldEscape(c, part)) {
      return Fail(Error(fmt::format("invalid character {} in host name",
                                    QuoteString(std::string_view(&s[i], 1)))));
    }
    out += static_cast<char>(c);
  }
  return out;
}

// The default escaping of a decoded part: upper-case hexadecimal escapes where needed.
std::string Escape(std::string_view s, Part part) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (ShouldEscape(c, part)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) {
    return true;
  }
  if (port[0] != ':') {
    return false;
  }
  for (const char c : port.substr(1)) {
    if (!IsDigit(c)) {
      return false;
    }
  }
  return true;
}

Result<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) {
      return Fail(Error("missing ']' in host"));
    }
    const std::string_view port = host.substr(close + 1);
    if (!ValidOptionalPort(port)) {
      return Fail(Error(fmt::format("invalid port {} after host", QuoteString(port))));
    }
    // An IPv6 zone ("%25" and the zone name) has its own escaping.
    if (const size_t zone = host.substr(0, close).find("%25"); zone != std::string_view::npos) {
      std::string out;
      for (const auto& [piece, part] : {std::pair{host.substr(0, zone), Part::kHost},
                                        std::pair{host.substr(zone, close - zone), Part::kZone},
                                        std::pair{host.substr(close), Part::kHost}}) {
        auto decoded = Unescape(piece, part);
        if (!decoded) {
          return Fail(decoded.error());
        }
        out += *decoded;
      }
      return out;
    }
  } else if (const size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    const std::string_view port = host.substr(colon);
    if (!ValidOptionalPort(port)) {
      return Fail(Error(fmt::format("invalid port {} after host", QuoteString(port))));
    }
  }
  return Unescape(host, Part::kHost);
}

// User information holds unreserved and sub-delimiter characters, ":" and escapes (RFC 3986
// section 3.2.1); "@" too, since the authority is split at its last "@".
bool ValidUserinfo(std::string_view s) {
  for (const char c : s) {
    if (IsAlpha(c) || IsDigit(c)) {
      continue;
    }
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

// The user information's name and password must decode.
Error CheckUserinfo(std::string_view userinfo) {
  if (!ValidUserinfo(userinfo)) {
    return Error("net/url: invalid userinfo");
  }
  const size_t colon = userinfo.find(':');
  for (const std::string_view piece :
       {userinfo.substr(0, colon),
        colon == std::string_view::npos ? std::string_view() : userinfo.substr(colon + 1)}) {
    if (auto decoded = Unescape(piece, Part::kUserPassword); !decoded) {
      return decoded.error();
    }
  }
  return Error();
}

Result<URL> Parse(std::string_view text) {
  URL u;
  for (const char c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      return Fail(Error("net/url: invalid control character in URL"));
    }
  }
  std::string_view rest = text;
  // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
  for (size_t i = 0; i < rest.size(); ++i) {
    const char c = rest[i];
    if (IsAlpha(c)) {
      continue;
    }
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      if (i == 0) {
        break;
      }
      continue;
    }
    if (c == ':') {
      if (i == 0) {
        return Fail(Error("missing protocol scheme"));
      }
      for (const char s : rest.substr(0, i)) {
        u.Scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(s)));
      }
      rest = rest.substr(i + 1);
    }
    break;
  }
  if (rest.ends_with('?') && rest.find('?') == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.RawQuery = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      u.Opaque = rest;
      return u;
    }
    const std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return Fail(Error("first path segment in URL cannot contain colon"));
    }
  }
  if (rest.starts_with("//") && (!u.Scheme.empty() || !rest.starts_with("///"))) {
    std::string_view authority = rest.substr(2);
    const size_t slash = authority.find('/');
    rest = slash == std::string_view::npos ? std::string_view() : authority.substr(slash);
    authority = authority.substr(0, slash);
    const size_t at = authority.rfind('@');
    auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
    if (!host) {
      return Fail(host.error());
    }
    if (at != std::string_view::npos) {
      if (Error err = CheckUserinfo(authority.substr(0, at))) {
        return Fail(err);
      }
      u.HasUser = true;
    }
    u.Host = std::move(*host);
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }
  auto path = Unescape(rest, Part::kPath);
  if (!path) {
    return Fail(path.error());
  }
  u.Path = std::move(*path);
  // The text as written is kept only when it is not what escaping the path would give.
  if (Escape(u.Path, Part::kPath) != rest) {
    u.RawPath = rest;
  }
  return u;
}

// The 16 bytes of an address; IPv4 addresses in their IPv4-mapped form.
bool ParseIP(const std::string& text, unsigned char (&out)[16]) {
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    std::memset(out, 0, 10);
    out[10] = out[11] = 0xff;
    std::memcpy(out + 12, &v4, 4);
    return true;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    std::memcpy(out, &v6, 16);
    return true;
  }
  return false;
}

bool IsInternal(const unsigned char (&ip)[16]) {
  static constexpr unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip, kMapped, 12) == 0) {
    const unsigned char* v4 = ip + 12;
    return v4[0] == 127 || v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xf0) == 16) ||
           (v4[0] == 192 && v4[1] == 168);
  }
  static constexpr unsigned char kLoopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return std::memcmp(ip, kLoopback, 16) == 0 || (ip[0] & 0xfe) == 0xfc;
}

// A lookup in flight, shared by the caller and the thread that runs it. The caller may give up at
// its deadline; the system resolver cannot be interrupted, so the thread finishes on its own. The
// thread is one of ours rather than the C library's asynchronous lookup helpers, which the
// thread sanitizer cannot follow.
struct Lookup {
  std::string host;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;           // guarded by mu
  int rc = 0;                  // guarded by mu
  addrinfo* result = nullptr;  // guarded by mu

  ~Lookup() {
    if (result != nullptr) {
      freeaddrinfo(result);
    }
  }

  void Run() {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int code = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    {
      std::lock_guard lock(mu);
      rc = code;
      result = found;
      done = true;
    }
    cv.notify_all();
  }

  bool Finished() {
    std::lock_guard lock(mu);
    return done;
  }
};

// The threads of lookups whose callers gave up. Each ends once the resolver's own time-outs have
// passed; later lookups join those that have ended, and the rest are joined at exit.
class AbandonedLookups {
 public:
  static AbandonedLookups& Get() {
    static AbandonedLookups abandoned;
    return abandoned;
  }

  ~AbandonedLookups() {
    for (auto& [thread, lookup] : threads_) {
      thread.join();
    }
  }

  void Add(std::thread thread, std::shared_ptr<Lookup> lookup) {
    std::lock_guard lock(mu_);
    threads_.emplace_back(std::move(thread), std::move(lookup));
  }

  void Reap() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mu_);
      for (auto it = threads_.begin(); it != threads_.end();) {
        if (it->second->Finished()) {
          ended.push_back(std::move(it->first));
          it = threads_.erase(it);
        } else {
          ++it;
        }
      }
    }
    for (std::thread& t : ended) {
      t.join();
    }
  }

 private:
  std::mutex mu_;
  std::vector<std::pair<std::thread, std::shared_ptr<Lookup>>> threads_;  // guarded by mu_
};

Result<std::vector<std::string>> ResolveSystem(const std::string& host,
                                               std::chrono::milliseconds deadline) {
  AbandonedLookups::Get().Reap();
  if (host.empty()) {
    return Fail(Error("lookup : no such host"));
  }
  auto lookup = std::make_shared<Lookup>();
  lookup->host = host;
  std::thread worker([lookup] { lookup->Run(); });
  bool finished = false;
  {
    std::unique_lock lock(lookup->mu);
    finished = lookup->cv.wait_for(lock, deadline, [&] { return lookup->done; });
  }
  if (!finished) {
    AbandonedLookups::Get().Add(std::move(worker), lookup);
    return Fail(Error(fmt::format("lookup {}: i/o timeout", host)));
  }
  worker.join();
  if (lookup->rc != 0) {
    return Fail(Error(fmt::format("lookup {}: {}", host, gai_strerror(lookup->rc))));
  }
  std::vector<std::string> out;
  for (const addrinfo* ai = lookup->result; ai != nullptr; ai = ai->ai_next) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (ai->ai_family == AF_INET) {
      inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(ai->ai_addr)->sin_addr, buf,
                sizeof(buf));
    } else if (ai->ai_family == AF_INET6) {
      inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(ai->ai_addr)->sin6_addr, buf,
                sizeof(buf));
    } else {
      continue;
    }
    out.emplace_back(buf);
  }
  return out;
}

}  // namespace

std::string URL::Hostname() const {
  std::string_view host = Host;
  if (host.starts_with('[')) {
    const size_t close = host.find(']');
    return std::string(host.substr(1, close == std::string_view::npos ? host.npos : close - 1));
  }
  const size_t colon = host.rfind(':');
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    host = host.substr(0, colon);
  }
  return std::string(host);
}

Result<URL> ParseURL(std::string_view text) {
  std::string_view rest = text;
  std::string_view fragment;
  bool has_fragment = false;
  if (const size_t hash = text.find('#'); hash != std::string_view::npos) {
    rest = text.substr(0, hash);
    fragment = text.substr(hash + 1);
    has_fragment = true;
  }
  auto u = Parse(rest);
  if (u && has_fragment) {
    auto decoded = Unescape(fragment, Part::kFragment);
    if (!decoded) {
      u = Fail(decoded.error());
    } else {
      u->Fragment = std::move(*decoded);
      if (Escape(u->Fragment, Part::kFragment) != fragment) {
        u->RawFragment = fragment;
      }
    }
  }
  if (!u) {
    return Fail(Error(fmt::format("parse {}: {}", QuoteString(text), u.error().message())));
  }
  return u;
}

Resolver SystemResolver(std::chrono::milliseconds deadline) {
  return [deadline](const std::string& host) { return ResolveSystem(host, deadline); };
}

Result<bool> IsExternalURL(std::string_view text, const Resolver& resolve) {
  auto url = ParseURL(text);
  if (!url) {
    return Fail(url.error());
  }
  const std::string host = url->Hostname();
  unsigned char ip[16];
  if (ParseIP(host, ip)) {
    return !IsInternal(ip);
  }
  auto addresses = resolve(host);
  if (!addresses) {
    return Fail(addresses.error());
  }
  for (const std::string& address : *addresses) {
    if (ParseIP(address, ip) && IsInternal(ip)) {
      return false;
    }
  }
  return true;
}

}  // namespace velmora::pkg::engine::jmespath

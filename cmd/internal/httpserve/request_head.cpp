/*
 * Parses the head of an HTTP/1.x request from the bytes received so far. ScanHead keeps no state
 * between calls: it starts again at the first byte and returns a refusal, a complete head, or
 * neither when more input is needed. The caller must therefore pass the whole buffer each time,
 * not just the new bytes. Within one call the request line comes first, then header lines update
 * the framing and keep-alive fields until a blank line ends the head.
 */
#include "cmd/internal/httpserve/request_head.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <utility>

#include "platform/base/text.h"

namespace velmora::cmd::internal::httpserve {
namespace {

constexpr Refusal kBadRequest{400, "400 Bad Request"};
constexpr Refusal kHeadTooLarge{431, "431 Request Header Fields Too Large"};
constexpr Refusal kBadVersion{505, "505 HTTP Version Not Supported"};

// Decides which characters a method or a header name may hold; blanks, colons and control
// characters are not among them. The unsigned parameter matters because isalnum is undefined for
// negative values.
bool IsTokenChar(unsigned char c) {
  return std::isalnum(c) != 0 ||
         std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 409:
      return "Conflict";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 503:
      return "Service Unavailable";
    case 505:
      return "HTTP Version Not Supported";
    default:
      // An unlisted code still gets a non-empty phrase.
      return "Status";
  }
}

std::string Lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

HeadScan ScanHead(std::string_view in, const ServerOptions& options) {
  HeadScan scan;
  size_t at = 0;
  size_t lines = 0;
  bool have_request_line = false;
  Head head;
  bool have_length = false;
  while (true) {
    const size_t end = in.find('\n', at);
    if (end == std::string_view::npos) {
      // No further line end has arrived. A buffer of exactly maxHeaderBytes may still wait for
      // more, one byte beyond is refused, so an endless line cannot grow the buffer without limit.
      if (in.size() > options.maxHeaderBytes) {
        scan.refusal = kHeadTooLarge;
      }
      return scan;
    }
    // Counts up to and including this line end, so body bytes already in the buffer do not count
    // against the head's limit.
    if (end + 1 > options.maxHeaderBytes) {
      scan.refusal = kHeadTooLarge;
      return scan;
    }
    std::string_view line = in.substr(at, end - at);
    at = end + 1;
    if (!line.empty() && line.back() == '\r') {
      line.remove_suffix(1);
    }
    if (!have_request_line) {
      // `at` is already past the line end: two CRLF pairs give 2 and 4 and are skipped, a third
      // gives 6 and is refused below for having no blanks.
      if (line.empty() && at <= 4) {
        continue;  // a stray line end before the request line is ignored
      }
      // Exactly two blanks are required. In "GET /a HTTP/1.1" they are at 3 and 6; with no first
      // blank, sp2 becomes npos as well, so one test covers both.
      const size_t sp1 = line.find(' ');
      const size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
      if (sp2 == std::string_view::npos || line.find(' ', sp2 + 1) != std::string_view::npos) {
        scan.refusal = kBadRequest;
        return scan;
      }
      head.request.method = std::string(line.substr(0, sp1));
      head.request.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
      const std::string_view version = line.substr(sp2 + 1);
      if (head.request.method.empty() || head.request.target.empty() ||
          !std::all_of(head.request.method.begin(), head.request.method.end(),
                       [](unsigned char c) { return IsTokenChar(c); })) {
        scan.refusal = kBadRequest;
        return scan;
      }
      if (version == "HTTP/1.0") {
        head.http10 = true;
        head.keepAlive = false;
      } else if (version != "HTTP/1.1") {
        // "HTTP/2.0" is a version problem and gets 505, while a word such as "FOO" is not a
        // version at all and gets 400.
        scan.refusal = version.starts_with("HTTP/") ? kBadVersion : kBadRequest;
        return scan;
      }
      const size_t q = head.request.target.find('?');
      // Without a '?', q is npos and the path is the whole target. Only the first one splits:
      // "/a?x=1?y" gives "/a" and "x=1?y".
      head.request.path = head.request.target.substr(0, q);
      if (q != std::string::npos) {
        head.request.query = head.request.target.substr(q + 1);
      }
      have_request_line = true;
      continue;
    }
    if (line.empty()) {
      break;
    }
    if (++lines > options.maxHeaderLines) {
      scan.refusal = kHeadTooLarge;
      return scan;
    }
    const size_t colon = line.find(':');
    // The name must reach the colon without a gap, so "Host : x" is refused because of its blank.
    if (colon == 0 || colon == std::string_view::npos ||
        !std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     [](unsigned char c) { return IsTokenChar(c); })) {
      scan.refusal = kBadRequest;  // also a folded continuation line, which starts with a blank
      return scan;
    }
    std::string name = Lower(line.substr(0, colon));
    const std::string_view value = TrimBlanks(line.substr(colon + 1));
    if (name == "content-length") {
      uint64_t length = 0;
      auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
      // The whole value must be digits that fit 64 bits, so "12a", "+5" and an overflow are
      // refused. A repeated header passes only when it states the same length.
      if (value.empty() || ec != std::errc() || ptr != value.data() + value.size() ||
          (have_length && length != head.contentLength)) {
        scan.refusal = kBadRequest;
        return scan;
      }
      have_length = true;
      head.contentLength = length;
    } else if (name == "transfer-encoding") {
      if (head.http10) {
        scan.refusal = kBadRequest;
        return scan;
      }
      head.chunked = true;
    } else if (name == "connection") {
      const std::string tokens = Lower(value);
      // "close" is tested first and wins over "keep-alive" in the same value. HTTP/1.0 stays open
      // only on request.
      if (tokens.find("close") != std::string::npos) {
        head.keepAlive = false;
      } else if (head.http10 && tokens.find("keep-alive") != std::string::npos) {
        head.keepAlive = true;
      }
    }
    head.request.headers.emplace_back(std::move(name), std::string(value));
  }
  // The two headers would give conflicting ends for the body. The check waits until after the loop
  // because they can come in either order.
  if (head.chunked && have_length) {
    scan.refusal = kBadRequest;
    return scan;
  }
  // One past the blank line, where a body would start: 18 for "GET / HTTP/1.1" followed by two
  // CRLF pairs. Skipped leading line ends are included.
  head.size = at;
  scan.head = std::move(head);
  return scan;
}

}  // namespace velmora::cmd::internal::httpserve

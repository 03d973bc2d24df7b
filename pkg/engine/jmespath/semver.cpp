/*
 * Reads semantic versions, orders them and tests them against range texts. SatisfiesRange cuts a
 * range into tokens, and ReadComparison turns each into one or more Comparison values, going
 * through ExpandWildcard when the token holds an "x". Both read version texts with
 * ParseSemVersion, so a range is held to the same strict form as a plain version.
 * Comparison::Holds then leaves the ordering to CompareSemVersions, which relies on the parser
 * having refused leading zeros. Errors travel back as values, with the token and version text
 * added on the way.
 */
#include "pkg/engine/jmespath/semver.h"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include "jmespath/format.h"

namespace velmora::pkg::engine::jmespath {
namespace {

using velmora::jmespath::QuoteString;

// False for empty text, so a missing part, as in "1..3", is reported as invalid characters and
// does not read as zero.
bool AllDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// ASCII only. The dot is absent because identifiers are split at dots before this test.
bool IsIdentifierChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Expects digits only, which callers check with AllDigits first; empty text would give 0.
Result<uint64_t> ParseUint(std::string_view digits) {
  uint64_t value = 0;
  for (const char c : digits) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, since unsigned arithmetic would wrap silently. With value
    // 1844674407370955161, a next digit of 5 gives exactly UINT64_MAX and passes, while for 6 the
    // bound drops to 1844674407370955160 and the number is refused.
    if (value > (UINT64_MAX - d) / 10) {
      return Fail(Error(fmt::format("value out of range: {}", QuoteString(digits))));
    }
    value = value * 10 + d;
  }
  return value;
}

// The name comes in two spellings because one message has it mid-sentence and the other starts
// with it. A lone "0" is valid; "02" is not.
Result<uint64_t> ParsePart(std::string_view part, std::string_view which, std::string_view Which) {
  if (!AllDigits(part)) {
    return Fail(
        Error(fmt::format("Invalid character(s) found in {} number {}", which, QuoteString(part))));
  }
  if (part.size() > 1 && part[0] == '0') {
    return Fail(Error(
        fmt::format("{} number must not contain leading zeroes {}", Which, QuoteString(part))));
  }
  return ParseUint(part);
}

// Keeps empty pieces: "a..b" gives "a", "" and "b", and empty text gives one empty piece, which
// lets callers refuse stray dots. The pieces are views into s, so its text must outlive them.
std::vector<std::string_view> Split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t at = s.find(sep); at != std::string_view::npos; at = s.find(sep, start)) {
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
  out.push_back(s.substr(start));
  return out;
}

enum class Op { kEqual, kNotEqual, kGreater, kGreaterEqual, kLess, kLessEqual };

// No operator at all means equality, so "1.2.3" and "=1.2.3" read alike. Unknown text gives
// nullopt, and the caller decides what that means.
std::optional<Op> ReadOp(std::string_view op) {
  if (op.empty() || op == "=" || op == "==") {
    return Op::kEqual;
  }
  if (op == "!" || op == "!=") {
    return Op::kNotEqual;
  }
  if (op == ">") {
    return Op::kGreater;
  }
  if (op == ">=") {
    return Op::kGreaterEqual;
  }
  if (op == "<") {
    return Op::kLess;
  }
  if (op == "<=") {
    return Op::kLessEqual;
  }
  return std::nullopt;
}

struct Comparison {
  Op op;
  SemVersion version;

  // Puts the tested version on the left: for ">=1.2.3" and 1.3.0 the comparison gives 1, so it
  // holds. Only precedence counts, so 2.0.0-rc.1 satisfies "<2.0.0".
  bool Holds(const SemVersion& v) const {
    const int c = CompareSemVersions(v, version);
    switch (op) {
      case Op::kEqual:
        return c == 0;
      case Op::kNotEqual:
        return c != 0;
      case Op::kGreater:
        return c > 0;
      case Op::kGreaterEqual:
        return c >= 0;
      case Op::kLess:
        return c < 0;
      case Op::kLessEqual:
        return c <= 0;
    }
    return false;
  }
};

// Tokens cut at spaces, except after ">", "<" or "=", with inner spaces removed; one-character
// tokens are dropped.
std::vector<std::string> Tokens(std::string_view range) {
  std::vector<std::string> tokens;
  std::string current;
  // Clears even when the token is too short to keep, so a dropped character cannot run into the
  // next token.
  const auto flush = [&] {
    if (current.size() >= 2) {
      tokens.push_back(current);
    }
    current.clear();
  };
  // ">=  1.0.0   <  2.0.0" gives ">=1.0.0" and "<2.0.0": spaces after an operator are skipped, and
  // repeated spaces flush an empty token, which does nothing. "||" needs spaces around it to
  // become a token of its own.
  for (const char c : range) {
    if (c != ' ') {
      current += c;
    } else if (current.empty() ||
               std::string_view("<>=").find(current.back()) == std::string_view::npos) {
      flush();
    }
  }
  // The last token has no space after it to flush it.
  flush();
  return tokens;
}

// Tokens are cut at spaces only, so a tab can remain between operator and version; trimming lets
// ">=\t1.0.0" still read as ">=".
std::string_view Trim(std::string_view s) {
  const size_t first = s.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) {
    return {};
  }
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

Error RangeError(std::string_view token, std::string_view detail) {
  return Error(fmt::format("Could not parse Range {}: {}", QuoteString(token), detail));
}

// The token appears twice in the finished message, once from RangeError and once from the detail
// built here.
Error VersionError(std::string_view token, std::string_view version, const Error& err) {
  return RangeError(token, fmt::format("Could not parse version {} in {}: {}", QuoteString(version),
                                       QuoteString(token), err.message()));
}

std::string ReplaceFirst(std::string text, std::string_view from, std::string_view to) {
  const size_t at = text.find(from);
  if (at != std::string::npos) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A token with an "x": the base version and the step above it replace the comparison.
Error ExpandWildcard(std::string_view token, std::string_view op_text, std::string_view version,
                     std::vector<Comparison>& out) {
  // Brings the wildcard to one form and fills it with zeros: "1.x.x" becomes "1.x", then "1.0",
  // then "1.0.0" once the third part is added, and "1.2.x" becomes "1.2.0".
  const std::string collapsed = ReplaceFirst(std::string(version), ".x.x", ".x");
  std::string base_text = ReplaceFirst(collapsed, ".x", ".0");
  if (std::count(base_text.begin(), base_text.end(), '.') == 1) {
    base_text += ".0";
  }
  auto base = ParseSemVersion(base_text);
  if (!base) {
    // Quotes the filled-in text and not the range's own: "01.x" is reported as "01.0.0".
    return VersionError(token, base_text, base.error());
  }
  // The first release above the wildcard: 2.0.0 for "1.x" and 1.3.0 for "1.2.x". It stays empty
  // for other shapes, for example when the "x" sits in a prerelease.
  std::optional<SemVersion> step;
  const std::vector<std::string_view> shape = Split(collapsed, '.');
  if (shape.size() == 2 && shape[1] == "x" && AllDigits(shape[0])) {
    step = SemVersion{base->major + 1, 0, 0, {}};
  } else if (shape.size() == 3 && shape[2] == "x" && AllDigits(shape[0]) && AllDigits(shape[1])) {
    step = SemVersion{base->major, base->minor + 1, 0, {}};
  }
  const std::optional<Op> op = ReadOp(op_text);
  // A default Error means success and tests false. Operators that use the step must call this
  // before they dereference it.
  const auto need_step = [&]() -> Error {
    return step ? Error()
                : VersionError(token, version,
                               Error("a wildcard must be the last of two or three parts"));
  };
  if (!op) {
    out.push_back({Op::kEqual, *base});
    return Error();
  }
  switch (*op) {
    // Above the whole wildcard means from the step on: ">1.2.x" becomes ">=1.3.0", so 1.2.5 fails.
    case Op::kGreater:
      if (Error err = need_step()) {
        return err;
      }
      out.push_back({Op::kGreaterEqual, *step});
      break;
    // The lower bound is the base itself, so no step is needed here or for "<".
    case Op::kGreaterEqual:
      out.push_back({Op::kGreaterEqual, *base});
      break;
    case Op::kLess:
      out.push_back({Op::kLess, *base});
      break;
    // "<=1.2.x" becomes "<1.3.0", which lets 1.2.9 through.
    case Op::kLessEqual:
      if (Error err = need_step()) {
        return err;
      }
      out.push_back({Op::kLess, *step});
      break;
    // "1.2.x" becomes ">=1.2.0" and "<1.3.0". Both land in the same alternative, where all
    // comparisons must hold.
    case Op::kEqual:
      if (Error err = need_step()) {
        return err;
      }
      out.push_back({Op::kGreaterEqual, *base});
      out.push_back({Op::kLess, *step});
      break;
    case Op::kNotEqual:
      if (Error err = need_step()) {
        return err;
      }
      out.push_back({Op::kLess, *base});
      out.push_back({Op::kGreaterEqual, *step});
      break;
  }
  return Error();
}

// Appends to out only on success. What precedes the first digit is the operator, so "~>1.0.0"
// fails on the comparator "~>" and "abc", having no digit, fails at once.
Error ReadComparison(std::string_view token, std::vector<Comparison>& out) {
  const size_t digit = token.find_first_of("0123456789");
  if (digit == std::string_view::npos) {
    return Error(fmt::format("Could not get version from string: {}", QuoteString(token)));
  }
  const std::string_view op_text = Trim(token.substr(0, digit));
  const std::string_view version = token.substr(digit);
  // Looks at the whole token, so an "x" inside a prerelease also takes the wildcard path.
  if (token.find('x') != std::string_view::npos) {
    return ExpandWildcard(token, op_text, version, out);
  }
  const std::optional<Op> op = ReadOp(op_text);
  if (!op) {
    return RangeError(token, fmt::format("Could not parse comparator {} in {}",
                                         QuoteString(op_text), QuoteString(token)));
  }
  auto v = ParseSemVersion(version);
  if (!v) {
    return VersionError(token, version, v.error());
  }
  out.push_back({*op, std::move(*v)});
  return Error();
}

}  // namespace

Result<SemVersion> ParseSemVersion(std::string_view text) {
  if (text.empty()) {
    return Fail(Error("Version string empty"));
  }
  // Only the first two dots separate numbers; later ones belong to the prerelease or build.
  // "1.2.3-rc.1+b.7" leaves "3-rc.1+b.7" for the cuts below.
  const size_t first_dot = text.find('.');
  const size_t second_dot =
      first_dot == std::string_view::npos ? first_dot : text.find('.', first_dot + 1);
  if (second_dot == std::string_view::npos) {
    return Fail(Error("No Major.Minor.Patch elements found"));
  }
  const std::string_view major = text.substr(0, first_dot);
  const std::string_view minor = text.substr(first_dot + 1, second_dot - first_dot - 1);
  std::string_view patch = text.substr(second_dot + 1);
  // Optional keeps a missing section apart from an empty one: "1.2.3" is valid, "1.2.3-" is an
  // error.
  std::optional<std::string_view> build;
  std::optional<std::string_view> prerelease;
  // The build is cut off first because it may contain dashes: in "1.2.3+b-1" the dash must not
  // start a prerelease.
  if (const size_t plus = patch.find('+'); plus != std::string_view::npos) {
    build = patch.substr(plus + 1);
    patch = patch.substr(0, plus);
  }
  if (const size_t dash = patch.find('-'); dash != std::string_view::npos) {
    prerelease = patch.substr(dash + 1);
    patch = patch.substr(0, dash);
  }
  SemVersion v;
  const struct {
    std::string_view text, which, Which;
    uint64_t* out;
  } parts[] = {{major, "major", "Major", &v.major},
               {minor, "minor", "Minor", &v.minor},
               {patch, "patch", "Patch", &v.patch}};
  // Parts are read in order, so the leftmost bad number is the one reported.
  for (const auto& part : parts) {
    auto n = ParsePart(part.text, part.which, part.Which);
    if (!n) {
      return Fail(n.error());
    }
    *part.out = *n;
  }
  if (prerelease) {
    if (prerelease->empty()) {
      return Fail(Error("Prerelease is empty"));
    }
    for (const std::string_view id : Split(*prerelease, '.')) {
      if (AllDigits(id)) {
        if (id.size() > 1 && id[0] == '0') {
          return Fail(Error(fmt::format(
              "Numeric PreRelease version must not contain leading zeroes {}", QuoteString(id))));
        }
        // Parsed for the range check alone; the identifier is kept as text.
        if (auto n = ParseUint(id); !n) {
          return Fail(n.error());
        }
      } else if (id.empty() || !std::all_of(id.begin(), id.end(), IsIdentifierChar)) {
        return Fail(
            Error(fmt::format("Invalid character(s) found in prerelease {}", QuoteString(id))));
      }
      v.prerelease.emplace_back(id);
    }
  }
  // Build identifiers are checked but not stored, so they cannot affect comparison. Unlike numeric
  // prerelease identifiers, they may have leading zeros.
  if (build) {
    if (build->empty()) {
      return Fail(Error("Build meta data is empty"));
    }
    for (const std::string_view id : Split(*build, '.')) {
      if (id.empty() || !std::all_of(id.begin(), id.end(), IsIdentifierChar)) {
        return Fail(Error(
            fmt::format("Invalid character(s) found in build meta data {}", QuoteString(id))));
      }
    }
  }
  return v;
}

int CompareSemVersions(const SemVersion& a, const SemVersion& b) {
  for (const auto& [x, y] :
       {std::pair{a.major, b.major}, std::pair{a.minor, b.minor}, std::pair{a.patch, b.patch}}) {
    if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // A release ranks above its own prereleases: 1.0.0-rc.1 comes before 1.0.0. Two releases with
  // equal numbers are equal.
  if (a.prerelease.empty() || b.prerelease.empty()) {
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  }
  for (size_t i = 0; i < a.prerelease.size() && i < b.prerelease.size(); ++i) {
    const std::string& x = a.prerelease[i];
    const std::string& y = b.prerelease[i];
    const bool xn = AllDigits(x);
    const bool yn = AllDigits(y);
    if (xn && yn) {
      // Numeric identifiers have no leading zeros: the longer one is larger.
      if (x.size() != y.size()) {
        return x.size() < y.size() ? -1 : 1;
      }
    } else if (xn != yn) {
      // Numeric identifiers rank below the others, so alpha.1 comes before alpha.beta.
      return xn ? -1 : 1;
    }
    if (const int c = x.compare(y); c != 0) {
      return c < 0 ? -1 : 1;
    }
  }
  // With all shared identifiers equal, the longer list is larger: alpha comes before alpha.1.
  if (a.prerelease.size() != b.prerelease.size()) {
    return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
  }
  return 0;
}

Result<bool> SatisfiesRange(const SemVersion& version, std::string_view range) {
  const std::vector<std::string> tokens = Tokens(range);
  if (!tokens.empty() && tokens.front() == "||") {
    return Fail(Error("First element in range is '||'"));
  }
  // The emptiness test must come before back(). An empty range therefore gets this message too.
  if (tokens.empty() || tokens.back() == "||") {
    return Fail(Error("Last element in range is '||'"));
  }
  // Alternatives are read whole before any is tested, so that a bad token anywhere fails the
  // call. An empty alternative (two "||" in a row) matches nothing.
  std::vector<std::vector<Comparison>> alternatives(1);
  for (const std::string& token : tokens) {
    if (token == "||") {
      alternatives.emplace_back();
      continue;
    }
    if (Error err = ReadComparison(token, alternatives.back())) {
      return Fail(err);
    }
  }
  for (const auto& alternative : alternatives) {
    // all_of is true for an empty list, so without the first test an empty alternative would match
    // every version.
    if (!alternative.empty() &&
        std::all_of(alternative.begin(), alternative.end(),
                    [&](const Comparison& c) { return c.Holds(version); })) {
      return true;
    }
  }
  return false;
}

}  // namespace velmora::pkg::engine::jmespath

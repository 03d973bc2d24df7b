#include <re2/re2.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "jmespath/interpreter.h"
#include "jmespath/utf8.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/regex_syntax.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;

// Deeper group nesting than this is refused before the engine sees the pattern.
constexpr int kMaxRegexpNesting = 1000;

std::string_view Reason(RE2::ErrorCode code) {
  switch (code) {
    case RE2::ErrorBadEscape:
      return "invalid escape sequence";
    case RE2::ErrorBadCharClass:
      return "invalid character class";
    case RE2::ErrorBadCharRange:
      return "invalid character class range";
    case RE2::ErrorMissingBracket:
      return "missing closing ]";
    case RE2::ErrorMissingParen:
      return "missing closing )";
    case RE2::ErrorUnexpectedParen:
      return "unexpected )";
    case RE2::ErrorTrailingBackslash:
      return "trailing backslash at end of expression";
    case RE2::ErrorRepeatArgument:
      return "missing argument to repetition operator";
    case RE2::ErrorRepeatSize:
      return "invalid repeat count";
    case RE2::ErrorRepeatOp:
      return "invalid nested repetition operator";
    case RE2::ErrorBadPerlOp:
      return "invalid or unsupported Perl syntax";
    case RE2::ErrorBadUTF8:
      return "invalid UTF-8";
    case RE2::ErrorBadNamedCapture:
      return "invalid named capture";
    case RE2::ErrorPatternTooLarge:
    default:
      return "expression too large";
  }
}

std::string ParseError(std::string_view reason, std::string_view arg) {
  return fmt::format("error parsing regexp: {}: `{}`", reason, arg);
}

// Whether groups nest deeper than the limit; escapes and character classes are skipped.
bool NestsTooDeeply(std::string_view pattern) {
  int depth = 0;
  bool in_class = false;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      ++i;
    } else if (in_class) {
      in_class = c != ']';
    } else if (c == '[') {
      in_class = true;
      // A "]" right after "[" or "[^" belongs to the class.
      if (i + 1 < pattern.size() && pattern[i + 1] == '^') {
        ++i;
      }
      if (i + 1 < pattern.size() && pattern[i + 1] == ']') {
        ++i;
      }
    } else if (c == '(') {
      if (++depth > kMaxRegexpNesting) {
        return true;
      }
    } else if (c == ')') {
      --depth;
    }
  }
  return false;
}

// Compiles with the engine's defaults (UTF-8, Perl classes, leftmost-first), or without the Perl
// extensions; the error is the message without any function prefix.
Result<std::unique_ptr<RE2>> CompileRegexp(const std::string& pattern, bool posix = false) {
  if (NestsTooDeeply(pattern)) {
    return Fail(Error(ParseError("expression nests too deeply", pattern)));
  }
  RE2::Options options;
  options.set_log_errors(false);
  options.set_posix_syntax(posix);
  auto re = std::make_unique<RE2>(pattern, options);
  if (!re->ok()) {
    return Fail(Error(ParseError(Reason(re->error_code()), re->error_arg())));
  }
  return re;
}

// The bytes of the name that starts at `from`: the longest run of letters, decimal digits (of any
// script) and underscores.
size_t NameLength(std::string_view text, size_t from) {
  size_t end = from;
  while (end < text.size()) {
    const unsigned char b = static_cast<unsigned char>(text[end]);
    if (b < 0x80) {
      const bool word = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') ||
                        (b >= '0' && b <= '9') || b == '_';
      if (!word) {
        break;
      }
      ++end;
      continue;
    }
    char32_t rune = 0;
    const size_t width = jp::DecodeRune(text, end, rune);
    if (rune == jp::kReplacementChar && width == 1) {
      break;
    }
    if ((U_GET_GC_MASK(static_cast<UChar32>(rune)) & (U_GC_L_MASK | U_GC_ND_MASK)) == 0) {
      break;
    }
    end += width;
  }
  return end - from;
}

// The group a "$name" selects, or -1 when there is none: digits select by number (0 is the
// whole match), anything else by name.
int GroupIndex(const RE2& re, std::string_view name) {
  if (std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    int n = 0;
    for (const char c : name) {
      n = n * 10 + (c - '0');
      if (n > re.NumberOfCapturingGroups()) {
        return -1;
      }
    }
    return n;
  }
  const auto& named = re.NamedCapturingGroups();
  const auto it = named.find(std::string(name));
  return it == named.end() ? -1 : it->second;
}

// Passes the pieces of the replacement for one match to `sink`, with "$$", "$name" and "${name}"
// expanded.
template <class Sink>
void Expand(std::string_view repl, const RE2& re, const std::vector<re2::StringPiece>& groups,
            Sink&& sink) {
  for (size_t i = 0; i < repl.size();) {
    const size_t dollar = repl.find('$', i);
    if (dollar == std::string_view::npos) {
      sink(repl.substr(i));
      return;
    }
    sink(repl.substr(i, dollar - i));
    i = dollar + 1;
    std::string_view name;
    if (i < repl.size() && repl[i] == '$') {
      sink("$");
      ++i;
      continue;
    }
    if (i < repl.size() && repl[i] == '{') {
      const size_t close = repl.find('}', i + 1);
      const std::string_view inner =
          close == std::string_view::npos ? std::string_view() : repl.substr(i + 1, close - i - 1);
      if (inner.empty() || NameLength(inner, 0) != inner.size()) {
        sink("$");
        continue;
      }
      name = inner;
      i = close + 1;
    } else {
      const size_t end = i + NameLength(repl, i);
      if (end == i) {
        sink("$");
        continue;
      }
      name = repl.substr(i, end - i);
      i = end;
    }
    const int group = GroupIndex(re, name);
    if (group >= 0 && groups[group].data() != nullptr) {
      sink(std::string_view(groups[group].data(), groups[group].size()));
    }
  }
}

// Passes the pieces of the result to `sink`: the text between matches and the replacement of
// each, scanning left to right for non-overlapping matches. An empty match right behind the
// previous match is not replaced, and after an empty match the scan moves on by one character.
// Stops early when `sink` returns false.
template <class Sink>
void ReplacePieces(const RE2& re, std::string_view source, std::string_view repl, bool literal,
                   Sink&& sink) {
  const int ngroups = literal ? 1 : re.NumberOfCapturingGroups() + 1;
  std::vector<re2::StringPiece> groups(ngroups);
  const re2::StringPiece text(source.data(), source.size());
  size_t last_end = 0;
  bool matched_before = false;
  size_t search = 0;
  while (search <= source.size() &&
         re.Match(text, search, source.size(), RE2::UNANCHORED, groups.data(), ngroups)) {
    const size_t begin = static_cast<size_t>(groups[0].data() - source.data());
    const size_t end = begin + groups[0].size();
    bool more = sink(source.substr(last_end, begin - last_end));
    if (end > last_end || !matched_before) {
      if (literal) {
        more = sink(repl) && more;
      } else {
        Expand(repl, re, groups, [&](std::string_view piece) { more = sink(piece) && more; });
      }
    }
    if (!more) {
      return;
    }
    matched_before = true;
    last_end = end;
    size_t width = 1;
    if (search < source.size()) {
      char32_t rune = 0;
      width = jp::DecodeRune(source, search, rune);
    }
    search = std::max(search + width, end);
  }
  sink(source.substr(last_end));
}

// How many matches there are, and so how long the result is, shows only while scanning: a first
// scan adds up the size, and stops as soon as it passes what is left of the result budget; only
// a result that fits is then built, into a buffer of its exact size.
Result<std::string> ReplaceAll(const RE2& re, std::string_view source, std::string_view repl,
                               bool literal) {
  const size_t budget = jp::ResultBytesLeft();
  size_t size = 0;
  ReplacePieces(re, source, repl, literal, [&](std::string_view piece) {
    size = jp::SizeSum(size, piece.size());
    return size <= budget;
  });
  if (size > budget) {
    return Fail(jp::ResultSizeError());
  }
  std::string out;
  out.reserve(size);
  ReplacePieces(re, source, repl, literal, [&](std::string_view piece) {
    out.append(piece);
    return true;
  });
  return out;
}

// The pattern and the two texts of the replace functions, in the order they are checked.
HandlerResult RegexReplace(std::string_view name, Args args, bool literal) {
  auto pattern = validateArg(name, args, 0, ArgKind::kString);
  if (!pattern) {
    return Fail(pattern.error());
  }
  std::string texts[2];
  for (size_t i = 1; i <= 2; ++i) {
    auto text = ifaceToString(i < args.size() ? args[i] : Value());
    if (!text) {
      return Fail(formatError(kErrTypeForm, name, i + 1, "String or Real"));
    }
    texts[i - 1] = std::move(*text);
  }
  auto re = CompileRegexp(pattern->as_string());
  if (!re) {
    return Fail(formatError(kErrTextForm, name, re.error().message()));
  }
  auto replaced = ReplaceAll(**re, texts[0], texts[1], literal);
  if (!replaced) {
    return Fail(replaced.error());
  }
  return Value(std::move(*replaced));
}

}  // namespace

Error CheckPOSIXSyntax(const std::string& pattern) {
  auto re = CompileRegexp(pattern, true);
  return re ? Error() : re.error();
}

HandlerResult jpRegexReplaceAll(Args args, const ExpRefContext*) {
  return RegexReplace("regex_replace_all", args, false);
}

HandlerResult jpRegexReplaceAllLiteral(Args args, const ExpRefContext*) {
  return RegexReplace("regex_replace_all_literal", args, true);
}

HandlerResult jpRegexMatch(Args args, const ExpRefContext*) {
  auto pattern = validateArg("regex_match", args, 0, ArgKind::kString);
  if (!pattern) {
    return Fail(pattern.error());
  }
  auto value = ifaceToString(args.size() > 1 ? args[1] : Value());
  if (!value) {
    return Fail(formatError(kErrTypeForm, "regex_match", 2, "String or Real"));
  }
  auto re = CompileRegexp(pattern->as_string());
  if (!re) {
    return Fail(re.error());
  }
  return Value(RE2::PartialMatch(*value, **re));
}

}  // namespace velmora::pkg::engine::jmespath

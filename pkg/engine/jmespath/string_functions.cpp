/*
 * Implements the JMESPath functions that compare, change, split and match strings, along with
 * label matching and the reading of booleans. Handlers check their arguments first and return the
 * failure as it comes, and only then read them, since reading relies on the kind having been
 * checked. Replace and split work in two passes: the first counts, so that the result's size can
 * be held against the budget, and the second builds. Text is cut at whole UTF-8 characters where
 * the function deals in characters, and at byte positions of a match elsewhere.
 */
#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "ext/wildcard/wildcard.h"
#include "jmespath/interpreter.h"
#include "jmespath/utf8.h"
#include "pkg/engine/jmespath/case_mapping.h"
#include "pkg/engine/jmespath/handlers.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;

// The string arguments at the given positions, checked in order.
Error StringArgs(std::string_view name, Args args, std::initializer_list<size_t> indexes) {
  // The first position that fails ends the check, so the order of the list decides which error a
  // caller sees.
  for (const size_t i : indexes) {
    if (auto v = validateArg(name, args, i, ArgKind::kString); !v) {
      return v.error();
    }
  }
  // An Error without content tests false, which is what lets callers write the check as the
  // condition of an if.
  return Error();
}

// A count as replace reads it: truncated toward zero; a magnitude of 2^63 or more, and NaN,
// mean no limit.
int64_t ReplaceCount(double count) {
  // These values are caught before the cast because converting a double outside the range of
  // int64_t is undefined in C++. The negative result is what Replace reads as no limit. Smaller
  // counts lose their fraction: 1.9 becomes 1 and -0.5 becomes 0.
  if (std::isnan(count) || std::fabs(count) >= 9223372036854775808.0) {
    return INT64_MIN;
  }
  return static_cast<int64_t>(count);
}

// Matches do not overlap, so "aa" occurs once in "aaa". Empty text matches at every character
// boundary, four times in "abc". The loop in Replace has to step in the same way, because it
// trusts this number.
size_t CountOccurrences(std::string_view source, std::string_view old) {
  if (old.empty()) {
    return jp::RuneCount(source) + 1;
  }
  size_t n = 0;
  for (size_t pos = source.find(old); pos != std::string_view::npos;
       pos = source.find(old, pos + old.size())) {
    ++n;
  }
  return n;
}

// The result's size is known from the number of replacements, and is checked against the result
// budget before anything is built.
HandlerResult Replace(std::string_view source, std::string_view old, std::string_view replacement,
                      int64_t count) {
  // Both cases leave the text as it is, so counting and the budget check are skipped.
  if (old == replacement || count == 0) {
    return Value(std::string(source));
  }
  const size_t found = CountOccurrences(source, old);
  // The smaller of the count and the matches found, or all matches for a negative count. The sign
  // is tested first because a negative count cast to unsigned would be huge.
  const size_t limit =
      count < 0 || static_cast<uint64_t>(count) > found ? found : static_cast<size_t>(count);
  // What is left of the source plus the replacements: for "aaa" with "aa" replaced by "b" that is
  // 3 - 2 + 1 = 2 bytes. The subtraction cannot go below zero, as the matches do not overlap.
  const size_t size = jp::SizeSum(source.size() - jp::SizeProduct(limit, old.size()),
                                  jp::SizeProduct(limit, replacement.size()));
  if (Error err = jp::CheckResultSize(size)) {
    return Fail(err);
  }
  std::string out;
  out.reserve(size);
  size_t start = 0;
  // The limit never exceeds the matches found, so the search below hits on every pass and its
  // result needs no check.
  for (size_t i = 0; i < limit; ++i) {
    size_t at = start;
    if (old.empty()) {
      // An empty text matches before the first character and after every one.
      if (i > 0) {
        char32_t rune = 0;
        // Moves on by one whole character. Two insertions of "-" into "abc" first write "-" at 0,
        // then "a-", and the tail "bc" completes "-a-bc".
        at += jp::DecodeRune(source, start, rune);
      }
    } else {
      at = source.find(old, start);
    }
    out.append(source.substr(start, at - start));
    out.append(replacement);
    start = at + old.size();
  }
  out.append(source.substr(start));
  return Value(std::move(out));
}

// A character with its half-open byte range, so that code can compare by character and still cut
// the original bytes.
struct RuneAt {
  size_t begin;
  size_t end;
  char32_t rune;
};

std::vector<RuneAt> Runes(std::string_view text) {
  std::vector<RuneAt> out;
  // Each character takes at least one byte, so the byte length is an upper bound and the vector
  // does not grow while it is filled.
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    char32_t rune = 0;
    const size_t width = jp::DecodeRune(text, pos, rune);
    out.push_back({pos, pos + width, rune});
    pos += width;
  }
  return out;
}

}  // namespace

HandlerResult jpfCompare(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("compare", args, {0, 1})) {
    return Fail(err);
  }
  // std::string_view compares bytes as unsigned char.
  const int c = std::string_view(ArgString(args, 0)).compare(ArgString(args, 1));
  // The library promises only the sign of its result, so it is reduced to -1, 0 or 1.
  return Value::Int(c < 0 ? -1 : (c > 0 ? 1 : 0));
}

HandlerResult jpfEqualFold(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("equal_fold", args, {0, 1})) {
    return Fail(err);
  }
  return Value(EqualFold(ArgString(args, 0), ArgString(args, 1)));
}

HandlerResult jpfReplace(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("replace", args, {0, 1, 2})) {
    return Fail(err);
  }
  auto count = validateArg("replace", args, 3, ArgKind::kNumber);
  if (!count) {
    return Fail(count.error());
  }
  return Replace(ArgString(args, 0), ArgString(args, 1), ArgString(args, 2),
                 ReplaceCount(count->as_number()));
}

HandlerResult jpfReplaceAll(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("replace_all", args, {0, 1, 2})) {
    return Fail(err);
  }
  // A negative count lifts the limit, so this is replace with every match taken.
  return Replace(ArgString(args, 0), ArgString(args, 1), ArgString(args, 2), -1);
}

HandlerResult jpfToUpper(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("to_upper", args, {0})) {
    return Fail(err);
  }
  return Value(ToUpper(ArgString(args, 0)));
}

HandlerResult jpfToLower(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("to_lower", args, {0})) {
    return Fail(err);
  }
  return Value(ToLower(ArgString(args, 0)));
}

// The second argument is a set of characters, not a prefix or suffix: trimming "xxhixyx" with "xy"
// leaves "hi".
HandlerResult jpfTrim(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("trim", args, {0, 1})) {
    return Fail(err);
  }
  const std::string& source = ArgString(args, 0);
  const std::string& cutset = ArgString(args, 1);
  if (source.empty() || cutset.empty()) {
    return args[0];
  }
  // The set is decoded into characters because comparing single bytes could cut a multi-byte
  // character in half.
  std::vector<char32_t> cut;
  for (const RuneAt& r : Runes(cutset)) {
    cut.push_back(r.rune);
  }
  const auto in_cutset = [&](char32_t rune) {
    return std::find(cut.begin(), cut.end(), rune) != cut.end();
  };
  const std::vector<RuneAt> runes = Runes(source);
  // The kept characters are the half-open range from first to last. For "xxhixyx" it shrinks from
  // 0..7 to 2..4.
  size_t first = 0;
  size_t last = runes.size();
  while (first < last && in_cutset(runes[first].rune)) {
    ++first;
  }
  while (last > first && in_cutset(runes[last - 1].rune)) {
    --last;
  }
  // Has to come before the indexing below: when every character is in the set, first equals the
  // size and there is no such element.
  if (first == last) {
    return Value(std::string());
  }
  return Value(source.substr(runes[first].begin, runes[last - 1].end - runes[first].begin));
}

HandlerResult jpfTrimPrefix(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("trim_prefix", args, {0, 1})) {
    return Fail(err);
  }
  const std::string& source = ArgString(args, 0);
  const std::string& prefix = ArgString(args, 1);
  // The prefix is removed once at most, so "aaa" without "a" is "aa"; without a match the argument
  // itself is returned.
  if (prefix.empty() || !source.starts_with(prefix)) {
    return args[0];
  }
  return Value(source.substr(prefix.size()));
}

HandlerResult jpfSplit(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("split", args, {0, 1})) {
    return Fail(err);
  }
  // Views into the argument strings; the pieces are built from them as values.
  const std::string_view source = ArgString(args, 0);
  const std::string_view separator = ArgString(args, 1);
  // Each piece is a value of its own, so short pieces cost far more than their characters: the
  // budget counts both, and is checked before the pieces are made.
  jp::Array pieces;
  if (separator.empty()) {
    // One piece per character; an invalid byte is a piece of its own and is kept as it is.
    const size_t count = jp::RuneCount(source);
    if (Error err = jp::CheckResultSize(
            jp::SizeSum(source.size(), jp::SizeProduct(count, jp::kValueOverheadBytes)))) {
      return Fail(err);
    }
    pieces.reserve(count);
    for (size_t pos = 0; pos < source.size();) {
      char32_t rune = 0;
      const size_t width = jp::DecodeRune(source, pos, rune);
      pieces.emplace_back(source.substr(pos, width));
      pos += width;
    }
    return Value(std::move(pieces));
  }
  // Starts at one because n separators make n + 1 pieces: ",a," has two and gives three. The
  // building loop takes the same steps, so the reserved number is exact.
  size_t count = 1;
  for (size_t at = source.find(separator); at != std::string_view::npos;
       at = source.find(separator, at + separator.size())) {
    ++count;
  }
  if (Error err = jp::CheckResultSize(
          jp::SizeSum(source.size(), jp::SizeProduct(count, jp::kValueOverheadBytes)))) {
    return Fail(err);
  }
  pieces.reserve(count);
  size_t start = 0;
  for (size_t at = source.find(separator); at != std::string_view::npos;
       at = source.find(separator, start)) {
    pieces.emplace_back(source.substr(start, at - start));
    start = at + separator.size();
  }
  // The rest after the last separator is added even when empty, which is why an empty source with
  // a separator gives one empty piece, while an empty separator gives none.
  pieces.emplace_back(source.substr(start));
  return Value(std::move(pieces));
}

HandlerResult jpPatternMatch(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("pattern_match", args, {0})) {
    return Fail(err);
  }
  // A missing argument is replaced by a default Value, so nothing is read past the end. Numbers
  // are matched as text: the pattern "1?" fits 15.
  auto value = ifaceToString(args.size() > 1 ? args[1] : Value());
  if (!value) {
    return Fail(formatError(kErrTypeForm, "pattern_match", 2, "String or Real"));
  }
  return Value(ext::wildcard::Match(ArgString(args, 0), *value));
}

// Every pair of the first object must be found in the second. Extra labels in the second do not
// matter, and an empty first object matches any object.
HandlerResult jpLabelMatch(Args args, const ExpRefContext*) {
  for (size_t i = 0; i < 2; ++i) {
    if (i >= args.size() || !args[i].is_object()) {
      return Fail(formatError(kErrTypeForm, "label_match", i + 1, "Object"));
    }
  }
  const jp::Object& labels = args[1].as_object();
  for (const auto& [key, want] : args[0].as_object()) {
    // Same kind and same value; arrays and objects compare deeply, an integer host value equals
    // only an integer.
    const Value* have = labels.Find(key);
    if (have == nullptr || !jp::ObjsEqual(*have, want)) {
      return Value(false);
    }
  }
  return Value(true);
}

HandlerResult jpToBoolean(Args args, const ExpRefContext*) {
  if (Error err = StringArgs("to_boolean", args, {0})) {
    return Fail(err);
  }
  const std::string& text = ArgString(args, 0);
  // Case is ignored but blanks are not, so "TRUE" passes and " true" fails. The error quotes the
  // text as given, not the lowered form.
  const std::string lower = ToLower(text);
  if (lower == "true") {
    return Value(true);
  }
  if (lower == "false") {
    return Value(false);
  }
  return Fail(formatError(
      kErrTextForm, "to_boolean",
      fmt::format("lowercase argument must be 'true' or 'false' (provided: '{}')", text)));
}

}  // namespace velmora::pkg::engine::jmespath

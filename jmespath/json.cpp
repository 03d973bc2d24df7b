/*
 * Converts between JSON text and Value in both directions. Reading is one pass with a single
 * cursor: each finished value goes to the container on top of a stack of open frames, and a
 * container that closes becomes a finished value in its turn, until the stack is empty. The first
 * failure is kept as a message and passed up through false returns. Writing recurses over the
 * value and appends to the caller's string, with object keys sorted and a size limit checked on
 * the way.
 */
#include "jmespath/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <vector>

#include "jmespath/format.h"
#include "jmespath/utf8.h"
#include "platform/base/json_writer.h"

namespace velmora::jmespath {
namespace {

// Reads one JSON text straight into values, without an intermediate document. Containers are kept
// on an explicit stack, so nesting costs no native stack. Strings are decoded as the language's
// reader does: an invalid UTF-8 byte or an unpaired surrogate escape becomes U+FFFD.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  // Each round of the outer loop reads one value; the inner loop then stores it and consumes what
  // follows. For "[1,[]]" the first bracket pushes a frame, 1 is stored and the comma starts a new
  // round, "[]" arrives as a finished empty array, and the last bracket turns the frame into the
  // result.
  Result<Value> Read() {
    Value result;
    for (;;) {
      SkipSpace();
      Value v;
      if (!ReadValueOrOpen(v)) {
        return Failure();
      }
      if (opened_) {
        opened_ = false;
        continue;  // the first member or element follows
      }
      // A scalar or a finished container: hand it to the enclosing container, closing every
      // container that ends right after it.
      for (;;) {
        if (frames_.empty()) {
          result = std::move(v);
          // Only white space may follow the outermost value: "1 2" fails at offset 2.
          SkipSpace();
          if (pos_ != text_.size()) {
            return Unexpected();
          }
          return result;
        }
        Frame& f = frames_.back();
        if (f.is_object) {
          f.members.Set(std::move(f.key), std::move(v));
        } else {
          f.items.push_back(std::move(v));
        }
        SkipSpace();
        if (pos_ >= text_.size()) {
          return Unexpected();
        }
        const char c = text_[pos_++];
        if (c == ',') {
          if (f.is_object && !ReadKey(f)) {
            return Failure();
          }
          break;
        }
        if (c != (f.is_object ? '}' : ']')) {
          // Step back so that the message names the offending character and its offset, not the
          // one after it.
          --pos_;
          return Unexpected();
        }
        // Built before the pop, because `f` refers to the frame that pop_back destroys. The next
        // turn of the inner loop hands the finished container on.
        v = f.is_object ? std::move(f.members).Build() : Value(std::move(f.items));
        frames_.pop_back();
      }
    }
  }

 private:
  // An open container. Depending on is_object, only `items` or `members` is filled; `key` holds
  // the key read last until its value is complete.
  struct Frame {
    bool is_object;
    Array items;
    ObjectBuilder members;
    std::string key;
  };

  void SkipSpace() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\n' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  bool Fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
    }
    return false;
  }
  Result<Value> Failure() { return velmora::Fail(Error("invalid JSON: " + error_)); }
  Result<Value> Unexpected() {
    UnexpectedHere();
    return Failure();
  }
  bool UnexpectedHere() {
    if (pos_ >= text_.size()) {
      return Fail("unexpected end of text");
    }
    return Fail("unexpected character " + QuoteRuneASCII(static_cast<unsigned char>(text_[pos_])) +
                " at offset " + std::to_string(pos_));
  }

  bool Open(bool is_object) {
    // Tested before the push, so 1000 open containers are accepted and the next one fails, even if
    // it is empty.
    if (frames_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
      return Fail("nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels");
    }
    ++pos_;
    frames_.push_back(Frame{is_object, {}, {}, {}});
    return true;
  }

  // After "{" or ",": the key and its colon.
  bool ReadKey(Frame& f) {
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != '"') {
      return UnexpectedHere();
    }
    // The key was moved out when the previous member was stored, which leaves its content
    // unspecified, and ReadString appends.
    f.key.clear();
    if (!ReadString(f.key)) {
      return false;
    }
    SkipSpace();
    if (pos_ >= text_.size() || text_[pos_] != ':') {
      return UnexpectedHere();
    }
    ++pos_;
    return true;
  }

  // A complete scalar or empty container into `v`, or opens a container (opened_ set).
  bool ReadValueOrOpen(Value& v) {
    if (pos_ >= text_.size()) {
      return UnexpectedHere();
    }
    switch (text_[pos_]) {
      case '{':
        if (!Open(true)) {
          return false;
        }
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == '}') {
          ++pos_;
          frames_.pop_back();
          v = Value(Object());
          return true;
        }
        opened_ = true;
        return ReadKey(frames_.back());
      case '[':
        if (!Open(false)) {
          return false;
        }
        // Without this test Read would look for an element and fail at the bracket, as it does for
        // "[1,]", where a comma came first.
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ']') {
          ++pos_;
          frames_.pop_back();
          v = Value(Array());
          return true;
        }
        opened_ = true;
        return true;
      case '"': {
        std::string s;
        if (!ReadString(s)) {
          return false;
        }
        v = Value(std::move(s));
        return true;
      }
      case 't':
        return Word("true", Value(true), v);
      case 'f':
        return Word("false", Value(false), v);
      case 'n':
        return Word("null", Value(), v);
      default:
        return ReadNumber(v);
    }
  }

  // Compares only as many bytes as the word has: "truex" yields true here and is rejected by Read
  // at the "x". A mismatch is reported at the word's first letter.
  bool Word(std::string_view word, Value value, Value& v) {
    if (text_.substr(pos_, word.size()) != word) {
      return UnexpectedHere();
    }
    pos_ += word.size();
    v = std::move(value);
    return true;
  }

  static bool Digit(char c) { return c >= '0' && c <= '9'; }

  // The JSON number grammar, read as the nearest double ("-0" stays negative zero); a magnitude
  // too large for a double is an error, one too small reads as zero.
  bool ReadNumber(Value& v) {
    const size_t start = pos_;
    if (text_[pos_] == '-') {
      ++pos_;
    }
    // A leading zero ends the integer part: in "01" the number is 0, and Read then rejects the
    // "1".
    if (pos_ < text_.size() && text_[pos_] == '0') {
      ++pos_;
    } else if (pos_ < text_.size() && Digit(text_[pos_])) {
      while (pos_ < text_.size() && Digit(text_[pos_])) {
        ++pos_;
      }
    } else {
      return UnexpectedHere();
    }
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      if (pos_ >= text_.size() || !Digit(text_[pos_])) {
        return UnexpectedHere();
      }
      while (pos_ < text_.size() && Digit(text_[pos_])) {
        ++pos_;
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (pos_ >= text_.size() || !Digit(text_[pos_])) {
        return UnexpectedHere();
      }
      while (pos_ < text_.size() && Digit(text_[pos_])) {
        ++pos_;
      }
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    double d = 0;
    // The scan above has settled the form and the extent, so `ptr` needs no check, and other
    // spellings from_chars knows, such as "inf", cannot get here.
    const auto [ptr, ec] = std::from_chars(first, last, d);
    if (ec == std::errc::result_out_of_range) {
      // strtod tells overflow (an infinity) from underflow (zero or a subnormal).
      const std::string copy(first, last);
      // strtod needs a terminated string, hence the copy. "1e400" gives an infinity and fails;
      // "1e-400" gives zero and is accepted.
      d = std::strtod(copy.c_str(), nullptr);
      if (std::isinf(d)) {
        return Fail("number " + copy + " out of range at offset " + std::to_string(start));
      }
    }
    v = Value(d);
    return true;
  }

  // Four hexadecimal digits at `at`, or -1.
  int32_t Hex4(size_t at) const {
    if (at + 4 > text_.size()) {
      return -1;
    }
    int32_t value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      const char c = text_[i];
      int digit;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return -1;
      }
      // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233. Four digits reach at most 65535, so -1
      // cannot be mistaken for a value.
      value = value * 16 + digit;
    }
    return value;
  }

  // A string starting at its opening quote, appended to `out`.
  bool ReadString(std::string& out) {
    ++pos_;
    for (;;) {
      // Bytes that need no decoding are appended as one run, which ends at the first byte that one
      // of the tests below must handle.
      size_t run = pos_;
      while (run < text_.size()) {
        const auto b = static_cast<unsigned char>(text_[run]);
        if (b == '"' || b == '\\' || b < 0x20 || b >= 0x80) {
          break;
        }
        ++run;
      }
      out.append(text_.data() + pos_, run - pos_);
      pos_ = run;
      if (pos_ >= text_.size()) {
        return Fail("unexpected end of text in a string");
      }
      const auto b = static_cast<unsigned char>(text_[pos_]);
      if (b == '"') {
        ++pos_;
        return true;
      }
      if (b < 0x20) {
        return Fail("control character in a string at offset " + std::to_string(pos_));
      }
      if (b >= 0x80) {
        char32_t rune;
        // A replacement character of width 1 marks an invalid byte. U+FFFD properly encoded in the
        // text takes three bytes and is copied like any other character.
        const size_t width = DecodeRune(text_, pos_, rune);
        if (rune == kReplacementChar && width == 1) {
          AppendRune(out, kReplacementChar);
        } else {
          out.append(text_.data() + pos_, width);
        }
        pos_ += width;
        continue;
      }
      if (!ReadEscape(out)) {
        return false;
      }
    }
  }

  bool ReadEscape(std::string& out) {
    const size_t at = pos_;
    if (pos_ + 1 >= text_.size()) {
      return Fail("unexpected end of text in a string");
    }
    const char c = text_[pos_ + 1];
    pos_ += 2;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out.push_back(c);
        return true;
      case 'b':
        out.push_back('\b');
        return true;
      case 'f':
        out.push_back('\f');
        return true;
      case 'n':
        out.push_back('\n');
        return true;
      case 'r':
        out.push_back('\r');
        return true;
      case 't':
        out.push_back('\t');
        return true;
      case 'u':
        break;
      default:
        return Fail("invalid escape at offset " + std::to_string(at));
    }
    const int32_t unit = Hex4(pos_);
    if (unit < 0) {
      return Fail("invalid \\u escape at offset " + std::to_string(at));
    }
    pos_ += 4;
    char32_t rune = static_cast<char32_t>(unit);
    if (unit >= 0xD800 && unit <= 0xDFFF) {
      // Only a high surrogate directly followed by an escaped low one makes a character; any other
      // surrogate stands for U+FFFD, and what follows it is read on its own.
      rune = kReplacementChar;
      if (unit < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
        // Hex4 gives -1 for bad digits, which fails the range test; the cursor then stays before
        // that escape, and ReadString meets and rejects it on its next turn.
        const int32_t low = Hex4(pos_ + 2);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          rune = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                 (static_cast<char32_t>(low) - 0xDC00);
          pos_ += 6;
        }
      }
    }
    AppendRune(out, rune);
    return true;
  }

  std::string_view text_;
  size_t pos_ = 0;
  // Set when a container was opened and its contents follow; Read clears it at once, since `v`
  // holds no value in that round.
  bool opened_ = false;
  std::vector<Frame> frames_;
  std::string error_;
};

}  // namespace

Result<Value> ParseJSON(std::string_view text) { return Reader(text).Read(); }

namespace {

// An Error that tests true ends the whole walk, and `out` keeps what was written so far. The limit
// counts everything in `out`, text from before the call included. It is tested after a string,
// array or object has been appended, so `out` can already be past it when too_large is returned.
Error Write(std::string& out, const Value& value, size_t limit, const Error& too_large) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "null";
      return {};
    case Kind::kBool:
      out += value.as_bool() ? "true" : "false";
      return {};
    case Kind::kNumber:
      return AppendJSONNumber(out, value.as_number());
    case Kind::kInt:
      AppendJSONInteger(out, value.as_int());
      return {};
    case Kind::kString:
      AppendJSONString(out, value.as_string());
      return out.size() > limit ? too_large : Error();
    case Kind::kExpRef:
      out += "{}";
      return {};
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        if (Error err = Write(out, item, limit, too_large)) {
          return err;
        }
      }
      out.push_back(']');
      return out.size() > limit ? too_large : Error();
    }
    case Kind::kObject: {
      std::vector<const Object::Member*> members;
      members.reserve(value.as_object().size());
      for (const Object::Member& m : value.as_object()) {
        // Pointers are sorted rather than members, so no key or value is copied and the object
        // keeps its own order.
        members.push_back(&m);
      }
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out.push_back('{');
      bool first = true;
      for (const Object::Member* m : members) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        AppendJSONString(out, m->first);
        out.push_back(':');
        if (Error err = Write(out, m->second, limit, too_large)) {
          return err;
        }
      }
      out.push_back('}');
      return out.size() > limit ? too_large : Error();
    }
  }
  return {};
}

}  // namespace

Error AppendJSON(std::string& out, const Value& value) {
  // No size can exceed the largest size_t, so the empty error passed as too_large is never
  // returned.
  return Write(out, value, std::numeric_limits<size_t>::max(), Error());
}

Error AppendJSON(std::string& out, const Value& value, size_t limit, const Error& too_large) {
  return Write(out, value, limit, too_large);
}

Result<std::string> ToJSON(const Value& value) {
  std::string out;
  if (Error err = AppendJSON(out, value)) {
    return Fail(err);
  }
  return out;
}

}  // namespace velmora::jmespath

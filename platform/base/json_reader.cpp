/*
 * Reads JSON text in three ways: through the library into its own document type, through
 * JSONParser into an order-keeping document, and through event callbacks that keep no document.
 * JSONParser can also record which stretch of the text each value came from, or merely check the
 * text before it is copied in compact form. Its methods share one read position and report failure
 * with a plain false; the error text is produced afterwards by giving the refused input to the
 * library. The nesting limit is applied in each of the three readers.
 */
#include "platform/base/json_reader.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <numeric>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/base/text.h"

namespace velmora {
namespace {

using OJ = nlohmann::ordered_json;

Error DepthError() { return Error::Format("json: exceeded max depth of {}", kMaxJSONNesting); }

// Runs the library's own reader and turns its exceptions into error values, so callers see a
// Result and no parse exception.
template <class Json>
Result<Json> Parse(std::string_view text) {
  // The parser itself keeps its own stack; the callback stops it before the document it builds
  // gets deeper than the bound. The depth of a start event counts the containers around the one
  // it opens.
  auto guard = [](int depth, typename Json::parse_event_t event, Json&) {
    // The outermost container arrives with depth 0, so exactly kMaxJSONNesting levels pass. Object
    // and Array in JSONParser count the same way.
    if ((event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) &&
        depth >= kMaxJSONNesting) {
      // Returning false would just make the library drop this value and read on; throwing ends the
      // parse. std::length_error is not one of the library's exceptions, so the handlers below can
      // tell the two cases apart.
      throw std::length_error("nesting too deep");
    }
    return true;
  };
  // The library's reader takes a NUL byte for the end of the text and would drop what follows.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    return Fail(Error::Format("json: invalid character NUL at byte {}", nul + 1));
  }
  try {
    return Json::parse(text.begin(), text.end(), guard);
  } catch (const std::length_error&) {
    return Fail(DepthError());
  } catch (const typename Json::exception& e) {
    std::string_view what = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag.
    if (auto end = what.find("] "); !what.empty() && what[0] == '[' && end != what.npos) {
      what.remove_prefix(end + 2);
    }
    return Fail(Error::Format("json: {}", what));
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Expects a code point of at most 0x10FFFF that is not a surrogate, which Escape ensures. For
// example 0x20AC takes the three-byte branch and gives E2 82 AC.
void AppendUTF8(std::string& out, unsigned code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

}  // namespace

// A recursive-descent reader that builds the order-keeping DOM directly: each container's
// members are gathered first and moved into the container once, with repeated keys found by
// sorting, so that no insertion searches the keys before it. The grammar is that of the
// library's own reader (which gives the error texts); only numbers beyond the double range are
// accepted here where it refuses them.
class JSONParser {
 public:
  // Without build, the text is only checked: no DOM is made (out stays null).
  JSONParser(std::string_view text, SourcedJSON* doc, bool build = true)
      : text_(text), doc_(doc), build_(build) {}

  // False on any fault; depth_exceeded_ tells the one fault whose text is known here.
  bool Document(OJ& root, SourcedJSON::Span& span) {
    // A byte-order mark may open the text.
    if (text_.starts_with("\xEF\xBB\xBF")) {
      // The mark is stepped over rather than cut off, so that positions and spans remain offsets
      // into the full text.
      pos_ = 3;
    }
    SkipSpace();
    if (!Value(root, span, 0)) {
      return false;
    }
    SkipSpace();
    // Text left over after the value makes the whole document invalid.
    return pos_ == text_.size();
  }

  bool depth_exceeded() const { return depth_exceeded_; }

 private:
  // Holds a key, its value and its span until the closing brace, because the value has no final
  // address before Place puts it in the object.
  struct Member {
    std::string key;
    OJ value;
    SourcedJSON::Span span;
  };

  void SkipSpace() {
    while (pos_ < text_.size() && IsSpace(text_[pos_])) {
      ++pos_;
    }
  }

  // Does not look at what follows the word: "truex" passes here and is refused by the caller,
  // which finds the x where it wants a comma, a bracket or the end.
  bool Literal(std::string_view word) {
    if (text_.substr(pos_, word.size()) != word) {
      return false;
    }
    pos_ += word.size();
    return true;
  }

  // Expects white space to be skipped already, so the span starts at the value's first character
  // and ends just past its last. depth counts the containers around the value. After a false
  // return, out and span may be half set and are not to be used.
  bool Value(OJ& out, SourcedJSON::Span& span, int depth) {
    span.begin = pos_;
    if (pos_ >= text_.size()) {
      return false;
    }
    bool ok = false;
    switch (text_[pos_]) {
      case '{':
        ok = Object(out, depth);
        break;
      case '[':
        ok = Array(out, depth);
        break;
      case '"': {
        std::string s;
        ok = String(s);
        out = std::move(s);
        break;
      }
      case 't':
        ok = Literal("true");
        out = true;
        break;
      case 'f':
        ok = Literal("false");
        out = false;
        break;
      case 'n':
        ok = Literal("null");
        out = nullptr;
        break;
      default:
        // Characters that start no other value land here too, and Number refuses them.
        ok = Number(out);
    }
    span.end = pos_;
    return ok;
  }

  bool Object(OJ& out, int depth) {
    // Value, Object and Array call each other, so this test before going deeper also bounds the
    // use of the call stack.
    if (depth >= kMaxJSONNesting) {
      depth_exceeded_ = true;
      return false;
    }
    ++pos_;
    std::vector<Member> members;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == '}') {
      ++pos_;
    } else {
      while (true) {
        SkipSpace();
        // Demanding a quote here also refuses a trailing comma, since after a comma a closing
        // brace is no longer accepted.
        if (pos_ >= text_.size() || text_[pos_] != '"') {
          return false;
        }
        // A mere check needs no earlier members, so the vector is kept at one and memory does not
        // grow with the object's length.
        if (!build_) {
          members.clear();
        }
        // The reference stays valid through the nested Value call, because inner containers gather
        // their members in vectors of their own.
        Member& m = members.emplace_back();
        if (!String(m.key)) {
          return false;
        }
        SkipSpace();
        if (pos_ >= text_.size() || text_[pos_] != ':') {
          return false;
        }
        ++pos_;
        SkipSpace();
        if (!Value(m.value, m.span, depth + 1)) {
          return false;
        }
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < text_.size() && text_[pos_] == '}') {
          ++pos_;
          break;
        }
        return false;
      }
    }
    if (build_) {
      Place(out, members);
    }
    return true;
  }

  // Moves the members into a new object: a repeated key keeps its first place and takes its
  // last value.
  void Place(OJ& out, std::vector<Member>& members) {
    const size_t n = members.size();
    out = OJ::object();
    // The map's own insertion searches the keys before it; its vector is filled directly,
    // reserved once so that the values' addresses are final as they are placed.
    using Storage = std::vector<std::pair<const std::string, OJ>>;
    // The library's ordered map derives from this vector type, so the base reference reaches the
    // vector's own emplace_back.
    Storage& map = out.get_ref<OJ::object_t&>();
    if (!HasRepeatedKey(members)) {
      map.reserve(n);
      for (Member& m : members) {
        map.emplace_back(std::move(m.key), std::move(m.value));
        Record(map.back().second, m.span);
      }
      return;
    }
    // first[i]: the index of the first member with the key of member i.
    std::vector<size_t> first(n);
    std::iota(first.begin(), first.end(), size_t{0});
    std::vector<size_t> order(first);
    // Sorting indices leaves the members in text order, and a stable sort puts the earliest member
    // first in each run of equal keys. For the keys b, a, b the order is 1, 0, 2 and first becomes
    // 0, 1, 0.
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return members[a].key < members[b].key; });
    for (size_t k = 1; k < n; ++k) {
      if (members[order[k]].key == members[order[k - 1]].key) {
        first[order[k]] = first[order[k - 1]];
      }
    }
    // slot[i] is the place in the map that member i ends up in. For b, a, b it is 0, 1, 0: the
    // third member's value replaces the first one's, and b stays ahead of a.
    std::vector<size_t> slot(n);
    size_t unique = 0;
    for (size_t i = 0; i < n; ++i) {
      unique += first[i] == i ? 1 : 0;
    }
    map.reserve(unique);
    for (size_t i = 0; i < n; ++i) {
      if (first[i] == i) {
        slot[i] = map.size();
        map.emplace_back(std::move(members[i].key), std::move(members[i].value));
      } else {
        slot[i] = slot[first[i]];
        map[slot[i]].second = std::move(members[i].value);
      }
    }
    if (doc_ != nullptr) {
      // The value a key keeps is its last one, and so is its text.
      std::vector<SourcedJSON::Span> spans(unique);
      for (size_t i = 0; i < n; ++i) {
        spans[slot[i]] = members[i].span;
      }
      for (size_t k = 0; k < unique; ++k) {
        Record(map[k].second, spans[k]);
      }
    }
  }

  // Up to 8 members are compared pairwise, at most 28 comparisons and no allocation; larger
  // objects sort views of their keys. The views point into the members, so this must run before
  // the keys are moved out.
  static bool HasRepeatedKey(const std::vector<Member>& members) {
    const size_t n = members.size();
    if (n <= 8) {
      for (size_t i = 1; i < n; ++i) {
        for (size_t j = 0; j < i; ++j) {
          if (members[j].key == members[i].key) {
            return true;
          }
        }
      }
      return false;
    }
    std::vector<std::string_view> keys;
    keys.reserve(n);
    for (const Member& m : members) {
      keys.push_back(m.key);
    }
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) != keys.end();
  }

  // Stores the value's address, so call it once the value is in its final place inside its
  // container. Moving that container later hands over its heap storage, which leaves the addresses
  // of its elements as they were.
  void Record(const OJ& value, SourcedJSON::Span span) {
    if (doc_ != nullptr) {
      doc_->spans_.push_back({&value, span});
    }
  }

  bool Array(OJ& out, int depth) {
    if (depth >= kMaxJSONNesting) {
      depth_exceeded_ = true;
      return false;
    }
    ++pos_;
    std::vector<OJ> items;
    std::vector<SourcedJSON::Span> spans;
    SkipSpace();
    if (pos_ < text_.size() && text_[pos_] == ']') {
      ++pos_;
    } else {
      while (true) {
        SkipSpace();
        // As in Object, a mere check keeps one item at a time.
        if (!build_) {
          items.clear();
          spans.clear();
        }
        SourcedJSON::Span& span = spans.emplace_back();
        if (!Value(items.emplace_back(), span, depth + 1)) {
          return false;
        }
        SkipSpace();
        if (pos_ < text_.size() && text_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < text_.size() && text_[pos_] == ']') {
          ++pos_;
          break;
        }
        return false;
      }
    }
    if (!build_) {
      return true;
    }
    out = OJ::array();
    auto& vec = out.get_ref<OJ::array_t&>();
    vec = std::move(items);
    // Spans are recorded only now because items moved about in memory while the vector grew.
    // Moving the finished vector into the array keeps its buffer, so these addresses last.
    for (size_t i = 0; i < vec.size(); ++i) {
      Record(vec[i], spans[i]);
    }
    return true;
  }

  // Reads four hex digits at pos_.
  bool Hex4(unsigned& code) {
    if (pos_ + 4 > text_.size()) {
      return false;
    }
    code = 0;
    for (int i = 0; i < 4; ++i) {
      const int d = HexDigitValue(text_[pos_ + i]);
      if (d < 0) {
        return false;
      }
      code = code * 16 + static_cast<unsigned>(d);
    }
    // The position advances only when all four digits were good.
    pos_ += 4;
    return true;
  }

  // Starts just past the backslash and appends the decoded character, not the escape as written.
  bool Escape(std::string& out) {
    if (pos_ >= text_.size()) {
      return false;
    }
    const char c = text_[pos_++];
    switch (c) {
      case '"':
      case '\\':
      case '/':
        out += c;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u': {
        unsigned code = 0;
        if (!Hex4(code)) {
          return false;
        }
        // The second half of a surrogate pair cannot stand first.
        if (code >= 0xDC00 && code <= 0xDFFF) {
          return false;
        }
        if (code >= 0xD800 && code <= 0xDBFF) {
          unsigned low = 0;
          if (!Literal("\\u") || !Hex4(low) || low < 0xDC00 || low > 0xDFFF) {
            return false;
          }
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUTF8(out, code);
        return true;
      }
      default:
        return false;
    }
  }

  // Length of the well-formed UTF-8 sequence of two or more bytes at pos_, or 0.
  size_t MultiByte() const {
    // Reads as 0 past the end of the text. Zero is no continuation byte, so a sequence cut short
    // fails without a separate length test.
    const auto at = [&](size_t i) {
      return pos_ + i < text_.size() ? static_cast<unsigned char>(text_[pos_ + i]) : 0u;
    };
    const auto cont = [](unsigned b, unsigned lo = 0x80, unsigned hi = 0xBF) {
      return b >= lo && b <= hi;
    };
    const unsigned b0 = at(0);
    // Starts at C2 because C0 and C1 could only encode characters that fit in one byte.
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      return cont(at(1)) ? 2 : 0;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
      // After E0 a second byte below A0 would be an overlong form, and after ED one above 9F would
      // encode a surrogate.
      const unsigned lo = b0 == 0xE0 ? 0xA0 : 0x80;
      const unsigned hi = b0 == 0xED ? 0x9F : 0xBF;
      return cont(at(1), lo, hi) && cont(at(2)) ? 3 : 0;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
      // After F0 a second byte below 90 would be overlong, and after F4 one above 8F would pass
      // U+10FFFF.
      const unsigned lo = b0 == 0xF0 ? 0x90 : 0x80;
      const unsigned hi = b0 == 0xF4 ? 0x8F : 0xBF;
      return cont(at(1), lo, hi) && cont(at(2)) && cont(at(3)) ? 4 : 0;
    }
    return 0;
  }

  // Starts on the opening quote and ends past the closing one. Runs of plain ASCII are appended in
  // one go; the loop stops only for a quote, an escape, a control character or a multi-byte
  // sequence, which are handled one at a time. Control characters must be escaped, so a raw one is
  // refused.
  bool String(std::string& out) {
    ++pos_;
    while (true) {
      const size_t run = pos_;
      while (pos_ < text_.size()) {
        const unsigned char c = static_cast<unsigned char>(text_[pos_]);
        if (c < 0x20 || c == '"' || c == '\\' || c >= 0x80) {
          break;
        }
        ++pos_;
      }
      out.append(text_.data() + run, pos_ - run);
      if (pos_ >= text_.size()) {
        return false;
      }
      const unsigned char c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        ++pos_;
        return true;
      }
      if (c == '\\') {
        ++pos_;
        if (!Escape(out)) {
          return false;
        }
        continue;
      }
      if (c < 0x20) {
        return false;
      }
      const size_t len = MultiByte();
      if (len == 0) {
        return false;
      }
      out.append(text_.data() + pos_, len);
      pos_ += len;
    }
  }

  bool Digits() {
    const size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      ++pos_;
    }
    return pos_ > start;
  }

  bool Number(OJ& out) {
    const size_t start = pos_;
    const bool negative = pos_ < text_.size() && text_[pos_] == '-';
    if (negative) {
      ++pos_;
    }
    if (pos_ >= text_.size()) {
      return false;
    }
    // A leading zero ends the integer part: in "01" the number stops after the 0, and the caller
    // then refuses the 1.
    if (text_[pos_] == '0') {
      ++pos_;
    } else if (!Digits()) {
      return false;
    }
    bool integer = true;
    if (pos_ < text_.size() && text_[pos_] == '.') {
      ++pos_;
      // A fraction or an exponent makes the number a double even when its value is whole, as in
      // 1.0 or 1e2.
      integer = false;
      if (!Digits()) {
        return false;
      }
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      ++pos_;
      integer = false;
      if (pos_ < text_.size() && (text_[pos_] == '+' || text_[pos_] == '-')) {
        ++pos_;
      }
      if (!Digits()) {
        return false;
      }
    }
    if (!build_) {
      return true;
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    // "-5" is stored as a signed integer and "5" as an unsigned one. An integer that fits neither,
    // such as 18446744073709551616, falls through and becomes a double.
    if (integer) {
      if (negative) {
        int64_t v = 0;
        if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last) {
          out = v;
          return true;
        }
      } else {
        uint64_t v = 0;
        if (auto [p, ec] = std::from_chars(first, last, v); ec == std::errc() && p == last) {
          out = v;
          return true;
        }
      }
    }
    double d = 0;
    if (auto [p, ec] = std::from_chars(first, last, d); ec == std::errc() && p == last) {
      out = d;
      return true;
    }
    // Beyond the double range: the C library gives the infinity or the zero it rounds to.
    const std::string copy(first, last);
    // strtod needs a terminated string, which a piece of the text is not, hence the copy. "1e400"
    // becomes infinity here.
    out = std::strtod(copy.c_str(), nullptr);
    return true;
  }

  // A view, not a copy: the text must outlive the parser.
  std::string_view text_;
  size_t pos_ = 0;
  // May be null, in which case no spans are recorded.
  SourcedJSON* doc_;
  bool build_;
  bool depth_exceeded_ = false;
};

namespace {

// The reader's error for a text the parser refused: the library's reader words it.
Error Refused(const JSONParser& parser, std::string_view text) {
  if (parser.depth_exceeded()) {
    return DepthError();
  }
  // Reads the text a second time, which costs nothing for valid input because only refused text
  // gets here.
  Result<OJ> library = Parse<OJ>(text);
  if (!library) {
    return library.error();
  }
  // Covers the case where the library accepts a text that JSONParser refused.
  return Error("json: invalid JSON text");
}

}  // namespace

// This document type keeps object keys sorted, so the order in the text is lost; ParseOrderedJSON
// keeps it.
Result<nlohmann::json> ParseJSON(std::string_view text) { return Parse<nlohmann::json>(text); }

namespace {

// The library's events, refusing what ParseJSON refuses beyond the syntax: a container deeper than
// kMaxJSONNesting and a number out of the double range. Nothing is kept but the depth and the
// first value's kind.
class ObjectCheck {
 public:
  using json = nlohmann::json;
  // The library calls these methods as it reads, and a false return from one of them ends the
  // parse.
  bool null() { return Scalar(); }
  bool boolean(bool) { return Scalar(); }
  bool number_integer(json::number_integer_t) { return Scalar(); }
  bool number_unsigned(json::number_unsigned_t) { return Scalar(); }
  bool number_float(json::number_float_t value, const json::string_t&) {
    return std::isfinite(value) && Scalar();
  }
  bool string(json::string_t&) { return Scalar(); }
  bool binary(json::binary_t&) { return Scalar(); }
  bool start_object(std::size_t) { return Open(true); }
  bool key(json::string_t&) { return true; }
  bool end_object() { return Close(); }
  bool start_array(std::size_t) { return Open(false); }
  bool end_array() { return Close(); }
  // Returning false makes sax_parse report failure by its result instead of throwing.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

  bool is_object() const { return is_object_; }

 private:
  bool Scalar() {
    started_ = true;
    return true;
  }
  // The first event alone decides is_object_, so "[{}]" counts as an array. The depth is compared
  // before it is raised, so the outermost container is tested as 0.
  bool Open(bool object) {
    if (!started_) {
      is_object_ = object;
      started_ = true;
    }
    return depth_++ < kMaxJSONNesting;
  }
  bool Close() {
    --depth_;
    return true;
  }

  int depth_ = 0;
  bool started_ = false;
  bool is_object_ = false;
};

}  // namespace

bool IsJSONObject(std::string_view text) {
  // The library would stop at the NUL and could accept an object followed by other bytes.
  if (text.find('\0') != std::string_view::npos) {
    return false;
  }
  ObjectCheck check;
  try {
    // The whole text must be valid JSON, not just its beginning, and its outermost value must be
    // an object.
    return nlohmann::json::sax_parse(text.begin(), text.end(), &check) && check.is_object();
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

Result<nlohmann::ordered_json> ParseOrderedJSON(std::string_view text) {
  JSONParser parser(text, nullptr);
  OJ root;
  SourcedJSON::Span span;
  if (!parser.Document(root, span)) {
    return Fail(Refused(parser, text));
  }
  return root;
}

std::optional<std::string_view> SourcedJSON::SourceOf(const nlohmann::ordered_json& value) const {
  const Span* span = nullptr;
  // The root sits inside the document object itself and changes address with it, so it is compared
  // directly and has a span of its own.
  if (&value == &root_) {
    span = &root_span_;
  } else {
    // Relies on spans_ being sorted by address, which ParseSourcedJSON does last. The lookup goes
    // by address and not by content, so pass a reference into this document, not a copy of the
    // value.
    auto it = std::lower_bound(spans_.begin(), spans_.end(), &value,
                               [](const auto& entry, const nlohmann::ordered_json* v) {
                                 // std::less gives a total order even for pointers into unrelated
                                 // allocations, which the plain operator does not promise.
                                 return std::less<>()(entry.first, v);
                               });
    if (it == spans_.end() || it->first != &value) {
      return std::nullopt;
    }
    span = &it->second;
  }
  // The result points into the document's own text and is valid no longer than that text.
  return std::string_view(text_).substr(span->begin, span->end - span->begin);
}

Result<SourcedJSON> ParseSourcedJSON(std::string_view text) {
  SourcedJSON doc;
  doc.text_ = std::string(text);
  // The parser reads the document's copy, so the spans are offsets into text that the document
  // keeps.
  JSONParser parser(doc.text_, &doc);
  if (!parser.Document(doc.root_, doc.root_span_)) {
    return Fail(Refused(parser, text));
  }
  // Values are recorded as their containers close, inner ones first, so the addresses come in no
  // useful order until sorted.
  std::sort(doc.spans_.begin(), doc.spans_.end(),
            [](const auto& a, const auto& b) { return std::less<>()(a.first, b.first); });
  return doc;
}

// Expects valid JSON and checks nothing itself. It copies tokens rather than decoding them, so
// numbers keep their spelling, 1.0 stays 1.0, and keys keep their order and repeats.
void AppendCompactJSON(std::string& out, std::string_view valid) {
  // The result can still outgrow this, because an escaped character takes six bytes.
  out.reserve(out.size() + valid.size());
  size_t i = 0;
  while (i < valid.size()) {
    // A run of tokens outside strings, white space dropped.
    const size_t run = valid.find_first_of(" \t\n\r\"", i);
    const size_t end = run == std::string_view::npos ? valid.size() : run;
    out.append(valid.data() + i, end - i);
    i = end;
    if (i >= valid.size()) {
      break;
    }
    // The run stopped at white space, which is stepped over without being copied.
    if (valid[i] != '"') {
      ++i;
      continue;
    }
    // A string: copied as written, but for the characters the writer always escapes.
    out += '"';
    ++i;
    while (true) {
      // E2 is the first byte of U+2028 and U+2029 in UTF-8, so the search has to stop there to
      // look at the two bytes after it.
      const size_t stop = valid.find_first_of("\"\\<>&\xE2", i);
      const size_t to = stop == std::string_view::npos ? valid.size() : stop;
      out.append(valid.data() + i, to - i);
      i = to;
      if (i >= valid.size()) {
        return;
      }
      const char c = valid[i];
      if (c == '"') {
        out += '"';
        ++i;
        break;
      }
      if (c == '\\') {
        // The backslash and the character after it go out together, so an escaped quote is not
        // taken for the end of the string.
        out.append(valid.data() + i, std::min<size_t>(2, valid.size() - i));
        i += 2;
      } else if (c == '<') {
        out += "\\u003c";
        ++i;
      } else if (c == '>') {
        out += "\\u003e";
        ++i;
      } else if (c == '&') {
        out += "\\u0026";
        ++i;
      } else if (i + 2 < valid.size() && valid[i + 1] == '\x80' &&
                 (valid[i + 2] == '\xA8' || valid[i + 2] == '\xA9')) {
        out += valid[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i += 3;
      } else {
        // Another character that begins with E2, such as the euro sign: this byte is copied and
        // the rest follows with the next run.
        out += c;
        ++i;
      }
    }
  }
}

Error AppendCheckedCompactJSON(std::string& out, std::string_view text) {
  // Without building, the parser only validates and finds the value's span, and root stays null.
  JSONParser parser(text, nullptr, false);
  OJ root;
  SourcedJSON::Span span;
  if (!parser.Document(root, span)) {
    // Returns before anything is appended, so out is unchanged on an error.
    return Refused(parser, text);
  }
  // The span leaves out a byte-order mark, which AppendCompactJSON would otherwise copy through.
  AppendCompactJSON(out, text.substr(span.begin, span.end - span.begin));
  return {};
}

}  // namespace velmora

#include "jmespath/builtins.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "jmespath/format.h"
#include "jmespath/interpreter.h"
#include "jmespath/json.h"
#include "jmespath/utf8.h"

namespace velmora::jmespath {
namespace {

using Args = std::span<const Value>;

Result<Value> Err(const char* message) { return Fail(Error(message)); }

// What a key that is a missing path reads as, where keys are read in place.
const Value kNull;

// Evaluates one expression reference many times with the registry of the call.
class KeyFn {
 public:
  // A handler called by other means than an evaluation (a registry of another kind, a direct
  // call) has no evaluator to run the reference with: that is an error of the call, not a crash.
  static Result<KeyFn> For(std::string_view function, const ExpRefContext* ctx, const Value& ref) {
    if (ctx == nullptr) {
      return Fail(Error("JMESPath function '" + std::string(function) +
                        "': an expression reference needs an evaluator, and none was given"));
    }
    return KeyFn(*ctx, ref);
  }
  EvalResult operator()(const Value& item) const {
    if (path_) {
      // The usual key, a path into each element, is followed in place.
      const Borrowed b = FollowPath(*node_, item);
      if (b.state == Borrowed::kMissing) {
        return std::unexpected(EvalError{b.key, {}});
      }
      return *b.value;
    }
    return intr_.execute(*node_, item, caller_);
  }
  // As above, with a missing key read as null.
  EvalResult Absorbing(const Value& item) const {
    EvalResult r = (*this)(item);
    if (!r && r.error().IsNotFound()) {
      return Value();
    }
    return r;
  }
  // The key's tree when it is a plain path, which a caller may follow in place; else nullptr.
  const ASTNode* path() const { return path_ ? node_.get() : nullptr; }

 private:
  KeyFn(const ExpRefContext& ctx, const Value& ref)
      : node_(ref.as_expref()),
        intr_(node_, ctx.intr),
        caller_(ctx.caller),
        path_(IsPlainPath(*node_)) {}

  std::shared_ptr<const ASTNode> node_;
  treeInterpreter intr_;
  const FunctionCaller& caller_;
  bool path_;
};

Result<Value> jpfAbs(Args args, const ExpRefContext*) {
  return Value(std::fabs(args[0].as_number()));
}

Result<Value> jpfAvg(Args args, const ExpRefContext*) {
  const Array& items = args[0].as_array();
  if (items.empty()) {
    return Value();
  }
  double sum = 0;
  for (const Value& v : items) {
    sum += v.as_number();
  }
  return Value(sum / static_cast<double>(items.size()));
}

Result<Value> jpfCeil(Args args, const ExpRefContext*) {
  return Value(std::ceil(args[0].as_number()));
}

Result<Value> jpfFloor(Args args, const ExpRefContext*) {
  return Value(std::floor(args[0].as_number()));
}

Result<Value> jpfContains(Args args, const ExpRefContext*) {
  if (args[0].is_string()) {
    if (!args[1].is_string()) {
      return Value(false);
    }
    return Value(args[0].as_string().find(args[1].as_string()) != std::string::npos);
  }
  for (const Value& item : args[0].as_array()) {
    if (ObjsEqual(item, args[1])) {
      return Value(true);
    }
  }
  return Value(false);
}

Result<Value> jpfStartsWith(Args args, const ExpRefContext*) {
  return Value(args[0].as_string().starts_with(args[1].as_string()));
}

Result<Value> jpfEndsWith(Args args, const ExpRefContext*) {
  return Value(args[0].as_string().ends_with(args[1].as_string()));
}

Result<Value> jpfJoin(Args args, const ExpRefContext*) {
  const std::string& glue = args[0].as_string();
  const Array& items = args[1].as_array();
  // The parts may all be one shared text: the size is checked before anything is built.
  size_t size = items.empty() ? 0 : SizeProduct(glue.size(), items.size() - 1);
  for (const Value& item : items) {
    size = SizeSum(size, item.as_string().size());
  }
  if (Error err = CheckResultSize(size)) {
    return Fail(err);
  }
  std::string out;
  out.reserve(size);
  bool first = true;
  for (const Value& item : items) {
    if (!first) {
      out += glue;
    }
    first = false;
    out += item.as_string();
  }
  return Value(std::move(out));
}

Result<Value> jpfKeys(Args args, const ExpRefContext*) {
  Array out;
  out.reserve(args[0].as_object().size());
  for (const auto& [key, _] : args[0].as_object()) {
    out.emplace_back(key);
  }
  return Value(std::move(out));
}

Result<Value> jpfValues(Args args, const ExpRefContext*) {
  Array out;
  out.reserve(args[0].as_object().size());
  for (const auto& [_, value] : args[0].as_object()) {
    out.push_back(value);
  }
  return Value(std::move(out));
}

Result<Value> jpfLength(Args args, const ExpRefContext*) {
  const Value& v = args[0];
  if (v.is_string()) {
    return Value(static_cast<double>(RuneCount(v.as_string())));
  }
  if (v.is_array()) {
    return Value(static_cast<double>(v.as_array().size()));
  }
  return Value(static_cast<double>(v.as_object().size()));
}

Result<Value> jpfMap(Args args, const ExpRefContext* ctx) {
  auto made = KeyFn::For("map", ctx, args[0]);
  if (!made) {
    return Fail(made.error());
  }
  const KeyFn& fn = *made;
  const Array& items = args[1].as_array();
  Array out;
  out.reserve(items.size());
  for (const Value& item : items) {
    EvalResult r = fn.Absorbing(item);
    if (!r) {
      return Fail(r.error().error);
    }
    out.push_back(std::move(*r));
  }
  return Value(std::move(out));
}

template <bool kMax>
Result<Value> MaxMin(Args args, const ExpRefContext*) {
  const Array& items = args[0].as_array();
  if (items.empty()) {
    return Value();
  }
  size_t best = 0;
  if (items[0].is_number()) {
    for (size_t i = 1; i < items.size(); ++i) {
      const double x = items[i].as_number();
      const double b = items[best].as_number();
      if (kMax ? x > b : x < b) {
        best = i;
      }
    }
  } else {
    for (size_t i = 1; i < items.size(); ++i) {
      const std::string& x = items[i].as_string();
      const std::string& b = items[best].as_string();
      if (kMax ? x > b : x < b) {
        best = i;
      }
    }
  }
  return items[best];
}

template <bool kMax>
Result<Value> MaxMinBy(Args args, const ExpRefContext* ctx) {
  const Array& items = args[0].as_array();
  if (items.empty()) {
    return Value();
  }
  if (items.size() == 1) {
    return items[0];
  }
  auto made = KeyFn::For(kMax ? "max_by" : "min_by", ctx, args[1]);
  if (!made) {
    return Fail(made.error());
  }
  const KeyFn& key = *made;
  // The key of one item, read in place when the key is a plain path (a missing one reads as
  // null), else computed into `held`; nullptr when computing it failed, with the error in `failed`.
  Value held;
  Error failed;
  const auto read = [&key, &held, &failed](const Value& item) -> const Value* {
    if (const ASTNode* path = key.path()) {
      const Borrowed b = FollowPath(*path, item);
      return b.state == Borrowed::kFound ? b.value : &kNull;
    }
    EvalResult r = key.Absorbing(item);
    if (!r) {
      failed = r.error().error;
      return nullptr;
    }
    held = std::move(*r);
    return &held;
  };
  const Value* first = read(items[0]);
  if (first == nullptr) {
    return Fail(failed);
  }
  size_t best = 0;
  if (first->is_number()) {
    double best_key = first->as_number();
    for (size_t i = 1; i < items.size(); ++i) {
      const Value* k = read(items[i]);
      if (k == nullptr) {
        return Fail(failed);
      }
      if (!k->is_number()) {
        return Err("invalid type, must be number");
      }
      if (kMax ? k->as_number() > best_key : k->as_number() < best_key) {
        best = i;
        best_key = k->as_number();
      }
    }
    return items[best];
  }
  if (first->is_string()) {
    Value best_key = *first;
    for (size_t i = 1; i < items.size(); ++i) {
      const Value* k = read(items[i]);
      if (k == nullptr) {
        return Fail(failed);
      }
      if (!k->is_string()) {
        return Err("invalid type, must be string");
      }
      if (kMax ? k->as_string() > best_key.as_string() : k->as_string() < best_key.as_string()) {
        best = i;
        best_key = *k;
      }
    }
    return items[best];
  }
  return Err("invalid type, must be number of string");
}

Result<Value> jpfMerge(Args args, const ExpRefContext*) {
  ObjectBuilder out;
  for (const Value& arg : args) {
    if (!arg.is_object()) {
      return Fail(
          Error("Invalid type for: " + FormatV(arg) + ", expected: []jmespath.JpType{\"object\"}"));
    }
    for (const auto& [key, value] : arg.as_object()) {
      out.Set(key, value);
    }
  }
  return std::move(out).Build();
}

Result<Value> jpfNotNull(Args args, const ExpRefContext*) {
  for (const Value& arg : args) {
    if (!arg.is_null()) {
      return arg;
    }
  }
  return Value();
}

Result<Value> jpfReverse(Args args, const ExpRefContext*) {
  if (args[0].is_string()) {
    const std::string& text = args[0].as_string();
    std::vector<char32_t> runes;
    runes.reserve(text.size());
    for (size_t pos = 0; pos < text.size();) {
      char32_t r;
      pos += DecodeRune(text, pos, r);
      runes.push_back(r);
    }
    std::string out;
    out.reserve(text.size());
    for (auto it = runes.rbegin(); it != runes.rend(); ++it) {
      AppendRune(out, *it);
    }
    return Value(std::move(out));
  }
  const Array& items = args[0].as_array();
  return Value(Array(items.rbegin(), items.rend()));
}

using Keyed = std::pair<uint64_t, uint32_t>;  // sort key, original position

// Sorts by key, equal keys keeping their order: a byte-wise radix sort for larger lists (a pass
// whose byte is the same for every key is skipped), a comparison sort for short ones.
void SortKeyed(std::vector<Keyed>& entries) {
  if (entries.size() < 64) {
    std::sort(entries.begin(), entries.end());
    return;
  }
  std::vector<Keyed> spare(entries.size());
  for (int shift = 0; shift < 64; shift += 8) {
    std::array<size_t, 257> start{};
    for (const Keyed& e : entries) {
      ++start[((e.first >> shift) & 0xFF) + 1];
    }
    if (start[((entries[0].first >> shift) & 0xFF) + 1] == entries.size()) {
      continue;
    }
    for (size_t b = 0; b < 256; ++b) {
      start[b + 1] += start[b];
    }
    for (const Keyed& e : entries) {
      spare[start[(e.first >> shift) & 0xFF]++] = e;
    }
    entries.swap(spare);
  }
}

// A number as an unsigned key in the same order: NaN before everything, -0 equal to 0.
uint64_t NumberKey(double d) {
  if (std::isnan(d)) {
    return 0;
  }
  if (d == 0) {
    d = 0;
  }
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return (bits >> 63) ? ~bits : bits | (uint64_t{1} << 63);
}

// How many leading bytes `a` and `b` share, at most `limit` (no more than either's size); eight
// bytes at a time.
size_t SharedPrefix(const char* a, const char* b, size_t limit) {
  size_t i = 0;
  for (; i + 8 <= limit; i += 8) {
    uint64_t x;
    uint64_t y;
    std::memcpy(&x, a + i, 8);
    std::memcpy(&y, b + i, 8);
    if (x != y) {
      if constexpr (std::endian::native == std::endian::little) {
        return i + static_cast<size_t>(std::countr_zero(x ^ y) / 8);
      }
      break;
    }
  }
  while (i < limit && a[i] == b[i]) {
    ++i;
  }
  return i;
}

// The eight bytes of `text` from `offset` on as a big-endian integer, zero-padded: integers
// compare like the texts' next eight bytes.
uint64_t TextHead(std::string_view text, size_t offset) {
  const size_t left = text.size() - offset;
  if (left == 0) {
    return 0;
  }
  uint64_t head = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (left >= 8) {
      std::memcpy(&head, text.data() + offset, 8);
      return __builtin_bswap64(head);
    }
    if (text.size() >= 8) {
      // The text's last eight bytes, of which the rest is the tail.
      std::memcpy(&head, text.data() + text.size() - 8, 8);
      return __builtin_bswap64(head) << (8 * (8 - left));
    }
  }
  const size_t take = std::min<size_t>(8, left);
  for (size_t b = 0; b < take; ++b) {
    head = (head << 8) | static_cast<unsigned char>(text[offset + b]);
  }
  return head << (8 * (8 - take));
}

// Whether the keys already rise strictly, so that the order is the given one.
bool Rising(const std::vector<Keyed>& entries) {
  for (size_t i = 1; i < entries.size(); ++i) {
    if (entries[i - 1].first >= entries[i].first) {
      return false;
    }
  }
  return true;
}

// The order in which `keys` (all numbers or all texts) sort, equal keys keeping their positions;
// empty when that is the order they are in. Texts are sorted by the eight bytes after the prefix
// that all of them share, read as one big-endian integer, and only on a tie by the rest of the
// text.
std::vector<uint32_t> SortOrder(std::span<const Value* const> keys, Kind kind) {
  const auto n = static_cast<uint32_t>(keys.size());
  std::vector<Keyed> entries(n);
  if (kind == Kind::kNumber) {
    for (uint32_t i = 0; i < n; ++i) {
      entries[i] = {NumberKey(keys[i]->as_number()), i};
    }
    if (Rising(entries)) {
      return {};
    }
    std::vector<uint32_t> order(n);
    SortKeyed(entries);
    for (uint32_t i = 0; i < n; ++i) {
      order[i] = entries[i].second;
    }
    return order;
  }
  std::vector<std::string_view> texts(n);
  size_t shared = n > 0 ? keys[0]->as_string().size() : 0;
  for (uint32_t i = 0; i < n; ++i) {
    texts[i] = keys[i]->as_string();
    // Most keys keep the whole prefix shared so far: one compare, no byte-wise walk.
    if (shared > 0 && !(texts[i].size() >= shared &&
                        detail::SameText(texts[0].data(), texts[i].data(), shared))) {
      shared = SharedPrefix(texts[0].data(), texts[i].data(), std::min(shared, texts[i].size()));
    }
  }
  for (uint32_t i = 0; i < n; ++i) {
    entries[i] = {TextHead(texts[i], shared), i};
  }
  if (Rising(entries)) {
    return {};
  }
  std::sort(entries.begin(), entries.end(),
            [](const Keyed& a, const Keyed& b) { return a.first < b.first; });
  // Texts whose heads tie are put in the order of their rests, equal ones in their original order.
  // Ties are looked for first, by one pass without branches, since most lists have none.
  bool ties = false;
  for (size_t i = 1; i < n; ++i) {
    ties |= entries[i].first == entries[i - 1].first;
  }
  for (size_t lo = 0; ties && lo < n;) {
    size_t hi = lo + 1;
    while (hi < n && entries[hi].first == entries[lo].first) {
      ++hi;
    }
    if (hi - lo > 1) {
      std::sort(entries.begin() + static_cast<ptrdiff_t>(lo),
                entries.begin() + static_cast<ptrdiff_t>(hi),
                [&texts, shared](const Keyed& a, const Keyed& b) {
                  const int c =
                      texts[a.second].substr(shared).compare(texts[b.second].substr(shared));
                  return c != 0 ? c < 0 : a.second < b.second;
                });
    }
    lo = hi;
  }
  std::vector<uint32_t> order(n);
  for (uint32_t i = 0; i < n; ++i) {
    order[i] = entries[i].second;
  }
  return order;
}

Result<Value> jpfSort(Args args, const ExpRefContext*) {
  const Array& items = args[0].as_array();
  if (items.size() < 2) {
    return args[0];
  }
  std::vector<const Value*> keys(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    keys[i] = &items[i];
  }
  const std::vector<uint32_t> order = SortOrder(keys, items[0].kind());
  return order.empty() ? args[0] : Value::Permutation(args[0], order);
}

// Every key is computed once, checked, and then the elements are sorted on the stored keys: a
// comparator that evaluated expressions could disagree with itself, which no sort tolerates.
// Keys that are plain paths are read in place instead of being copied.
Result<Value> jpfSortBy(Args args, const ExpRefContext* ctx) {
  const Array& items = args[0].as_array();
  if (items.size() < 2) {
    return args[0];
  }
  const ASTNode& key_node = *args[1].as_expref();
  std::vector<const Value*> keys;
  keys.reserve(items.size());
  std::vector<Value> owned;  // evaluated keys; reserved up front so that pointers stay valid
  Kind kind;
  if (Borrowed first = Borrow(key_node, items[0]); first.state != Borrowed::kNotPath) {
    keys.push_back(first.state == Borrowed::kFound ? first.value : &kNull);
    kind = keys[0]->kind();
    if (kind != Kind::kNumber && kind != Kind::kString) {
      return Err("invalid type, must be number of string");
    }
    const std::string* field = std::get_if<std::string>(&key_node.Value);
    for (size_t i = 1; i < items.size(); ++i) {
      const Value* key;
      if (key_node.NodeType == ASTField) {
        // The usual key, one member of each element, is looked up directly.
        key = items[i].is_object() ? items[i].as_object().Find(*field) : &kNull;
      } else {
        Borrowed k = Borrow(key_node, items[i]);
        key = k.state == Borrowed::kFound ? k.value : nullptr;
      }
      if (key == nullptr || key->kind() != kind) {
        return Err("error in sort_by comparison");
      }
      keys.push_back(key);
    }
  } else {
    auto made = KeyFn::For("sort_by", ctx, args[1]);
    if (!made) {
      return Fail(made.error());
    }
    const KeyFn& key = *made;
    owned.reserve(items.size());
    EvalResult first_key = key.Absorbing(items[0]);
    if (!first_key) {
      return Fail(first_key.error().error);
    }
    kind = first_key->kind();
    if (kind != Kind::kNumber && kind != Kind::kString) {
      return Err("invalid type, must be number of string");
    }
    owned.push_back(std::move(*first_key));
    for (size_t i = 1; i < items.size(); ++i) {
      EvalResult k = key(items[i]);
      if (!k || k->kind() != kind) {
        return Err("error in sort_by comparison");
      }
      owned.push_back(std::move(*k));
    }
    for (const Value& k : owned) {
      keys.push_back(&k);
    }
  }
  const std::vector<uint32_t> order = SortOrder(keys, kind);
  return order.empty() ? args[0] : Value::Permutation(args[0], order);
}

Result<Value> jpfSum(Args args, const ExpRefContext*) {
  double sum = 0;
  for (const Value& v : args[0].as_array()) {
    sum += v.as_number();
  }
  return Value(sum);
}

Result<Value> jpfToArray(Args args, const ExpRefContext*) {
  if (args[0].is_array()) {
    return args[0];
  }
  return Value(Array{args[0]});
}

Result<Value> jpfToString(Args args, const ExpRefContext*) {
  if (args[0].is_string()) {
    return args[0];
  }
  std::string json;
  if (Error err = AppendJSON(json, args[0], ResultBytesLeft(), ResultSizeError())) {
    return Fail(err);
  }
  return Value(std::move(json));
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool IsDecDigit(char c) { return c >= '0' && c <= '9'; }

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) {
    return false;
  }
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) {
      return false;
    }
  }
  return true;
}

// Checks the number grammar of to_number and returns the text without its underscores, or nothing
// when the text spells no number.
std::optional<std::string> NumberText(std::string_view s) {
  std::string out;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    out.push_back(s[i++]);
  }
  bool hex = false;
  if (s.size() - i >= 2 && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) {
    hex = true;
    out += "0x";
    i += 2;
  }
  const auto is_digit = [&](char c) { return hex ? IsHexDigit(c) : IsDecDigit(c); };
  // The class of the last character: '^' start, '0' digit or base prefix, '_' underscore.
  char saw = hex ? '0' : '^';
  bool digits = false, point = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (is_digit(c)) {
      digits = true;
      saw = '0';
      out.push_back(c);
    } else if (c == '_') {
      if (saw != '0') {
        return std::nullopt;
      }
      saw = '_';
    } else if (c == '.' && !point) {
      if (saw == '_') {
        return std::nullopt;
      }
      point = true;
      saw = '.';
      out.push_back(c);
    } else {
      break;
    }
  }
  if (!digits || saw == '_') {
    return std::nullopt;
  }
  if (i < s.size()) {
    const char e = s[i];
    if (hex ? (e != 'p' && e != 'P') : (e != 'e' && e != 'E')) {
      return std::nullopt;
    }
    out.push_back(e);
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
      out.push_back(s[i++]);
    }
    bool exp_digits = false;
    saw = '^';
    for (; i < s.size(); ++i) {
      if (IsDecDigit(s[i])) {
        exp_digits = true;
        saw = '0';
        out.push_back(s[i]);
      } else if (s[i] == '_' && saw == '0') {
        saw = '_';
      } else {
        return std::nullopt;
      }
    }
    if (!exp_digits || saw == '_') {
      return std::nullopt;
    }
  } else if (hex) {
    return std::nullopt;  // a hexadecimal mantissa needs its binary exponent
  }
  return out;
}

std::optional<double> ParseNumber(std::string_view s) {
  std::string_view body = s;
  bool negative = false;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
    negative = body[0] == '-';
    body.remove_prefix(1);
  }
  if (EqualFold(body, "inf") || EqualFold(body, "infinity")) {
    return negative ? -HUGE_VAL : HUGE_VAL;
  }
  if (EqualFold(s, "nan")) {
    return std::nan("");
  }
  std::optional<std::string> text = NumberText(s);
  if (!text) {
    return std::nullopt;
  }
  // strtod rounds correctly, reads both forms, and tells overflow (HUGE_VAL) from underflow
  // (zero or a subnormal); the grammar was checked above, so it reads the whole text.
  errno = 0;
  char* end = nullptr;
  const double d = std::strtod(text->c_str(), &end);
  if (errno == ERANGE && std::isinf(d)) {
    return std::nullopt;
  }
  return d;
}

Result<Value> jpfToNumber(Args args, const ExpRefContext*) {
  const Value& v = args[0];
  switch (v.kind()) {
    case Kind::kNumber:
      return v;
    case Kind::kString: {
      std::optional<double> d = ParseNumber(v.as_string());
      return d ? Value(*d) : Value();
    }
    case Kind::kArray:
    case Kind::kObject:
    case Kind::kNull:
    case Kind::kBool:
      return Value();
    default:
      return Err("unknown type");
  }
}

Result<Value> jpfType(Args args, const ExpRefContext*) {
  const Kind kind = args[0].kind();
  if (kind == Kind::kExpRef || kind == Kind::kInt) {
    return Err("unknown type");
  }
  return Value(std::string(KindName(kind)));
}

FunctionEntry Entry(std::string name, std::vector<ArgSpec> args, JpFunction handler,
                    bool has_expref = false) {
  return FunctionEntry{std::move(name), std::move(args), std::move(handler), has_expref};
}

ArgSpec Spec(std::vector<JpType> types, bool variadic = false) {
  return ArgSpec{std::move(types), variadic};
}

}  // namespace

std::vector<FunctionEntry> BuiltinFunctions() {
  std::vector<FunctionEntry> f;
  f.reserve(26);
  f.push_back(Entry("length", {Spec({"string", "array", "object"})}, jpfLength));
  f.push_back(Entry("starts_with", {Spec({"string"}), Spec({"string"})}, jpfStartsWith));
  f.push_back(Entry("abs", {Spec({"number"})}, jpfAbs));
  f.push_back(Entry("avg", {Spec({"array[number]"})}, jpfAvg));
  f.push_back(Entry("ceil", {Spec({"number"})}, jpfCeil));
  f.push_back(Entry("contains", {Spec({"array", "string"}), Spec({"any"})}, jpfContains));
  f.push_back(Entry("ends_with", {Spec({"string"}), Spec({"string"})}, jpfEndsWith));
  f.push_back(Entry("floor", {Spec({"number"})}, jpfFloor));
  f.push_back(Entry("map", {Spec({"expref"}), Spec({"array"})}, jpfMap, true));
  f.push_back(Entry("max", {Spec({"array[number]", "array[string]"})}, MaxMin<true>));
  f.push_back(Entry("merge", {Spec({"object"}, true)}, jpfMerge));
  f.push_back(Entry("max_by", {Spec({"array"}), Spec({"expref"})}, MaxMinBy<true>, true));
  f.push_back(Entry("sum", {Spec({"array[number]"})}, jpfSum));
  f.push_back(Entry("min", {Spec({"array[number]", "array[string]"})}, MaxMin<false>));
  f.push_back(Entry("min_by", {Spec({"array"}), Spec({"expref"})}, MaxMinBy<false>, true));
  f.push_back(Entry("type", {Spec({"any"})}, jpfType));
  f.push_back(Entry("keys", {Spec({"object"})}, jpfKeys));
  f.push_back(Entry("values", {Spec({"object"})}, jpfValues));
  f.push_back(Entry("sort", {Spec({"array[string]", "array[number]"})}, jpfSort));
  f.push_back(Entry("sort_by", {Spec({"array"}), Spec({"expref"})}, jpfSortBy, true));
  f.push_back(Entry("join", {Spec({"string"}), Spec({"array[string]"})}, jpfJoin));
  f.push_back(Entry("reverse", {Spec({"array", "string"})}, jpfReverse));
  f.push_back(Entry("to_array", {Spec({"any"})}, jpfToArray));
  f.push_back(Entry("to_string", {Spec({"any"})}, jpfToString));
  f.push_back(Entry("to_number", {Spec({"any"})}, jpfToNumber));
  f.push_back(Entry("not_null", {Spec({"any"}, true)}, jpfNotNull));
  return f;
}

}  // namespace velmora::jmespath

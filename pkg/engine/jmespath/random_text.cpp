#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "jmespath/utf8.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/regex_syntax.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;

// Open repetitions ("*", "+") repeat at most this often; nested ones multiply, so the whole
// result is bounded separately, in bytes and in generation steps. Nested repetitions of what is
// often empty ("((a?)+)+") spend steps without adding text, so the steps are what bound the
// time of a call: about a million keeps the worst pattern to a small fraction of a second.
constexpr int kMaxOpenRepeat = 4096;
constexpr size_t kMaxRandomBytes = 1 << 20;
constexpr uint64_t kMaxRandomSteps = 1000000;
// The largest repetition count the syntax check lets through.
constexpr int kMaxRepeatCount = 1000;

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

struct Node {
  enum Kind { kEmpty, kLiteral, kClass, kConcat, kAlternate, kRepeat } kind = kEmpty;
  char32_t rune = 0;                        // kLiteral
  Ranges ranges;                            // kClass: what may be produced
  Ranges draw;                              // kClass: what a draw picks from (see DrawRanges)
  std::vector<uint64_t> ends;               // kClass: running totals of the sizes in `draw`
  bool empty_only = false;                  // produces no text whatever is drawn
  std::vector<std::unique_ptr<Node>> subs;  // kConcat, kAlternate, kRepeat (one)
  int min = 0;                              // kRepeat
  int max = 0;                              // kRepeat; -1 for open
  std::string_view text;                    // the part of the pattern it was read from
};

using NodePtr = std::unique_ptr<Node>;

NodePtr Make(Node::Kind kind) {
  auto n = std::make_unique<Node>();
  n->kind = kind;
  return n;
}

// Complement over all code points without surrogates; the caller's ranges are sorted.
Ranges Negate(Ranges in) {
  std::sort(in.begin(), in.end());
  Ranges out;
  char32_t next = 0;
  for (const auto& [lo, hi] : in) {
    if (lo > next) {
      out.emplace_back(next, lo - 1);
    }
    next = std::max<char32_t>(next, hi + 1);
  }
  if (next <= 0x10FFFF) {
    out.emplace_back(next, 0x10FFFF);
  }
  Ranges cleaned;
  for (const auto& [lo, hi] : out) {
    if (hi < 0xD800 || lo > 0xDFFF) {
      cleaned.emplace_back(lo, hi);
      continue;
    }
    if (lo < 0xD800) {
      cleaned.emplace_back(lo, 0xD7FF);
    }
    if (hi > 0xDFFF) {
      cleaned.emplace_back(0xE000, hi);
    }
  }
  return cleaned;
}

Ranges Posix(std::string_view name) {
  if (name == "alpha") return {{'A', 'Z'}, {'a', 'z'}};
  if (name == "digit") return {{'0', '9'}};
  if (name == "alnum") return {{'0', '9'}, {'A', 'Z'}, {'a', 'z'}};
  if (name == "upper") return {{'A', 'Z'}};
  if (name == "lower") return {{'a', 'z'}};
  if (name == "space") return {{'\t', '\r'}, {' ', ' '}};
  if (name == "blank") return {{'\t', '\t'}, {' ', ' '}};
  if (name == "punct") return {{'!', '/'}, {':', '@'}, {'[', '`'}, {'{', '~'}};
  if (name == "xdigit") return {{'0', '9'}, {'A', 'F'}, {'a', 'f'}};
  if (name == "word") return {{'0', '9'}, {'A', 'Z'}, {'_', '_'}, {'a', 'z'}};
  if (name == "cntrl") return {{0, 0x1F}, {0x7F, 0x7F}};
  if (name == "print") return {{' ', '~'}};
  if (name == "graph") return {{'!', '~'}};
  if (name == "ascii") return {{0, 0x7F}};
  return {};
}

// Reads a pattern the engine has already accepted as a POSIX expression.
class Parser {
 public:
  explicit Parser(std::string_view p) : p_(p) {}

  NodePtr Parse() { return Alternation(); }

 private:
  bool More() const { return i_ < p_.size(); }
  char Peek() const { return p_[i_]; }

  char32_t Rune() {
    char32_t r = 0;
    i_ += jp::DecodeRune(p_, i_, r);
    return r;
  }

  int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
  }

  // The character after a backslash.
  char32_t Escape() {
    const char c = p_[i_++];
    switch (c) {
      case 'n':
        return '\n';
      case 't':
        return '\t';
      case 'r':
        return '\r';
      case 'f':
        return '\f';
      case 'v':
        return '\v';
      case 'a':
        return '\a';
      case 'x': {
        char32_t v = 0;
        if (More() && Peek() == '{') {
          for (++i_; More() && Peek() != '}'; ++i_) {
            v = v * 16 + static_cast<char32_t>(Hex(Peek()));
          }
          ++i_;
          return v;
        }
        for (int k = 0; k < 2 && More(); ++k) {
          v = v * 16 + static_cast<char32_t>(Hex(p_[i_++]));
        }
        return v;
      }
      default:
        if (c >= '0' && c <= '7') {
          char32_t v = static_cast<char32_t>(c - '0');
          for (int k = 0; k < 2 && More() && Peek() >= '0' && Peek() <= '7'; ++k) {
            v = v * 8 + static_cast<char32_t>(p_[i_++] - '0');
          }
          return v;
        }
        --i_;
        return Rune();
    }
  }

  NodePtr Alternation() {
    const size_t start = i_;
    auto alt = Make(Node::kAlternate);
    alt->subs.push_back(Concatenation());
    while (More() && Peek() == '|') {
      ++i_;
      alt->subs.push_back(Concatenation());
    }
    if (alt->subs.size() == 1) {
      return std::move(alt->subs[0]);
    }
    alt->text = p_.substr(start, i_ - start);
    return alt;
  }

  NodePtr Concatenation() {
    const size_t start = i_;
    auto cat = Make(Node::kConcat);
    while (More() && Peek() != '|' && Peek() != ')') {
      const size_t atom_start = i_;
      NodePtr atom = Atom();
      atom->text = p_.substr(atom_start, i_ - atom_start);
      while (More()) {
        if (!Repeat(atom)) {
          break;
        }
        atom->text = p_.substr(atom_start, i_ - atom_start);
      }
      cat->subs.push_back(std::move(atom));
    }
    cat->text = p_.substr(start, i_ - start);
    return cat;
  }

  // Applies a repetition operator that follows, if any.
  bool Repeat(NodePtr& atom) {
    int min = 0;
    int max = 0;
    const char c = Peek();
    if (c == '*' || c == '+' || c == '?') {
      ++i_;
      min = c == '+' ? 1 : 0;
      max = c == '?' ? 1 : -1;
    } else if (c == '{') {
      const size_t close = p_.find('}', i_);
      const std::string_view body =
          close == std::string_view::npos ? std::string_view() : p_.substr(i_ + 1, close - i_ - 1);
      const size_t comma = body.find(',');
      const std::string_view lo = body.substr(0, comma);
      const std::string_view hi = comma == std::string_view::npos ? lo : body.substr(comma + 1);
      // The syntax check reads the braces as a count only where each number is written without
      // a leading zero and is short enough for it to read; it refuses counts above the maximum
      // that it did read, so a larger one here is one it took for text, like the rest.
      const auto count = [](std::string_view s) -> std::optional<int> {
        if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos ||
            (s.size() > 1 && s.front() == '0')) {
          return std::nullopt;
        }
        int n = 0;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
        if (ec != std::errc() || n > kMaxRepeatCount) {
          return std::nullopt;
        }
        return n;
      };
      const std::optional<int> low = count(lo);
      const std::optional<int> high = hi.empty() ? std::optional<int>(-1) : count(hi);
      if (!low || !high) {
        return false;  // a literal "{"
      }
      min = *low;
      max = *high;
      i_ = close + 1;
    } else {
      return false;
    }
    auto rep = Make(Node::kRepeat);
    rep->min = min;
    rep->max = max;
    rep->subs.push_back(std::move(atom));
    atom = std::move(rep);
    return true;
  }

  NodePtr Atom() {
    const char c = Peek();
    if (c == '(') {
      ++i_;
      NodePtr inner = Alternation();
      ++i_;  // ")"
      return inner;
    }
    if (c == '^' || c == '$') {
      ++i_;
      return Make(Node::kEmpty);
    }
    if (c == '.') {
      ++i_;
      auto n = Make(Node::kClass);
      n->ranges = Negate({{'\n', '\n'}});
      return n;
    }
    if (c == '[') {
      return Class();
    }
    auto n = Make(Node::kLiteral);
    if (c == '\\') {
      ++i_;
      n->rune = Escape();
    } else {
      n->rune = Rune();
    }
    return n;
  }

  NodePtr Class() {
    ++i_;  // "["
    bool negated = false;
    if (More() && Peek() == '^') {
      negated = true;
      ++i_;
    }
    Ranges ranges;
    bool first = true;
    while (More() && (Peek() != ']' || first)) {
      first = false;
      // Without a ":]" further on, "[:" is a literal "[" (as the syntax check reads it too).
      const size_t end =
          p_.substr(i_).starts_with("[:") ? p_.find(":]", i_ + 2) : std::string_view::npos;
      if (end != std::string_view::npos) {
        std::string_view name = p_.substr(i_ + 2, end - i_ - 2);
        const bool neg = name.starts_with('^');
        Ranges posix = Posix(neg ? name.substr(1) : name);
        if (neg) {
          posix = Negate(posix);
        }
        ranges.insert(ranges.end(), posix.begin(), posix.end());
        i_ = end + 2;
        continue;
      }
      char32_t lo = ClassChar();
      char32_t hi = lo;
      if (i_ + 1 < p_.size() && Peek() == '-' && p_[i_ + 1] != ']') {
        ++i_;
        hi = ClassChar();
      }
      ranges.emplace_back(lo, hi);
    }
    ++i_;  // "]"
    auto n = Make(Node::kClass);
    // Without Perl's class rules a negated class does not produce a line feed.
    n->ranges = negated ? Negate([&] {
      ranges.emplace_back('\n', '\n');
      return ranges;
    }())
                        : ranges;
    return n;
  }

  char32_t ClassChar() {
    if (Peek() == '\\') {
      ++i_;
      return Escape();
    }
    return Rune();
  }

  std::string_view p_;
  size_t i_ = 0;
};

// Printable ASCII when the class allows any, so that results stay readable; else the whole class.
Ranges DrawRanges(const Ranges& ranges) {
  Ranges printable;
  for (const auto& [lo, hi] : ranges) {
    const char32_t a = std::max<char32_t>(lo, ' ');
    const char32_t b = std::min<char32_t>(hi, '~');
    if (a <= b) {
      printable.emplace_back(a, b);
    }
  }
  return printable.empty() ? ranges : printable;
}

// Work that does not depend on the draw is done once per pattern, not once per character or
// copy: a class (a negated one may hold many ranges) gets what it draws from and running totals
// to search, and a construct that can only produce empty text is marked, so that a repetition of
// it costs nothing however many copies are drawn.
void Prepare(Node& n) {
  for (auto& sub : n.subs) {
    Prepare(*sub);
  }
  switch (n.kind) {
    case Node::kEmpty:
      n.empty_only = true;
      break;
    case Node::kLiteral:
      break;
    case Node::kClass: {
      n.draw = DrawRanges(n.ranges);
      uint64_t total = 0;
      for (const auto& [lo, hi] : n.draw) {
        total += hi - lo + 1;
        n.ends.push_back(total);
      }
      break;
    }
    case Node::kConcat:
      n.empty_only = std::all_of(n.subs.begin(), n.subs.end(),
                                 [](const NodePtr& sub) { return sub->empty_only; });
      break;
    case Node::kAlternate:
      // Drawing an alternative is part of the output's randomness even when all are empty, but
      // it changes nothing that is produced.
      n.empty_only = std::all_of(n.subs.begin(), n.subs.end(),
                                 [](const NodePtr& sub) { return sub->empty_only; });
      break;
    case Node::kRepeat:
      n.empty_only = n.subs[0]->empty_only || n.max == 0;
      break;
  }
}

// A construct that cannot produce text fails before anything is generated, whether or not a
// random draw would have reached it; a failure inside a repetition or an alternation names it.
Error CheckGenerable(const Node& n) {
  switch (n.kind) {
    case Node::kClass:
      // The only construct that cannot produce text: the class as written, as it reads once its
      // names, ranges and negations are resolved (the class of no character), and its structure.
      if (n.ranges.empty()) {
        return Error(fmt::format("invalid generator pattern: /{}/ as /{}/\n{}", n.text,
                                 "[^\\x00-\\x{10FFFF}]", "class{}"));
      }
      return Error();
    case Node::kConcat:
      for (const auto& child : n.subs) {
        if (Error err = CheckGenerable(*child)) {
          return err;
        }
      }
      return Error();
    case Node::kAlternate:
      for (const auto& child : n.subs) {
        if (Error err = CheckGenerable(*child)) {
          return Error(fmt::format("error creating generators for alternate pattern /{}/: {}",
                                   n.text, err.message()));
        }
      }
      return Error();
    case Node::kRepeat:
      if (Error err = CheckGenerable(*n.subs[0])) {
        return Error(fmt::format("failed to create generator for subexpression: /{}/: {}", n.text,
                                 err.message()));
      }
      return Error();
    default:
      return Error();
  }
}

class Generator {
 public:
  Generator() : rng_(std::random_device{}()) {}

  // Appends a text the node matches; false when that fails, with the reason in error(). A call
  // may take up to a million steps, so a step returns a flag rather than an error object, which
  // would make every frame of the recursion costlier.
  bool Generate(const Node& n, std::string& out) {
    if (!Step(out)) {
      return false;
    }
    switch (n.kind) {
      case Node::kEmpty:
        return true;
      case Node::kLiteral:
        jp::AppendRune(out, n.rune);
        return true;
      case Node::kClass:
        return Pick(n, out);
      case Node::kConcat:
        for (const auto& sub : n.subs) {
          if (!Generate(*sub, out)) {
            return false;
          }
        }
        return true;
      case Node::kAlternate:
        return Generate(*n.subs[Uniform(0, static_cast<int>(n.subs.size()) - 1)], out);
      case Node::kRepeat:
        return GenerateRepeat(n, out);
    }
    return true;
  }

  const Error& error() const { return error_; }

 private:
  int Uniform(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  // Counts one step against the budget, which also holds the text to its size.
  bool Step(const std::string& out) {
    if (++steps_ > kMaxRandomSteps || out.size() > kMaxRandomBytes) {
      error_ = Error(fmt::format("random: the pattern asks for more than {} bytes or {} steps",
                                 kMaxRandomBytes, kMaxRandomSteps));
      return false;
    }
    return true;
  }

  // One character of the class: a draw over its size and a search of the running totals.
  bool Pick(const Node& n, std::string& out) {
    if (n.ends.empty()) {
      error_ = Error("random: a character class matches nothing");
      return false;
    }
    const uint64_t k = std::uniform_int_distribution<uint64_t>(0, n.ends.back() - 1)(rng_);
    const size_t i =
        static_cast<size_t>(std::upper_bound(n.ends.begin(), n.ends.end(), k) - n.ends.begin());
    const uint64_t before = i == 0 ? 0 : n.ends[i - 1];
    jp::AppendRune(out, n.draw[i].first + static_cast<char32_t>(k - before));
    return true;
  }

  // `count` copies of the node. Copies of a single character, most of what repetitions produce,
  // are made without a step of the recursion each; they count as steps all the same.
  bool Copies(const Node& sub, int count, std::string& out) {
    if (sub.kind != Node::kLiteral && sub.kind != Node::kClass) {
      for (int i = 0; i < count; ++i) {
        if (!Generate(sub, out)) {
          return false;
        }
      }
      return true;
    }
    for (int i = 0; i < count; ++i) {
      if (!Step(out)) {
        return false;
      }
      if (sub.kind == Node::kLiteral) {
        jp::AppendRune(out, sub.rune);
      } else if (!Pick(sub, out)) {
        return false;
      }
    }
    return true;
  }

  bool GenerateRepeat(const Node& n, std::string& out) {
    const Node& sub = *n.subs[0];
    if (sub.empty_only) {
      // Copies of nothing add nothing, however many are drawn.
      return true;
    }
    if (n.max == -1) {
      // "*" and "+" repeat freely; "{n,}" is n - 1 copies and then a "+".
      const int fixed = n.min <= 1 ? 0 : n.min - 1;
      const int low = n.min == 0 ? 0 : 1;
      return Copies(sub, fixed + Uniform(low, kMaxOpenRepeat), out);
    }
    if (!Copies(sub, n.min, out)) {
      return false;
    }
    // Each optional copy is nested in the one before: once one is left out, so are the rest.
    for (int i = n.min; i < n.max && Uniform(0, 1) == 1; ++i) {
      if (!Generate(sub, out)) {
        return false;
      }
    }
    return true;
  }

  std::mt19937_64 rng_;
  uint64_t steps_ = 0;
  Error error_;
};

}  // namespace

HandlerResult jpRandom(Args args, const ExpRefContext*) {
  auto pattern = validateArg("random", args, 0, ArgKind::kString);
  if (!pattern) {
    return Fail(pattern.error());
  }
  const std::string& text = pattern->as_string();
  if (text.empty()) {
    return Fail(Error("no pattern provided"));
  }
  if (Error err = CheckPOSIXSyntax(text)) {
    return Fail(err);
  }
  const NodePtr root = Parser(text).Parse();
  Prepare(*root);
  if (Error err = CheckGenerable(*root)) {
    return Fail(err);
  }
  std::string out;
  Generator generator;
  if (!generator.Generate(*root, out)) {
    return Fail(generator.error());
  }
  return jp::Value(std::move(out));
}

}  // namespace velmora::pkg::engine::jmespath

/*
 * Turns the text of a JMESPath expression into a read-only tree whose nodes lie in one shared
 * block. A dotted path of plain names is laid out straight from the text; other input is lexed
 * into lists kept per thread and parsed by operator precedence. The parsing methods write drafts
 * that name their children by index, and a last pass copies the drafts reachable from the root
 * into the block. On a fault the error is stored and false is passed up at once. The working lists
 * are attached when a general parse starts, so the node-building methods depend on that step.
 */
#include "jmespath/parser.h"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#include "jmespath/json.h"

namespace velmora::jmespath {
namespace {

// Indexed by token kind; a higher number binds tighter. Kinds not set here stay at 0, which ends
// the loop in parseExpression even at its lowest level: that is how ")", "]", "," and tEOF close
// an expression without being consumed.
constexpr std::array<int, kTokTypeCount> kBindingPower = [] {
  std::array<int, kTokTypeCount> p{};
  p[tPipe] = 1;
  p[tOr] = 2;
  p[tAnd] = 3;
  p[tEQ] = p[tLT] = p[tLTE] = p[tGT] = p[tGTE] = p[tNE] = 5;
  p[tFlatten] = 9;
  p[tStar] = 20;
  p[tFilter] = 21;
  p[tDot] = 40;
  p[tNot] = 45;
  p[tLbrace] = 50;
  p[tLbracket] = 55;
  p[tLparen] = 60;
  return p;
}();

// A projection takes a right-hand side only from tokens at least this strong.
constexpr int kProjectionStop = 10;

// The whole text has to be used up. "007" gives 7 and "-3" gives -3, while a lone "-", which the
// lexer passes as a tNumber, ends in the second error.
std::expected<int64_t, ParseError> ToInt(std::string_view text) {
  int64_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  auto [ptr, ec] = std::from_chars(first, last, value);
  // Tested first because from_chars reports digits that do not fit, such as 9223372036854775808,
  // apart from text that is no number.
  if (ec == std::errc::result_out_of_range) {
    return std::unexpected(ParseError::Plain(
        Error("invalid integer \"" + std::string(text) + "\": out of the 64-bit range")));
  }
  if (ec != std::errc() || ptr != last) {
    return std::unexpected(ParseError::Plain(
        Error("invalid integer \"" + std::string(text) + "\": not a decimal number")));
  }
  return value;
}

// The block of the last small tree released on a thread is kept for the next tree of the same size
// made on that thread: a program that compiles short-lived queries again and again then neither
// allocates nor frees their blocks. One block of at most kKeptBlockBytes per thread.
constexpr size_t kKeptBlockBytes = 4096;
// bytes has a meaning only while block is not null; allocate leaves the old number behind when it
// takes the block.
struct KeptBlock {
  void* block;
  size_t bytes;
  bool closed;  // the thread is ending: blocks are freed at once
};
thread_local KeptBlock kept{};  // trivially destructible: usable until the thread is gone
// Frees the kept block when the thread ends; made on the thread when it first keeps one.
struct KeptBlockRelease {
  ~KeptBlockRelease() {
    if (kept.block != nullptr) {
      ::operator delete(kept.block, kept.bytes);
      kept.block = nullptr;
    }
    // Other thread-local objects may release trees after this destructor has run. With closed set,
    // deallocate frees those blocks directly, since nothing would free a kept one any more.
    kept.closed = true;
  }
};
thread_local KeptBlockRelease kept_release;

// A stateless allocator for std::allocate_shared, which rebinds it to a type of its own. Sizes are
// therefore compared in bytes, and a block released as one type can serve another of the same
// size.
template <class T>
struct TreeBlocks {
  using value_type = T;
  TreeBlocks() = default;
  // Rebinding needs this conversion; there is no state to copy.
  template <class U>
  TreeBlocks(const TreeBlocks<U>&) noexcept {}
  T* allocate(size_t n) {
    const size_t bytes = n * sizeof(T);
    // Only an exact match is taken, so the size later given to operator delete is the one the
    // block was allocated with. The exchange empties the slot, so the block cannot be handed out
    // twice.
    if (kept.block != nullptr && kept.bytes == bytes) {
      return static_cast<T*>(std::exchange(kept.block, nullptr));
    }
    return static_cast<T*>(::operator new(bytes));
  }
  void deallocate(T* p, size_t n) noexcept {
    const size_t bytes = n * sizeof(T);
    // The first block released stays and later ones are freed until it is taken. A tree may be
    // released on another thread than the one that made it; its block then goes into the releasing
    // thread's slot.
    if (kept.block == nullptr && !kept.closed && bytes <= kKeptBlockBytes) {
      static_cast<void>(&kept_release);  // registers its destructor with this thread
      kept.block = p;
      kept.bytes = bytes;
      return;
    }
    ::operator delete(p, bytes);
  }
  // Equality tells the library that one instance may free what another allocated.
  template <class U>
  bool operator==(const TreeBlocks<U>&) const noexcept {
    return true;
  }
};

// The nodes come value-initialised and still writable; the callers fill them in and hand the block
// out as const.
std::shared_ptr<ASTNode[]> NewBlock(size_t count) {
  return std::allocate_shared<ASTNode[]>(TreeBlocks<ASTNode>(), count);
}

}  // namespace

// The working lists of one general parse. A draft finds its children as a run in kids and its
// value by a slot in values.
struct Parser::Scratch {
  std::vector<lexeme> tokens;
  std::vector<std::string> texts;
  std::vector<Draft> drafts;
  std::vector<NodeValue> values;
  // pending is a stack of finished items whose parent is not made yet; order is the breadth-first
  // list of Layout.
  std::vector<NodeId> kids, pending, order;

  // clear() keeps the capacity, so the next general parse on this thread starts with storage
  // already in hand.
  void Clear() {
    tokens.clear();
    texts.clear();
    drafts.clear();
    values.clear();
    kids.clear();
    pending.clear();
    order.clear();
    // An unusually large expression does not pin its memory to the thread.
    constexpr size_t kKeep = 1024;
    if (tokens.capacity() > kKeep || texts.capacity() > kKeep || drafts.capacity() > kKeep ||
        values.capacity() > kKeep || kids.capacity() > kKeep || order.capacity() > kKeep) {
      *this = Scratch();
    }
  }
};

// Appends the children as one run, stores the value if there is one, and returns the draft's index
// as its id. Ids stay valid when the lists grow, while references to drafts do not. Children are
// made before their parent.
Parser::NodeId Parser::Make(ASTNodeType type, NodeValue&& value,
                            std::initializer_list<NodeId> kids) {
  const auto first = static_cast<uint32_t>(kids_->size());
  kids_->insert(kids_->end(), kids);
  uint32_t slot = kNoValue;
  // Index 0 is what a default-made NodeValue holds and means no value, so such a node uses no
  // slot.
  if (value.index() != 0) {
    slot = static_cast<uint32_t>(values_->size());
    values_->push_back(std::move(value));
  }
  drafts_->push_back(Draft{type, slot, first, static_cast<uint32_t>(kids.size()), {}});
  return static_cast<NodeId>(drafts_->size() - 1);
}

// Make for nodes without a value: same run of children, same kind of id, no variant to pass or
// test.
Parser::NodeId Parser::MakeNode(ASTNodeType type, std::initializer_list<NodeId> kids) {
  const auto first = static_cast<uint32_t>(kids_->size());
  for (const NodeId kid : kids) {
    kids_->push_back(kid);
  }
  drafts_->push_back(Draft{type, kNoValue, first, static_cast<uint32_t>(kids.size()), {}});
  return static_cast<NodeId>(drafts_->size() - 1);
}

// Takes the items from base upward as children and cuts the stack back to base. In "f(a, g(b))" f
// has base 0 and pushes a; g has base 1, pushes b and takes it back; then g is pushed and f takes
// a and g.
Parser::NodeId Parser::MakeFromPending(ASTNodeType type, NodeValue&& value, size_t base) {
  const auto first = static_cast<uint32_t>(kids_->size());
  const auto count = static_cast<uint32_t>(pending_->size() - base);
  kids_->insert(kids_->end(), pending_->begin() + static_cast<ptrdiff_t>(base), pending_->end());
  pending_->resize(base);
  uint32_t slot = kNoValue;
  if (value.index() != 0) {
    slot = static_cast<uint32_t>(values_->size());
    values_->push_back(std::move(value));
  }
  drafts_->push_back(Draft{type, slot, first, count, {}});
  return static_cast<NodeId>(drafts_->size() - 1);
}

namespace {
// A name as a text. Names are mostly short enough for the text's own buffer: they are copied with
// two overlapping word moves instead of a library call.
void AssignName(std::string& out, std::string_view name) {
  const size_t n = name.size();
  if (n > 15) {
    out.assign(name);
    return;
  }
  out.resize_and_overwrite(n, [src = name.data()](char* dst, size_t size) {
    // For 11 bytes the moves cover 0 to 7 and 3 to 10, overlapping in 3 to 7; for exactly 8 they
    // write the same bytes twice. No byte outside the name is read.
    if (size >= 8) {
      std::memcpy(dst, src, 8);
      std::memcpy(dst + size - 8, src + size - 8, 8);
    } else if (size >= 4) {
      std::memcpy(dst, src, 4);
      std::memcpy(dst + size - 4, src + size - 4, 4);
    } else if (size > 0) {
      // One to three bytes: the first, the middle and the last (some of them the same byte).
      dst[0] = src[0];
      // With size 1 the three indexes are 0, 0, 0; with 2 they are 0, 1, 1; with 3 they are 0, 1,
      // 2.
      dst[size / 2] = src[size / 2];
      dst[size - 1] = src[size - 1];
    }
    return size;
  });
}
}  // namespace

// Breadth first, so that the children of every node are neighbours in the block; no recursion,
// whatever the tree's shape.
std::shared_ptr<const ASTNode> Parser::Layout(NodeId root) {
  // Plain pointers into the working lists: writing the nodes cannot change them, but the compiler
  // could not tell.
  const Draft* const drafts = drafts_->data();
  const NodeId* const kids = kids_->data();
  NodeValue* const values = values_->data();
  // Every node of the tree is a draft, so the drafts bound the order's length.
  order_->resize(drafts_->size());
  NodeId* const order = order_->data();
  size_t count = 1;
  order[0] = root;
  // order is also the queue: count grows inside the loop as children are appended. Drafts that no
  // parent names are left out: "f(a)" makes three drafts, but the one for the name f is not
  // reached, so count ends at 2.
  for (size_t i = 0; i < count; ++i) {
    const Draft& d = drafts[order[i]];
    for (uint32_t k = 0; k < d.kid_count; ++k) {
      order[count++] = kids[d.first_kid + k];
    }
  }
  std::shared_ptr<ASTNode[]> block = NewBlock(count);
  ASTNode* const nodes = block.get();
  // Position of the next unassigned child. The first loop appended the children in this same
  // order, so adding up the child counts gives each run's place: a root with two children has them
  // at 1 and 2, and the first child's own run starts at 3.
  size_t next = 1;
  uint32_t kinds = 0;
  for (size_t i = 0; i < count; ++i) {
    const Draft& d = drafts[order[i]];
    ASTNode& node = nodes[i];
    node.NodeType = d.type;
    kinds |= KindBit(d.type);
    // Unquoted identifiers carry their text in name and use no slot. A quoted identifier goes
    // through values, so an empty one still gets its text.
    if (!d.name.empty()) {
      AssignName(node.Value.emplace<std::string>(), d.name);
    } else if (d.value != kNoValue) {
      // Moves the value out of the working list, so the drafts can be laid out only once.
      node.Value = std::move(values[d.value]);
    }
    node.Children = std::span<const ASTNode>(nodes + next, d.kid_count);
    next += d.kid_count;
  }
  kinds_ = kinds;
  nodes_ = count;
  const ASTNode* top = nodes;
  // Shares ownership of the whole block while pointing at its first node. The Children spans are
  // plain pointers into that block, so nodes may be used only while some owner of it is alive.
  return std::shared_ptr<const ASTNode>(std::move(block), top);
}

// A plain path of unquoted identifiers ("name", "metadata.labels.app") is the commonest whole
// expression: its tree, the left-deep chain of sub-expressions the general road would build, is
// laid out straight from the text.
std::shared_ptr<const ASTNode> Parser::ParsePlainPath(std::string_view text) {
  // A first byte may not be a digit, which kIdentifierChar would allow, hence the separate test.
  const auto start = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
  };
  const auto part = [](char c) { return kIdentifierChar[static_cast<unsigned char>(c)]; };
  const char* p = text.data();
  const char* const end = p + text.size();
  // Most other expressions show a byte that no plain path has near their end ("a[0]", "f(a)",
  // "a[?b].c"): their last bytes are looked at first.
  constexpr ptrdiff_t kTail = 16;
  // Looks at no more than the last 16 bytes and stops earlier at the start of a shorter text.
  for (const char* q = end; q != p && end - q < kTail;) {
    --q;
    if (!part(*q) && *q != '.') {
      return nullptr;
    }
  }
  size_t n = 0;
  while (true) {
    // Catches the empty text, ".a", "a..b", "a." and "a.1". A null result is no error: it sends
    // the text down the general road, which words the fault if there is one.
    if (p == end || !start(*p)) {
      return nullptr;
    }
    ++p;
    while (p != end && part(*p)) {
      ++p;
    }
    ++n;
    if (p == end) {
      break;
    }
    if (*p != '.') {
      return nullptr;
    }
    ++p;
  }
  if (n == 1) {
    // One field: a node of its own, without an array's bookkeeping, in the thread's kept block
    // when it has one of that size.
    struct Field : ASTNode {
      // The name is built in place, not moved in.
      explicit Field(std::string_view name)
          : ASTNode{ASTField, NodeValue(std::in_place_type<std::string>, name), {}} {}
    };
    // The shared pointer remembers to destroy a Field, so handing it out as an ASTNode needs no
    // virtual destructor.
    return std::allocate_shared<const Field>(TreeBlocks<Field>(), text);
  }
  // Breadth-first positions: sub-expression d (0 is the root) sits at 2d - 1 (0 for the root)
  // with its children at 2d + 1 and 2d + 2; identifier k is the right child of sub-expression
  // n - 1 - k, the first one the left child of the deepest.
  std::shared_ptr<ASTNode[]> block = NewBlock(2 * n - 1);
  // For "a.b.c" n is 3 and the block has 5 nodes. The root at 0 has its children at 1 and 2, and
  // the sub-expression at 1 has its own at 3 and 4.
  for (size_t d = 0; d + 1 < n; ++d) {
    ASTNode& sub = block[d == 0 ? 0 : 2 * d - 1];
    sub.NodeType = ASTSubexpression;
    sub.Children = std::span<const ASTNode>(block.get() + 2 * d + 1, 2);
  }
  size_t k = 0;
  for (size_t i = 0; i < text.size(); ++k) {
    const size_t begin = i;
    while (i < text.size() && text[i] != '.') {
      ++i;
    }
    // In "a.b.c" a goes to 3, b to 4 and c to 2, so the root reads as (a.b).c. n is at least 2
    // here, which keeps 2n - 3 in range.
    ASTNode& field = block[k == 0 ? 2 * n - 3 : 2 * n - 2 * k];
    field.NodeType = ASTField;
    field.Value.emplace<std::string>(text.substr(begin, i - begin));
    ++i;
  }
  const ASTNode* top = block.get();
  return std::shared_ptr<const ASTNode>(std::move(block), top);
}

// Returns false so that a caller can fail in one return statement. ParseGeneral dereferences
// error_ after a false result, so a parsing method must come through here before it reports
// failure; TakeName is the exception, its false meaning only "not taken".
bool Parser::Fail(ParseError err) {
  error_ = std::move(err);
  return false;
}

bool Parser::FailSyntax(std::string msg, int64_t offset) {
  return Fail(ParseError::Syntax(std::move(msg), expression_, offset));
}

std::expected<std::shared_ptr<const ASTNode>, ParseError> Parser::Parse(
    std::string_view expression) {
  if (std::shared_ptr<const ASTNode> path = ParsePlainPath(expression)) {
    // This road skips Layout, which otherwise gathers the kinds, so they are taken from the
    // finished tree.
    kinds_ = KindsOf(*path);
    return path;
  }
  return ParseGeneral(expression);
}

std::expected<std::shared_ptr<const ASTNode>, ParseError> Parser::ParseGeneral(
    std::string_view expression) {
  // One set of lists per thread, so two general parses must not overlap on the same thread.
  thread_local Scratch scratch;
  // Borrowed for this parse only; cleared on every way out.
  struct Release {
    Scratch& s;
    // Runs after the return value is built, so Layout has already moved what it needs out of the
    // lists.
    ~Release() { s.Clear(); }
  } release{scratch};
  expression_ = expression;
  tokens_ = &scratch.tokens;
  texts_ = &scratch.texts;
  drafts_ = &scratch.drafts;
  values_ = &scratch.values;
  kids_ = &scratch.kids;
  pending_ = &scratch.pending;
  order_ = &scratch.order;
  // A failed parse leaves depth_ raised and error_ possibly set; resetting them lets the same
  // Parser be used again.
  index_ = 0;
  depth_ = 0;
  error_.reset();
  Lexer lexer;
  // The whole text is lexed before parsing starts, so an unknown character near the end is
  // reported ahead of a grammar fault before it.
  if (std::optional<ParseError> err = lexer.tokenizeInto(expression, *tokens_, *texts_)) {
    return std::unexpected(std::move(*err));
  }
  NodeId root = 0;
  if (!parseExpression(0, root)) {
    return std::unexpected(std::move(*error_));
  }
  // In "a b" the parse stops after a, because an identifier has power 0; the leftover b is
  // reported here at offset 2.
  if (current().tokenType != tEOF) {
    FailSyntax("Unexpected token at the end of the expression: " + String(current().tokenType),
               current().position);
    return std::unexpected(std::move(*error_));
  }
  return Layout(root);
}

// Reads one operand with nud, then lets led extend it while the next token binds tighter than
// bindingPower. In "a || b && c" the right side of "||" is read at 2, and "&&" with 3 stays inside
// it; in "a && b || c" the right side is read at 3, so "||" waits for the outer loop.
bool Parser::parseExpression(int bindingPower, NodeId& out) {
  // Nested constructs come back through this method, so this one counter bounds the recursion of
  // the parser.
  if (++depth_ > kMaxNesting) {
    return FailSyntax("Expression nests too deeply", current().position);
  }
  // tok stays valid across advance() because the token list does not grow while parsing.
  const lexeme& tok = current();
  advance();
  if (!nud(tok, out)) {
    return false;
  }
  // The strict comparison makes equal powers group to the left: "a | b | c" becomes (a | b) | c.
  while (kBindingPower[current().tokenType] > bindingPower) {
    const tokType kind = current().tokenType;
    advance();
    // ".name", the commonest step of all, is taken here; led does the same, with more rounds.
    if (NodeId name; kind == tDot && TakeName(kBindingPower[tDot], name)) {
      out = MakeNode(ASTSubexpression, {out, name});
      continue;
    }
    if (!led(kind, out)) {
      return false;
    }
  }
  --depth_;
  return true;
}

// Handles a token that begins an expression. tok is already consumed, so current() is the one
// after it. Forms that need a left side, such as a leading "[0]" or "*", get an ASTIdentity node
// for it.
bool Parser::nud(const lexeme& tok, NodeId& out) {
  switch (tok.tokenType) {
    case tStar: {
      NodeId right;
      // As in "[a, *]". parseProjectionRHS would give the same node, since "]" has power 0.
      if (current().tokenType == tRbracket) {
        right = MakeNode(ASTIdentity);
      } else if (!parseProjectionRHS(kBindingPower[tStar], right)) {
        return false;
      }
      out = MakeNode(ASTValueProjection, {MakeNode(ASTIdentity), right});
      return true;
    }
    case tFilter:
      out = MakeNode(ASTIdentity);
      return parseFilter(out);
    case tFlatten: {
      NodeId right;
      if (!parseProjectionRHS(kBindingPower[tFlatten], right)) {
        return false;
      }
      out = MakeNode(ASTProjection, {MakeNode(ASTFlatten, {MakeNode(ASTIdentity)}), right});
      return true;
    }
    case tLparen:
      // Parentheses leave no node; the grouping shows only in the tree's shape.
      return parseExpression(0, out) && match(tRparen);
    case tLbracket: {
      const tokType kind = current().tokenType;
      if (kind == tNumber || kind == tColon) {
        NodeId right;
        if (!parseIndexExpression(right)) {
          return false;
        }
        out = MakeNode(ASTIdentity);
        return projectIfSlice(out, right);
      }
      // Both tokens are needed to decide: "[*]" is a projection, while "[*.a, b]" is a list whose
      // first item begins with a star.
      if (kind == tStar && lookahead(1).tokenType == tRbracket) {
        advance();
        advance();
        NodeId right;
        if (!parseProjectionRHS(kBindingPower[tStar], right)) {
          return false;
        }
        out = MakeNode(ASTProjection, {MakeNode(ASTIdentity), right});
        return true;
      }
      return parseMultiSelectList(out);
    }
    case tLbrace:
      return parseMultiSelectHash(out);
    case tUnquotedIdentifier: {
      // Built in place: identifiers are most of the nodes of most expressions.
      drafts_->push_back(
          Draft{ASTField, kNoValue, static_cast<uint32_t>(kids_->size()), 0, Text(tok)});
      out = static_cast<NodeId>(drafts_->size() - 1);
      return true;
    }
    case tQuotedIdentifier:
      if (current().tokenType == tLparen) {
        return FailSyntax("Can't have quoted identifier as function Name.", tok.position);
      }
      // Moves the decoded text out of the lexer's list, so a token of this kind can be turned into
      // a node only once.
      out = Make(ASTField, std::move(Decoded(tok)));
      return true;
    case tJSONLiteral: {
      Result<Value> literal = ParseJSON(Decoded(tok));
      if (!literal) {
        return Fail(ParseError::Plain(literal.error()));
      }
      out = Make(ASTLiteral, std::move(*literal));
      return true;
    }
    case tStringLiteral:
      out = Make(ASTLiteral, Value(std::move(Decoded(tok))));
      return true;
    case tCurrent:
      out = MakeNode(ASTCurrentNode);
      return true;
    case tExpref:
    case tNot: {
      NodeId child;
      // "!" has power 45, above the dot's 40, so "!a.b" becomes (!a).b. "&" has power 0 and takes
      // everything up to the end of its argument, as in "&a.b || c".
      if (!parseExpression(kBindingPower[tok.tokenType], child)) {
        return false;
      }
      out = MakeNode(tok.tokenType == tExpref ? ASTExpRef : ASTNotExpression, {child});
      return true;
    }
    case tEOF:
      return FailSyntax("Incomplete expression", tok.position);
    default:
      return FailSyntax("Invalid token: " + String(tok.tokenType), tok.position);
  }
}

// Extends left with the operator kind, which is already consumed; left is replaced by a new node
// that takes it in.
bool Parser::led(tokType kind, NodeId& left) {
  NodeId right;
  switch (kind) {
    case tDot:
      if (current().tokenType == tStar) {
        advance();
        if (!parseProjectionRHS(kBindingPower[tDot], right)) {
          return false;
        }
        left = MakeNode(ASTValueProjection, {left, right});
        return true;
      }
      if (!parseDotRHS(kBindingPower[tDot], right)) {
        return false;
      }
      left = MakeNode(ASTSubexpression, {left, right});
      return true;
    case tFilter:
      return parseFilter(left);
    case tFlatten:
      if (!parseProjectionRHS(kBindingPower[tFlatten], right)) {
        return false;
      }
      // In "a[].b" the flatten wraps a alone and the projection applies b to the result.
      left = MakeNode(ASTProjection, {MakeNode(ASTFlatten, {left}), right});
      return true;
    case tLparen:
      return parseFunctionCall(left);
    case tLbracket: {
      const tokType next = current().tokenType;
      if (next == tNumber || next == tColon) {
        return parseIndexExpression(right) && projectIfSlice(left, right);
      }
      // After an operand "[" opens only an index, a slice or "[*]": "a[b]" fails with "Expected
      // tStar". A list there needs a dot, "a.[b]".
      if (!match(tStar) || !match(tRbracket) || !parseProjectionRHS(kBindingPower[tStar], right)) {
        return false;
      }
      left = MakeNode(ASTProjection, {left, right});
      return true;
    }
    case tOr:
    case tPipe:
    case tAnd:
    case tLT:
    case tLTE:
    case tGT:
    case tGTE:
    case tEQ:
    case tNE: {
      // Reading the right side at the operator's own power leaves a second operator of equal
      // strength to the outer loop.
      if (!parseExpression(kBindingPower[kind], right)) {
        return false;
      }
      if (kind == tOr) {
        left = MakeNode(ASTOrExpression, {left, right});
      } else if (kind == tPipe) {
        left = MakeNode(ASTPipe, {left, right});
      } else if (kind == tAnd) {
        left = MakeNode(ASTAndExpression, {left, right});
      } else {
        // The six comparisons share one node type, and the token kind stored as the value tells
        // them apart.
        left = Make(ASTComparator, kind, {left, right});
      }
      return true;
    }
    default:
      // Reached by "*", "!" and "{", which have a power but cannot follow an operand. The position
      // given is that of the token after them.
      return FailSyntax("Unexpected token: " + String(kind), current().position);
  }
}

bool Parser::parseFunctionCall(NodeId& left) {
  // Arguments of enclosing calls or lists may lie below base and must stay there.
  const size_t base = pending_->size();
  while (current().tokenType != tRparen) {
    NodeId arg;
    if (!parseExpression(0, arg)) {
      return false;
    }
    if (current().tokenType == tComma) {
      advance();
    }
    pending_->push_back(arg);
  }
  if (!match(tRparen)) {
    return false;
  }
  // The name is the left node's value; a literal whose value is a text (a raw string or a JSON
  // string) names the function by that text.
  const Draft& callee = (*drafts_)[left];
  // Read after the arguments, whose drafts may have moved the list, and before MakeFromPending
  // adds another. The name's own draft does not become a child of the call.
  NodeValue name = !callee.name.empty()       ? NodeValue(std::string(callee.name))
                   : callee.value != kNoValue ? std::move((*values_)[callee.value])
                                              : NodeValue();
  if (const auto* literal = std::get_if<Value>(&name); literal && literal->is_string()) {
    // Copied out first: literal points into name, and assigning to name destroys what it points
    // to.
    std::string text = literal->as_string();
    name = std::move(text);
  }
  left = MakeFromPending(ASTFunctionExpression, std::move(name), base);
  return true;
}

bool Parser::match(tokType kind) {
  if (current().tokenType == kind) {
    advance();
    return true;
  }
  return FailSyntax("Expected " + String(kind) + ", received: " + String(current().tokenType),
                    current().position);
}

// Called with "[" consumed and a number or colon next. One token of lookahead tells "[1]" from
// "[1:2]".
bool Parser::parseIndexExpression(NodeId& out) {
  if (current().tokenType == tColon || lookahead(1).tokenType == tColon) {
    return parseSliceExpression(out);
  }
  auto index = ToInt(Text(current()));
  if (!index) {
    return Fail(std::move(index.error()));
  }
  advance();
  if (!match(tRbracket)) {
    return false;
  }
  out = Make(ASTIndex, *index);
  return true;
}

// slot counts the colons seen so far: "[1:3]" fills parts 0 and 1, and "[::2]" fills only part 2.
// Parts left out stay empty.
bool Parser::parseSliceExpression(NodeId& out) {
  std::array<std::optional<int64_t>, 3> parts;
  size_t slot = 0;
  // The bound on slot keeps parts[slot] inside the array; after a third colon the match below
  // decides.
  while (current().tokenType != tRbracket && slot < 3) {
    const lexeme& tok = current();
    if (tok.tokenType == tColon) {
      ++slot;
    } else if (tok.tokenType == tNumber) {
      auto n = ToInt(Text(tok));
      if (!n) {
        return Fail(std::move(n.error()));
      }
      parts[slot] = *n;
    } else {
      return FailSyntax("Expected tColon or tNumber, received: " + String(tok.tokenType),
                        tok.position);
    }
    advance();
  }
  if (!match(tRbracket)) {
    return false;
  }
  out = Make(ASTSlice, SliceParams{parts[0], parts[1], parts[2]});
  return true;
}

// An index picks one element, so "a[0].b" goes on as a plain sub-expression. A slice gives a list,
// so in "a[0:2].b" the b is read here as the right side of a projection and applies to each
// element.
bool Parser::projectIfSlice(NodeId& left, NodeId right) {
  const bool is_slice = (*drafts_)[right].type == ASTSlice;
  left = MakeNode(ASTIndexExpression, {left, right});
  if (!is_slice) {
    return true;
  }
  NodeId rhs;
  if (!parseProjectionRHS(kBindingPower[tStar], rhs)) {
    return false;
  }
  left = MakeNode(ASTProjection, {left, rhs});
  return true;
}

bool Parser::parseFilter(NodeId& left) {
  NodeId condition;
  if (!parseExpression(0, condition) || !match(tRbracket)) {
    return false;
  }
  NodeId right;
  // Gives what parseProjectionRHS would, as "[]" has power 9, below kProjectionStop.
  if (current().tokenType == tFlatten) {
    right = MakeNode(ASTIdentity);
  } else if (!parseProjectionRHS(kBindingPower[tFilter], right)) {
    return false;
  }
  // The condition is parsed first but stored as the last child.
  left = MakeNode(ASTFilterProjection, {left, right, condition});
  return true;
}

inline bool Parser::TakeName(int bindingPower, NodeId& out) {
  const lexeme& tok = current();
  // A name followed by something that binds tighter is left alone: in "a.f(x)" the "(" has power
  // 60 against 40, so parseExpression has to build the call first. At the nesting limit the name
  // is also left, so that parseExpression raises the error.
  if (tok.tokenType != tUnquotedIdentifier ||
      kBindingPower[lookahead(1).tokenType] > bindingPower || depth_ >= kMaxNesting) {
    return false;
  }
  drafts_->push_back(Draft{ASTField, kNoValue, static_cast<uint32_t>(kids_->size()), 0, Text(tok)});
  out = static_cast<NodeId>(drafts_->size() - 1);
  advance();
  return true;
}

bool Parser::parseDotRHS(int bindingPower, NodeId& out) {
  if (TakeName(bindingPower, out)) {
    return true;
  }
  const lexeme& tok = current();
  switch (tok.tokenType) {
    case tQuotedIdentifier:
    case tUnquotedIdentifier:
    case tStar:
      return parseExpression(bindingPower, out);
    // After a dot "[" opens a list, not an index, so "a.[0]" fails on the number.
    case tLbracket:
      advance();
      return parseMultiSelectList(out);
    case tLbrace:
      advance();
      return parseMultiSelectHash(out);
    default:
      return FailSyntax("Expected identifier, lbracket, or lbrace", current().position);
  }
}

bool Parser::parseProjectionRHS(int bindingPower, NodeId& out) {
  const tokType kind = current().tokenType;
  // Here the projection ends and passes its elements on unchanged. In "a[*] | b" the pipe then
  // works on the whole result, and in "a[][]" the second flatten applies to the first projection.
  if (kBindingPower[kind] < kProjectionStop) {
    out = MakeNode(ASTIdentity);
    return true;
  }
  // The token is not consumed, because nud has to see it: in "a[*][0]" the index is built on an
  // ASTIdentity and so applies to each element.
  if (kind == tLbracket || kind == tFilter) {
    return parseExpression(bindingPower, out);
  }
  if (kind == tDot) {
    advance();
    return parseDotRHS(bindingPower, out);
  }
  return FailSyntax("Error", current().position);
}

// Called with "[" consumed. At least one item is required, and a comma must be followed by
// another: "[a,]" fails in nud on the "]".
bool Parser::parseMultiSelectList(NodeId& out) {
  const size_t base = pending_->size();
  for (;;) {
    NodeId item;
    if (!parseExpression(0, item)) {
      return false;
    }
    pending_->push_back(item);
    if (current().tokenType == tRbracket) {
      advance();
      out = MakeFromPending(ASTMultiSelectList, {}, base);
      return true;
    }
    if (!match(tComma)) {
      return false;
    }
  }
}

bool Parser::parseMultiSelectHash(NodeId& out) {
  const size_t base = pending_->size();
  for (;;) {
    const lexeme& key = current();
    // Also what rejects "{}" and a comma before the closing brace.
    if (key.tokenType != tUnquotedIdentifier && key.tokenType != tQuotedIdentifier) {
      return FailSyntax("Expected tQuotedIdentifier or tUnquotedIdentifier", key.position);
    }
    std::string name =
        key.tokenType == tUnquotedIdentifier ? std::string(Text(key)) : std::move(Decoded(key));
    advance();
    NodeId value;
    if (!match(tColon) || !parseExpression(0, value)) {
      return false;
    }
    // The pair keeps its key as the node's value and has one child. Lists nested in that child
    // have already cut the stack back, so the pairs of this hash stay together above base.
    pending_->push_back(Make(ASTKeyValPair, std::move(name), {value}));
    if (current().tokenType == tComma) {
      advance();
    } else if (current().tokenType == tRbrace) {
      advance();
      out = MakeFromPending(ASTMultiSelectHash, {}, base);
      return true;
    }
  }
}

}  // namespace velmora::jmespath

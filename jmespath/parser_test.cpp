/*
 * Parses expressions and compares the outcome as a one-line tree, as printed text, or as a fault
 * with its message and offset. The shape helpers turn success and failure alike into one string,
 * so a table row needs only an input and the wanted text. Further tests push nesting and chain
 * length far past ordinary use, and compile queries on several threads to check that trees alive
 * together keep apart. The tests share no state, and each table row gets a new parser.
 */
#include "jmespath/parser.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>

#include "jmespath/format.h"
#include "jmespath/jmespath.h"

namespace velmora::jmespath {
namespace {

// A one-line form of a tree for compact expectations: Kind(children) with the value after the
// name ("Field a", "Index 0", "Comparator tEQ").
std::string Shape(const ASTNode& n) {
  // Drops the "AST" prefix of the type's name, so ASTField reads "Field".
  std::string name = String(n.NodeType).substr(3);
  if (const auto* s = std::get_if<std::string>(&n.Value)) {
    name += " " + *s;
  } else if (const auto* i = std::get_if<int64_t>(&n.Value)) {
    name += " " + std::to_string(*i);
  } else if (const auto* t = std::get_if<tokType>(&n.Value)) {
    name += " " + String(*t);
  } else if (const auto* v = std::get_if<Value>(&n.Value)) {
    name += " " + FormatV(*v);
  } else if (const auto* sl = std::get_if<SliceParams>(&n.Value)) {
    // An absent slice part prints as "_", which keeps it apart from an explicit 0: [1:3] reads
    // "1:3:_".
    auto part = [](const std::optional<int64_t>& p) { return p ? std::to_string(*p) : "_"; };
    name += " " + part(sl->start) + ":" + part(sl->stop) + ":" + part(sl->step);
  }
  if (n.Children.empty()) {
    return name;
  }
  name += "(";
  for (size_t i = 0; i < n.Children.size(); ++i) {
    // Calls itself for each child, so stack use grows with the depth of the tree. The 100000-step
    // chains further down are therefore checked for success only and not printed this way.
    name += (i ? ", " : "") + Shape(n.Children[i]);
  }
  return name + ")";
}

// A failed parse comes back as text too, so an unexpected fault shows up in the failed comparison
// with its message, and the tree is not dereferenced.
std::string ParseShape(std::string_view text) {
  Parser parser;
  auto tree = parser.Parse(text);
  if (!tree) {
    return "error: " + tree.error().message();
  }
  return Shape(**tree);
}

// Pins how operators group. In "!a.b" the "!" takes only a, and the dot then applies to the
// negated result. A second [*] nests in the right side of the first projection, while [] wraps the
// projection before it: a[?b][] flattens the whole filter's output. A filter's children stand in
// the order source, right side, condition, and Identity fills a side that the text leaves out.
TEST(JmespathParser, TreeShapes) {
  struct Case {
    std::string text;
    std::string want;
  } cases[] = {
      {"a.b", "Subexpression(Field a, Field b)"},
      {"a[0]", "IndexExpression(Field a, Index 0)"},
      {"a[-1]", "IndexExpression(Field a, Index -1)"},
      {"a[1:3]", "Projection(IndexExpression(Field a, Slice 1:3:_), Identity)"},
      {"a[*].b", "Projection(Field a, Field b)"},
      {"a[].b", "Projection(Flatten(Field a), Field b)"},
      {"a.*.b", "ValueProjection(Field a, Field b)"},
      {"*", "ValueProjection(Identity, Identity)"},
      {"[0]", "IndexExpression(Identity, Index 0)"},
      {"[*]", "Projection(Identity, Identity)"},
      {"[]", "Projection(Flatten(Identity), Identity)"},
      {"a[?b == `1`]", "FilterProjection(Field a, Identity, Comparator tEQ(Field b, Literal 1))"},
      {"a[?b][]", "Projection(Flatten(FilterProjection(Field a, Identity, Field b)), Identity)"},
      {"[?a].b", "FilterProjection(Identity, Field b, Field a)"},
      {"a < b < c", "Comparator tLT(Comparator tLT(Field a, Field b), Field c)"},
      {"!a.b", "Subexpression(NotExpression(Field a), Field b)"},
      {"sort_by(@, &a)", "FunctionExpression sort_by(CurrentNode, ExpRef(Field a))"},
      {"a.[b, c]", "Subexpression(Field a, MultiSelectList(Field b, Field c))"},
      {"a.{x: b}", "Subexpression(Field a, MultiSelectHash(KeyValPair x(Field b)))"},
      {"{x: a, y: b}", "MultiSelectHash(KeyValPair x(Field a), KeyValPair y(Field b))"},
      {"{\"q k\": a}", "MultiSelectHash(KeyValPair q k(Field a))"},
      {"a || b && c", "OrExpression(Field a, AndExpression(Field b, Field c))"},
      {"a | b | c", "Pipe(Pipe(Field a, Field b), Field c)"},
      {"f(&a | b)", "FunctionExpression f(ExpRef(Pipe(Field a, Field b)))"},
      {"f(a b)", "FunctionExpression f(Field a, Field b)"},
      {"f(a,)", "FunctionExpression f(Field a)"},
      {"f()", "FunctionExpression f"},
      {"(\"f\")(x)", "FunctionExpression f(Field x)"},
      {"@(x)", "FunctionExpression(Field x)"},
      {"'abs'(x)", "FunctionExpression abs(Field x)"},
      {"`\"abs\"`(x)", "FunctionExpression abs(Field x)"},
      {"`1`(x)", "FunctionExpression 1(Field x)"},
      {"{a: b c: d}", "MultiSelectHash(KeyValPair a(Field b), KeyValPair c(Field d))"},
      {"[:1 2]", "Projection(IndexExpression(Identity, Slice _:2:_), Identity)"},
      {"[1:2:3:]", "Projection(IndexExpression(Identity, Slice 1:2:3), Identity)"},
      {"[:::]", "Projection(IndexExpression(Identity, Slice _:_:_), Identity)"},
      {"a.\"b\"", "Subexpression(Field a, Field b)"},
      {"(a)", "Field a"},
      {"'x'", "Literal x"},
      {"`null`", "Literal <nil>"},
      {"`{\"a\": [1]}`", "Literal map[a:[1]]"},
      {"a[*][*]", "Projection(Field a, Projection(Identity, Identity))"},
      {"a.*[0]", "ValueProjection(Field a, IndexExpression(Identity, Index 0))"},
      {"&a", "ExpRef(Field a)"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseShape(c.text), c.want) << c.text;
  }
}

// Plain dotted paths take a short road; their trees are those of the general one (which the
// parentheses force).
TEST(JmespathParser, PlainPathsBuildTheSameTrees) {
  // The words true and null are ordinary field names when they stand without backquotes, and must
  // be so on both roads.
  for (const char* text : {"a", "a.b", "a.b.c.d.e", "x_1.Y2._z.true", "null"}) {
    Parser parser;
    auto plain = parser.Parse(text);
    // The same parser runs again while the first tree is still held, so a finished tree must not
    // depend on storage that the next parse reuses.
    auto general = parser.Parse("(" + std::string(text) + ")");
    ASSERT_TRUE(plain.has_value() && general.has_value()) << text;
    EXPECT_TRUE(NodesEqual(**plain, **general)) << text;
    EXPECT_EQ((*plain)->String(), (*general)->String()) << text;
  }
  // Near misses of a plain path. A text that parses must give the same tree with and without
  // parentheses; one that fails, such as "a.", is passed over here, and its fault is checked among
  // the syntax errors.
  for (const char* text : {"a.", ".a", "a..b", "1a", "a.1", "a.b c", "a .b", "\"a\".b"}) {
    Parser parser;
    auto tree = parser.Parse(text);
    if (tree) {
      auto general = parser.Parse("(" + std::string(text) + ")");
      ASSERT_TRUE(general.has_value()) << text;
      EXPECT_EQ((*tree)->String(), (*general)->String()) << text;
    }
  }
}

// Offsets count from 0, and a fault at the end of the text reports its length: 4 for "a ==". The
// offset need not be where the named token starts: "a*" reports 2, one past the star, and "a.'b'"
// reports 3, the character after the opening quote.
TEST(JmespathParser, SyntaxErrors) {
  struct Case {
    std::string text;
    std::string msg;
    int64_t offset;
  } cases[] = {
      {"", "Incomplete expression", 0},
      {"a ==", "Incomplete expression", 4},
      {"a b", "Unexpected token at the end of the expression: tUnquotedIdentifier", 2},
      {"a*", "Unexpected token: tStar", 2},
      {"a!", "Unexpected token: tNot", 2},
      {"a{", "Unexpected token: tLbrace", 2},
      {"a = b", "Unexpected token at the end of the expression: tUnknown", 2},
      {"= b", "Invalid token: tUnknown", 0},
      {"a.", "Expected identifier, lbracket, or lbrace", 2},
      {"a.'b'", "Expected identifier, lbracket, or lbrace", 3},
      {"a[", "Expected tStar, received: tEOF", 2},
      {"a[*", "Expected tRbracket, received: tEOF", 3},
      {"[0", "Expected tRbracket, received: tEOF", 2},
      {"a[0", "Expected tRbracket, received: tEOF", 3},
      {"[::::]", "Expected tRbracket, received: tColon", 4},
      {"[1:a]", "Expected tColon or tNumber, received: tUnquotedIdentifier", 3},
      {"\"f\"(x)", "Can't have quoted identifier as function Name.", 0},
      {"a[*]*", "Error", 4},
      {"a[*]!", "Error", 4},
      {"a[*]{", "Error", 4},
      {"f(,a)", "Invalid token: tComma", 2},
      {"{a: b,}", "Expected tQuotedIdentifier or tUnquotedIdentifier", 6},
      {"{}", "Expected tQuotedIdentifier or tUnquotedIdentifier", 1},
      {"{a b}", "Expected tColon, received: tUnquotedIdentifier", 3},
      {"[a,]", "Invalid token: tRbracket", 3},
      {"[ ]", "Invalid token: tRbracket", 2},
      {".a", "Invalid token: tDot", 0},
      {"a &&", "Incomplete expression", 4},
      {"(a", "Expected tRparen, received: tEOF", 2},
      {"f(a", "Incomplete expression", 3},
      {"#", "Unknown char: '#'", 0},
  };
  for (const Case& c : cases) {
    Parser parser;
    auto tree = parser.Parse(c.text);
    // Both assertions leave the test at once, because the lines after them read error() and then
    // its syntax part, which are valid only if present.
    ASSERT_FALSE(tree.has_value()) << c.text;
    ASSERT_TRUE(tree.error().syntax.has_value()) << c.text << ": " << tree.error().message();
    EXPECT_EQ(tree.error().syntax->msg, c.msg) << c.text;
    EXPECT_EQ(tree.error().syntax->Offset, c.offset) << c.text;
    EXPECT_EQ(tree.error().syntax->Expression, c.text);
    EXPECT_EQ(tree.error().message(), "SyntaxError: " + c.msg);
  }
}

// These texts get past the grammar and fail when a token's content is converted: a minus without
// digits, an index above the int64_t maximum (about 9.2e18), or a literal that is not JSON. Such
// faults carry a message but no syntax part, hence no offset.
TEST(JmespathParser, ConversionAndJSONErrorsAreNotSyntaxErrors) {
  for (const char* text : {"[-]", "a[-]", "a[99999999999999999999]", "[1:-]", "`{`", "`foo`"}) {
    Parser parser;
    auto tree = parser.Parse(text);
    ASSERT_FALSE(tree.has_value()) << text;
    EXPECT_FALSE(tree.error().syntax.has_value()) << text;
    EXPECT_FALSE(tree.error().message().empty());
  }
  Parser parser;
  EXPECT_EQ(parser.Parse("a[-]").error().message(), "invalid integer \"-\": not a decimal number");
}

// Builds head, then n copies of step, then tail: Repeat("a", ".b", 2) gives "a.b.b". Closing
// brackets are appended by the caller, since they must follow the tail.
std::string Repeat(std::string_view head, std::string_view step, int n,
                   std::string_view tail = "") {
  std::string out(head);
  for (int i = 0; i < n; ++i) {
    out += step;
  }
  return out + std::string(tail);
}

// Nesting is bounded; chains are not, and parsing them does not recurse.
TEST(JmespathParser, NestingIsBoundedChainsAreNot) {
  // The 100000-level texts would risk running off the stack if the depth were not checked during
  // the descent. The two with 300 steps lie just above kMaxNesting, 256, and show that projections
  // and filter conditions count as levels too.
  const std::string nested[] = {
      Repeat("", "(", 100000, "a") + std::string(100000, ')'),
      Repeat("", "!", 100000, "a"),
      Repeat("", "[", 100000, "a") + std::string(100000, ']'),
      Repeat("", "{a: ", 100000, "a") + std::string(100000, '}'),
      Repeat("", "f(", 100000, "a") + std::string(100000, ')'),
      Repeat("a", "[*].b", 300),
      Repeat("a", "[?b", 300) + std::string(300, ']'),
  };
  for (const std::string& text : nested) {
    Parser parser;
    auto tree = parser.Parse(text);
    ASSERT_FALSE(tree.has_value()) << text.substr(0, 20);
    ASSERT_TRUE(tree.error().syntax.has_value());
    EXPECT_EQ(tree.error().syntax->msg, "Expression nests too deeply");
  }
  // Each text repeats a step that must add no level, so 100000 of them pass where 300 nested ones
  // fail. A repeated [?b].c counts as a chain, unlike a repeated [*].b.
  const std::string chains[] = {
      Repeat("a", ".a", 100000),     Repeat("a", "[0]", 100000),
      Repeat("a", "|a", 100000),     Repeat("a", "||a", 100000),
      Repeat("a", "&&a", 100000),    Repeat("a", "==a", 100000),
      Repeat("a", "[]", 100000),     Repeat("a", ".b[0]", 100000),
      Repeat("a", "[?b].c", 100000), Repeat("a", ".*.b", 1) + Repeat("", ".c", 100000),
  };
  for (const std::string& text : chains) {
    Parser parser;
    // The tree is released at the end of each round, so freeing 100000 steps must not exhaust the
    // stack either.
    auto tree = parser.Parse(text);
    // The streamed operands are evaluated only when the expectation fails, so error() is not
    // called on a successful result.
    EXPECT_TRUE(tree.has_value()) << text.substr(0, 20) << ": " << tree.error().message();
  }
  // Just inside the bound.
  for (const std::string& text :
       {Repeat("", "(", kMaxNesting - 1, "a") + std::string(kMaxNesting - 1, ')'),
        Repeat("a", "[*].b", 120)}) {
    Parser parser;
    EXPECT_TRUE(parser.Parse(text).has_value());
  }
}

// A thread keeps the block of the last small tree it released for its next tree of that size:
// trees alive at the same time never share a block, and a tree made on one thread may be released
// on another or after its thread ended.
TEST(JmespathParser, TreeBlocksAreReusedOnlyWhenFree) {
  // Since a is false, "a || x" yields x, and each query below has its own number as result: c
  // gives 2, d gives 3. A tree overwritten by another one would show up as the wrong number.
  const Value data = *ParseJSON(R"({"a": false, "b": 1, "c": 2, "d": 3, "e": [4]})");
  const auto run = [&](const JMESPath& q) {
    Result<Value> r = q.Search(data);
    return r ? *ToJSON(*r) : r.error().message();
  };
  // Later rounds start with the blocks that the queries of the round before released at its end.
  for (int round = 0; round < 3; ++round) {
    // The compiled query is a temporary that dies at the end of this statement, so its block is
    // free before the next line compiles. Held in a variable, it would leave nothing to reuse.
    const std::string dropped = run(*Compile("a || b"));  // its block is kept
    auto second = Compile("a || c");                      // takes the kept block
    auto third = Compile("a || d");                       // the block is taken: a new one
    auto fourth = Compile("e[0] || a");                   // another size
    EXPECT_EQ(dropped, "1");
    // The queries run only after all of them are compiled; run one by one, they could not show
    // that a later compile had damaged an earlier tree.
    EXPECT_EQ(run(*second), "2");
    EXPECT_EQ(run(*third), "3");
    EXPECT_EQ(run(*fourth), "4");
  }
  std::optional<JMESPath> made_elsewhere;
  // warm is destroyed when the lambda returns, after the second query was compiled, so the thread
  // ends with a block still kept. The join makes the result visible here before it is read.
  std::thread([&] {
    auto warm = Compile("b || a");  // leaves a block kept on that thread
    made_elsewhere = *Compile("a || e[0]");
  }).join();
  EXPECT_EQ(run(*made_elsewhere), "4");
  made_elsewhere.reset();  // released here, after its thread ended
  EXPECT_EQ(run(*Compile("a || b")), "1");
  // Released on a thread that ends right after keeping it.
  auto handed = Compile("a || c");
  // The lambda is mutable so that q can be moved from. The query dies inside the thread's
  // function, and there is no value to compare: the check is that the release and the thread's end
  // go through without a crash.
  std::thread([q = std::move(*handed)]() mutable { JMESPath gone = std::move(q); }).join();
}

TEST(JmespathPrettyPrint, Format) {
  Parser parser;
  EXPECT_EQ((*parser.Parse("a.b"))->String(),
            "ASTSubexpression {\n"
            "  children: {\n"
            "    ASTField {\n"
            "      value: \"a\"\n"
            "    }\n"
            "    ASTField {\n"
            "      value: \"b\"\n"
            "    }\n"
            "}\n");
  EXPECT_EQ((*parser.Parse("@"))->String(), "ASTCurrentNode {\n}\n");
  // A null literal prints no value line, so it looks like a node without a value; the one-line
  // form above shows it as "<nil>".
  EXPECT_EQ((*parser.Parse("`null`"))->String(), "ASTLiteral {\n}\n");
  // The argument indents the whole tree by that many columns, nested lines included.
  EXPECT_EQ((*parser.Parse("a == `1`"))->PrettyPrint(2),
            "  ASTComparator {\n"
            "    value: tEQ\n"
            "    children: {\n"
            "      ASTField {\n"
            "        value: \"a\"\n"
            "      }\n"
            "      ASTLiteral {\n"
            "        value: 1\n"
            "      }\n"
            "  }\n");
  // An index with nothing before it gets an Identity node as its left child, so an index
  // expression has two children either way.
  EXPECT_EQ((*parser.Parse("[-2]"))->String(),
            "ASTIndexExpression {\n"
            "  children: {\n"
            "    ASTIdentity {\n"
            "    }\n"
            "    ASTIndex {\n"
            "      value: -2\n"
            "    }\n"
            "}\n");
  // The backslash before x is kept as it stands in the raw string; printing then escapes it and
  // the inner quotes.
  EXPECT_EQ((*parser.Parse("'say \"\\x\"'"))->String(),
            "ASTLiteral {\n  value: \"say \\\"\\\\x\\\"\"\n}\n");
  // A number without a named node type falls back to a printable form instead of failing.
  EXPECT_EQ(String(static_cast<ASTNodeType>(23)), "ASTNodeType(23)");
  EXPECT_EQ(String(ASTValueProjection), "ASTValueProjection");
}

}  // namespace
}  // namespace velmora::jmespath

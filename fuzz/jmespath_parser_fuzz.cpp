// Feeds arbitrary bytes to the query parser: every input must either parse into a tree that prints
// or fail with an error text, never crash, overflow the stack or leak. Trees that parse are also
// evaluated against a small document, so the interpreter and the standard functions see them too.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jmespath/jmespath.h"
#include "jmespath/parser.h"

namespace {

const velmora::jmespath::Value& Document() {
  static const velmora::jmespath::Value doc =
      velmora::jmespath::ParseJSON(
          R"({"a": {"b": [1, 2.5, -3, "x", null, true, [4, [5]], {"c": "d"}]},)"
          R"( "people": [{"name": "b", "age": 30}, {"name": "a", "age": 20}, {"name": "c"}],)"
          R"( "s": "h\u00e9llo", "n": 0, "e": [], "o": {}})")
          .value();
  return doc;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view expression(reinterpret_cast<const char*>(data), size);
  velmora::jmespath::Parser parser;
  auto tree = parser.Parse(expression);
  if (!tree) {
    volatile size_t text = tree.error().message().size();
    (void)text;
    if (tree.error().syntax) {
      volatile size_t highlight = tree.error().syntax->HighlightLocation().size();
      (void)highlight;
    }
    return 0;
  }
  volatile size_t printed = (*tree)->String().size();
  (void)printed;
  velmora::jmespath::JMESPath query(*tree);
  auto result = query.Search(Document());
  if (result) {
    auto json = velmora::jmespath::ToJSON(*result);
    (void)json;
  }
  return 0;
}

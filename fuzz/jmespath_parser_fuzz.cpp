// Feeds arbitrary bytes to the query parser: every input must either parse into a tree that prints
// or fail with an error text, never crash, overflow the stack or leak.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "jmespath/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view expression(reinterpret_cast<const char*>(data), size);
  velmora::jmespath::Parser parser;
  auto tree = parser.Parse(expression);
  if (tree) {
    volatile size_t printed = (*tree)->String().size();
    (void)printed;
  } else {
    volatile size_t text = tree.error().error.message().size();
    (void)text;
    if (tree.error().syntax) {
      volatile size_t highlight = tree.error().syntax->HighlightLocation().size();
      (void)highlight;
    }
  }
  return 0;
}

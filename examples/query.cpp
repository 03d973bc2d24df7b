// Evaluates a query with the engine's function library over a JSON document and prints the
// result as JSON.
//   example_query EXPRESSION FILE.json
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "jmespath/json.h"
#include "pkg/engine/jmespath/jmespath.h"

namespace query = velmora::pkg::engine::jmespath;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: example_query EXPRESSION FILE.json\n";
    return 2;
  }
  std::ifstream in(argv[2]);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  const std::string text{std::istreambuf_iterator<char>(in), {}};
  auto data = velmora::jmespath::ParseJSON(text);
  if (!data) {
    std::cerr << argv[2] << ": " << data.error().message() << "\n";
    return 1;
  }

  // The standard functions and the engine's library; no engine configuration is needed.
  auto result = query::New()->Search(argv[1], *data);
  if (!result) {
    std::cerr << result.error().message() << "\n";
    return 1;
  }
  std::cout << velmora::jmespath::ToJSON(*result).value_or("?") << "\n";
  return 0;
}

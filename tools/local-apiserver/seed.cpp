/*
 * Turns JSON or YAML text into a flat list of JSON values. ParseObjects tries JSON first when the
 * text looks like it, and otherwise sends each YAML document through ToJSON, which converts the
 * node tree, and Flatten, which unpacks lists. Two guards surround the YAML loading: CheckProgress
 * must run before LoadAll, and one Budget limits what aliases may expand to. ReadObjects feeds it
 * the text of a file, or calls itself for the files of a directory.
 */
#include "tools/local-apiserver/seed.h"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace velmora::tools::local_apiserver {

using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Plain scalars get the YAML 1.2 core schema types; quoted ones stay text.
json Scalar(const YAML::Node& node) {
  const std::string& text = node.Scalar();
  // yaml-cpp tags quoted scalars "!", so this test comes first: "true" and "" in quotes stay
  // strings instead of becoming a boolean and null.
  if (node.Tag() == "!") {
    return text;
  }
  if (text.empty() || text == "~" || text == "null" || text == "Null" || text == "NULL") {
    return nullptr;
  }
  if (text == "true" || text == "True" || text == "TRUE") {
    return true;
  }
  if (text == "false" || text == "False" || text == "FALSE") {
    return false;
  }
  // Only JSON number syntax counts: -3 and 1e3 become numbers, while 007, +1 and 0x10 fail to
  // parse and stay text.
  json number = json::parse(text, nullptr, false);
  if (!number.is_discarded() && number.is_number()) {
    return number;
  }
  return text;
}

// Aliases let a small text stand for a huge tree; no document may grow beyond its own text.
struct Budget {
  size_t left;
};

struct TooBig {};

void Spend(Budget& budget, size_t cost) {
  // The comparison has to come before the subtraction, since the unsigned count would otherwise
  // wrap round to a huge number.
  if (cost > budget.left) {
    throw TooBig{};
  }
  budget.left -= cost;
}

// Costs one unit per node plus the length of scalars and keys, and an aliased node is paid for at
// each place it appears. "a: 1" spends 1 for the map, 1 for the key and 2 for the value.
json ToJSON(const YAML::Node& node, Budget& budget) {
  Spend(budget, 1);
  switch (node.Type()) {
    case YAML::NodeType::Null:
    case YAML::NodeType::Undefined:
      return nullptr;
    case YAML::NodeType::Scalar:
      Spend(budget, node.Scalar().size());
      return Scalar(node);
    case YAML::NodeType::Sequence: {
      json out = json::array();
      for (const YAML::Node& item : node) {
        out.push_back(ToJSON(item, budget));
      }
      return out;
    }
    case YAML::NodeType::Map: {
      json out = json::object();
      for (const auto& entry : node) {
        std::string key = entry.first.as<std::string>();
        Spend(budget, key.size());
        out[key] = ToJSON(entry.second, budget);
      }
      return out;
    }
  }
  return nullptr;
}

// yaml-cpp 0.7 never gets past a "," at the top level of a document ("a",): it reports an empty
// document there again and again, and LoadAll collects them until memory runs out. A first pass
// over the events refuses a stream where a document starts where the one before it started.
class DocumentStarts final : public YAML::EventHandler {
 public:
  void OnDocumentStart(const YAML::Mark& mark) override { start = mark; }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t,
                const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                       YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t,
                  YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

  YAML::Mark start;
};

void CheckProgress(const std::string& text) {
  std::istringstream in(text);
  YAML::Parser parser(in);
  DocumentStarts starts;
  // No document starts at a negative position, so the first one cannot be mistaken for a repeat,
  // even at position 0.
  int previous = -1;
  while (parser.HandleNextDocument(starts)) {
    if (starts.start.pos == previous) {
      throw YAML::ParserException(starts.start, "unexpected ','");
    }
    previous = starts.start.pos;
  }
}

// Recurses, so lists within lists come out flat and in order, and nulls vanish. A "List" without
// items is kept as an ordinary object.
void Flatten(json doc, std::vector<json>& out) {
  if (doc.is_null()) {
    return;
  }
  if (doc.is_array()) {
    for (json& item : doc) {
      Flatten(std::move(item), out);
    }
    return;
  }
  // A kind that is not a string is no list; value() would throw on it.
  auto kind = doc.is_object() ? doc.find("kind") : doc.end();
  if (kind != doc.end() && kind->is_string() && *kind == "List" && doc.contains("items")) {
    Flatten(std::move(doc["items"]), out);
    return;
  }
  out.push_back(std::move(doc));
}

}  // namespace

Result<std::vector<json>> ParseObjects(std::string_view text) {
  std::vector<json> out;
  auto first = std::find_if(text.begin(), text.end(),
                            [](char c) { return c != ' ' && c != '\t' && c != '\n' && c != '\r'; });
  if (first != text.end() && (*first == '{' || *first == '[')) {
    // Text that opens with a bracket but is not one JSON value may still be YAML in flow style, so
    // a failed parse falls through instead of being an error.
    json doc = json::parse(text, nullptr, false);
    if (!doc.is_discarded()) {
      Flatten(std::move(doc), out);
      return out;
    }
  }
  // One budget is shared by all documents of the stream. The 4 bytes of "a: 1" give 72 units, of
  // which it spends 4.
  Budget budget{2 * text.size() + 64};
  try {
    CheckProgress(std::string(text));
    for (const YAML::Node& node : YAML::LoadAll(std::string(text))) {
      Flatten(ToJSON(node, budget), out);
    }
  } catch (const YAML::Exception& e) {
    return Fail(Error::Format("invalid YAML: {}", e.what()));
  } catch (const TooBig&) {
    return Fail(Error("invalid YAML: its aliases expand it beyond twice its own size"));
  }
  for (size_t i = 0; i < out.size(); ++i) {
    if (!out[i].is_object()) {
      return Fail(Error::Format("document {} is not an object", i + 1));
    }
  }
  return out;
}

Result<std::vector<json>> ReadObjects(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) {
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(path, ec)) {
      std::string ext = entry.path().extension().string();
      if (entry.is_regular_file() && (ext == ".yaml" || ext == ".yml" || ext == ".json")) {
        files.push_back(entry.path());
      }
    }
    if (ec) {
      return Fail(Error::Format("reading {}: {}", path.string(), ec.message()));
    }
    // Directory iteration has no defined order; sorting makes the result repeatable.
    std::sort(files.begin(), files.end());
    std::vector<json> out;
    for (const fs::path& file : files) {
      // Only regular files were collected, so the recursion goes one level deep, and its errors
      // already name the file.
      auto objects = ReadObjects(file);
      if (!objects) {
        return Fail(objects.error());
      }
      std::move(objects->begin(), objects->end(), std::back_inserter(out));
    }
    return out;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    return Fail(Error::Format("cannot read {}", path.string()));
  }
  std::stringstream text;
  text << in.rdbuf();
  auto objects = ParseObjects(text.str());
  if (!objects) {
    return Fail(Wrap(objects.error(), path.string()));
  }
  return objects;
}

}  // namespace velmora::tools::local_apiserver

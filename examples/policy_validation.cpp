// Reads a ClusterPolicy or a Policy from YAML or JSON (one document) and prints what its
// validation finds. The exit status is 1 when it finds an error.
//   example_policy_validation POLICY.yaml
#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "api/velmora/v1/policy.h"
#include "platform/apimachinery/group_version.h"
#include "platform/apimachinery/scheme.h"

namespace v1 = velmora::api::velmora::v1;
namespace machinery = velmora::platform::apimachinery;

namespace {

// JSON is YAML too, so one reader serves both. Quoted scalars stay strings; plain ones are read
// as booleans, numbers or null where they look like one.
nlohmann::json ToJSON(const YAML::Node& node) {
  switch (node.Type()) {
    case YAML::NodeType::Map: {
      nlohmann::json out = nlohmann::json::object();
      for (const auto& entry : node) {
        out[entry.first.Scalar()] = ToJSON(entry.second);
      }
      return out;
    }
    case YAML::NodeType::Sequence: {
      nlohmann::json out = nlohmann::json::array();
      for (const auto& item : node) {
        out.push_back(ToJSON(item));
      }
      return out;
    }
    case YAML::NodeType::Scalar: {
      bool b = false;
      int64_t i = 0;
      double d = 0;
      if (node.Tag() == "!") {
        return node.Scalar();
      }
      if (YAML::convert<bool>::decode(node, b)) {
        return b;
      }
      if (YAML::convert<int64_t>::decode(node, i)) {
        return i;
      }
      if (YAML::convert<double>::decode(node, d)) {
        return d;
      }
      return node.Scalar();
    }
    default:
      return nullptr;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: example_policy_validation POLICY.yaml\n";
    return 2;
  }
  nlohmann::json doc;
  try {
    doc = ToJSON(YAML::LoadFile(argv[1]));
  } catch (const YAML::Exception& e) {
    std::cerr << argv[1] << ": " << e.what() << "\n";
    return 1;
  }

  // The scheme makes the record of the document's kind and reads the document into it.
  machinery::Scheme scheme;
  if (velmora::Error err = v1::AddToScheme(scheme)) {
    std::cerr << err.message() << "\n";
    return 1;
  }
  auto object = scheme.New(
      machinery::FromAPIVersionAndKind(doc.value("apiVersion", ""), doc.value("kind", "")));
  if (!object) {
    std::cerr << argv[1] << ": " << object.error().message() << "\n";
    return 1;
  }
  if (velmora::Error err = (*object)->UnmarshalObject(doc.dump())) {
    std::cerr << argv[1] << ": " << err.message() << "\n";
    return 1;
  }
  const v1::PolicyInterface* policy = v1::AsPolicy(**object);
  if (policy == nullptr) {
    std::cerr << argv[1] << ": not a ClusterPolicy or a Policy\n";
    return 1;
  }

  // Cluster-wide kinds, as a generate rule names them ("v1/Namespace", or "Namespace" in a
  // clone list): a namespaced Policy may not generate or clone them. A program beside a cluster
  // would list them from its discovery documents.
  const v1::Findings findings = policy->Validate({"v1/Namespace", "Namespace", "v1/Node", "Node"});
  for (const std::string& warning : findings.warnings) {
    std::cout << "warning: " << warning << "\n";
  }
  for (const machinery::FieldError& error : findings.errors) {
    std::cout << "error: " << error.Error() << "\n";
  }
  std::cout << policy->GetKind() << " " << policy->GetName() << ": " << findings.errors.size()
            << " error(s), " << findings.warnings.size() << " warning(s)\n";
  return findings.errors.empty() ? 0 : 1;
}

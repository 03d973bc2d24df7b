/*
 * Supplies the table of resources the server knows at the start and turns a posted
 * CustomResourceDefinition into more of them. PrepareCRD works in stages on the caller's JSON: it
 * checks the identifying fields, fills in missing names, builds one Resource for each served
 * version, and writes the status last. Failures come back as an Invalid error naming the field,
 * and the first one found ends the work. The status is written only once every check has passed.
 */
#include "tools/local-apiserver/resource.h"

#include <fmt/core.h>

#include <algorithm>
#include <cctype>

#include "tools/local-apiserver/clock.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

// Values are given in the member order of Resource, so a new member in the middle would shift
// them. The last `true`, on namespaces and customresourcedefinitions, is has_status.
std::vector<Resource> BuiltinResources() {
  return {
      {"",
       "v1",
       "namespaces",
       "namespace",
       "Namespace",
       "NamespaceList",
       false,
       false,
       {"ns"},
       true},
      {"", "v1", "configmaps", "configmap", "ConfigMap", "ConfigMapList", true, false, {"cm"}},
      {"", "v1", "secrets", "secret", "Secret", "SecretList", true, false, {}},
      {"", "v1", "events", "event", "Event", "EventList", true, false, {"ev"}},
      {"coordination.k8s.io", "v1", "leases", "lease", "Lease", "LeaseList", true, false, {}},
      {kCRDGroup,
       "v1",
       "customresourcedefinitions",
       "customresourcedefinition",
       "CustomResourceDefinition",
       "CustomResourceDefinitionList",
       false,
       false,
       {"crd", "crds"},
       true},
  };
}

namespace {

// A missing member and one that isn't a string both read as empty, so the checks below treat a
// wrong type like an absent value.
std::string Text(const json& object, const json::json_pointer& ptr) {
  if (!object.contains(ptr)) {
    return "";
  }
  const json& value = object.at(ptr);
  return value.is_string() ? value.get<std::string>() : "";
}

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

// Changes `crd` in place. An error found in the version loop or after it leaves the default names
// already filled in, so `crd` is only complete on success.
ApiResult<std::vector<Resource>> PrepareCRD(json& crd) {
  const std::string name = Text(crd, "/metadata/name"_json_pointer);
  auto invalid = [&](std::string_view field, std::string_view detail) {
    return std::unexpected(
        Invalid(kCRDGroup, "CustomResourceDefinition", name, field, "FieldValueInvalid", detail));
  };
  if (!crd.contains("spec") || !crd["spec"].is_object()) {
    return invalid("spec", "Required value");
  }
  json& spec = crd["spec"];
  const std::string group = Text(spec, "/group"_json_pointer);
  const std::string plural = Text(spec, "/names/plural"_json_pointer);
  const std::string kind = Text(spec, "/names/kind"_json_pointer);
  const std::string scope = Text(spec, "/scope"_json_pointer);
  if (group.empty()) {
    return invalid("spec.group", "Required value");
  }
  if (plural.empty()) {
    return invalid("spec.names.plural", "Required value");
  }
  if (kind.empty()) {
    return invalid("spec.names.kind", "Required value");
  }
  // For plural "widgets" and group "example.com" the name has to be "widgets.example.com".
  if (name != plural + "." + group) {
    return invalid(
        "metadata.name",
        fmt::format("Invalid value: \"{}\": must be spec.names.plural+\".\"+spec.group", name));
  }
  if (scope != "Namespaced" && scope != "Cluster") {
    return invalid("spec.scope",
                   fmt::format("Unsupported value: \"{}\": supported values: \"Cluster\", "
                               "\"Namespaced\"",
                               scope));
  }
  if (!spec.contains("versions") || !spec["versions"].is_array() || spec["versions"].empty()) {
    return invalid("spec.versions",
                   "Invalid value: null: must have exactly one version marked "
                   "as storage version");
  }
  // The non-empty plural read above shows that names is an object. Kind "Widget" without further
  // names gives singular "widget" and listKind "WidgetList".
  json& names = spec["names"];
  if (Text(names, "/singular"_json_pointer).empty()) {
    names["singular"] = Lower(kind);
  }
  if (Text(names, "/listKind"_json_pointer).empty()) {
    names["listKind"] = kind + "List";
  }

  std::vector<Resource> served;
  std::string storage;
  int storage_count = 0;
  for (const json& version : spec["versions"]) {
    std::string version_name = Text(version, "/name"_json_pointer);
    // A non-empty name also shows that the version is an object, which value() below needs: it
    // throws on other types.
    if (version_name.empty()) {
      return invalid("spec.versions[].name", "Required value");
    }
    // Counted before unserved versions are skipped, as the storage version need not be served.
    if (version.value("storage", false)) {
      storage = version_name;
      ++storage_count;
    }
    if (!version.value("served", false)) {
      continue;
    }
    Resource res{group,
                 version_name,
                 plural,
                 names["singular"].get<std::string>(),
                 kind,
                 names["listKind"].get<std::string>(),
                 scope == "Namespaced",
                 true,
                 {}};
    const json* schema = nullptr;
    if (version.contains("schema") && version["schema"].is_object() &&
        version["schema"].contains("openAPIV3Schema")) {
      schema = &version["schema"]["openAPIV3Schema"];
    }
    if (schema != nullptr && schema->is_object()) {
      // A copy of its own, so the resource doesn't depend on the lifetime of `crd`.
      res.schema = std::make_shared<const json>(*schema);
    }
    res.has_status = version.contains("subresources") && version["subresources"].is_object() &&
                     version["subresources"].contains("status");
    if (names.contains("shortNames") && names["shortNames"].is_array()) {
      for (const json& short_name : names["shortNames"]) {
        if (short_name.is_string()) {
          res.short_names.push_back(short_name.get<std::string>());
        }
      }
    }
    served.push_back(std::move(res));
  }
  // Both none and several are refused, so `storage` below names the one storage version.
  if (storage_count != 1) {
    return invalid("spec.versions",
                   "Invalid value: must have exactly one version marked as storage version");
  }

  const std::string now = NowRFC3339();
  // Creates the status if there is none. `names` stays valid, as adding a key to a json object
  // doesn't move its other members.
  json& status = crd["status"];
  status["acceptedNames"] = names;
  status["storedVersions"] = json::array({storage});
  status["conditions"] = json::array({{{"type", "NamesAccepted"},
                                       {"status", "True"},
                                       {"reason", "NoConflicts"},
                                       {"message", "no conflicts found"},
                                       {"lastTransitionTime", now}},
                                      {{"type", "Established"},
                                       {"status", "True"},
                                       {"reason", "InitialNamesAccepted"},
                                       {"message", "the initial names have been accepted"},
                                       {"lastTransitionTime", now}}});
  // Empty when no version is served, which is not an error.
  return served;
}

}  // namespace velmora::tools::local_apiserver

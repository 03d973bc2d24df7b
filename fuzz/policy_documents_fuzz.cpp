// Policies, exceptions, reports and the other kinds of the scheme arrive as JSON from the API
// server and as YAML from files. The document names its kind (apiVersion and kind), which the
// scheme creates and reads it into through its field table. A document that reads must write a
// text that reads again and writes the same text: decode, encode, decode again gives the same
// record. Input: a JSON document, or when the text is not JSON a stream of YAML documents.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "api/policies.velmora.io/v1alpha1/kinds.h"
#include "api/policies.velmora.io/v1beta1/kinds.h"
#include "api/policyreport/v1alpha2/types.h"
#include "api/reports/v1/types.h"
#include "api/velmora/v1/policy.h"
#include "api/velmora/v2/register.h"
#include "api/velmora/v2alpha1/global_context_entry.h"
#include "api/velmora/v2beta1/policy.h"
#include "platform/apimachinery/scheme.h"
#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "tools/local-apiserver/seed.h"
#include "velmora-json/pkg/apis/policy/v1alpha1/types.h"

namespace machinery = velmora::platform::apimachinery;

namespace {

const machinery::Scheme& AllKinds() {
  static const machinery::Scheme scheme = [] {
    machinery::Scheme s;
    for (auto add : {velmora::api::velmora::v1::AddToScheme, velmora::api::velmora::v2::AddToScheme,
                     velmora::api::velmora::v2alpha1::AddToScheme,
                     velmora::api::velmora::v2beta1::AddToScheme,
                     velmora::api::policies_velmora_io::v1alpha1::AddToScheme,
                     velmora::api::policies_velmora_io::v1beta1::AddToScheme,
                     velmora::api::policyreport::v1alpha2::AddToScheme,
                     velmora::api::reports::v1::AddToScheme,
                     velmora::velmora_json::pkg::apis::policy::v1alpha1::AddToScheme}) {
      if (add(s)) {
        std::abort();
      }
    }
    return s;
  }();
  return scheme;
}

void RoundTrip(const nlohmann::json& document) {
  if (!document.is_object()) {
    return;
  }
  auto field = [&](const char* key) {
    auto it = document.find(key);
    return it != document.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  auto gvk = machinery::FromAPIVersionAndKind(field("apiVersion"), field("kind"));
  auto first = AllKinds().New(gvk);
  if (!first) {
    return;
  }
  // The YAML reader keeps bytes that are not UTF-8; the project's writer replaces them.
  auto text = velmora::MarshalJSON(document);
  if (!text || (*first)->UnmarshalObject(*text)) {
    return;
  }
  auto written = (*first)->MarshalObject();
  if (!written) {
    return;
  }
  auto second = AllKinds().New(gvk);
  if (auto err = (*second)->UnmarshalObject(*written)) {
    std::abort();
  }
  auto rewritten = (*second)->MarshalObject();
  if (!rewritten || *rewritten != *written) {
    std::abort();
  }
  auto copy = (*second)->DeepCopyObject();
  auto copied = copy->MarshalObject();
  if (!copied || *copied != *written) {
    std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto json = velmora::ParseJSON(text)) {
    RoundTrip(*json);
    return 0;
  }
  auto documents = velmora::tools::local_apiserver::ParseObjects(text);
  if (!documents) {
    return 0;
  }
  for (const auto& document : *documents) {
    RoundTrip(document);
  }
  return 0;
}

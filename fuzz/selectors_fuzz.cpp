// Selectors arrive as query parameters of list and watch requests and as the label selectors of
// policies and configuration maps. Input, NUL-separated: a label selector text, a field selector
// text, a label selector in its JSON form, then a text used as label value and object name.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz/input.h"
#include "platform/apimachinery/labels.h"
#include "platform/jsonform/jsonform.h"
#include "platform/kube/rest_client.h"
#include "tools/local-apiserver/selector.h"

namespace api = velmora::tools::local_apiserver;
namespace machinery = velmora::platform::apimachinery;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  auto labelText = in.Text();
  auto fieldText = in.Text();
  auto selectorJSON = in.Text();
  std::string value(in.Text());

  if (auto labels = api::ParseLabelSelector(labelText)) {
    nlohmann::json set = nlohmann::json::object();
    for (const auto& r : labels->requirements) {
      set[r.key] = r.values.empty() ? value : r.values.front();
    }
    (void)labels->Matches(set);
    (void)labels->Matches(nullptr);
  }
  if (auto fields = api::ParseFieldSelector(fieldText)) {
    (void)fields->Matches(value, value);
  }
  // A value escaped by the client must reach the server as that one value.
  auto escaped = api::ParseFieldSelector(
      velmora::platform::kube::FieldSelectorEquals("metadata.name", value));
  if (!escaped || escaped->requirements.size() != 1 || escaped->requirements[0].value != value ||
      !escaped->Matches(value, "")) {
    std::abort();
  }

  auto form = velmora::platform::jsonform::Parse<machinery::LabelSelector>(selectorJSON);
  if (!form) {
    return 0;
  }
  auto selector = machinery::LabelSelectorAsSelector(&*form);
  if (!selector) {
    return 0;
  }
  machinery::Labels set;
  for (const auto& r : selector->requirements()) {
    set[r.key()] = r.values().empty() ? value : r.values().front();
  }
  (void)selector->Matches(set);
  (void)selector->Matches({});
  // The printed form must read back as the same requirements on the server's side.
  auto printed = api::ParseLabelSelector(selector->String());
  if (!printed || printed->requirements.size() != selector->requirements().size()) {
    std::abort();
  }
  return 0;
}

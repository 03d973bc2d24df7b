/*
 * Turns full API answers into their metadata-only forms and works out from an Accept header which
 * forms a client takes. ParseAccept only reports the allowed forms; ReducedToMetadata does the
 * conversion on a finished response. Single objects and lists are rewritten in the body at once,
 * while a watch gets its stream wrapped, so that each event is reduced as it is read. All three
 * paths end in PartialObject, so they agree on what is kept.
 */
#include "tools/local-apiserver/partial.h"

#include <string>

#include "platform/base/text.h"

namespace velmora::tools::local_apiserver {

using nlohmann::json;

namespace {

constexpr std::string_view kGroup = "meta.k8s.io";

// Splits off the text up to the next `sep` (or the end).
std::string_view Next(std::string_view& text, char sep) {
  // Without a separator `end` is npos: substr then takes the whole text and nothing remains.
  // Otherwise the separator is dropped too: "a;b" gives "a" and leaves "b".
  size_t end = text.find(sep);
  std::string_view part = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return TrimBlanks(part);
}

// Watch events with their objects reduced to metadata.
class PartialWatch final : public WatchStream {
 public:
  explicit PartialWatch(std::unique_ptr<WatchStream> inner) : inner_(std::move(inner)) {}

  bool Next(std::string& out) override {
    std::string lines;
    bool more = inner_->Next(lines);
    std::string_view rest = lines;
    while (!rest.empty()) {
      // Qualified because the member function of the same name hides the free one.
      std::string_view line = local_apiserver::Next(rest, '\n');
      if (line.empty()) {
        continue;
      }
      json event = json::parse(line, nullptr, false);
      // An ERROR event carries a Status rather than a resource, so it goes out with its object
      // intact.
      if (event.is_object() && event.value("type", "") != "ERROR" && event.contains("object")) {
        event["object"] = PartialObject(event["object"]);
      }
      out += event.dump(-1, ' ', false, json::error_handler_t::replace);
      out += '\n';
    }
    return more;
  }

 private:
  const std::unique_ptr<WatchStream> inner_;
};

}  // namespace

AcceptedForms ParseAccept(std::string_view accept) {
  if (TrimBlanks(accept).empty()) {
    return {};
  }
  // An explicit header has to ask for whole objects; only an absent or blank one gets them by
  // default.
  AcceptedForms forms{.whole = false};
  while (!accept.empty()) {
    std::string_view range = Next(accept, ',');
    std::string_view type = Next(range, ';');
    if (type != "application/json" && type != "application/*" && type != "*/*") {
      // Other encodings are not served in metadata form; plain requests keep being answered
      // as JSON whatever they ask for.
      forms.whole = true;
      continue;
    }
    std::string_view as, group, version;
    while (!range.empty()) {
      std::string_view param = Next(range, ';');
      // Afterwards `param` holds just the value: "v=v1" leaves "v1".
      std::string_view key = Next(param, '=');
      if (key == "as") {
        as = param;
      } else if (key == "g") {
        group = param;
      } else if (key == "v") {
        version = param;
      }
    }
    if (as.empty()) {
      forms.whole = true;
    } else if (group == kGroup && (version == "v1" || version == "v1beta1")) {
      // Flags add up over the ranges. A range with another "as", such as "as=Table", sets none of
      // them.
      forms.metadata_object |= as == "PartialObjectMetadata";
      forms.metadata_list |= as == "PartialObjectMetadataList";
    }
  }
  return forms;
}

json PartialObject(const json& object) {
  if (!object.is_object() || object.value("kind", "") == "Status") {
    return object;
  }
  return {{"kind", "PartialObjectMetadata"},
          {"apiVersion", "meta.k8s.io/v1"},
          {"metadata", object.value("metadata", json::object())}};
}

json PartialList(const json& list) {
  json items = json::array();
  if (auto found = list.find("items"); found != list.end() && found->is_array()) {
    for (const json& item : *found) {
      items.push_back(PartialObject(item));
    }
  }
  return {{"kind", "PartialObjectMetadataList"},
          {"apiVersion", "meta.k8s.io/v1"},
          {"metadata", list.value("metadata", json::object())},
          {"items", std::move(items)}};
}

ApiResponse ReducedToMetadata(ApiResponse response, bool list) {
  if (response.status < 200 || response.status >= 300) {
    return response;
  }
  // A watch delivers its events through the stream, so it is handled before the body is looked at.
  if (response.watch) {
    response.watch = std::make_unique<PartialWatch>(std::move(response.watch));
    return response;
  }
  json body = json::parse(response.body, nullptr, false);
  if (body.is_object()) {
    response.body = (list ? PartialList(body) : PartialObject(body))
                        .dump(-1, ' ', false, json::error_handler_t::replace);
  }
  return response;
}

}  // namespace velmora::tools::local_apiserver

/*
 * Gives the context records their JSON form and lets callers read and set the untyped values of a
 * Variable. For each record a JSONFields overload pairs keys with member pointers, and a
 * VELMORA_JSONFORM_DEFINE line at the end names the same record to the jsonform layer. Keys are
 * written in tuple order, so reordering a tuple changes the output text. Always keeps a key even
 * when its member is empty, while Omit leaves an empty one out.
 */
#include "api/velmora/v1/context.h"

namespace velmora::api::velmora::v1 {

using platform::jsonform::Always, platform::jsonform::Inline, platform::jsonform::Omit;

// The pointer parameter is unnamed and never read; its type alone selects the overload.
constexpr auto JSONFields(const Variable*) {
  using R = Variable;
  return std::tuple{Omit("value", &R::value), Omit("jmesPath", &R::jmes_path),
                    Omit("default", &R::default_)};
}

constexpr auto JSONFields(const ConfigMapReference*) {
  using R = ConfigMapReference;
  return std::tuple{Always("name", &R::name), Omit("namespace", &R::namespace_)};
}

constexpr auto JSONFields(const RequestData*) {
  using R = RequestData;
  // "value" stays even when it is null, so {"key":"b","value":null} comes back unchanged.
  return std::tuple{Always("key", &R::key), Always("value", &R::value)};
}

constexpr auto JSONFields(const HTTPHeader*) {
  using R = HTTPHeader;
  return std::tuple{Always("key", &R::key), Always("value", &R::value)};
}

constexpr auto JSONFields(const ServiceCall*) {
  using R = ServiceCall;
  return std::tuple{Always("url", &R::url), Omit("headers", &R::headers),
                    Always("caBundle", &R::ca_bundle)};
}

constexpr auto JSONFields(const APICall*) {
  using R = APICall;
  return std::tuple{Always("urlPath", &R::url_path), Omit("method", &R::method),
                    Omit("data", &R::data), Omit("service", &R::service)};
}

constexpr auto JSONFields(const ContextAPICall*) {
  using R = ContextAPICall;
  // Inline puts the call's own keys beside "default" and "jmesPath", so a key added to APICall
  // must not reuse either name.
  return std::tuple{Inline(&R::api_call), Omit("default", &R::default_),
                    Omit("jmesPath", &R::jmes_path)};
}

constexpr auto JSONFields(const ImageRegistryCredentials*) {
  using R = ImageRegistryCredentials;
  // A false flag counts as empty and is dropped, so an explicit false in the input is not written
  // back.
  return std::tuple{Omit("allowInsecureRegistry", &R::allow_insecure_registry),
                    Omit("providers", &R::providers), Omit("secrets", &R::secrets)};
}

constexpr auto JSONFields(const ImageRegistry*) {
  using R = ImageRegistry;
  return std::tuple{Always("reference", &R::reference), Omit("jmesPath", &R::jmes_path),
                    Omit("imageRegistryCredentials", &R::image_registry_credentials)};
}

constexpr auto JSONFields(const GlobalContextEntryReference*) {
  using R = GlobalContextEntryReference;
  return std::tuple{Always("name", &R::name), Omit("jmesPath", &R::jmes_path)};
}

constexpr auto JSONFields(const ContextEntry*) {
  using R = ContextEntry;
  // Omit looks at whether the optional is set, not at what it holds: a present but empty variable
  // is still written as "variable":{}.
  return std::tuple{Always("name", &R::name),       Omit("configMap", &R::config_map),
                    Omit("apiCall", &R::api_call),  Omit("imageRegistry", &R::image_registry),
                    Omit("variable", &R::variable), Omit("globalReference", &R::global_reference)};
}

namespace {
// Returns a copy, so changing the result leaves the record untouched.
std::optional<nlohmann::json> Held(const std::optional<platform::jsonform::Any>& holder) {
  if (!holder) {
    return std::nullopt;
  }
  return holder->value;
}
// Only an absent optional clears the holder. A JSON null is a value like others and gives a holder
// that is written as null.
std::optional<platform::jsonform::Any> Holder(std::optional<nlohmann::json> v) {
  if (!v) {
    return std::nullopt;
  }
  return platform::jsonform::Any{std::move(*v)};
}
}  // namespace

std::optional<nlohmann::json> Variable::GetValue() const { return Held(value); }
void Variable::SetValue(std::optional<nlohmann::json> v) { value = Holder(std::move(v)); }
std::optional<nlohmann::json> Variable::GetDefault() const { return Held(default_); }
void Variable::SetDefault(std::optional<nlohmann::json> v) { default_ = Holder(std::move(v)); }

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
// A further record follows the same pattern: a JSONFields overload above, a DECLARE line in the
// header and a DEFINE line here.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Variable)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ConfigMapReference)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::RequestData)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::HTTPHeader)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ServiceCall)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::APICall)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ContextAPICall)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ImageRegistryCredentials)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ImageRegistry)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::GlobalContextEntryReference)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::ContextEntry)
}  // namespace velmora::platform::jsonform

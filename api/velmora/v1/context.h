#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1 {

// A literal value or a query, with a default.
struct Variable {
  std::optional<platform::jsonform::Any> value;
  std::string jmes_path;                            // "jmesPath"
  std::optional<platform::jsonform::Any> default_;  // "default"

  // The held value, or nothing when the holder is absent; setting nothing removes the holder.
  std::optional<nlohmann::json> GetValue() const;
  void SetValue(std::optional<nlohmann::json> v);
  std::optional<nlohmann::json> GetDefault() const;
  void SetDefault(std::optional<nlohmann::json> v);

  bool operator==(const Variable&) const = default;
};

struct ConfigMapReference {
  std::string name;        // always written
  std::string namespace_;  // "namespace"

  bool operator==(const ConfigMapReference&) const = default;
};

struct RequestData {
  std::string key;                                   // always written
  std::optional<platform::jsonform::RawJSON> value;  // always written

  bool operator==(const RequestData&) const = default;
};

struct HTTPHeader {
  std::string key;
  std::string value;

  bool operator==(const HTTPHeader&) const = default;
};

struct ServiceCall {
  std::string url;  // always written
  platform::jsonform::Slice<HTTPHeader> headers;
  std::string ca_bundle;  // "caBundle", always written

  bool operator==(const ServiceCall&) const = default;
};

// A request to the cluster's API (by URL path) or to a service.
struct APICall {
  std::string url_path;  // "urlPath", always written
  std::string method;
  platform::jsonform::Slice<RequestData> data;
  std::optional<ServiceCall> service;

  bool operator==(const APICall&) const = default;
};

// An API call (its keys at the same level) with a default and a query.
struct ContextAPICall {
  APICall api_call;
  std::optional<platform::jsonform::RawJSON> default_;  // "default"
  std::string jmes_path;                                // "jmesPath"

  bool operator==(const ContextAPICall&) const = default;
};

// Registry credential provider names ("default", "google", "amazon", "azure", "github").
using ImageRegistryCredentialsProvidersType = std::string;

struct ImageRegistryCredentials {
  bool allow_insecure_registry = false;  // "allowInsecureRegistry"
  platform::jsonform::Slice<ImageRegistryCredentialsProvidersType> providers;
  platform::jsonform::Slice<std::string> secrets;

  bool operator==(const ImageRegistryCredentials&) const = default;
};

struct ImageRegistry {
  std::string reference;  // always written
  std::string jmes_path;  // "jmesPath"
  std::optional<ImageRegistryCredentials> image_registry_credentials;

  bool operator==(const ImageRegistry&) const = default;
};

struct GlobalContextEntryReference {
  std::string name;       // always written
  std::string jmes_path;  // "jmesPath"

  bool operator==(const GlobalContextEntryReference&) const = default;
};

// A named value and where it comes from; any combination of sources is accepted here.
struct ContextEntry {
  std::string name;                              // always written
  std::optional<ConfigMapReference> config_map;  // "configMap"
  std::optional<ContextAPICall> api_call;        // "apiCall"
  std::optional<ImageRegistry> image_registry;   // "imageRegistry"
  std::optional<Variable> variable;
  std::optional<GlobalContextEntryReference> global_reference;  // "globalReference"

  bool operator==(const ContextEntry&) const = default;
};

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::Variable)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ConfigMapReference)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::RequestData)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::HTTPHeader)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ServiceCall)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::APICall)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ContextAPICall)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ImageRegistryCredentials)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ImageRegistry)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::GlobalContextEntryReference)
VELMORA_JSONFORM_DECLARE(::velmora::api::velmora::v1::ContextEntry)
}  // namespace velmora::platform::jsonform

#pragma once

#include <functional>
#include <string>

#include "platform/base/result.h"
#include "platform/otel/span_data.h"

namespace velmora::platform::otel {

// "telemetry.sdk.name", "telemetry.sdk.language", "telemetry.sdk.version".
Resource SdkResource();

// `base` with the attributes of `over` added, `over` winning on a shared key.
Resource Merge(const Resource& base, const Resource& over);

// The standard environment settings: OTEL_RESOURCE_ATTRIBUTES ("key=value,..." with
// percent-encoded values), then OTEL_SERVICE_NAME as "service.name". A malformed entry is an
// error naming it.
Result<Resource> ResourceFromEnvironment(const std::function<std::string(const char*)>& getenv);
Result<Resource> ResourceFromEnvironment();

}  // namespace velmora::platform::otel

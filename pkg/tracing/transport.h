#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/context.h"
#include "platform/kube/transport.h"

// The traced HTTP client transport: one client span per request, the trace context propagated
// in the request's headers.
namespace velmora::pkg::tracing {

using RequestFilter =
    std::function<bool(const Context& ctx, const platform::kube::HttpRequest& request)>;
using SpanNameFormatter = std::function<std::string(const platform::kube::HttpRequest& request)>;

struct TransportConfig {
  SpanNameFormatter span_name;
  std::vector<RequestFilter> filters;  // a request gets a span only when every filter agrees
};
using TransportOption = std::function<void(TransportConfig&)>;

TransportOption WithSpanNameFormatter(SpanNameFormatter formatter);
TransportOption WithFilter(RequestFilter filter);

// "HTTP <method> <path>": the path of the URL without scheme, host, port or query.
std::string FormatSpanName(const platform::kube::HttpRequest& request);

// IsInSpan of the request's context.
bool RequestFilterIsInSpan(const Context& ctx, const platform::kube::HttpRequest& request);

// Wraps base. The package's span-name formatter is applied first, then the options in order.
std::shared_ptr<platform::kube::Transport> Transport(
    std::shared_ptr<platform::kube::Transport> base, std::vector<TransportOption> options = {});

// A transport wrapper for a REST configuration: Transport with RequestFilterIsInSpan.
platform::kube::TransportWrapper TracedTransportWrapper();

}  // namespace velmora::pkg::tracing

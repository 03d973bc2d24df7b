/*
 * Decorates an HTTP transport so that a request passing the configured filters runs inside a
 * client span. RoundTrip asks the filters, opens the span, writes the trace context into the
 * request's headers and then calls the base transport with the span's context. The outcome is put
 * on the span before it ends. Options fill a TransportConfig before the decorator is built, and it
 * does not change after construction.
 */
#include "pkg/tracing/transport.h"

#include <fmt/format.h>
#include <strings.h>

#include "pkg/tracing/tracing.h"
#include "platform/otel/propagation.h"

namespace velmora::pkg::tracing {
namespace {

namespace otel = platform::otel;
using platform::kube::HttpRequest;
using platform::kube::HttpResponse;

constexpr std::string_view kTracerName = "velmora/http";

std::string_view UrlPath(std::string_view url) {
  size_t scheme = url.find("://");
  size_t start = url.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  if (start == std::string_view::npos) {
    return "";
  }
  std::string_view path = url.substr(start);
  return path.substr(0, path.find_first_of("?#"));
}

class HeaderCarrier final : public otel::TextMapCarrier {
 public:
  explicit HeaderCarrier(platform::kube::Headers& headers) : headers_(headers) {}
  std::string Get(std::string_view key) const override {
    return std::string(platform::kube::HeaderValue(headers_, key));
  }
  void Set(std::string_view key, std::string value) override {
    for (auto& [name, existing] : headers_) {
      // Header names ignore case. Equal lengths are checked first because strncasecmp alone would
      // accept a name that merely starts with the key.
      if (name.size() == key.size() && strncasecmp(name.data(), key.data(), key.size()) == 0) {
        existing = std::move(value);
        return;
      }
    }
    headers_.emplace_back(std::string(key), std::move(value));
  }

 private:
  platform::kube::Headers& headers_;
};

class Traced final : public platform::kube::Transport {
 public:
  Traced(std::shared_ptr<platform::kube::Transport> base, TransportConfig config)
      : base_(std::move(base)), config_(std::move(config)) {
    // Covers an empty formatter passed as an option, which would otherwise throw when RoundTrip
    // calls it.
    if (!config_.span_name) {
      config_.span_name = FormatSpanName;
    }
  }

  Result<HttpResponse> RoundTrip(const Context& ctx, HttpRequest& request) override {
    for (const RequestFilter& filter : config_.filters) {
      // The first refusal sends the request on with the caller's context and its headers
      // untouched; empty filters count as agreement.
      if (filter && !filter(ctx, request)) {
        return base_->RoundTrip(ctx, request);
      }
    }
    auto [span_ctx, span] =
        StartSpan(ctx, kTracerName, config_.span_name(request),
                  {otel::SpanKind::kClient,
                   {otel::Attr("http.method", request.method),
                    otel::Attr("url.path", std::string(UrlPath(request.url)))}});
    HeaderCarrier carrier(request.headers);
    // Injecting from span_ctx, not ctx, makes the receiver's spans children of this client span.
    // It writes to the caller's request and has to precede the base call.
    otel::GetTextMapPropagator()->Inject(span_ctx, carrier);
    auto response = base_->RoundTrip(span_ctx, request);
    if (!response) {
      SetSpanStatus(*span, response.error());
    } else {
      span->SetAttribute(otel::Attr("http.status_code", int64_t{response->status}));
      // A response below 400 leaves the status unset rather than Ok. A 404 is still returned to
      // the caller as a response, with only the span marked as an error.
      if (response->status >= 400) {
        span->SetStatus(otel::StatusCode::kError, fmt::format("HTTP {}", response->status));
      }
    }
    span->End();
    return response;
  }

 private:
  const std::shared_ptr<platform::kube::Transport> base_;
  TransportConfig config_;
};

}  // namespace

TransportOption WithSpanNameFormatter(SpanNameFormatter formatter) {
  return [formatter = std::move(formatter)](TransportConfig& c) { c.span_name = formatter; };
}

TransportOption WithFilter(RequestFilter filter) {
  return [filter = std::move(filter)](TransportConfig& c) { c.filters.push_back(filter); };
}

std::string FormatSpanName(const HttpRequest& request) {
  return fmt::format("HTTP {} {}", request.method, UrlPath(request.url));
}

bool RequestFilterIsInSpan(const Context& ctx, const HttpRequest&) { return IsInSpan(ctx); }

std::shared_ptr<platform::kube::Transport> Transport(
    std::shared_ptr<platform::kube::Transport> base, std::vector<TransportOption> options) {
  TransportConfig config;
  // Built once per process: the package's formatter goes first so a caller's own replaces it.
  static const TransportOption kDefaultFormatter = WithSpanNameFormatter(FormatSpanName);
  kDefaultFormatter(config);
  for (const TransportOption& option : options) {
    if (option) {
      option(config);
    }
  }
  return std::make_shared<Traced>(std::move(base), std::move(config));
}

platform::kube::TransportWrapper TracedTransportWrapper() {
  return [](std::shared_ptr<platform::kube::Transport> base) {
    return Transport(std::move(base), {WithFilter(RequestFilterIsInSpan)});
  };
}

}  // namespace velmora::pkg::tracing

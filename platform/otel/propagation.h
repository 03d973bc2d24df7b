#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/context.h"

// Text-map propagation of the W3C trace context ("traceparent", "tracestate") and baggage
// ("baggage") headers.
namespace velmora::platform::otel {

class TextMapCarrier {
 public:
  virtual ~TextMapCarrier() = default;
  // Empty when absent; keys are lowercase.
  virtual std::string Get(std::string_view key) const = 0;
  virtual void Set(std::string_view key, std::string value) = 0;
};

class TextMapPropagator {
 public:
  virtual ~TextMapPropagator() = default;
  virtual void Inject(const Context& ctx, TextMapCarrier& carrier) const = 0;
  // The context with what the carrier holds; malformed values are ignored.
  virtual Context Extract(const Context& ctx, const TextMapCarrier& carrier) const = 0;
};

using Baggage = std::map<std::string, std::string, std::less<>>;
std::shared_ptr<const Baggage> BaggageFromContext(const Context& ctx);
Context ContextWithBaggage(const Context& parent, Baggage baggage);

std::shared_ptr<TextMapPropagator> NewTraceContextPropagator();
std::shared_ptr<TextMapPropagator> NewBaggagePropagator();
// Runs each propagator in order.
std::shared_ptr<TextMapPropagator> NewCompositePropagator(
    std::vector<std::shared_ptr<TextMapPropagator>> propagators);

// The process-wide propagator; it propagates nothing until one is installed.
std::shared_ptr<TextMapPropagator> GetTextMapPropagator();
void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> propagator);

}  // namespace velmora::platform::otel

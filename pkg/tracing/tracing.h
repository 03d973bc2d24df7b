#pragma once

#include <memory>
#include <string_view>
#include <utility>

#include "platform/base/context.h"
#include "platform/otel/trace.h"

// The small span operations the program uses. Nothing here starts a trace by itself unless the
// caller asks for a span with StartSpan: StartChildSpan and the traced transport only add spans
// below a recording span the context already carries.
namespace velmora::pkg::tracing {

using platform::otel::Span;
using platform::otel::SpanStartOptions;

// A span from the process-wide provider's tracer `tracer`, a child of the context's span, and
// the context carrying it.
std::pair<Context, std::shared_ptr<Span>> StartSpan(const Context& ctx, std::string_view tracer,
                                                    std::string_view name,
                                                    const SpanStartOptions& options = {});

// The context's span; a non-recording placeholder when it carries none.
std::shared_ptr<Span> CurrentSpan(const Context& ctx);

// StartSpan when the context's span is recording; otherwise the context unchanged and its
// current span.
std::pair<Context, std::shared_ptr<Span>> StartChildSpan(const Context& ctx,
                                                         std::string_view tracer,
                                                         std::string_view name,
                                                         const SpanStartOptions& options = {});

bool IsInSpan(const Context& ctx);

// With an error: an exception event and status Error described by the error's text. Without:
// status Ok with an empty description.
void SetSpanStatus(Span& span, const Error& err);

}  // namespace velmora::pkg::tracing

/*
 * Opens spans below whatever span a context carries and hands back both the new span and a context
 * holding it. StartChildSpan looks at the current span first and goes on to StartSpan only when
 * that one is recording. The caller keeps the returned span and has to End it.
 */
#include "pkg/tracing/tracing.h"

#include <string>

namespace velmora::pkg::tracing {

using platform::otel::StatusCode;

std::pair<Context, std::shared_ptr<Span>> StartSpan(const Context& ctx, std::string_view tracer,
                                                    std::string_view name,
                                                    const SpanStartOptions& options) {
  auto span = platform::otel::GetTracerProvider()
                  ->GetTracer(tracer, "")
                  ->StartSpan(ctx, std::string(name), options);
  return {platform::otel::ContextWithSpan(ctx, span), span};
}

std::shared_ptr<Span> CurrentSpan(const Context& ctx) {
  return platform::otel::SpanFromContext(ctx);
}

std::pair<Context, std::shared_ptr<Span>> StartChildSpan(const Context& ctx,
                                                         std::string_view tracer,
                                                         std::string_view name,
                                                         const SpanStartOptions& options) {
  auto current = CurrentSpan(ctx);
  // Returning the placeholder instead of null lets callers set a status and call End without a
  // branch of their own.
  if (!current->IsRecording()) {
    return {ctx, std::move(current)};
  }
  return StartSpan(ctx, tracer, name, options);
}

bool IsInSpan(const Context& ctx) { return CurrentSpan(ctx)->IsRecording(); }

void SetSpanStatus(Span& span, const Error& err) {
  if (err) {
    span.RecordError(err);
    span.SetStatus(StatusCode::kError, err.message());
    return;
  }
  span.SetStatus(StatusCode::kOk, "");
}

}  // namespace velmora::pkg::tracing

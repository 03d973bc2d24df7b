/*
 * Exercises the tracing SDK end to end: a span started on a tracer passes through a simple
 * processor to an exporter, and the tests inspect what arrived there. Most of them share a fixture
 * with an in-memory exporter, while one uses an exporter that fails in order to drive the
 * process-wide error handler. Parents travel in a Context, so a child is made by starting a span
 * in a context that holds its parent. The error handler and the tracer provider are global, so a
 * test that sets one resets it to null.
 */
#include "platform/otel/trace.h"

#include <gtest/gtest.h>

#include "platform/base/context_testing.h"
#include "platform/otel/in_memory_exporter.h"
#include "platform/otel/sdk_trace.h"

namespace velmora::platform::otel {
namespace {

// Members are initialised in declaration order, so the exporter has to come before the provider
// that takes it, and the tracer last.
struct Fixture {
  std::shared_ptr<InMemorySpanExporter> exporter = std::make_shared<InMemorySpanExporter>();
  std::shared_ptr<SdkTracerProvider> provider = NewSdkTracerProvider(
      {std::make_shared<const Resource>(Resource{{Attr("service.name", "svc")}}),
       {NewSimpleSpanProcessor(exporter)}});
  std::shared_ptr<Tracer> tracer = provider->GetTracer("scope", "v1");
};

// Counts the spans before it reports failure, so a test can tell that a span reached the exporter
// although the export failed.
class FailingExporter : public SpanExporter {
 public:
  Error Export(const Context&, const std::vector<SpanData>& spans) override {
    exported += spans.size();
    return Error("collector unreachable");
  }
  Error Shutdown(const Context&) override { return {}; }
  size_t exported = 0;
};

TEST(TraceTest, AFailedExportsErrorHandlerMayEndSpansOfTheSameProvider) {
  auto exporter = std::make_shared<FailingExporter>();
  auto provider = NewSdkTracerProvider(
      {std::make_shared<const Resource>(Resource{}), {NewSimpleSpanProcessor(exporter)}});
  auto tracer = provider->GetTracer("scope", "");
  std::vector<std::string> handled;
  SetErrorHandler([&](const Error& err) {
    handled.push_back(err.message());
    // Ending this span fails as well and enters the handler again. Without the size check each
    // failure would cause the next one, without end.
    if (handled.size() == 1) {
      tracer->StartSpan(Context::Background(), "reporting the failure", {})->End();
    }
  });
  // The handler ends a span while the root's own End is still being handled, so a lock held across
  // the handler call would hang here.
  velmora::testing::RunOrAbortOnDeadlock("an error handler that ends a span", [&] {
    tracer->StartSpan(Context::Background(), "root", {})->End();
  });
  // The handler captures locals by reference and must be gone before they are destroyed.
  SetErrorHandler(nullptr);
  EXPECT_EQ(exporter->exported, 2u);
  EXPECT_EQ(handled, (std::vector<std::string>{"collector unreachable", "collector unreachable"}));
}

TEST(TraceTest, NoopProviderRecordsNothingButKeepsReceivedContext) {
  auto tracer = NewNoopTracerProvider()->GetTracer("x", "");
  auto span = tracer->StartSpan(Context::Background(), "root", {});
  EXPECT_FALSE(span->IsRecording());
  EXPECT_FALSE(span->GetContext().IsValid());
  SpanContext remote;
  remote.trace_id[0] = 1;
  remote.span_id[0] = 2;
  Context ctx = ContextWithSpan(Context::Background(), NewNonRecordingSpan(remote));
  // The child reports the received span id instead of a new one, so a service that records nothing
  // still passes its caller's context on.
  EXPECT_EQ(tracer->StartSpan(ctx, "child", {})->GetContext().span_id, remote.span_id);
}

TEST(TraceTest, SpansCarryNamesAttributesEventsStatusAndParents) {
  Fixture f;
  auto root = f.tracer->StartSpan(Context::Background(), "root",
                                  {SpanKind::kServer, {Attr("a", int64_t{1})}});
  ASSERT_TRUE(root->IsRecording());
  Context ctx = ContextWithSpan(Context::Background(), root);
  auto child = f.tracer->StartSpan(ctx, "child", {});
  child->SetAttribute(Attr("k", "v"));
  // The same key again: the later value replaces the earlier one, and the export holds the single
  // attribute k=w.
  child->SetAttribute(Attr("k", "w"));
  child->RecordError(Error("boom"));
  child->SetStatus(StatusCode::kError, "boom");
  child->End();
  // A second End must not export the span again, or the count below would be 3 instead of 2.
  child->End();
  EXPECT_FALSE(child->IsRecording());
  root->SetStatus(StatusCode::kOk, "ignored");
  root->SetStatus(StatusCode::kError, "after ok");
  root->End();

  auto spans = f.exporter->GetSpans();
  ASSERT_EQ(spans.size(), 2u);
  // Spans are exported as they end, and the child ended first, so it sits at index 0.
  const SpanData& c = spans[0];
  const SpanData& r = spans[1];
  EXPECT_EQ(c.name, "child");
  EXPECT_EQ(c.trace_id, r.trace_id);
  EXPECT_EQ(c.parent_span_id, r.span_id);
  EXPECT_TRUE(IsZero(r.parent_span_id));
  EXPECT_EQ(c.attributes, (Attributes{Attr("k", "w")}));
  ASSERT_EQ(c.events.size(), 1u);
  EXPECT_EQ(c.events[0].name, "exception");
  EXPECT_EQ(c.events[0].attributes, (Attributes{Attr("exception.message", "boom")}));
  EXPECT_EQ(c.status, StatusCode::kError);
  EXPECT_EQ(c.status_message, "boom");
  EXPECT_EQ(r.kind, SpanKind::kServer);
  EXPECT_EQ(r.status, StatusCode::kOk);  // Ok is final
  EXPECT_EQ(r.status_message, "");
  EXPECT_EQ(r.scope.name, "scope");
  EXPECT_EQ(r.scope.version, "v1");
  ASSERT_NE(r.resource, nullptr);
  EXPECT_EQ(r.resource->attributes, (Attributes{Attr("service.name", "svc")}));
  EXPECT_GE(r.end_unix_nano, r.start_unix_nano);
}

// The parent has valid ids but is not marked as sampled. The new span follows that decision and is
// not recorded, yet it stays in the parent's trace.
TEST(TraceTest, UnsampledRemoteParentIsNotRecorded) {
  Fixture f;
  SpanContext remote;
  remote.trace_id[3] = 7;
  remote.span_id[1] = 9;
  remote.remote = true;
  auto span = f.tracer->StartSpan(
      ContextWithSpan(Context::Background(), NewNonRecordingSpan(remote)), "x", {});
  EXPECT_FALSE(span->IsRecording());
  EXPECT_EQ(span->GetContext().trace_id, remote.trace_id);
}

TEST(TraceTest, ShutdownStopsRecordingAndGlobalProviderDefaultsToNoop) {
  Fixture f;
  ASSERT_FALSE(f.provider->Shutdown(Context::Background()));
  // A tracer obtained before the shutdown can still be used; it now hands out spans that do not
  // record, and ending one exports nothing.
  auto span = f.tracer->StartSpan(Context::Background(), "late", {});
  EXPECT_FALSE(span->IsRecording());
  span->End();
  EXPECT_TRUE(f.exporter->GetSpans().empty());

  SetTracerProvider(f.provider);
  EXPECT_EQ(GetTracerProvider(), f.provider);
  // Null brings back the no-op default, so the provider returned below can be used without a null
  // check.
  SetTracerProvider(nullptr);
  EXPECT_FALSE(GetTracerProvider()
                   ->GetTracer("x", "")
                   ->StartSpan(Context::Background(), "s", {})
                   ->IsRecording());
  EXPECT_FALSE(SpanFromContext(Context::Background())->IsRecording());
}

}  // namespace
}  // namespace velmora::platform::otel

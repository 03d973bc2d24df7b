/*
 * Runs the span helpers against a real SDK provider whose simple processor hands finished spans to
 * an in-memory exporter. The fixture installs the provider globally before each test, because
 * StartSpan looks it up there, and clears it afterwards. One test shows that nothing is exported
 * without a recording parent, the other checks a root and child pair.
 */
#include "pkg/tracing/tracing.h"

#include <gtest/gtest.h>

#include "platform/otel/in_memory_exporter.h"
#include "platform/otel/sdk_trace.h"

namespace velmora::pkg::tracing {
namespace {

namespace otel = platform::otel;

class TracingTest : public ::testing::Test {
 protected:
  void SetUp() override { otel::SetTracerProvider(provider_); }
  void TearDown() override { otel::SetTracerProvider(nullptr); }

  std::shared_ptr<otel::InMemorySpanExporter> exporter_ =
      std::make_shared<otel::InMemorySpanExporter>();
  // Must stay declared after exporter_, since members initialize in declaration order and this one
  // uses it.
  std::shared_ptr<otel::SdkTracerProvider> provider_ =
      otel::NewSdkTracerProvider({.processors = {otel::NewSimpleSpanProcessor(exporter_)}});
};

TEST_F(TracingTest, OutsideASpanNothingIsStarted) {
  const Context bg = Context::Background();
  EXPECT_FALSE(IsInSpan(bg));
  auto [ctx, span] = StartChildSpan(bg, "", "child");
  EXPECT_FALSE(span->IsRecording());
  EXPECT_EQ(span, CurrentSpan(bg));
  EXPECT_FALSE(IsInSpan(ctx));
  // Status and End on the placeholder must leave no trace, which the empty exporter confirms
  // below.
  SetSpanStatus(*span, Error("ignored"));
  span->End();
  EXPECT_TRUE(exporter_->GetSpans().empty());
}

TEST_F(TracingTest, ChildSpansInsideARecordingSpan) {
  auto [root_ctx, root] = StartSpan(Context::Background(), "t", "root");
  ASSERT_TRUE(IsInSpan(root_ctx));
  EXPECT_EQ(CurrentSpan(root_ctx), root);
  auto [child_ctx, child] = StartChildSpan(root_ctx, "", "child",
                                           {.attributes = {otel::Attr("kube.client.kind", "Pod")}});
  ASSERT_NE(child, root);
  EXPECT_EQ(CurrentSpan(child_ctx), child);
  SetSpanStatus(*child, Error("pods \"web\" not found"));
  child->End();
  SetSpanStatus(*root, Error());
  root->End();

  auto spans = exporter_->GetSpans();
  ASSERT_EQ(spans.size(), 2u);
  // Spans are exported as they end, so the child, ended first, is at index 0 and the root at 1.
  EXPECT_EQ(spans[0].name, "child");
  EXPECT_EQ(spans[0].parent_span_id, spans[1].span_id);
  EXPECT_EQ(spans[0].attributes, (otel::Attributes{otel::Attr("kube.client.kind", "Pod")}));
  EXPECT_EQ(spans[0].status, otel::StatusCode::kError);
  EXPECT_EQ(spans[0].status_message, "pods \"web\" not found");
  ASSERT_EQ(spans[0].events.size(), 1u);
  EXPECT_EQ(spans[0].events[0].name, "exception");
  EXPECT_EQ(spans[1].status, otel::StatusCode::kOk);
  EXPECT_EQ(spans[1].status_message, "");
}

}  // namespace
}  // namespace velmora::pkg::tracing

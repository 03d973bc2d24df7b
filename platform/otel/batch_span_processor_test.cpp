/*
 * Drives the batch span processor from outside: spans go in through OnEnd, and the tests check
 * what reached the exporter, the drop count and how long calls took. The in-memory exporter serves
 * where content matters, the blocking one where the worker must be held inside Export. An Error
 * tests true on failure, so ASSERT_FALSE expects success and EXPECT_TRUE a flush or shutdown that
 * was cut short.
 */
#include "platform/otel/batch_span_processor.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <thread>

#include "platform/base/context_testing.h"
#include "platform/otel/in_memory_exporter.h"

namespace velmora::platform::otel {
namespace {

// An exporter that blocks until released (or its context ends), counting what it got.
class BlockingExporter : public SpanExporter {
 public:
  Error Export(const Context& ctx, const std::vector<SpanData>& spans) override {
    std::unique_lock lock(mu);
    ++calls;
    started.notify_all();
    // Waits in 5 ms steps because nothing notifies cv when the context ends. Waiting gives up mu,
    // which lets Release and Shutdown in meanwhile.
    while (!released && !shut_down && !ctx.Done()) {
      cv.wait_for(lock, std::chrono::milliseconds(5));
    }
    // Release takes precedence: a released export counts its spans even if the context has ended
    // too, while one freed otherwise leaves exported unchanged.
    if (!released) {
      return Error("cut short");
    }
    exported += spans.size();
    return {};
  }
  Error Shutdown(const Context&) override {
    std::lock_guard lock(mu);
    shut_down = true;
    cv.notify_all();
    return {};
  }
  void Release() {
    std::lock_guard lock(mu);
    released = true;
    cv.notify_all();
  }
  std::mutex mu;
  std::condition_variable cv, started;
  int calls = 0;
  size_t exported = 0;
  bool released = false;
  bool shut_down = false;
};

SpanData Span(std::string name) {
  SpanData s;
  s.name = std::move(name);
  return s;
}

TEST(BatchSpanProcessorTest, ExportsInBatchesOnFlush) {
  auto exporter = std::make_shared<InMemorySpanExporter>();
  auto p = NewBatchSpanProcessor(
      exporter,
      {.max_queue_size = 10, .max_export_batch_size = 3, .schedule_delay = std::chrono::hours(1)});
  // Seven spans in batches of at most 3 need at least three exports, and with an hour's delay the
  // flush must bring out the last partial one.
  for (int i = 0; i < 7; ++i) {
    p->OnEnd(Span("s" + std::to_string(i)));
  }
  ASSERT_FALSE(p->ForceFlush(Context::Background()));
  auto spans = exporter->GetSpans();
  ASSERT_EQ(spans.size(), 7u);
  EXPECT_EQ(spans.front().name, "s0");
  EXPECT_EQ(spans.back().name, "s6");
  EXPECT_EQ(p->DroppedSpans(), 0u);
}

TEST(BatchSpanProcessorTest, FullQueueDropsAndCountsWithoutBlocking) {
  auto exporter = std::make_shared<BlockingExporter>();
  auto p = NewBatchSpanProcessor(exporter, {.max_queue_size = 4,
                                            .max_export_batch_size = 1,
                                            .schedule_delay = std::chrono::milliseconds(1)});
  p->OnEnd(Span("first"));
  {
    std::unique_lock lock(exporter->mu);
    // The worker must hold the first span before the queue is filled, or the counts below would
    // vary. The predicate also covers an export that began before this wait.
    exporter->started.wait(lock, [&] { return exporter->calls > 0; });
  }
  const auto start = Clock::now();
  for (int i = 0; i < 10; ++i) {
    p->OnEnd(Span("more"));
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // One span is in the exporter and 4 of the 10 fit the queue, so 6 are dropped; after the release
  // 1 + 4 = 5 are exported.
  EXPECT_EQ(p->DroppedSpans(), 6u);
  exporter->Release();
  ASSERT_FALSE(p->Shutdown(Context::Background()));
  EXPECT_EQ(exporter->exported, 5u);
  p->OnEnd(Span("after shutdown"));
  EXPECT_EQ(p->DroppedSpans(), 7u);
}

TEST(BatchSpanProcessorTest, ShutdownIsBoundedByItsDeadline) {
  auto exporter = std::make_shared<BlockingExporter>();
  auto p = NewBatchSpanProcessor(exporter, {.schedule_delay = std::chrono::milliseconds(1)});
  p->OnEnd(Span("stuck"));
  {
    std::unique_lock lock(exporter->mu);
    exporter->started.wait(lock, [&] { return exporter->calls > 0; });
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  const auto start = Clock::now();
  // Nothing releases this exporter, so shutdown has to report an error; the time limit below
  // covers the join too.
  EXPECT_TRUE(p->Shutdown(ctx));
  p.reset();  // joins the worker, which the exporter's shutdown set free
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  cancel();
}

// Flush and shutdown whose deadline passes while they wait, with a callback on that context that
// ends a span (as a traced operation bound to the same context does).
TEST(BatchSpanProcessorTest, DeadlineCallbacksThatEndSpansDuringFlushAndShutdown) {
  velmora::testing::RunOrAbortOnDeadlock("flush and shutdown with span-ending callbacks", [] {
    auto exporter = std::make_shared<BlockingExporter>();  // holds every export until shutdown
    auto p = NewBatchSpanProcessor(exporter, {.schedule_delay = std::chrono::hours(1)});
    for (int i = 0; i < 20; ++i) {
      p->OnEnd(Span("queued"));
      auto occupied = velmora::testing::OccupyDeadlineThread();
      auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(300));
      auto end_span = ctx.OnDone([&p] { p->OnEnd(Span("ended by a callback")); });
      // The export is never released, so each flush must fail once its 300 microseconds run out.
      EXPECT_TRUE(p->ForceFlush(ctx));
      cancel();
    }
    auto occupied = velmora::testing::OccupyDeadlineThread();
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::microseconds(300));
    auto end_span = ctx.OnDone([&p] { p->OnEnd(Span("ended by a callback")); });
    EXPECT_TRUE(p->Shutdown(ctx));
    cancel();
  });
}

}  // namespace
}  // namespace velmora::platform::otel

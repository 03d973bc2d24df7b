/*
 * Buffers finished spans in a bounded queue and hands them in batches to an exporter on one worker
 * thread. OnEnd adds a span and wakes the worker once a full batch is waiting; smaller remainders
 * go out when the schedule delay expires. ForceFlush and Shutdown raise a request under the shared
 * mutex, then wait until the worker reports progress. Exports run with that mutex released, so
 * ending a span doesn't wait for an export in progress.
 */
#include "platform/otel/batch_span_processor.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace velmora::platform::otel {
namespace {

class Processor final : public BatchSpanProcessor {
 public:
  Processor(std::shared_ptr<SpanExporter> exporter, BatchSpanProcessorOptions options)
      : exporter_(std::move(exporter)), options_(options) {
    // The queue size is raised first because clamp needs its upper bound to be at least 1. A batch
    // larger than the queue could never fill: with a queue of 100, a batch size of 512 becomes
    // 100.
    options_.max_queue_size = std::max<size_t>(options_.max_queue_size, 1);
    options_.max_export_batch_size =
        std::clamp<size_t>(options_.max_export_batch_size, 1, options_.max_queue_size);
    // Started last, since Run reads the adjusted options without further setup.
    worker_ = std::jthread([this] { Run(); });
  }

  ~Processor() override {
    (void)Shutdown(Context::Background());
    // Assigning an empty jthread joins the worker; Run ignores the stop token and returns because
    // Shutdown set stopping_.
    worker_ = {};
  }

  void OnEnd(SpanData span) override {
    {
      std::lock_guard lock(mu_);
      if (stopping_ || queue_.size() >= options_.max_queue_size) {
        dropped_.fetch_add(1, std::memory_order_relaxed);
        return;
      }
      queue_.push_back(std::move(span));
      if (queue_.size() < options_.max_export_batch_size) {
        return;
      }
    }
    wake_.notify_one();
  }

  uint64_t DroppedSpans() const override { return dropped_.load(std::memory_order_relaxed); }

  Error ForceFlush(const Context& ctx) override {
    std::unique_lock lock(mu_);
    // Each caller takes a ticket: with flush_requested_ at 4, two callers get 5 and 6, and a
    // worker round that reads 6 releases both.
    const uint64_t target = ++flush_requested_;
    wake_.notify_one();
    return WaitFor(lock, ctx, [&] { return flushed_ >= target || finished_; });
  }

  Error Shutdown(const Context& ctx) override {
    std::unique_lock lock(mu_);
    if (shutdown_called_) {
      return {};
    }
    shutdown_called_ = true;
    stopping_ = true;
    // Set under the same lock as stopping_, so a worker that sees the stop also exports under the
    // caller's context.
    shutdown_ctx_ = ctx;
    wake_.notify_one();
    Error err = WaitFor(lock, ctx, [&] { return finished_; });
    lock.unlock();
    // Past the deadline an export may still be running: ending the exporter cuts it short, so
    // the worker ends promptly instead of holding the process.
    Error shutdown_err = exporter_->Shutdown(ctx);
    return Join({err, shutdown_err});
  }

 private:
  template <class Pred>
  Error WaitFor(std::unique_lock<std::mutex>& lock, const Context& ctx, Pred done) {
    auto deadline = ctx.Deadline();
    while (!done()) {
      // Asked with the lock released: ending a context may run callbacks, and one that ends a
      // span takes this lock.
      lock.unlock();
      Error ended = ctx.Err();
      lock.lock();
      if (ended) {
        // The worker may have finished while the lock was released, and that success outranks the
        // ended context.
        return done() ? Error() : ended;
      }
      // Context cancellation is polled: a short wait keeps this free of callbacks into the lock.
      auto until = Clock::now() + std::chrono::milliseconds(20);
      if (deadline && *deadline < until) {
        until = *deadline;
      }
      wake_done_.wait_until(lock, until);
    }
    return {};
  }

  void Run() {
    std::unique_lock lock(mu_);
    while (true) {
      const auto delay_end = Clock::now() + options_.schedule_delay;
      wake_.wait_until(lock, delay_end, [&] {
        return stopping_ || flush_requested_ > flushed_ ||
               queue_.size() >= options_.max_export_batch_size;
      });
      // Read before exporting: a flush requested during an export gets a higher ticket and
      // triggers another round.
      const uint64_t flush_target = flush_requested_;
      // With a batch size of 2 and 5 spans queued, a drain sends 2, 2 and 1, while an ordinary
      // round sends one batch.
      const bool drain = stopping_ || flush_target > flushed_;
      do {
        std::vector<SpanData> batch;
        const size_t n = std::min(queue_.size(), options_.max_export_batch_size);
        batch.reserve(n);
        for (size_t i = 0; i < n; ++i) {
          batch.push_back(std::move(queue_.front()));
          queue_.pop_front();
        }
        if (batch.empty()) {
          break;
        }
        Context export_ctx = stopping_ ? shutdown_ctx_ : Context::Background();
        lock.unlock();
        auto [ctx, cancel] = WithTimeout(export_ctx, options_.export_timeout);
        // A failed batch is reported and not requeued; the flush still counts as complete.
        if (Error err = exporter_->Export(ctx, batch)) {
          HandleError(err);
        }
        cancel();
        lock.lock();
      } while (drain && !queue_.empty());
      flushed_ = std::max(flushed_, flush_target);
      if (stopping_ && queue_.empty()) {
        finished_ = true;
        wake_done_.notify_all();
        return;
      }
      wake_done_.notify_all();
    }
  }

  const std::shared_ptr<SpanExporter> exporter_;
  BatchSpanProcessorOptions options_;
  std::atomic<uint64_t> dropped_{0};
  std::mutex mu_;
  std::condition_variable wake_;                  // wakes the worker
  std::condition_variable wake_done_;             // wakes flush and shutdown waiters
  std::deque<SpanData> queue_;                    // guarded by mu_
  bool stopping_ = false;                         // guarded by mu_
  bool shutdown_called_ = false;                  // guarded by mu_
  bool finished_ = false;                         // guarded by mu_
  uint64_t flush_requested_ = 0;                  // guarded by mu_
  uint64_t flushed_ = 0;                          // guarded by mu_
  Context shutdown_ctx_ = Context::Background();  // guarded by mu_
  std::jthread worker_;
};

}  // namespace

std::shared_ptr<BatchSpanProcessor> NewBatchSpanProcessor(std::shared_ptr<SpanExporter> exporter,
                                                          BatchSpanProcessorOptions options) {
  return std::make_shared<Processor>(std::move(exporter), options);
}

}  // namespace velmora::platform::otel

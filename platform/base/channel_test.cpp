/*
 * Drives Chan and Select from several threads and checks what each side observes: hand-off, close,
 * context end, choice among arms, and delivery counts under contention. Each test lets threads
 * meet on local channels and tallies the outcome in atomics, a locked set or a local sum.
 * std::jthread joins when destroyed, so clearing a vector of threads or leaving its scope is the
 * point after which the tallies are final and may be compared.
 */
#include "platform/base/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "platform/base/context_testing.h"

namespace velmora {
namespace {

using namespace std::chrono_literals;

TEST(ChannelTest, SendWaitsForReceiver) {
  Chan<int> ch;
  std::atomic<bool> sent{false};
  std::jthread sender([&] {
    EXPECT_TRUE(ch.Send(Context::Background(), 1));
    sent = true;
  });
  // Gives the sender time to reach Send. If it starts late, the check below still holds, so a slow
  // machine cannot fail the test here.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(sent);  // unbuffered: nobody has received yet
  EXPECT_EQ(ch.Recv(), 1);
  // Recv can return before the sender's thread has stored true, so the flag is read only after the
  // join.
  sender.join();
  EXPECT_TRUE(sent);
}

TEST(ChannelTest, CloseWakesEveryWaiter) {
  Chan<int> ch;
  std::vector<std::jthread> threads;
  std::atomic<int> empty_receives{0};
  std::atomic<int> failed_sends{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&] {
      if (!ch.Recv().has_value()) {
        ++empty_receives;
      }
    });
  }
  Chan<int> other;
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&, i] {
      if (!other.Send(Context::Background(), i)) {
        ++failed_sends;
      }
    });
  }
  // Lets the threads block first, so that Close has waiters to wake.
  std::this_thread::sleep_for(20ms);
  ch.Close();
  other.Close();
  // Joins here, not at the end of the scope: the counters and other were declared after threads
  // and would be destroyed before it, while threads could still be using them.
  threads.clear();
  EXPECT_EQ(empty_receives, 4);
  EXPECT_EQ(failed_sends, 4);
  EXPECT_TRUE(ch.Closed());
  EXPECT_FALSE(ch.Recv().has_value());  // stays closed
}

TEST(ChannelTest, ContextEndsWaits) {
  Chan<int> ch;
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&] {
    std::this_thread::sleep_for(20ms);
    cancel();
  });
  auto start = Clock::now();
  // Nobody receives, so only the cancellation after 20ms can end this call. The 2s bound leaves
  // room for slow scheduling.
  EXPECT_FALSE(ch.Send(ctx, 5));
  EXPECT_LT(Clock::now() - start, 2s);
  // An ended context never blocks, even with a ready peer absent.
  EXPECT_FALSE(ch.Recv(ctx).has_value());
  auto [timed, cancel_timed] = WithTimeout(Context::Background(), 20ms);
  EXPECT_FALSE(ch.Recv(timed).has_value());
}

TEST(ChannelTest, SelectPicksReadyArm) {
  Chan<std::string> a;
  Chan<std::string> b;
  Chan<int> done;
  std::jthread sender([&] { b.Send(Context::Background(), "from b"); });
  std::optional<std::string> got_a;
  std::optional<std::string> got_b;
  std::optional<int> got_done;
  // The index is the position in this list: a is 0, b is 1, done is 2. Only b has a sender, so arm
  // 1 wins whichever side arrives first.
  SelectResult r = Select(Context::Background(),
                          {a.RecvCase(got_a), b.RecvCase(got_b), done.RecvCase(got_done)});
  EXPECT_EQ(r.index, 1);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(got_b, "from b");
  EXPECT_FALSE(got_a.has_value());
  // A closed channel is an arm that is always ready, with ok false.
  done.Close();
  // Here done sits at position 1, not 2 as in the call before.
  r = Select(Context::Background(), {a.RecvCase(got_a), done.RecvCase(got_done)});
  EXPECT_EQ(r.index, 1);
  EXPECT_FALSE(r.ok);
}

TEST(ChannelTest, SelectSendOrDone) {
  Chan<int> out;
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  int v = 3;
  EXPECT_EQ(Select(ctx, {out.SendCase(v)}).index, -1);
}

// Many senders and receivers: every value arrives exactly once.
TEST(ChannelTest, ContentionDeliversEachValueOnce) {
  constexpr int kSenders = 8;
  constexpr int kPerSender = 500;
  constexpr int kReceivers = 6;
  Chan<int> ch;
  std::mutex mu;
  // A multiset keeps duplicates, so a value delivered twice shows up in the size instead of
  // vanishing.
  std::multiset<int> seen;
  std::vector<std::jthread> receivers;
  for (int r = 0; r < kReceivers; ++r) {
    receivers.emplace_back([&] {
      while (auto v = ch.Recv()) {
        std::lock_guard lock(mu);
        seen.insert(*v);
      }
    });
  }
  {
    // The inner scope joins all senders before Close; closing earlier could fail a Send still
    // waiting.
    std::vector<std::jthread> senders;
    for (int s = 0; s < kSenders; ++s) {
      senders.emplace_back([&, s] {
        for (int i = 0; i < kPerSender; ++i) {
          // Each sender owns its own range: sender 2 with i = 3 sends 1003, and together they
          // cover 0 to 3999.
          ASSERT_TRUE(ch.Send(Context::Background(), s * kPerSender + i));
        }
      });
    }
  }
  ch.Close();
  receivers.clear();
  ASSERT_EQ(seen.size(), static_cast<size_t>(kSenders * kPerSender));
  // Iteration is sorted, so the value at each place must equal its position; 0, 1, 1 would fail at
  // the third place, where 2 is expected.
  int expected = 0;
  for (int v : seen) {
    ASSERT_EQ(v, expected++);
  }
}

// A pipeline in the shape the init job uses: generator, two workers, merger.
TEST(ChannelTest, PipelineDrains) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  Chan<int> gen;
  std::jthread producer([&, c = ctx] {
    for (int i = 0; i < 100; ++i) {
      if (!gen.Send(c, i)) {
        break;
      }
    }
    // Also reached after a break, so the workers' receive loops end either way.
    gen.Close();
  });
  Chan<int> w1;
  Chan<int> w2;
  // out is a copy that shares the channel with the caller's w1 or w2. Each worker closes its own
  // output, so the merger learns of each end separately.
  auto worker = [&](Chan<int> out) {
    while (auto v = gen.Recv(ctx)) {
      int doubled = *v * 2;
      if (Select(ctx, {out.SendCase(doubled)}).index < 0) {
        break;
      }
    }
    out.Close();
  };
  std::jthread t1(worker, w1);
  std::jthread t2(worker, w2);
  long sum = 0;
  std::optional<int> v1;
  std::optional<int> v2;
  bool open1 = true;
  bool open2 = true;
  while (open1 || open2) {
    // Stands in for a finished worker's channel. A closed channel is always ready and would keep
    // being picked, while this one never is, and the indexes keep their meaning.
    Chan<int> never;
    SelectResult r = Select(ctx, {open1 ? w1.RecvCase(v1) : never.RecvCase(v1),
                                  open2 ? w2.RecvCase(v2) : never.RecvCase(v2)});
    if (r.index == 0) {
      r.ok ? sum += *v1 : (open1 = false, 0);
    } else if (r.index == 1) {
      r.ok ? sum += *v2 : (open2 = false, 0);
    }
  }
  // The numbers 0 to 99 add up to 4950, doubled to 9900.
  EXPECT_EQ(sum, 2 * (99 * 100 / 2));
}

// Contexts whose deadline passes while a select is under way, from many threads at once, with
// and without peers: every call returns, and every value a sender saw taken arrived exactly once.
TEST(ChannelTest, SelectWithPassingDeadlinesFromManyThreads) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 1500;
  velmora::testing::RunOrAbortOnDeadlock("selects with short deadlines", [&] {
    Chan<int> lonely;  // nobody ever sends here
    Chan<int> busy;
    std::atomic<long> taken{0};
    std::atomic<long> received{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        std::minstd_rand rng(t);
        for (int i = 0; i < kRounds; ++i) {
          // Timeouts run from 5 to 45 microseconds, short enough to pass before, during or after
          // the wait for a peer.
          auto [ctx, cancel] =
              WithTimeout(Context::Background(), std::chrono::microseconds(5 + rng() % 41));
          // Roles rotate: in round 0 threads 0, 3 and 6 wait on lonely, 1, 4 and 7 send, 2 and 5
          // receive.
          switch ((t + i) % 3) {
            case 0:
              EXPECT_FALSE(lonely.Recv(ctx).has_value());
              break;
            case 1:
              if (busy.Send(ctx, 1)) {
                ++taken;
              }
              break;
            default:
              if (auto v = busy.Recv(ctx)) {
                // Every value sent is 1, so this sum counts receives and can be compared with
                // taken.
                received += *v;
              }
              break;
          }
        }
      });
    }
    threads.clear();
    EXPECT_EQ(taken.load(), received.load());
  });
}

// Cancellation from other threads while selects wait on several channels at once.
TEST(ChannelTest, SelectWithCancellationFromOtherThreads) {
  constexpr int kRounds = 150;
  velmora::testing::RunOrAbortOnDeadlock("selects cancelled from other threads", [&] {
    Chan<int> a;
    Chan<int> b;
    std::atomic<long> taken{0};
    std::atomic<long> received{0};
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&, t] {
        for (int i = 0; i < kRounds; ++i) {
          auto [ctx, cancel] = WithCancel(Context::Background());
          // Races with the select below, so either may win; it is joined at the end of each round.
          std::jthread canceller([cancel = cancel] { cancel(); });
          int v = 1;
          std::optional<int> got;
          // Threads 0 and 2 offer v on both channels, 1 and 3 take from either. A select that
          // completed two arms, or lost a value to a cancelled peer, would make the two totals
          // differ.
          SelectResult r = t % 2 == 0 ? Select(ctx, {a.SendCase(v), b.SendCase(v)})
                                      : Select(ctx, {a.RecvCase(got), b.RecvCase(got)});
          if (r.index >= 0 && r.ok) {
            (t % 2 == 0 ? taken : received) += 1;
          }
        }
      });
    }
    threads.clear();
    EXPECT_EQ(taken.load(), received.load());
  });
}

}  // namespace
}  // namespace velmora

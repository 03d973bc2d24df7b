/*
 * Runs one election between two instances that share a Lease on a local API server. Instance a
 * leads first, b waits while a renews, and b takes over once a has stopped and its lease has run
 * out. Each Run blocks, so it has a thread of its own, and promises tell the test when start work
 * begins. The Lease is read straight from the server, apart from what the instances believe.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <nlohmann/json.hpp>
#include <thread>

#include "pkg/clients/typed.h"
#include "pkg/leaderelection/leaderelection.h"
#include "pkg/logging/testing.h"
#include "platform/kube/leaderelection/record.h"
#include "tools/local-apiserver/server.h"

namespace velmora::pkg::leaderelection {
namespace {

namespace le = platform::kube::leaderelection;
using nlohmann::json;
using std::chrono::milliseconds;

// Gives a lease of 6 * 30 = 180 ms and a renew deadline of 5 * 30 = 150 ms.
constexpr Duration kRetry = milliseconds(30);

// Two instances over the REST client and a local API server: the server's own resourceVersion
// checks and time parsing decide the race.
class ApiServerElectionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(logging::Setup("json", "", 2, true));
    auto server = tools::local_apiserver::Server::Start({});
    ASSERT_TRUE(server) << server.error().message();
    server_ = std::move(*server);
    auto ns = server_->Create(
        json{{"apiVersion", "v1"}, {"kind", "Namespace"}, {"metadata", {{"name", "velmora"}}}});
    ASSERT_TRUE(ns) << ns.error().message();
    platform::kube::RestConfig config;
    config.host = server_->url();
    config.qps = -1;
    auto cs = clients::KubeClientset::NewForConfig(config);
    ASSERT_TRUE(cs) << cs.error().message();
    clientset_.emplace(std::move(*cs));
  }

  // Reads the stored object by its path, which repeats the namespace and name that the test passes
  // to New.
  json Lease() {
    auto got =
        server_->Call("GET", "/apis/coordination.k8s.io/v1/namespaces/velmora/leases/velmorapre");
    EXPECT_EQ(got.status, 200) << got.body.dump();
    return got.body;
  }

  logging::testing::Capture capture_;
  std::unique_ptr<tools::local_apiserver::Server> server_;
  std::optional<clients::KubeClientset> clientset_;
};

TEST_F(ApiServerElectionTest, OneLeadsAndTheOtherTakesOverAfterTheLease) {
  // Members are destroyed in reverse order: the future of std::async waits for Run to return
  // before the election it runs on goes.
  struct Instance {
    std::unique_ptr<Interface> election;
    std::promise<void> started;
    std::atomic<int> starts = 0;
    std::pair<Context, CancelFunc> ctx = WithCancel(Context::Background());
    std::future<void> run;
    // A failed assertion leaves early: the run ends before its future is waited for.
    ~Instance() { ctx.second(); }
  };
  Instance a, b;
  for (auto [inst, id] : {std::pair{&a, "pod-a"}, std::pair{&b, "pod-b"}}) {
    auto election = New(
        logging::WithName("test"), "velmorapre", "velmora", *clientset_, id, kRetry,
        [inst](const Context& ctx) {
          // Setting a promise twice throws, so only the first start does; a further one still
          // shows in the count.
          if (inst->starts++ == 0) {
            inst->started.set_value();
          }
          // Keeps the start work going until the leadership ends.
          ctx.Wait();
        },
        nullptr);
    ASSERT_TRUE(election) << election.error().message();
    inst->election = std::move(*election);
  }
  auto a_started = a.started.get_future();
  auto b_started = b.started.get_future();

  a.run = std::async(std::launch::async, [&] { a.election->Run(a.ctx.first); });
  // b is started only once a leads, which settles who wins the first race.
  ASSERT_EQ(a_started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  b.run = std::async(std::launch::async, [&] { b.election->Run(b.ctx.first); });
  // Once b has read a's lease, it waits while a renews it.
  for (int i = 0; i < 500 && b.election->GetLeader() != "pod-a"; ++i) {
    std::this_thread::sleep_for(milliseconds(10));
  }
  EXPECT_EQ(b.election->GetLeader(), "pod-a");
  // Holds for 120 ms, during which a's renewals must keep b out.
  EXPECT_NE(b_started.wait_for(4 * kRetry), std::future_status::ready);

  a.ctx.second();
  a.run.wait();
  // a has ended and cannot write again, and b must still wait out the lease, so this is a's last
  // record.
  const le::LeaderElectionRecord last = le::RecordFromLease(Lease());
  EXPECT_EQ(last.holder_identity, "pod-a");
  EXPECT_EQ(last.lease_transitions, 0);

  ASSERT_EQ(b_started.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const json lease = Lease();
  const le::LeaderElectionRecord taken = le::RecordFromLease(lease);
  EXPECT_EQ(taken.holder_identity, "pod-b");
  // The change of holder raises the count from 0 to 1.
  EXPECT_EQ(taken.lease_transitions, 1);
  // At least 180 ms lie between a's last renewal and b's acquisition.
  EXPECT_GE(taken.acquire_time->TimePoint() - last.renew_time->TimePoint(), 6 * kRetry);
  EXPECT_EQ(lease["spec"]["leaseDurationSeconds"], 1);  // 180 ms, rounded up
  b.ctx.second();
  b.run.wait();
  EXPECT_EQ(a.starts, 1);
  EXPECT_EQ(b.starts, 1);
}

}  // namespace
}  // namespace velmora::pkg::leaderelection

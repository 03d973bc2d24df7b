/*
 * Tests the checks made when a LeaseLock is built and the way it reads, creates and updates a
 * Lease. The first tests pass good and bad clients to both forms of NewLeaseLock, directly or
 * through a factory. The fixture tests then drive one lock over a fake store and write to that
 * store behind the lock's back to provoke conflicts.
 */
#include <gtest/gtest.h>

#include "platform/kube/errors.h"
#include "platform/kube/leaderelection/resource_lock.h"
#include "platform/kube/leaderelection/testing.h"

namespace velmora::platform::kube::leaderelection {
namespace {

using testing::FakeLeaseClient;
using testing::LeaseStore;

// A client of some other resource, to check that the lock refuses it.
class ConfigMapClient : public ResourceClient {
 public:
  // The descriptor and the namespace are all NewLeaseLock looks at; the remaining methods exist to
  // satisfy the interface and fail if called.
  const ResourceDescriptor& Descriptor() const override { return descriptor_; }
  const std::string& Namespace() const override { return ns_; }
  Result<nlohmann::json> Get(const Context&, std::string_view, const GetOptions&) override {
    return Fail(Error("unused"));
  }
  Result<nlohmann::json> List(const Context&, const ListOptions&) override {
    return Fail(Error("unused"));
  }
  Result<nlohmann::json> Create(const Context&, const nlohmann::json&,
                                const CreateOptions&) override {
    return Fail(Error("unused"));
  }
  Result<nlohmann::json> Update(const Context&, const nlohmann::json&,
                                const UpdateOptions&) override {
    return Fail(Error("unused"));
  }
  Result<nlohmann::json> UpdateStatus(const Context&, const nlohmann::json&,
                                      const UpdateOptions&) override {
    return Fail(Error("unused"));
  }
  Error Delete(const Context&, std::string_view, const DeleteOptions&) override {
    return Error("unused");
  }
  Error DeleteCollection(const Context&, const DeleteOptions&, const ListOptions&) override {
    return Error("unused");
  }
  Result<nlohmann::json> Patch(const Context&, std::string_view, PatchType, std::string_view,
                               const PatchOptions&, std::string_view) override {
    return Fail(Error("unused"));
  }
  Result<nlohmann::json> Apply(const Context&, const nlohmann::json&,
                               const ApplyOptions&) override {
    return Fail(Error("unused"));
  }
  Result<std::shared_ptr<WatchStream>> Watch(const Context&, const ListOptions&) override {
    return Fail(Error("unused"));
  }

 private:
  ResourceDescriptor descriptor_{"", "v1", "configmaps", "ConfigMap", true};
  // The same namespace the test asks for, so that the resource is the only reason to refuse this
  // client.
  std::string ns_ = "velmora";
};

TEST(NewLeaseLock, RejectsWhatCannotHoldTheLock) {
  auto store = std::make_shared<LeaseStore>();
  auto good = std::make_shared<FakeLeaseClient>("velmora", store);
  struct Case {
    const char* name;
    std::string ns;
    std::string lease_name;
    std::shared_ptr<ResourceClient> client;
    std::string want;
  };
  // Each case breaks one condition and leaves the others valid, so the message shows which check
  // fired. The core API group is empty, which is why the text reads "/v1 configmaps".
  const Case cases[] = {
      {"no client", "velmora", "velmorapre", nullptr, "no Lease client"},
      {"other resource", "velmora", "velmorapre", std::make_shared<ConfigMapClient>(),
       "the client serves /v1 configmaps, not coordination.k8s.io/v1 leases"},
      {"other namespace", "default", "velmorapre", good,
       "the Lease client is bound to namespace \"velmora\", not \"default\""},
      {"empty name", "velmora", "", good, "the Lease name is empty"},
      {"empty namespace", "", "velmorapre", good, "the Lease namespace is empty"},
  };
  for (const Case& c : cases) {
    auto lock = NewLeaseLock(c.ns, c.lease_name, c.client, ResourceLockConfig{"pod-a"});
    ASSERT_FALSE(lock) << c.name;
    EXPECT_EQ(lock.error().message(), c.want) << c.name;
  }
  // A factory that yields no client must end in the same error as a null client passed directly.
  auto from_factory = NewLeaseLock("velmora", "velmorapre",
                                   LeaseClientFactory([](std::string_view) { return nullptr; }),
                                   ResourceLockConfig{"pod-a"});
  ASSERT_FALSE(from_factory);
  EXPECT_EQ(from_factory.error().message(), "no Lease client");
}

TEST(NewLeaseLock, AsksTheFactoryForTheLeaseNamespace) {
  auto store = std::make_shared<LeaseStore>();
  std::string asked;
  auto lock = NewLeaseLock("velmora", "velmorapre", LeaseClientFactory([&](std::string_view ns) {
                             // Copies the view into a string, since the view is not sure to stay
                             // valid after the factory returns.
                             asked = ns;
                             // Bound to the namespace it was asked for; any other would fail the
                             // namespace check that follows.
                             return std::make_shared<FakeLeaseClient>(std::string(ns), store);
                           }),
                           ResourceLockConfig{"pod-a"});
  ASSERT_TRUE(lock) << lock.error().message();
  EXPECT_EQ(asked, "velmora");
  EXPECT_EQ((*lock)->Identity(), "pod-a");
  EXPECT_EQ((*lock)->Describe(), "velmora/velmorapre");
}

class LeaseLockTest : public ::testing::Test {
 protected:
  // The order of these members matters: client_ is built from store_ and lock_ from client_, and
  // members are initialized in the order they are declared.
  std::shared_ptr<LeaseStore> store_ = std::make_shared<LeaseStore>();
  std::shared_ptr<FakeLeaseClient> client_ = std::make_shared<FakeLeaseClient>("velmora", store_);
  LeaseLock lock_{"velmora", "velmorapre", client_, ResourceLockConfig{"pod-a"}};
  Context ctx_ = Context::Background();
  // Both times are left unset, so comparing a stored record with this one also checks that absent
  // times read back as absent.
  LeaderElectionRecord record_{.holder_identity = "pod-a", .lease_duration_seconds = 12};
};

TEST_F(LeaseLockTest, CreatesALeaseHoldingTheRecord) {
  auto missing = lock_.Get(ctx_);
  ASSERT_FALSE(missing);
  // The caller has to tell a missing Lease from other failures, so the lock must pass the client's
  // error on unchanged.
  EXPECT_TRUE(kube::IsNotFound(missing.error()));

  // An Error is false on success, so ASSERT_FALSE here means that the create worked.
  ASSERT_FALSE(lock_.Create(ctx_, record_));
  auto stored = store_->Lease("velmorapre");
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["apiVersion"], "coordination.k8s.io/v1");
  EXPECT_EQ((*stored)["kind"], "Lease");
  EXPECT_EQ((*stored)["metadata"]["namespace"], "velmora");
  EXPECT_EQ(RecordFromLease(*stored), record_);

  // A second create must not overwrite the Lease: this is how a candidate learns that another one
  // was faster.
  EXPECT_TRUE(IsAlreadyExists(lock_.Create(ctx_, record_)));
}

TEST_F(LeaseLockTest, UpdateNeedsAReadFirst) {
  EXPECT_EQ(lock_.Update(ctx_, record_).message(),
            "lease not initialized, call get or create first");
  // The lock refuses by itself, before any request reaches the client.
  EXPECT_EQ(client_->Calls(testing::Verb::kUpdate), 0);
}

TEST_F(LeaseLockTest, UpdateWritesOverTheVersionLastRead) {
  // The label is there to show that an update keeps what the record does not cover.
  store_->Put(nlohmann::json::parse(R"({"metadata": {"name": "velmorapre",
      "labels": {"team": "x"}}, "spec": {"holderIdentity": "pod-b"}})"));
  auto got = lock_.Get(ctx_);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->record.holder_identity, "pod-b");
  // Raw is the compact text of the spec alone, without the metadata.
  EXPECT_EQ(got->raw, R"({"holderIdentity":"pod-b"})");

  // Works over pod-b's record because the lock checks only the version, not the holder; whether a
  // take-over is allowed is for the caller to decide.
  ASSERT_FALSE(lock_.Update(ctx_, record_));
  auto stored = store_->Lease("velmorapre");
  EXPECT_EQ((*stored)["metadata"]["labels"]["team"], "x");
  EXPECT_EQ(RecordFromLease(*stored), record_);

  // The lock keeps the version it wrote, so a second update without a read still applies...
  record_.lease_transitions = 1;
  ASSERT_FALSE(lock_.Update(ctx_, record_));
  // ...until someone else writes in between.
  store_->Put(*store_->Lease("velmorapre"));
  Error err = lock_.Update(ctx_, record_);
  EXPECT_TRUE(IsConflict(err)) << err.message();
}

}  // namespace
}  // namespace velmora::platform::kube::leaderelection

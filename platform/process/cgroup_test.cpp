/*
 * Checks the control group readers, and the process limits derived from them, against throwaway
 * directory trees that stand in for the root file system. A case writes the few files the kernel
 * would offer, points a CGroup at that root and compares the answer, so the host's own control
 * group does not matter. The processor count is process-wide, so its test undoes each change
 * before it relies on the machine's count again.
 */
#include "platform/process/cgroup.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/process/limits.h"

namespace velmora::platform::process {
namespace {

namespace fs = std::filesystem;

// A throwaway root with the given files (path relative to the root -> content).
class FakeRoot {
 public:
  // The process id separates test processes that run at the same time, and the counter separates
  // roots within one process. Parent directories come first because opening an ofstream does not
  // create them. The temporary stream closes at the end of its statement, so the content is on
  // file before a test reads it.
  explicit FakeRoot(const std::map<std::string, std::string>& files) {
    dir_ = fs::temp_directory_path() / fmt::format("cgroup-{}-{}", ::getpid(), counter_++);
    for (const auto& [path, content] : files) {
      fs::create_directories((dir_ / path).parent_path());
      std::ofstream(dir_ / path) << content;
    }
  }
  // The tree goes away with the object, so a root has to outlive the reads of a CGroup built on
  // its path.
  ~FakeRoot() { fs::remove_all(dir_); }
  std::string path() const { return dir_.string(); }

 private:
  static inline int counter_ = 0;
  fs::path dir_;
};

// 2048 kB is 2097152 bytes, which the memory test halves to 1048576.
const std::string kMeminfo = "MemTotal:        2048 kB\nMemFree: 1 kB\n";

TEST(CGroupTest, CPUQuota) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::optional<double> quota;
  };
  // A case without cgroup.controllers is read as v1. Expected values are quota over period, as in
  // 250000 / 100000 = 2.5. In the namespaced case /not/here does not exist below the mount, so 2.0
  // comes from the mount's own cpu.max.
  const std::vector<Case> cases = {
      {"v2 1.5 cpus",
       {{"sys/fs/cgroup/cgroup.controllers", "cpu memory"},
        {"proc/self/cgroup", "0::/kubepods/pod1\n"},
        {"sys/fs/cgroup/kubepods/pod1/cpu.max", "150000 100000\n"}},
       1.5},
      {"v2 unlimited",
       {{"sys/fs/cgroup/cgroup.controllers", "cpu"},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2 namespaced path falls back to the mount",
       {{"sys/fs/cgroup/cgroup.controllers", "cpu"},
        {"proc/self/cgroup", "0::/not/here\n"},
        {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2.0},
      {"v1 quota",
       {{"proc/self/cgroup", "5:cpu,cpuacct:/docker/abc\n4:memory:/docker/abc\n"},
        {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "250000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n"}},
       2.5},
      {"v1 unlimited",
       {{"proc/self/cgroup", "5:cpu:/\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"no cgroup at all", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    FakeRoot root(c.files);
    auto quota = CGroup(root.path()).CPUQuota();
    // There are two layers: the Result says whether reading worked, and the optional inside is
    // empty when there is no limit. Unlimited cases must therefore pass this assertion.
    ASSERT_TRUE(quota.has_value()) << c.name << ": " << quota.error().message();
    EXPECT_EQ(*quota, c.quota) << c.name;
  }
  // A quota that is neither a number nor "max" has to surface as an error, not pass for unlimited.
  FakeRoot bad({{"sys/fs/cgroup/cgroup.controllers", ""},
                {"proc/self/cgroup", "0::/\n"},
                {"sys/fs/cgroup/cpu.max", "lots 100000\n"}});
  EXPECT_FALSE(CGroup(bad.path()).CPUQuota().has_value());
}

TEST(CGroupTest, MemoryLimit) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;
    std::optional<uint64_t> limit;
  };
  // The v1 unlimited figure is the largest int64 rounded down to a multiple of 4096. It still
  // parses as an int64 and lies above the 2^62 threshold, so it counts as no limit.
  const std::vector<Case> cases = {
      {"v2 limit",
       {{"sys/fs/cgroup/cgroup.controllers", "memory"},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "1073741824\n"}},
       1073741824},
      {"v2 max",
       {{"sys/fs/cgroup/cgroup.controllers", "memory"},
        {"proc/self/cgroup", "0::/\n"},
        {"sys/fs/cgroup/memory.max", "max\n"}},
       std::nullopt},
      {"v1 limit",
       {{"proc/self/cgroup", "4:memory:/x\n"},
        {"sys/fs/cgroup/memory/x/memory.limit_in_bytes", "536870912\n"}},
       536870912},
      {"v1 unlimited",
       {{"proc/self/cgroup", "4:memory:/\n"},
        {"sys/fs/cgroup/memory/memory.limit_in_bytes", "9223372036854771712\n"}},
       std::nullopt},
  };
  for (const Case& c : cases) {
    FakeRoot root(c.files);
    auto limit = CGroup(root.path()).MemoryLimit();
    ASSERT_TRUE(limit.has_value()) << c.name;
    EXPECT_EQ(*limit, c.limit) << c.name;
  }
}

TEST(LimitsTest, ProcessorCountFromQuotaAndUndo) {
  // Taken before any change, so the restored count can be checked on a host with any number of
  // processors.
  const int machine = ProcessorCount();
  FakeRoot root({{"sys/fs/cgroup/cgroup.controllers", "cpu"},
                 {"proc/self/cgroup", "0::/\n"},
                 {"sys/fs/cgroup/cpu.max", "150000 100000\n"}});
  std::vector<std::string> lines;
  auto change = SetProcessorCountFromQuota(CGroup(root.path()),
                                           [&](const std::string& l) { lines.push_back(l); });
  ASSERT_FALSE(change.error);
  EXPECT_EQ(ProcessorCount(), 1);  // 1.5 rounds down
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "maxprocs: Updating processor count=1: determined from CPU quota");
  // The second call stores the same remembered count again; it does not step back any further.
  change.undo();
  change.undo();
  EXPECT_EQ(ProcessorCount(), machine);

  // 10000 / 100000 is 0.1, which rounds down to 0 and is then raised to 1.
  FakeRoot tiny({{"sys/fs/cgroup/cgroup.controllers", "cpu"},
                 {"proc/self/cgroup", "0::/\n"},
                 {"sys/fs/cgroup/cpu.max", "10000 100000\n"}});
  auto tiny_change = SetProcessorCountFromQuota(CGroup(tiny.path()), [](const std::string&) {});
  EXPECT_EQ(ProcessorCount(), 1);  // never below one
  // The broken case below expects the machine's count, so this change has to be undone first.
  tiny_change.undo();

  // A quota that cannot be read leaves the count and still hands back its undo.
  FakeRoot broken({{"sys/fs/cgroup/cgroup.controllers", "cpu"},
                   {"proc/self/cgroup", "0::/\n"},
                   {"sys/fs/cgroup/cpu.max", "lots 100000\n"}});
  auto failed = SetProcessorCountFromQuota(CGroup(broken.path()), [](const std::string&) {});
  EXPECT_TRUE(failed.error);
  ASSERT_TRUE(failed.undo);
  EXPECT_EQ(ProcessorCount(), machine);
  failed.undo();
}

TEST(LimitsTest, SoftMemoryLimit) {
  FakeRoot limited({{"sys/fs/cgroup/cgroup.controllers", "memory"},
                    {"proc/self/cgroup", "0::/\n"},
                    {"sys/fs/cgroup/memory.max", "1000\n"},
                    {"proc/meminfo", kMeminfo}});
  // The group's 1000 bytes take precedence over the larger total in meminfo: 1000 x 0.9 = 900.
  EXPECT_EQ(*SetSoftMemoryLimitFromSystem(CGroup(limited.path()), 0.9), 900u);
  EXPECT_EQ(SoftMemoryLimit(), 900u);
  FakeRoot unlimited({{"sys/fs/cgroup/cgroup.controllers", "memory"},
                      {"proc/self/cgroup", "0::/\n"},
                      {"sys/fs/cgroup/memory.max", "max\n"},
                      {"proc/meminfo", kMeminfo}});
  // "max" means the group sets no limit, so half of the system's total is used.
  EXPECT_EQ(*SetSoftMemoryLimitFromSystem(CGroup(unlimited.path()), 0.5), 1024u * 1024);
  // With neither a group limit nor meminfo there is nothing to scale, so the call has to fail.
  FakeRoot nothing({});
  EXPECT_FALSE(SetSoftMemoryLimitFromSystem(CGroup(nothing.path()), 0.5).has_value());
}

}  // namespace
}  // namespace velmora::platform::process

/*
 * Answers requests for the profiling endpoints: Handle picks a function by exact path, and that
 * function returns a complete Reply. The heap and thread reports are read on the spot, from the
 * allocator and from /proc. A CPU profile holds a process-wide lock, loads the profiler on demand,
 * sleeps in the calling thread while samples are gathered, then reads the profiler's file into the
 * reply.
 */
#include "pkg/profiling/profiling.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

namespace velmora::pkg::profiling {
namespace {

constexpr std::string_view kDocs = "https://velmora.io/docs/troubleshooting/#profiling";
constexpr int kDefaultSeconds = 30;
constexpr int kMaxSeconds = 300;

constexpr std::string_view kIndex =
    "Profiling endpoints:\n"
    "  /debug/pprof/profile?seconds=N  CPU profile (default 30 seconds, at most 300)\n"
    "  /debug/pprof/heap               allocator totals\n"
    "  /debug/pprof/threads            threads of the process\n";

// The profiler samples the whole process, so only one profile can run at a time.
std::mutex cpu_profile_mu;

// Entry points looked up by name in the loaded library. start returns zero when profiling did not
// begin.
struct CpuProfiler {
  int (*start)(const char* path);
  void (*stop)();
};

// The CPU profiler (gperftools) is loaded on the first profile request: a process that never
// takes a profile, which is nearly every one, then does not map it and the unwinder it brings.
// Null when it cannot be loaded.
const CpuProfiler* LoadCpuProfiler() {
  // The static runs the lambda once, even with concurrent callers. A null result is kept too, so a
  // failed load is not tried again.
  static const CpuProfiler* const loaded = []() -> const CpuProfiler* {
    void* handle = dlopen("libprofiler.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      return nullptr;
    }
    auto* start = reinterpret_cast<int (*)(const char*)>(dlsym(handle, "ProfilerStart"));
    auto* stop = reinterpret_cast<void (*)()>(dlsym(handle, "ProfilerStop"));
    if (start == nullptr || stop == nullptr) {
      return nullptr;
    }
    return new CpuProfiler{start, stop};
  }();
  return loaded;
}

// The value of key in a query text ("a=1&b=2"); nothing when absent.
std::optional<std::string_view> QueryValue(std::string_view query, std::string_view key) {
  // Takes one pair per round, and the first match wins. For "a=b&seconds=5" the first round cuts
  // off "a=b" and leaves "seconds=5", which matches and gives "5". Values are not percent-decoded.
  while (!query.empty()) {
    const size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    const size_t eq = pair.find('=');
    if (pair.substr(0, eq) == key) {
      // A key without "=" is present with an empty value, so a bare "seconds" is rejected as a
      // number instead of getting the default.
      return eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1);
    }
  }
  return std::nullopt;
}

Reply Text(int status, std::string body) {
  Reply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

Reply ServeProfile(std::string_view query) {
  int seconds = kDefaultSeconds;
  if (auto text = QueryValue(query, "seconds")) {
    // from_chars stops at the first character that does not fit, so the end check rejects "1.5",
    // where it stops at the dot. "-1" parses but fails the range check, and a number too large for
    // int sets ec.
    auto [ptr, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
    if (ec != std::errc() || ptr != text->data() + text->size() || seconds < 1 ||
        seconds > kMaxSeconds) {
      return Text(400, "seconds must be a whole number from 1 to 300\n");
    }
  }
  // A second caller gets 409 at once instead of waiting up to 300 seconds. The lock is held until
  // return, so it also covers reading and removing the file.
  std::unique_lock lock(cpu_profile_mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    return Text(409, "a CPU profile is already being taken\n");
  }
  const CpuProfiler* profiler = LoadCpuProfiler();
  if (profiler == nullptr) {
    return Text(500, "cannot load the CPU profiler (libprofiler.so.0)\n");
  }
  // mkstemp writes the unique name into this array, so it must be writable.
  char path[] = "/tmp/velmora-cpu-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    return Text(500, "cannot create a file for the profile\n");
  }
  // Only the name is needed from here on, as the profiler opens the path itself.
  close(fd);
  if (profiler->start(path) == 0) {
    std::remove(path);
    return Text(500, "cannot start the CPU profiler\n");
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  profiler->stop();
  // Read only after stop, which flushes the remaining samples and closes the file.
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  std::remove(path);
  Reply reply = Text(200, data.str());
  reply.contentType = "application/octet-stream";
  reply.disposition = "attachment; filename=\"profile\"";
  return reply;
}

Reply ServeHeap() {
  // These totals cover glibc's malloc only. mallinfo2 has size_t fields, so large heaps do not
  // overflow them as they would the int fields of mallinfo.
  struct mallinfo2 mi = mallinfo2();
  std::string body;
  body += "arena_bytes " + std::to_string(mi.arena) + "\n";
  body += "mmap_bytes " + std::to_string(mi.hblkhd) + "\n";
  body += "in_use_bytes " + std::to_string(mi.uordblks) + "\n";
  body += "free_bytes " + std::to_string(mi.fordblks) + "\n";
  body += "releasable_bytes " + std::to_string(mi.keepcost) + "\n";
  return Text(200, std::move(body));
}

Reply ServeThreads() {
  std::string names;
  size_t count = 0;
  std::error_code ec;
  // Each entry is named by a thread id. If the directory cannot be opened, ec takes the error and
  // the reply says "threads 0". A thread that ends before its comm is read is still counted, with
  // an empty name.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += entry.path().filename().string() + " " + name + "\n";
    ++count;
  }
  return Text(200, "threads " + std::to_string(count) + "\n" + names);
}

}  // namespace

std::string StartMessage() { return fmt::format("Enable profiling, see details at {}", kDocs); }

std::optional<Reply> Handle(std::string_view path, std::string_view query) {
  // The trailing slash is part of the match: "/debug/pprof" gets nothing.
  if (path == "/debug/pprof/") {
    return Text(200, std::string(kIndex));
  }
  if (path == "/debug/pprof/profile") {
    return ServeProfile(query);
  }
  if (path == "/debug/pprof/heap") {
    return ServeHeap();
  }
  if (path == "/debug/pprof/threads") {
    return ServeThreads();
  }
  return std::nullopt;
}

}  // namespace velmora::pkg::profiling

#include "pkg/profiling/profiling.h"

#include <dlfcn.h>
#include <httplib.h>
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

#include "pkg/profiling/header_timeout_server.h"
#include "platform/base/exit.h"

namespace velmora::pkg::profiling {
namespace {

constexpr std::string_view kDocs = "https://velmora.io/docs/troubleshooting/#profiling";
constexpr int kDefaultSeconds = 30;
constexpr int kMaxSeconds = 300;
// The only time limit of the server: a client gets this long to send a request's head.
constexpr std::chrono::seconds kReadHeaderTimeout{30};

constexpr std::string_view kIndex =
    "Profiling endpoints:\n"
    "  /debug/pprof/profile?seconds=N  CPU profile (default 30 seconds, at most 300)\n"
    "  /debug/pprof/heap               allocator totals\n"
    "  /debug/pprof/threads            threads of the process\n";

// The profiler samples the whole process, so only one profile can run at a time.
std::mutex cpu_profile_mu;

struct CpuProfiler {
  int (*start)(const char* path);
  void (*stop)();
};

// The CPU profiler (gperftools) is loaded on the first profile request: a process that never
// takes a profile, which is nearly every one, then does not map it and the unwinder it brings.
// Null when it cannot be loaded.
const CpuProfiler* LoadCpuProfiler() {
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

void ServeProfile(const httplib::Request& req, httplib::Response& res) {
  int seconds = kDefaultSeconds;
  if (req.has_param("seconds")) {
    std::string text = req.get_param_value("seconds");
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (ec != std::errc() || ptr != text.data() + text.size() || seconds < 1 ||
        seconds > kMaxSeconds) {
      res.status = 400;
      res.set_content("seconds must be a whole number from 1 to 300\n", "text/plain");
      return;
    }
  }
  std::unique_lock lock(cpu_profile_mu, std::try_to_lock);
  if (!lock.owns_lock()) {
    res.status = 409;
    res.set_content("a CPU profile is already being taken\n", "text/plain");
    return;
  }
  const CpuProfiler* profiler = LoadCpuProfiler();
  if (profiler == nullptr) {
    res.status = 500;
    res.set_content("cannot load the CPU profiler (libprofiler.so.0)\n", "text/plain");
    return;
  }
  char path[] = "/tmp/velmora-cpu-XXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) {
    res.status = 500;
    res.set_content("cannot create a file for the profile\n", "text/plain");
    return;
  }
  close(fd);
  if (profiler->start(path) == 0) {
    std::remove(path);
    res.status = 500;
    res.set_content("cannot start the CPU profiler\n", "text/plain");
    return;
  }
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  profiler->stop();
  std::ifstream in(path, std::ios::binary);
  std::stringstream data;
  data << in.rdbuf();
  std::remove(path);
  res.set_header("Content-Disposition", "attachment; filename=\"profile\"");
  res.set_content(data.str(), "application/octet-stream");
}

void ServeHeap(const httplib::Request&, httplib::Response& res) {
  struct mallinfo2 mi = mallinfo2();
  std::string body;
  body += "arena_bytes " + std::to_string(mi.arena) + "\n";
  body += "mmap_bytes " + std::to_string(mi.hblkhd) + "\n";
  body += "in_use_bytes " + std::to_string(mi.uordblks) + "\n";
  body += "free_bytes " + std::to_string(mi.fordblks) + "\n";
  body += "releasable_bytes " + std::to_string(mi.keepcost) + "\n";
  res.set_content(body, "text/plain");
}

void ServeThreads(const httplib::Request&, httplib::Response& res) {
  std::string names;
  size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    std::getline(comm, name);
    names += entry.path().filename().string() + " " + name + "\n";
    ++count;
  }
  res.set_content("threads " + std::to_string(count) + "\n" + names, "text/plain");
}

// Splits "host:port" or "[host]:port"; the host may be empty.
bool SplitAddress(std::string_view address, std::string& host, int& port) {
  size_t colon = address.rfind(':');
  if (colon == std::string_view::npos) {
    return false;
  }
  std::string_view h = address.substr(0, colon);
  std::string_view p = address.substr(colon + 1);
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') {
    h = h.substr(1, h.size() - 2);
  }
  auto [ptr, ec] = std::from_chars(p.data(), p.data() + p.size(), port);
  if (ec != std::errc() || ptr != p.data() + p.size() || port < 0 || port > 65535) {
    return false;
  }
  host = std::string(h);
  return true;
}

int BindTo(httplib::Server& server, const std::string& host, int port) {
  if (port == 0) {
    return server.bind_to_any_port(host);
  }
  return server.bind_to_port(host, port) ? port : -1;
}

}  // namespace

void RegisterHandlers(httplib::Server& server) {
  server.Get("/debug/pprof/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(kIndex), "text/plain");
  });
  server.Get("/debug/pprof/profile", ServeProfile);
  server.Get("/debug/pprof/heap", ServeHeap);
  server.Get("/debug/pprof/threads", ServeThreads);
}

int BindAddress(httplib::Server& server, std::string_view address) {
  std::string host;
  int port = 0;
  if (!SplitAddress(address, host, port)) {
    return -1;
  }
  if (!host.empty()) {
    return BindTo(server, host, port);
  }
  // Every address: one IPv6 socket that takes IPv4 connections too, or IPv4 alone where the
  // system has no IPv6.
  server.set_socket_options([](socket_t sock) {
    int on = 1;
    int off = 0;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  });
  if (int bound = BindTo(server, "::", port); bound > 0) {
    return bound;
  }
  server.set_socket_options([](socket_t sock) {
    int on = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  return BindTo(server, "0.0.0.0", port);
}

void Start(const logging::Logger& logger, std::string_view address) {
  logger.V(2).Info(fmt::format("Enable profiling, see details at {}", kDocs));
  std::string addr(address);
  // The server runs for the rest of the process and is never destroyed: nothing stops it, and a
  // process exit does not run destructors.
  auto* server = new ReadHeaderTimeoutServer(kReadHeaderTimeout);
  auto* errors = new logging::StdLogger(logger);
  server->set_exception_handler(
      [errors](const httplib::Request& req, httplib::Response& res, std::exception_ptr ep) {
        errors->PrintPanic(req.path, std::move(ep));
        res.status = 500;
      });
  RegisterHandlers(*server);
  std::thread([logger, server, addr] {
    Error err;
    std::string host;
    int port = 0;
    if (!SplitAddress(addr, host, port)) {
      err = Error::Format("listen tcp: address {}: invalid address", addr);
    } else if (BindAddress(*server, addr) < 0 || !server->listen_after_bind()) {
      err = Error::Format("listen tcp {}: cannot serve", addr);
    } else {
      err = Error("server stopped");
    }
    logger.Error(err, "failed to enable profiling");
    ExitProcess(1);
  }).detach();
}

}  // namespace velmora::pkg::profiling

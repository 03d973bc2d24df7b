#include "pkg/profiling/profiling.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace velmora::pkg::profiling {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;

class ProfilingServer : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterHandlers(server_);
    port_ = server_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  httplib::Result Get(const std::string& path) {
    httplib::Client client("127.0.0.1", port_);
    return client.Get(path);
  }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST_F(ProfilingServer, ServesTheDocumentedEndpoints) {
  auto index = Get("/debug/pprof/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_THAT(index->body, HasSubstr("/debug/pprof/profile"));

  auto heap = Get("/debug/pprof/heap");
  ASSERT_TRUE(heap);
  EXPECT_THAT(heap->body, HasSubstr("in_use_bytes "));

  auto threads = Get("/debug/pprof/threads");
  ASSERT_TRUE(threads);
  EXPECT_THAT(threads->body, MatchesRegex("threads [0-9]+\n(.|\n)*"));

  // What the process was started with stays private.
  for (const char* path : {"/debug/pprof/cmdline", "/debug/pprof/environ", "/proc/self/environ"}) {
    auto res = Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404) << path;
  }
}

TEST_F(ProfilingServer, RejectsBadProfileDurations) {
  for (const char* q : {"0", "301", "x", "-1", "1.5"}) {
    auto res = Get(std::string("/debug/pprof/profile?seconds=") + q);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << q;
  }
}

TEST_F(ProfilingServer, TakesACpuProfile) {
  auto res = Get("/debug/pprof/profile?seconds=1");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  EXPECT_FALSE(res->body.empty());
}

TEST(ProfilingBind, AnEmptyHostIsEveryAddress) {
  httplib::Server server;
  RegisterHandlers(server);
  const int port = BindAddress(server, ":0");
  ASSERT_GT(port, 0);
  std::thread serve([&] { server.listen_after_bind(); });
  EXPECT_EQ(httplib::Client("127.0.0.1", port).Get("/debug/pprof/")->status, 200);
  // Where the system has IPv6, the same socket takes its connections too.
  int probe = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loop6{};
  loop6.sin6_family = AF_INET6;
  loop6.sin6_addr = in6addr_loopback;
  if (probe >= 0 && bind(probe, reinterpret_cast<sockaddr*>(&loop6), sizeof loop6) == 0) {
    auto res = httplib::Client("::1", port).Get("/debug/pprof/");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
  }
  if (probe >= 0) {
    close(probe);
  }
  EXPECT_EQ(BindAddress(server, "no-port"), -1);
  server.stop();
  serve.join();
}

TEST(ProfilingStart, FailingToServeEndsTheProcess) {
  // A port that is already taken, by a socket that does not share its port.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  int port = ntohs(addr.sin_port);
  EXPECT_EXIT(
      {
        logging::Setup("json", "default", 2, true);
        Start(logging::WithName("profiling"), "127.0.0.1:" + std::to_string(port));
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(1), "failed to enable profiling");
  EXPECT_EXIT(
      {
        logging::Setup("json", "default", 2, true);
        Start(logging::WithName("profiling"), "no-port");
        std::this_thread::sleep_for(std::chrono::seconds(10));
      },
      ::testing::ExitedWithCode(1),
      "Enable profiling, see details at .*failed to enable profiling");
  close(fd);
}

}  // namespace
}  // namespace velmora::pkg::profiling

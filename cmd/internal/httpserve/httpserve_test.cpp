/*
 * Tests the servers end to end over loopback sockets, with real connections and, where asked, real
 * TLS. The tests that keep a server running share one order: Listen binds port 0 so the kernel
 * picks a free one, Serve runs on a second thread, requests go to Port, and Stop lets Serve return
 * so that the thread can be joined. The parameterised test does this with a crowd of idle or slow
 * connections held open and measures how long ordinary requests take. The last test needs no
 * serving thread, since it expects the process itself to end.
 */
#include "cmd/internal/httpserve/httpserve.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>

#include <atomic>
#include <iostream>
#include <thread>
#include <vector>

#include "cmd/internal/httpserve/peer_testing.h"
#include "pkg/logging/logging.h"

namespace velmora::cmd::internal::httpserve {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr int kPeers = 256;

enum class Kind { kMetricsHttp, kMetricsHttps, kProfiling };

// How the crowd of connections opened before the scrape behaves.
enum class Peer {
  kSilent,         // connects and sends nothing
  kKeptAlive,      // one request, then nothing on a connection kept open
  kDripHead,       // a request head one byte per second
  kDripHandshake,  // a TLS ClientHello one byte per second
};

const char* Name(Peer p) {
  switch (p) {
    case Peer::kSilent:
      return "silent";
    case Peer::kKeptAlive:
      return "kept alive";
    case Peer::kDripHead:
      return "dripping a header";
    case Peer::kDripHandshake:
      return "dripping a TLS handshake";
  }
  return "";
}

// The bytes a TLS client sends first.
std::string ClientHello() {
  // The handshake runs against memory buffers: SSL_connect writes its first flight to `out`, finds
  // nothing to read in `in`, and gives up. Its failing result is expected and therefore ignored.
  auto ctx = ClientContext();
  SSL* ssl = SSL_new(ctx.get());
  BIO* in = BIO_new(BIO_s_mem());
  BIO* out = BIO_new(BIO_s_mem());
  SSL_set_bio(ssl, in, out);
  SSL_connect(ssl);
  char* data = nullptr;
  // `data` points into the buffer of `out`, which SSL_free releases together with `in` because
  // SSL_set_bio handed both over. The bytes must be copied into `hello` first.
  const long n = BIO_get_mem_data(out, &data);
  std::string hello(data, static_cast<size_t>(n));
  SSL_free(ssl);
  return hello;
}

// One connection of the crowd; TLS ones finish their handshake unless they drip it.
struct Crowd {
  struct Member {
    int fd = -1;
    // Null for a plain connection and for TLS peers that never finish a handshake; Send then
    // writes raw bytes to the socket.
    SSL* ssl = nullptr;
  };
  std::shared_ptr<SSL_CTX> ctx = ClientContext();
  std::vector<Member> members;

  // SSL_set_fd does not pass ownership of the socket, so each descriptor is closed separately,
  // after the SSL object that uses it is gone.
  ~Crowd() {
    for (Member& m : members) {
      if (m.ssl != nullptr) {
        SSL_free(m.ssl);
      }
      ::close(m.fd);
    }
  }

  bool Join(int port, bool tls, Peer behaviour) {
    Member m;
    m.fd = Connect(port);
    if (m.fd < 0) {
      return false;
    }
    // The member is stored before the handshake so that the destructor releases it even when
    // SSL_connect fails. `m` is only a copy from here on, which is why the SSL object goes into
    // `members.back()`.
    members.push_back(m);
    // A header dripper on HTTPS completes its handshake here, so its slow bytes later arrive as
    // encrypted records; a handshake dripper stays raw, because the handshake is what it sends
    // slowly.
    if (tls && behaviour != Peer::kSilent && behaviour != Peer::kDripHandshake) {
      members.back().ssl = SSL_new(ctx.get());
      SSL_set_fd(members.back().ssl, m.fd);
      if (SSL_connect(members.back().ssl) != 1) {
        return false;
      }
    }
    if (behaviour == Peer::kKeptAlive) {
      // HTTP/1.1 without "Connection: close" leaves the connection open after the reply, which the
      // crowd never reads.
      return Send(members.back(), "GET /metrics HTTP/1.1\r\nHost: test\r\n\r\n");
    }
    return true;
  }

  static bool Send(Member& m, std::string_view data) {
    if (m.ssl != nullptr) {
      return SSL_write(m.ssl, data.data(), static_cast<int>(data.size())) > 0;
    }
    return SendText(m.fd, data);
  }
};

class IdlePeersTest : public ::testing::TestWithParam<std::tuple<Kind, Peer>> {};

// A scrape of the metrics endpoint, and a request of the profiling index, are answered within the
// client's 5 seconds while 256 connections are open that send nothing, were kept alive after a
// request, or drip a head or a handshake one byte a second. The figures go to the test's output.
TEST_P(IdlePeersTest, ARequestIsAnsweredWhileManyPeersIdle) {
  const auto [kind, behaviour] = GetParam();
  const bool tls = kind == Kind::kMetricsHttps;
  // Client and server ends live in this one process, so 256 peers take 512 descriptors. The demand
  // of 4 * 256 + 64 = 1088 leaves room for the rest.
  if (!EnoughFiles(4 * kPeers + 64)) {
    GTEST_SKIP() << "the file limit is too low for " << kPeers << " connections";
  }
  std::unique_ptr<MetricsServer> metrics;
  std::unique_ptr<Server> profiling;
  std::thread serving;
  int port = 0;
  std::string path = "/metrics";
  if (kind == Kind::kProfiling) {
    auto server = ListenProfiling("127.0.0.1:0", pkg::logging::WithName("profiling"));
    ASSERT_TRUE(server) << server.error().message();
    profiling = std::move(*server);
    port = profiling->Port();
    serving = std::thread([&] { profiling->Serve(); });
    path = "/debug/pprof/";
  } else {
    auto router = std::make_shared<pkg::metrics::Router>();
    router->Handle("/metrics", [] { return pkg::metrics::HttpReply{200, "text/plain", "up 1\n"}; });
    pkg::metrics::TlsProvider provider;
    if (tls) {
      const PemPair pair = ServingPair();
      provider = [pair]() -> Result<pkg::metrics::KeyPair> {
        return pkg::metrics::KeyPair{pair.cert, pair.key};
      };
    }
    auto server = ListenMetrics("[127.0.0.1]:0", router, provider,
                                pkg::logging::WithName("prometheus-server"));
    ASSERT_TRUE(server) << server.error().message();
    metrics = std::move(*server);
    port = metrics->Port();
    serving = std::thread([&] { metrics->Serve(); });
  }

  Crowd crowd;
  for (int i = 0; i < kPeers; ++i) {
    ASSERT_TRUE(crowd.Join(port, tls, behaviour)) << i;
  }
  // False for silent and kept-alive crowds, so their drip thread leaves its loop at once and the
  // join below works for every behaviour.
  std::atomic<bool> dripping{behaviour == Peer::kDripHead || behaviour == Peer::kDripHandshake};
  // Each round sends one byte to every member, then waits in ten steps of 100 ms, so clearing the
  // flag is noticed within about one step instead of a full second. Failed sends are ignored, as
  // the server may drop a slow peer. The thread starts after the last Join, so `members` no longer
  // changes while it iterates.
  std::thread drip([&] {
    // The header text has no closing blank line, and with more than 1000 bytes at one per second
    // it stays unfinished throughout the measurement.
    const std::string bytes =
        behaviour == Peer::kDripHandshake
            ? ClientHello()
            : "GET /metrics HTTP/1.1\r\nHost: test\r\nX-Drip: " + std::string(1000, 'd');
    for (size_t at = 0; dripping && at < bytes.size(); ++at) {
      for (auto& m : crowd.members) {
        Crowd::Send(m, bytes.substr(at, 1));
      }
      for (int i = 0; i < 10 && dripping; ++i) {
        std::this_thread::sleep_for(100ms);
      }
    }
  });
  std::this_thread::sleep_for(200ms);  // the crowd has reached the server

  std::chrono::milliseconds slowest{0};
  for (int i = 0; i < 3; ++i) {
    const auto start = Clock::now();
    const std::string answer = Fetch(port, Get(path), tls, 5s);
    // The maximum is kept, not the mean, so a single stalled request shows in the figure.
    slowest = std::max(slowest,
                       std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
    // A search backwards from position 0 can match only at the start, which makes this a prefix
    // check. A timed-out Fetch yields no status line and fails here.
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  }
  std::cout << "figure: " << kPeers << " peers " << Name(behaviour) << " over "
            << (tls ? "HTTPS" : "HTTP") << ", slowest of 3 requests: " << slowest.count()
            << " ms\n";
  RecordProperty("slowest_ms", static_cast<int>(slowest.count()));
  // The drip thread must be joined before the crowd is destroyed, since it writes through the
  // crowd's sockets and SSL objects. The crowd itself lasts to the end of the test, so Stop is
  // also exercised with its client ends still open.
  dripping = false;
  drip.join();
  if (metrics) {
    metrics->Stop();
  } else {
    profiling->Stop();
  }
  serving.join();
}

// Every crowd against both servers, the handshake drippers against the TLS one only.
INSTANTIATE_TEST_SUITE_P(Servers, IdlePeersTest,
                         ::testing::Values(std::tuple{Kind::kMetricsHttp, Peer::kSilent},
                                           std::tuple{Kind::kMetricsHttp, Peer::kKeptAlive},
                                           std::tuple{Kind::kMetricsHttp, Peer::kDripHead},
                                           std::tuple{Kind::kMetricsHttps, Peer::kSilent},
                                           std::tuple{Kind::kMetricsHttps, Peer::kKeptAlive},
                                           std::tuple{Kind::kMetricsHttps, Peer::kDripHead},
                                           std::tuple{Kind::kMetricsHttps, Peer::kDripHandshake},
                                           std::tuple{Kind::kProfiling, Peer::kSilent},
                                           std::tuple{Kind::kProfiling, Peer::kKeptAlive},
                                           std::tuple{Kind::kProfiling, Peer::kDripHead}));

// A streamed reply reaches the client whole, in chunks, over HTTP and HTTPS.
TEST(MetricsServerTest, AStreamedScrapeArrivesInChunks) {
  const std::string piece(8000, 's');
  constexpr int kPieces = 2500;  // 20 MB
  auto router = std::make_shared<pkg::metrics::Router>();
  router->Handle("/metrics", [&] {
    // The body stays empty and the fourth field supplies the stream. It runs after this handler
    // has returned, which works because `piece` belongs to the test and the serving thread is
    // joined before the test ends.
    return pkg::metrics::HttpReply{200, "text/plain", "", [&](const pkg::metrics::BodySink& sink) {
                                     // The sink's result is part of the loop condition, so
                                     // production stops as soon as a piece cannot be written.
                                     for (int i = 0; i < kPieces && sink(piece); ++i) {
                                     }
                                   }};
  });
  const PemPair pair = ServingPair();
  for (bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "HTTPS" : "HTTP");
    pkg::metrics::TlsProvider provider;
    if (tls) {
      provider = [pair]() -> Result<pkg::metrics::KeyPair> {
        return pkg::metrics::KeyPair{pair.cert, pair.key};
      };
    }
    auto server = ListenMetrics("[127.0.0.1]:0", router, provider,
                                pkg::logging::WithName("prometheus-server"));
    ASSERT_TRUE(server) << server.error().message();
    std::thread serving([&] { (*server)->Serve(); });
    const std::string answer = Fetch((*server)->Port(), Get("/metrics"), tls);
    EXPECT_NE(answer.find("Transfer-Encoding: chunked\r\n"), std::string::npos);
    const std::string body = BodyOf(answer);
    // 8000 * 2500 = 20,000,000 bytes must remain after BodyOf has removed the chunk framing. The
    // search for a byte other than 's' then catches framing left inside the body.
    EXPECT_EQ(body.size(), piece.size() * kPieces);
    EXPECT_EQ(body.find_first_not_of('s'), std::string::npos);
    (*server)->Stop();
    serving.join();
  }
}

// Covers an empty host in the address, a reply from the index, a rejected parameter, and a path
// the profiling handler does not know, which must produce the body written by NotFound.
TEST(ProfilingServerTest, ServesTheEndpointsAndNothingElse) {
  auto server = ListenProfiling(":0", pkg::logging::WithName("profiling"));
  ASSERT_TRUE(server) << server.error().message();
  std::thread serving([&] { (*server)->Serve(); });
  const int port = (*server)->Port();
  const std::string index = Fetch(port, Get("/debug/pprof/"), false);
  EXPECT_EQ(index.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << index;
  EXPECT_NE(BodyOf(index).find("/debug/pprof/profile"), std::string::npos);
  const std::string bad = Fetch(port, Get("/debug/pprof/profile?seconds=0"), false);
  EXPECT_EQ(bad.rfind("HTTP/1.1 400 ", 0), 0u) << bad;
  const std::string other = Fetch(port, Get("/debug/pprof/cmdline"), false);
  EXPECT_EQ(other.rfind("HTTP/1.1 404 ", 0), 0u) << other;
  EXPECT_EQ(BodyOf(other), "404 page not found\n");
  (*server)->Stop();
  serving.join();
}

// A listening socket occupies a port so that the server's own bind on it fails. sin_port is zero
// at the bind, so the kernel chooses the port and getsockname reads it back.
TEST(ProfilingServerTest, FailingToServeEndsTheProcess) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const int port = ntohs(addr.sin_port);
  // The statement runs in a child process, so the exit ends only that child, and the pattern is
  // matched against its stderr. The sleep keeps the child alive while the detached thread fails;
  // if no exit came, the statement would finish and the expectation would fail.
  EXPECT_EXIT(
      {
        pkg::logging::Setup("json", "default", 2, true);
        StartProfiling(pkg::logging::WithName("profiling"), "127.0.0.1:" + std::to_string(port));
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(1), "failed to enable profiling");
  // An address without a port fails before any socket is bound. The pattern also demands the start
  // message first, which is logged at verbosity 2 before the thread starts and so needs the level
  // 2 given to Setup.
  EXPECT_EXIT(
      {
        pkg::logging::Setup("json", "default", 2, true);
        StartProfiling(pkg::logging::WithName("profiling"), "no-port");
        std::this_thread::sleep_for(10s);
      },
      ::testing::ExitedWithCode(1),
      "Enable profiling, see details at .*failed to enable profiling");
  ::close(fd);
}

}  // namespace
}  // namespace velmora::cmd::internal::httpserve

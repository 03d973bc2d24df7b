// GET requests per second against a loopback keep-alive server: the generic resource client
// (request builder, limiter switched off, transport, JSON decoding) next to a bare libcurl loop
// on one reused handle, the floor the client is measured against.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <memory>

#include "platform/kube/resource_client.h"
#include "platform/kube/rest_client.h"
#include "platform/kube/testing/test_server.h"

namespace velmora::platform::kube {
namespace {

// The two adjacent raw literals join into one JSON object, so the resource client has a complete
// ConfigMap to decode on each request.
constexpr char kBody[] =
    R"({"apiVersion":"v1","kind":"ConfigMap","metadata":{"name":"cm","namespace":"default",)"
    R"("resourceVersion":"42"},"data":{"key":"value"}})";
constexpr char kPath[] = "/api/v1/namespaces/default/configmaps/cm";

// Started on the first call and then shared by both benchmarks, so they talk to the same server
// with the same settings. The static keeps it running until the process exits.
testing::TestServer& Server() {
  static std::unique_ptr<testing::TestServer> server = [] {
    auto s = testing::TestServer::Http();
    // The cap of 1 << 30 requests per connection is far above what a run sends. A lower cap would
    // make the server close the connection and put reconnects into the timings.
    s->server().set_keep_alive_max_count(1 << 30);
    s->server().set_keep_alive_timeout(60);
    s->server().set_tcp_nodelay(true);
    s->server().Get(kPath, [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/json");
    });
    s->Start();
    return s;
  }();
  return *server;
}

void BM_ResourceClientGet(benchmark::State& state) {
  RestConfig config;
  config.host = Server().url();
  // With a limiter on, the loop would time the waiting between requests, not the client's own
  // work.
  config.qps = -1;
  auto rest = RestClient::New(config);
  if (!rest) {
    state.SkipWithError(rest.error().message().c_str());
    return;
  }
  // Together with the name "cm" in the loop, these values have to lead to kPath, the one route the
  // server has.
  auto configmaps =
      NewResourceClient(*rest, {"", "v1", "configmaps", "ConfigMap", true}, "default");
  Context ctx = Context::Background();
  for (auto _ : state) {
    Result<nlohmann::json> cm = configmaps->Get(ctx, "cm", {});
    if (!cm) {
      state.SkipWithError(cm.error().message().c_str());
      return;
    }
    benchmark::DoNotOptimize(cm);
  }
  state.SetItemsProcessed(state.iterations());
}
// Wall time is used because the thread spends much of each request blocked on the socket, which
// CPU time leaves out.
BENCHMARK(BM_ResourceClientGet)->UseRealTime()->MinTime(2.0);

// libcurl write callback, which may run several times for one body. It must return the full byte
// count, since libcurl takes any other value as a write error and aborts the transfer.
size_t Collect(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_PlainCurlGet(benchmark::State& state) {
  std::string url = Server().url() + kPath;
  CURL* curl = curl_easy_init();
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  for (auto _ : state) {
    // Collect appends, so without this the bodies would pile up. clear() leaves the capacity in
    // place for the next response.
    body.clear();
    CURLcode code = curl_easy_perform(curl);
    if (code != CURLE_OK) {
      state.SkipWithError(curl_easy_strerror(code));
      // Leaves the loop without returning, so that the handle below is still released.
      break;
    }
    benchmark::DoNotOptimize(body);
  }
  curl_easy_cleanup(curl);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainCurlGet)->UseRealTime()->MinTime(2.0);

}  // namespace
}  // namespace velmora::platform::kube

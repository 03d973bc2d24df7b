// A watch stream's body comes from the API server as newline-delimited events. A transport of
// the fuzzer's own answers the watch: the first byte chooses the status, the rest is the body,
// handed over in pieces that end at each NUL byte (the NULs are dropped), so events may be split
// anywhere.
#include <cstdint>
#include <memory>
#include <string>

#include "fuzz/input.h"
#include "platform/base/context.h"
#include "platform/kube/errors.h"
#include "platform/kube/transport.h"
#include "platform/kube/watch_stream.h"

namespace kube = velmora::platform::kube;

namespace {

class ScriptedTransport final : public kube::Transport {
 public:
  ScriptedTransport(int status, std::string_view body) : status_(status), body_(body) {}

  velmora::Result<kube::HttpResponse> RoundTrip(const velmora::Context& ctx,
                                                kube::HttpRequest& request) override {
    kube::HttpResponse response;
    response.status = status_;
    response.headers = {{"Content-Type", "application/json"}};
    if (request.on_headers) {
      request.on_headers(status_, response.headers);
    }
    bool ok = status_ >= 200 && status_ < 300 && request.on_body;
    velmora::fuzz::Input pieces(reinterpret_cast<const uint8_t*>(body_.data()), body_.size());
    while (!pieces.empty()) {
      std::string_view piece = pieces.Text();
      if (!ok) {
        response.body += piece;
      } else if (!request.on_body(piece)) {
        break;
      }
    }
    return response;
  }

 private:
  int status_;
  std::string_view body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  static constexpr int kStatuses[] = {200, 200, 200, 200, 400, 403, 404, 410, 500, 503};
  int status = kStatuses[in.Byte() % std::size(kStatuses)];
  auto transport = std::make_shared<ScriptedTransport>(status, in.Rest());
  kube::HttpRequest request{.method = "GET", .url = "https://cluster.invalid/api/v1/pods?watch=1"};
  auto stream = kube::internal::StartWatch(velmora::Context::Background(), transport,
                                           std::move(request), {"watch", "pods", ""},
                                           std::chrono::seconds(10));
  if (!stream) {
    (void)stream.error().message();
    return 0;
  }
  auto events = (*stream)->ResultChan();
  while (auto event = events.Recv()) {
    if (event->type == kube::watch_events::kError) {
      (void)kube::ErrorFromStatus(event->object).message();
    }
  }
  (*stream)->Stop();
  return 0;
}

/*
 * Turns a long-lived HTTP response of newline-separated JSON into a channel of watch events.
 * StartWatch starts a thread that runs the exchange, then waits on a promise for the outcome of
 * the response's head. After that, body chunks pass through Feed, which cuts them into lines, and
 * Emit, which decodes a line and sends it. Run closes the channel when the exchange is over. The
 * transfer and the sends share one cancellable context.
 */
#include "platform/kube/watch_stream.h"

#include <fmt/format.h>

#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "pkg/logging/logging.h"
#include "platform/base/duration.h"
#include "platform/base/json_reader.h"

namespace velmora::platform::kube::internal {
namespace {

using nlohmann::json;

// Builds the same kind of Status object that a server puts in an ERROR event, so receivers handle
// local failures the same way.
json DecodeFailure(std::string message) {
  return {{"kind", "Status"},    {"apiVersion", "v1"},
          {"status", "Failure"}, {"reason", reasons::kInternalError},
          {"code", 500},         {"message", std::move(message)}};
}

class HttpWatchStream final : public WatchStream {
 public:
  HttpWatchStream(Context ctx, CancelFunc cancel)
      : ctx_(std::move(ctx)), cancel_(std::move(cancel)) {}

  ~HttpWatchStream() override { Stop(); }

  Chan<WatchEvent> ResultChan() override { return events_; }

  void Stop() override {
    // Cancelling comes first, because the join would otherwise wait for as long as the server
    // keeps the stream open. After a join the thread is no longer joinable, so a repeated call
    // skips it.
    cancel_();
    std::lock_guard lock(mu_);
    if (task_.joinable() && task_.get_id() != std::this_thread::get_id()) {
      task_.join();
    }
  }

  // Runs the exchange; `started` learns the outcome of the response's head.
  void Start(std::shared_ptr<Transport> transport, HttpRequest request, RequestInfo info,
             std::promise<Error> started) {
    std::lock_guard lock(mu_);
    // The thread keeps its own copies of the strings and rebuilds the RequestInfo from them, so
    // the caller's may go away once Start returns.
    task_ = std::thread([this, transport = std::move(transport), request = std::move(request),
                         verb = std::string(info.verb), resource = std::string(info.resource),
                         name = std::string(info.name), started = std::move(started)]() mutable {
      Run(*transport, request, RequestInfo{verb, resource, name}, started);
    });
  }

 private:
  // Splits the body at newlines; each line is one event. Each byte is looked at once, and a
  // line longer than kMaxWatchLineBytes ends the stream with an error event.
  bool Feed(std::string_view chunk) {
    // For example, the chunks "ab\ncd" and "e\n" give the lines "ab" and "cde", with "cd" waiting
    // in buffer_ between the calls.
    while (!chunk.empty()) {
      size_t nl = chunk.find('\n');
      std::string_view piece = chunk.substr(0, nl);
      // Checked before appending, so buffer_ never exceeds the limit; a line of exactly that
      // length still passes.
      if (buffer_.size() + piece.size() > kMaxWatchLineBytes) {
        buffer_.clear();
        SendFailure(
            fmt::format("response too large: a watch event exceeds {} bytes", kMaxWatchLineBytes));
        return false;
      }
      if (nl == std::string_view::npos) {
        buffer_.append(piece);
        return true;
      }
      chunk.remove_prefix(nl + 1);
      // A line that lies wholly within one chunk is decoded in place, without a copy.
      if (buffer_.empty()) {
        if (!Emit(piece)) {
          return false;
        }
        continue;
      }
      buffer_.append(piece);
      std::string line = std::exchange(buffer_, {});
      if (!Emit(line)) {
        return false;
      }
    }
    return true;
  }

  void SendFailure(std::string message) {
    WatchEvent event;
    event.type = std::string(watch_events::kError);
    event.object = DecodeFailure(std::move(message));
    events_.Send(ctx_, std::move(event));
  }

  // Returning false ends the transfer, by way of Feed and on_body. That happens when the send
  // fails and also after an undecodable line, which the receiver gets as an ERROR event. Blank
  // lines are skipped and the stream goes on.
  bool Emit(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) {
      line.remove_suffix(1);
    }
    if (line.empty()) {
      return true;
    }
    WatchEvent event;
    Result<json> parsed = ParseJSON(line);
    bool ok = parsed && parsed->is_object() && parsed->contains("type") &&
              (*parsed)["type"].is_string() && parsed->contains("object");
    if (ok) {
      event.type = (*parsed)["type"].get<std::string>();
      event.object = std::move((*parsed)["object"]);
    } else {
      event.type = std::string(watch_events::kError);
      event.object = DecodeFailure("unable to decode an event from the watch stream");
    }
    if (!events_.Send(ctx_, std::move(event))) {
      return false;
    }
    return ok;
  }

  void Run(Transport& transport, HttpRequest& request, const RequestInfo& info,
           std::promise<Error>& started) {
    bool head_ok = false;
    request.on_headers = [&](int status, const Headers&) {
      if (status >= 200 && status < 300) {
        head_ok = true;
        started.set_value({});
      }
    };
    request.on_body = [this](std::string_view chunk) { return Feed(chunk); };
    Result<HttpResponse> response = transport.RoundTrip(ctx_, request);
    // A promise can be set only once, so head_ok decides who does it: on_headers for a 2xx head,
    // this line for any other status or a failed exchange.
    if (!head_ok) {
      started.set_value(response ? ErrorFromResponse(*response, info) : response.error());
    } else {
      // The last line may lack its newline. When Feed itself stopped the transfer it left buffer_
      // empty, so nothing follows its final event.
      if (!buffer_.empty() && !ctx_.Done()) {
        std::string rest = std::move(buffer_);
        Emit(rest);
      }
      // The caller already has the stream by now, so this failure is only logged and the receiver
      // just sees the channel close.
      if (!response && !ctx_.Done()) {
        pkg::logging::WithName("klog").V(4).Info("watch stream ended with an error", "err",
                                                 response.error());
      }
    }
    events_.Close();
  }

  Context ctx_;
  CancelFunc cancel_;
  Chan<WatchEvent> events_;
  std::string buffer_;  // used by the task only
  std::mutex mu_;
  std::thread task_;  // guarded by mu_
};

}  // namespace

Result<std::shared_ptr<WatchStream>> StartWatch(const Context& ctx,
                                                std::shared_ptr<Transport> transport,
                                                HttpRequest request, RequestInfo info,
                                                std::chrono::milliseconds head_timeout) {
  // A child context lets Stop end this watch alone, while the end of ctx still reaches it.
  auto [stream_ctx, cancel] = WithCancel(ctx);
  auto stream = std::make_shared<HttpWatchStream>(stream_ctx, cancel);
  std::promise<Error> started;
  std::future<Error> head = started.get_future();
  // Built before the request is moved into the thread, and redacted because it goes into an error
  // message.
  std::string shown = fmt::format("{} \"{}\"", request.method, RedactURL(request.url));
  stream->Start(std::move(transport), std::move(request), info, std::move(started));
  // A server that accepts the connection and never answers must not hold the caller.
  if (head.wait_for(head_timeout) != std::future_status::ready) {
    stream->Stop();
    return Fail(
        Error::Format("{}: no response headers within {}", shown, FormatDuration(head_timeout)));
  }
  // An empty error means that a 2xx head has arrived.
  Error err = head.get();
  if (err) {
    stream->Stop();
    return Fail(err);
  }
  return std::shared_ptr<WatchStream>(std::move(stream));
}

}  // namespace velmora::platform::kube::internal

#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pkg::metrics {

// Takes the next piece of a body; false when the peer is gone and the rest can be skipped.
using BodySink = std::function<bool(std::string_view)>;

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
  // When set, writes the body piece by piece instead of `body`, so that a body of any size is
  // served with a bounded buffer.
  std::function<void(const BodySink&)> stream;

  // The whole body as one text.
  std::string Text() const {
    if (!stream) {
      return body;
    }
    std::string text;
    stream([&text](std::string_view piece) {
      text.append(piece);
      return true;
    });
    return text;
  }
};

// The routes of the metrics HTTP server: a path and what a GET of it returns.
class Router {
 public:
  void Handle(std::string path, std::function<HttpReply()> handler) {
    routes_[std::move(path)] = std::move(handler);
  }
  // Nothing for a path without a route.
  std::optional<HttpReply> Serve(std::string_view path) const {
    auto it = routes_.find(path);
    if (it == routes_.end()) {
      return std::nullopt;
    }
    return it->second();
  }

 private:
  std::map<std::string, std::function<HttpReply()>, std::less<>> routes_;
};

}  // namespace velmora::pkg::metrics

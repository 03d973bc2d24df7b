#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::pkg::metrics {

struct HttpReply {
  int status = 200;
  std::string content_type;
  std::string body;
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

#pragma once

#include <memory>
#include <optional>
#include <utility>

#include "pkg/clients/discovery.h"
#include "pkg/clients/instrumented/layers.h"

// How a layer runs one call through its observer; shared by the layer classes of every client.
namespace velmora::pkg::clients::instrumented::internal {

// The error a result carries, for the observers.
inline Error ErrorOf(const Error& err) { return err; }
template <class T>
Error ErrorOf(const Result<T>& result) {
  return result ? Error() : result.error();
}
inline Error ErrorOf(const DiscoveredResources& resources) { return resources.error; }
template <class T>
Error ErrorOf(const std::shared_ptr<T>&) {
  return {};
}

// Runs fn through the observer and hands its result back unchanged.
template <class Fn>
auto Observe(const Observer& observer, const Context& ctx, Method method, Fn&& fn) {
  using R = decltype(fn(ctx));
  std::optional<R> result;
  observer.Around(ctx, OperationOf(method), [&](const Context& c) {
    result.emplace(fn(c));
    return ErrorOf(*result);
  });
  return std::move(*result);
}

}  // namespace velmora::pkg::clients::instrumented::internal

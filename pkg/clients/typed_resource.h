/*
 * Puts typed records in front of a JSON resource client. Writes turn the record into JSON first
 * and hand that to the client, and object and list replies come back through one shared decoding
 * step that either passes the client's error on or fills a record. Deletes carry no record, so
 * they forward their arguments and the client's error directly. The wrapper's only state is the
 * shared client pointer.
 */
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "platform/apimachinery/object.h"
#include "platform/base/context.h"
#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"
#include "platform/kube/resource_client.h"

namespace velmora::pkg::clients {

// A resource client that reads and writes the typed record T (and its list kind L) instead of
// generic JSON objects. Fields the record does not model do not survive a read-modify-write
// through it; use Raw() where they must.
template <class T, class L = platform::apimachinery::List<T>>
class TypedResource {
 public:
  explicit TypedResource(std::shared_ptr<platform::kube::ResourceClient> client)
      : client_(std::move(client)) {}

  const std::shared_ptr<platform::kube::ResourceClient>& Raw() const { return client_; }

  Result<T> Get(const Context& ctx, std::string_view name,
                const platform::kube::GetOptions& options = {}) const {
    return Typed<T>(client_->Get(ctx, name, options));
  }
  Result<L> List(const Context& ctx, const platform::kube::ListOptions& options = {}) const {
    return Typed<L>(client_->List(ctx, options));
  }
  Result<T> Create(const Context& ctx, const T& object,
                   const platform::kube::CreateOptions& options = {}) const {
    // A record that cannot be encoded ends the call here, before the client is asked to send
    // anything.
    Result<nlohmann::json> value = platform::jsonform::ToValue(object);
    if (!value) {
      return Fail(value.error());
    }
    return Typed<T>(client_->Create(ctx, *value, options));
  }
  Result<T> Update(const Context& ctx, const T& object,
                   const platform::kube::UpdateOptions& options = {}) const {
    Result<nlohmann::json> value = platform::jsonform::ToValue(object);
    if (!value) {
      return Fail(value.error());
    }
    return Typed<T>(client_->Update(ctx, *value, options));
  }
  Error Delete(const Context& ctx, std::string_view name,
               const platform::kube::DeleteOptions& options = {}) const {
    return client_->Delete(ctx, name, options);
  }
  Error DeleteCollection(const Context& ctx, const platform::kube::DeleteOptions& options,
                         const platform::kube::ListOptions& list_options) const {
    return client_->DeleteCollection(ctx, options, list_options);
  }

 private:
  // R is T for single objects and L for lists. The client's error is returned as it came, so
  // callers see the same error they would get through Raw().
  template <class R>
  static Result<R> Typed(Result<nlohmann::json> value) {
    if (!value) {
      return Fail(value.error());
    }
    // Value-initialised, so plain scalar members without initialisers do not hold indeterminate
    // values when decoding starts.
    R out{};
    if (Error err = platform::jsonform::Decode(*value, out)) {
      return Fail(err);
    }
    return out;
  }

  std::shared_ptr<platform::kube::ResourceClient> client_;
};

}  // namespace velmora::pkg::clients

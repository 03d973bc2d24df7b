#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "pkg/clients/typed.h"
#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/base/duration.h"
#include "platform/base/result.h"
#include "platform/kube/leaderelection/resource_lock.h"

namespace velmora::pkg::leaderelection {

// One election among the replicas of a command, held in a Lease.
class Interface {
 public:
  virtual ~Interface() = default;
  // The holder as last observed; empty before the first observation.
  virtual std::string GetLeader() const = 0;
  // This instance's identity.
  virtual std::string ID() const = 0;
  // True between the start and the end of this instance's leadership; safe from any thread.
  virtual bool IsLeader() const = 0;
  virtual std::string Name() const = 0;
  virtual std::string Namespace() const = 0;
  // Takes part in the election until leadership is lost or ctx ends; blocks the caller. Meant to
  // be called once.
  virtual void Run(const Context& ctx) = 0;
};

// Yields the Lease client of a namespace.
using LeaseClients = platform::kube::leaderelection::LeaseClientFactory;
// Work started in a thread of its own when this instance becomes leader; its context ends when
// the leadership does.
using StartWork = std::function<void(const Context&)>;
// Work run when this instance stops leading (also when it never led). It runs, and IsLeader turns
// false, only once the start work has returned, so Run waits for start work to honour the end of
// its context; a start that would only begin after the end is skipped.
using StopWork = std::function<void()>;

// An election named `name` on the Lease of that name in `namespace_name`. The lease lasts six
// retry periods and the holder gives up after failing to renew for five; the Lease is never
// released, so another instance takes over only once the lease has run out since the last
// renewal it saw. Either work may be empty.
Result<std::unique_ptr<Interface>> New(logging::Logger logger, std::string name,
                                       std::string namespace_name, LeaseClients kube_client,
                                       std::string id, Duration retry_period, StartWork start_work,
                                       StopWork stop_work);
// The same, with the Lease clients taken from a Kubernetes clientset.
Result<std::unique_ptr<Interface>> New(logging::Logger logger, std::string name,
                                       std::string namespace_name,
                                       const clients::KubeClientset& kube_client, std::string id,
                                       Duration retry_period, StartWork start_work,
                                       StopWork stop_work);

}  // namespace velmora::pkg::leaderelection

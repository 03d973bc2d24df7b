#pragma once

#include "pkg/clients/typed.h"
#include "pkg/logging/logging.h"
#include "platform/base/context.h"
#include "platform/base/error.h"

namespace velmora::cmd::velmora_init {

inline constexpr std::string_view kLockName = "velmorapre-lock";

// Looks the Lease "velmorapre-lock" up: when it exists the job is done and the process ends with
// status 0; any failed lookup leads to its creation, whose error is returned.
Error acquireLeader(const Context& ctx, const pkg::clients::KubeClientset& client);

// Deletes the engine-managed reports of wgpolicyk8s.io: both kinds are listed before anything is
// deleted; a failed list is returned, a failed delete is logged and skipped. Every call ends when
// ctx does.
Error cleanUpWgPolicyReports(const Context& ctx, const pkg::logging::Logger& logger,
                             const pkg::clients::Wgpolicyk8sV1alpha2Client& client);

}  // namespace velmora::cmd::velmora_init

#pragma once

// Start-up values of the admission policy package.

#include "pkg/logging/logging.h"
#include "platform/base/error.h"

namespace velmora::pkg::admissionpolicy {

// The children "validatingadmissionpolicy" and "mutatingadmissionpolicy" of the process-wide
// logger.
const logging::Logger& ValidatingLogger();
const logging::Logger& MutatingLogger();

// "mutating admission policy API is not registered".
const Error& ErrMutatingAdmissionPolicyNotRegistered();

}  // namespace velmora::pkg::admissionpolicy

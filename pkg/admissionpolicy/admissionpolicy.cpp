/*
 * Hands out two named loggers and one fixed error, each a function-local static that is built once
 * on first use, even with concurrent callers, and returned by reference.
 */
#include "pkg/admissionpolicy/admissionpolicy.h"

namespace velmora::pkg::admissionpolicy {

const logging::Logger& ValidatingLogger() {
  static const logging::Logger logger = logging::WithName("validatingadmissionpolicy");
  return logger;
}

const logging::Logger& MutatingLogger() {
  static const logging::Logger logger = logging::WithName("mutatingadmissionpolicy");
  return logger;
}

const Error& ErrMutatingAdmissionPolicyNotRegistered() {
  static const Error err("mutating admission policy API is not registered");
  return err;
}

}  // namespace velmora::pkg::admissionpolicy

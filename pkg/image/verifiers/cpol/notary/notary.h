#pragma once

#include "pkg/logging/logging.h"

// Start-up values of the signature verifier for notary signatures.
namespace velmora::pkg::image::verifiers::cpol::notary {

// The package logger, "Notary".
const logging::Logger& Logger();

}  // namespace velmora::pkg::image::verifiers::cpol::notary

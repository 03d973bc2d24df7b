#pragma once

#include "pkg/logging/logging.h"

namespace velmora::pkg::clients::dclient {

// The package logger "dynamic-client", taken when the process initialises; it writes through the
// process-wide logger once that is set up.
extern const logging::Logger kLogger;

}  // namespace velmora::pkg::clients::dclient

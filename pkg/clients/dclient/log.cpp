/*
 * Defines the package logger; the header's extern gives this const external linkage.
 */
#include "pkg/clients/dclient/log.h"

namespace velmora::pkg::clients::dclient {

const logging::Logger kLogger = logging::WithName("dynamic-client");

}  // namespace velmora::pkg::clients::dclient

/*
 * Holds the package logger, built on the first call and shared by later ones.
 */
#include "pkg/image/verifiers/cpol/notary/notary.h"

namespace velmora::pkg::image::verifiers::cpol::notary {

const logging::Logger& Logger() {
  static const logging::Logger logger = logging::WithName("Notary");
  return logger;
}

}  // namespace velmora::pkg::image::verifiers::cpol::notary

/*
 * Keeps one V1 for the whole process, built on first use.
 */
#include "pkg/autogen/autogen.h"

#include "pkg/autogen/v1/autogen.h"

namespace velmora::pkg::autogen {

const Autogen& Default() {
  static const v1::V1 instance;
  return instance;
}

}  // namespace velmora::pkg::autogen

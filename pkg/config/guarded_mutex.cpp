/*
 * Logs which configuration was re-entered, then flushes before aborting, because abort runs no
 * destructors that could write out buffered records.
 */
#include "pkg/config/guarded_mutex.h"

#include <cstdlib>

#include "pkg/config/environment.h"

namespace velmora::pkg::config {

void GuardedMutex::Reentered() const {
  Logger().Error(Error("a change callback called back into its own configuration"),
                 "configuration lock is not re-entrant", "configuration", owner_);
  logging::Flush();
  std::abort();
}

}  // namespace velmora::pkg::config

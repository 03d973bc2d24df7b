#pragma once

#include <cstdint>
#include <string>

#include "platform/flag/flag.h"

namespace velmora::pkg::logging {

// The settings behind the Kubernetes client library's logging flags. Only `v` (the verbosity)
// changes what this program logs; the others are accepted so that existing command lines keep
// working. Written while the command line is parsed, read afterwards.
struct ClientLibraryFlags {
  std::string log_dir;
  std::string log_file;
  uint64_t log_file_max_size = 0;
  bool logtostderr = false;
  bool alsologtostderr = false;
  bool legacy_stderr_threshold_behavior = false;
  int v = 0;
  bool add_dir_header = false;
  bool skip_headers = false;
  bool one_output = false;
  bool skip_log_headers = false;
  std::string stderrthreshold;
  std::string alsologtostderrthreshold;
  std::string vmodule;
  std::string log_backtrace_at;
};

// The process-wide settings the flags write.
ClientLibraryFlags& ClientLibrarySettings();

// Registers the client library's logging flags on fs, or on the process-wide flag set when fs is
// null. When the process-wide set already holds "log_dir" it is first replaced by an empty one,
// so that the flags are never registered twice.
void InitFlags(platform::flag::FlagSet* fs = nullptr);

}  // namespace velmora::pkg::logging

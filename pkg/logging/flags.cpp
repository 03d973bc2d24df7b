/*
 * Registers a group of logging flags and keeps what the command line gives for them in one
 * process-wide ClientLibraryFlags object. InitFlags picks the flag set and ties each flag to a
 * field of that object. Plain strings, numbers and booleans use the set's typed registration,
 * while severities and structured text go through two flag::Value classes that check input before
 * it reaches the field. InitFlags has to run before the command line is parsed.
 */
#include "pkg/logging/flags.h"

#include <fmt/format.h>

#include <array>
#include <memory>

namespace velmora::pkg::logging {
namespace {

namespace flag = platform::flag;

constexpr std::string_view kIgnored = " (accepted for compatibility; this program ignores it)";

std::string Help(std::string_view text, bool ignored = true) {
  return ignored ? std::string(text) + std::string(kIgnored) : std::string(text);
}

// A severity threshold: a name (INFO, WARNING, ERROR, FATAL, any case) or its number 0-3, shown
// as the number.
class SeverityValue final : public flag::Value {
 public:
  // Writes the default into the target at once, so String() has a number to show before any Set: a
  // def of 2 is stored as "2". The target is borrowed and must outlive this object.
  SeverityValue(std::string* target, int def) : target_(target) {
    *target_ = fmt::format("{}", def);
  }
  std::string String() const override { return *target_; }
  Error Set(std::string_view text) override {
    static constexpr std::array<std::string_view, 4> kNames = {"INFO", "WARNING", "ERROR", "FATAL"};
    for (size_t i = 0; i < kNames.size(); ++i) {
      // The index doubles as the severity number, so "warning" and "1" both match at i = 1 and
      // store "1". "4", "01" and empty text match nothing, and the target keeps its old value.
      if (text == fmt::format("{}", i) || EqualsUpper(text, kNames[i])) {
        *target_ = fmt::format("{}", i);
        return {};
      }
    }
    return Error::Format("unknown severity {:?}", text);
  }

 private:
  static bool EqualsUpper(std::string_view text, std::string_view upper) {
    if (text.size() != upper.size()) {
      return false;
    }
    for (size_t i = 0; i < text.size(); ++i) {
      char c = text[i];
      if (c >= 'a' && c <= 'z') {
        c = static_cast<char>(c - 'a' + 'A');
      }
      if (c != upper[i]) {
        return false;
      }
    }
    return true;
  }
  std::string* target_;
};

// Text checked by a validator before it is stored.
class CheckedText final : public flag::Value {
 public:
  using Check = Error (*)(std::string_view);
  CheckedText(std::string* target, Check check) : target_(target), check_(check) {
    target_->clear();
  }
  std::string String() const override { return *target_; }
  Error Set(std::string_view text) override {
    // A failed check returns before the assignment, so rejected text leaves the earlier value in
    // place.
    if (Error err = check_(text)) {
      return err;
    }
    *target_ = std::string(text);
    return {};
  }

 private:
  std::string* target_;
  Check check_;
};

// Empty text is refused, which is how "file=" and "file:" fail in the checks below; signs and
// spaces fail as well.
bool IsDecimal(std::string_view s) {
  if (s.empty()) {
    return false;
  }
  for (char c : s) {
    if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

// "pattern=N[,pattern=N...]"; empty clears the list.
Error CheckVmodule(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  size_t start = 0;
  // The bound includes text.size() so that a trailing comma is an error: for "a=1," start becomes
  // 4, and the entry there is empty and has no '='.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    std::string_view entry = text.substr(start, comma - start);
    size_t eq = entry.find('=');
    if (eq == std::string_view::npos || eq == 0 || !IsDecimal(entry.substr(eq + 1))) {
      return Error::Format("syntax error: expect comma-separated list of filename=N, got {:?}",
                           entry);
    }
    if (comma == std::string_view::npos) {
      break;
    }
    start = comma + 1;
  }
  return {};
}

// "file:line"; empty clears it.
Error CheckTraceLocation(std::string_view text) {
  if (text.empty()) {
    return {};
  }
  size_t colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0 || !IsDecimal(text.substr(colon + 1))) {
    return Error::Format("expected file:line, got {:?}", text);
  }
  return {};
}

}  // namespace

ClientLibraryFlags& ClientLibrarySettings() {
  // Never freed, so the field pointers held by the registered flags stay valid until the process
  // ends.
  static ClientLibraryFlags* settings = new ClientLibraryFlags();
  return *settings;
}

void InitFlags(flag::FlagSet* fs) {
  // This test looks at the process-wide set even when fs names another one. The reset comes before
  // fs is resolved, so a null fs gets the fresh set; flags registered in the old set by other code
  // go with it.
  if (flag::CommandLine().Lookup("log_dir") != nullptr) {
    flag::ResetCommandLine();
  }
  if (fs == nullptr) {
    fs = &flag::CommandLine();
  }
  ClientLibraryFlags& s = ClientLibrarySettings();
  fs->StringVar(&s.log_dir, "log_dir", "", Help("Directory in which log files are written."));
  fs->StringVar(&s.log_file, "log_file", "", Help("File to which logs are written."));
  fs->UintVar(&s.log_file_max_size, "log_file_max_size", 1800,
              Help("Largest size of a log file in megabytes before it is rotated; 0 means no "
                   "limit."));
  fs->BoolVar(&s.logtostderr, "logtostderr", true,
              Help("Write logs to standard error instead of files."));
  fs->BoolVar(&s.alsologtostderr, "alsologtostderr", false,
              Help("Write logs to standard error as well as to files."));
  fs->BoolVar(&s.legacy_stderr_threshold_behavior, "legacy_stderr_threshold_behavior", true,
              Help("Apply stderrthreshold only while logging to files."));
  fs->IntVar(&s.v, "v", 0,
             Help("Log verbosity: messages of verbosity up to this number are written.", false));
  fs->BoolVar(&s.add_dir_header, "add_dir_header", false,
              Help("Show the source file's directory in each message header."));
  fs->BoolVar(&s.skip_headers, "skip_headers", false, Help("Leave out message headers."));
  fs->BoolVar(&s.one_output, "one_output", false,
              Help("Write each message only to the log file of its own severity."));
  fs->BoolVar(&s.skip_log_headers, "skip_log_headers", false,
              Help("Leave out the header lines written when a log file is opened."));
  fs->Var(std::make_shared<SeverityValue>(&s.stderrthreshold, 2), "stderrthreshold",
          Help("Severity (INFO, WARNING, ERROR, FATAL or 0-3) from which messages also go to "
               "standard error while logging to files."));
  fs->Var(std::make_shared<SeverityValue>(&s.alsologtostderrthreshold, 2),
          "alsologtostderrthreshold",
          Help("Severity (INFO, WARNING, ERROR, FATAL or 0-3) from which messages go to standard "
               "error when alsologtostderr is on."));
  // The field starts empty, and CheckVmodule accepts empty text too, so an empty argument brings
  // back the default.
  fs->Var(std::make_shared<CheckedText>(&s.vmodule, &CheckVmodule), "vmodule",
          Help("Per-file verbosity as a comma-separated list of pattern=N entries."));
  fs->Var(std::make_shared<CheckedText>(&s.log_backtrace_at, &CheckTraceLocation),
          "log_backtrace_at",
          Help("Source location (file:line) at which a stack trace is logged."));
}

}  // namespace velmora::pkg::logging

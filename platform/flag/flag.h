#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/duration.h"
#include "platform/base/error.h"
#include "platform/base/result.h"

namespace velmora::platform::flag {

// The text of the error Parse returns when the command line asks for help.
inline constexpr std::string_view kErrHelpText = "flag: help requested";

// True when err is the help request returned by Parse under kContinueOnError.
bool IsErrHelp(const Error& err);

// The storage behind one flag. Values may be shared by several flag sets, so that parsing either
// set writes the same setting.
class Value {
 public:
  virtual ~Value() = default;
  // The current value as text (what usage, logs and lookups show).
  virtual std::string String() const = 0;
  // Parses text into the value; on error the value is left unchanged.
  virtual Error Set(std::string_view text) = 0;
  // The word shown after the name in the usage text; empty shows none.
  virtual std::string_view TypeName() const { return "value"; }
  // Boolean flags may appear alone ("-x" means "-x=true") and never take the next argument.
  virtual bool IsBool() const { return false; }
  // The text of this type's zero value; a default equal to it is not shown in the usage text.
  virtual std::string ZeroText() const { return ""; }
  // String defaults are shown quoted in the usage text.
  virtual bool QuoteDefault() const { return false; }
};

// One registered flag.
struct Flag {
  std::string name;
  std::string usage;
  std::shared_ptr<Value> value;
  std::string def_value;  // the value's text when it was registered
};

// What Parse does when the command line cannot be parsed or asks for help.
enum class ErrorHandling {
  kContinueOnError,  // return the error (help: an error for which IsErrHelp is true)
  kExitOnError,      // help ends the process with status 0, any other error with status 2
};

// Boolean texts accepted everywhere a flag takes a boolean.
Result<bool> ParseBool(std::string_view text);
// Integers in decimal, or with a 0x, 0o, 0b or leading 0 prefix; underscores may separate digits.
Result<int64_t> ParseInt(std::string_view text);
Result<uint64_t> ParseUint(std::string_view text);
Result<double> ParseFloat(std::string_view text);
// The shortest text that reads back as the same double: "100", "0.9", "1e+06", "+Inf", "NaN".
std::string FormatFloat(double v);

// A named set of flags and the parser of a command line against them.
//
// Syntax: "-name", "--name", "-name=value", "--name=value", and "-name value" for flags that are
// not boolean. Parsing stops before the first argument that is not a flag, and after "--".
// "-h", "-help" and "--help" print the usage text unless a flag of that name exists.
class FlagSet {
 public:
  FlagSet(std::string name, ErrorHandling handling);
  FlagSet(FlagSet&&) = default;
  FlagSet& operator=(FlagSet&&) = default;

  // Renames the set and changes its error policy; the flags stay.
  void Init(std::string name, ErrorHandling handling) {
    name_ = std::move(name);
    handling_ = handling;
  }

  const std::string& name() const { return name_; }
  ErrorHandling error_handling() const { return handling_; }

  // Where usage and errors go (standard error when unset). The stream must outlive its use.
  void SetOutput(std::ostream* out) { out_ = out; }
  std::ostream& Output() const;
  // Replaces the usage printer (the default prints "Usage of <name>:" and PrintDefaults).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // Registration. Each typed form writes its default into *target and keeps the pointer: the
  // target must outlive the set. Registering a name twice is a programming error and aborts.
  void BoolVar(bool* target, std::string_view name, bool def, std::string_view usage);
  void IntVar(int* target, std::string_view name, int def, std::string_view usage);
  void Int64Var(int64_t* target, std::string_view name, int64_t def, std::string_view usage);
  void UintVar(uint64_t* target, std::string_view name, uint64_t def, std::string_view usage);
  void Float64Var(double* target, std::string_view name, double def, std::string_view usage);
  void StringVar(std::string* target, std::string_view name, std::string_view def,
                 std::string_view usage);
  void DurationVar(Duration* target, std::string_view name, Duration def, std::string_view usage);
  // A flag whose every occurrence hands its text to fn; it has no value of its own.
  void Func(std::string_view name, std::string_view usage,
            std::function<Error(std::string_view)> fn);
  // A flag over any value; its current text becomes the default.
  void Var(std::shared_ptr<Value> value, std::string_view name, std::string_view usage);

  // The flag of that name, or nullptr.
  const Flag* Lookup(std::string_view name) const;
  // Sets a flag by name as if given on the command line. Errors: "no such flag -<name>" or the
  // value's own error.
  Error Set(std::string_view name, std::string_view value);
  // Every flag in byte-wise name order.
  void VisitAll(const std::function<void(const Flag&)>& fn) const;
  // The flags set by Parse or Set, in name order.
  void Visit(const std::function<void(const Flag&)>& fn) const;

  // Parses args (without the program name). Under kExitOnError it returns only on success.
  Error Parse(const std::vector<std::string>& args);
  bool Parsed() const { return parsed_; }
  // The arguments left after the flags.
  const std::vector<std::string>& Args() const { return args_; }

  // Writes every flag's line of the usage text ("  -name type\n    \thelp (default x)").
  void PrintDefaults() const;
  std::string DefaultsText() const;
  // Runs the usage printer.
  void Usage() const;

 private:
  void Define(std::shared_ptr<Value> value, std::string_view name, std::string_view usage);
  // Parses one argument; returns false when parsing is over (done or failed, see err).
  bool ParseOne(Error& err);
  Error Failf(std::string message);

  std::string name_;
  ErrorHandling handling_;
  std::ostream* out_ = nullptr;
  std::function<void()> usage_;
  std::map<std::string, Flag, std::less<>> formal_;
  std::map<std::string, bool, std::less<>> actual_;
  std::vector<std::string> args_;
  bool parsed_ = false;
};

// The process's command line; main stores it before anything parses or names a flag set.
void SetProcessArgs(int argc, const char* const* argv);
const std::vector<std::string>& ProcessArgs();

// The process-wide flag set, named after the program path and exiting on errors.
FlagSet& CommandLine();
// Replaces the process-wide set by a new, empty one of the same kind.
void ResetCommandLine();
// Parses the process arguments after the program name into the process-wide set.
Error ParseCommandLine();

}  // namespace velmora::platform::flag

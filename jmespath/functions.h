#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "jmespath/value.h"
#include "platform/base/result.h"

namespace velmora::jmespath {

class treeInterpreter;
class FunctionCaller;
class Evaluation;

// The name of an argument type: "number", "string", "array", "object", "array[number]",
// "array[string]", "expref" or "any". Any other text matches no value.
using JpType = std::string;

// The accepted types of one argument position, tried in order. Only the mark of an entry's last
// ArgSpec counts: then the entry takes any number of arguments from its spec count upwards.
struct ArgSpec {
  std::vector<JpType> Types;
  bool variadic = false;
};

// What a handler of a function that takes expression references receives besides its arguments:
// the interpreter and the registry the call came through, so that nested calls resolve alike.
struct ExpRefContext {
  const treeInterpreter& intr;
  const FunctionCaller& caller;
};

// A handler: the argument values in, a value or an error out. `ctx` is set only for entries with
// HasExpRef.
using JpFunction =
    std::function<Result<Value>(std::span<const Value> args, const ExpRefContext* ctx)>;

struct FunctionEntry {
  std::string Name;
  std::vector<ArgSpec> Arguments;
  JpFunction Handler;
  bool HasExpRef = false;

  // The arity and type test; fails with the registry's messages.
  Error resolveArgs(std::span<const Value> args) const;
};

// The type test of one argument position: empty when one of the types the ArgSpec lists accepts
// the value.
Error typeCheck(const ArgSpec& spec, const Value& value);

// A function registry. Fill it completely before sharing it: lookups may then run from any number
// of threads, but Register must not run concurrently with them.
class FunctionCaller {
 public:
  // Stores the entry under its Name, replacing a previous entry of that name whole.
  void Register(FunctionEntry entry);
  // Finds the function, checks the arguments and calls the handler.
  Result<Value> CallFunction(std::string_view name, std::span<const Value> args,
                             const treeInterpreter& intr) const;
  const FunctionEntry* Find(std::string_view name) const;

 private:
  // The evaluator looks a function up once for all the calls of one evaluation to it.
  friend class Evaluation;
  // An entry with its argument types decoded once, so that calls test bits instead of names.
  struct Registered {
    FunctionEntry entry;
    std::vector<uint16_t> accepts;  // one type mask per ArgSpec
  };
  // The entry of that name, or nullptr.
  const Registered* Lookup(std::string_view name) const;
  // Checks the arguments and calls the handler.
  Result<Value> Invoke(const Registered& fn, std::span<const Value> args,
                       const treeInterpreter& intr) const;
  // The registry's index: slots as an object's index keeps them (detail::PlaceInSlots), at most
  // half full, so that a look-up hashes a word or two of the name, masks, and compares one name.
  // Evaluations look functions up by name; a library call, a division and a byte-wise hash
  // cost more there than the call itself for the cheap functions.
  static uint32_t NameHash(std::string_view name);
  std::deque<Registered> entries_;  // stable addresses: evaluations keep pointers to entries
  std::vector<uint64_t> slots_;
};

// A new registry holding the 26 standard functions.
FunctionCaller NewFunctionCaller();

// The registry used by evaluations that are not given one; built once, never changed.
const FunctionCaller& DefaultFunctionCaller();

}  // namespace velmora::jmespath

/*
 * Keeps the functions that expressions can call, finds them by name and checks their arguments
 * before running the handler. Registering an entry decodes its type names into bit masks and
 * indexes its name in a hash table of positions. A call looks the name up, tests the arguments
 * against the masks and goes back to the type names only to word an error. The default registry is
 * filled once from the built-in functions and then shared as const.
 */
#include "jmespath/functions.h"

#include <algorithm>
#include <cstring>

#include "jmespath/builtins.h"
#include "jmespath/format.h"
#include "jmespath/interpreter.h"

namespace velmora::jmespath {
namespace {

// True for an empty array, so [] passes as both "array[number]" and "array[string]". The caller
// must have established that the value is an array.
bool AllOf(const Value& v, Kind kind) {
  for (const Value& item : v.as_array()) {
    if (item.kind() != kind) {
      return false;
    }
  }
  return true;
}

// Tests a value against a type by name, whereas calls with a fixed argument count use TypeMask and
// AcceptsMask. A new type name needs a branch here, a bit with a branch in TypeMask, and handling
// in AcceptsMask.
bool Accepts(std::string_view type, const Value& v) {
  if (type == "any") {
    return true;
  }
  if (type == "number") {
    return v.is_number();
  }
  if (type == "string") {
    return v.is_string();
  }
  if (type == "array") {
    return v.is_array();
  }
  if (type == "object") {
    return v.is_object();
  }
  if (type == "array[number]") {
    return v.is_array() && AllOf(v, Kind::kNumber);
  }
  if (type == "array[string]") {
    return v.is_array() && AllOf(v, Kind::kString);
  }
  if (type == "expref") {
    return v.is_expref();
  }
  return false;
}

// One bit per type name, so that the alternatives of an argument combine by OR: "number" or
// "string" gives 2 | 4 = 6.
enum TypeBit : uint16_t {
  kAny = 1 << 0,
  kNumber = 1 << 1,
  kString = 1 << 2,
  kArray = 1 << 3,
  kObject = 1 << 4,
  kArrayNumber = 1 << 5,
  kArrayString = 1 << 6,
  kExpRef = 1 << 7,
};

// An unrecognised name adds no bit; a spec made up only of such names gets mask 0, which
// AcceptsMask refuses for every value.
uint16_t TypeMask(const ArgSpec& spec) {
  uint16_t mask = 0;
  for (const JpType& type : spec.Types) {
    if (type == "any") {
      mask |= kAny;
    } else if (type == "number") {
      mask |= kNumber;
    } else if (type == "string") {
      mask |= kString;
    } else if (type == "array") {
      mask |= kArray;
    } else if (type == "object") {
      mask |= kObject;
    } else if (type == "array[number]") {
      mask |= kArrayNumber;
    } else if (type == "array[string]") {
      mask |= kArrayString;
    } else if (type == "expref") {
      mask |= kExpRef;
    }
  }
  return mask;
}

bool AcceptsMask(uint16_t mask, const Value& v) {
  if (mask & kAny) {
    return true;
  }
  switch (v.kind()) {
    case Kind::kNumber:
      return mask & kNumber;
    case Kind::kString:
      return mask & kString;
    case Kind::kObject:
      return mask & kObject;
    case Kind::kExpRef:
      return mask & kExpRef;
    case Kind::kArray:
      // The elements are scanned only when a plain array is not accepted, so functions that take
      // any array do not pay for its length.
      return (mask & kArray) || ((mask & kArrayNumber) && AllOf(v, Kind::kNumber)) ||
             ((mask & kArrayString) && AllOf(v, Kind::kString));
    default:
      return false;
  }
}

}  // namespace

// An empty Error means success. On failure the message names the whole list of alternatives, not
// just the last one tried.
Error typeCheck(const ArgSpec& spec, const Value& value) {
  for (const JpType& type : spec.Types) {
    if (Accepts(type, value)) {
      return {};
    }
  }
  return Error("Invalid type for: " + FormatV(value) + ", expected: " + FormatTypeList(spec.Types));
}

Error FunctionEntry::resolveArgs(std::span<const Value> args) const {
  // An entry without specs takes any number of arguments of any type.
  if (Arguments.empty()) {
    return {};
  }
  // Only the minimum count is tested on this path, not the types. With two specs, one argument
  // fails and two or more pass.
  if (Arguments.back().variadic) {
    if (args.size() < Arguments.size()) {
      return Error("Invalid arity.");
    }
    return {};
  }
  if (args.size() != Arguments.size()) {
    return Error("incorrect number of args");
  }
  for (size_t i = 0; i < args.size(); ++i) {
    if (Error err = typeCheck(Arguments[i], args[i])) {
      return err;
    }
  }
  return {};
}

uint32_t FunctionCaller::NameHash(std::string_view name) {
  const char* p = name.data();
  const size_t n = name.size();
  // Copies the bytes with memcpy because a name may start at any address. The second parameter
  // only selects the word size.
  const auto load = [](const char* at, auto zero) {
    decltype(zero) w;
    std::memcpy(&w, at, sizeof w);
    return static_cast<uint64_t>(w);
  };
  // The first and the last bytes, overlapping for names shorter than two words.
  uint64_t w;
  if (n >= 8) {
    // For eight characters both loads read the same word; the shift keeps the XOR from cancelling
    // to zero. Names longer than 16 also mix in eight bytes from the middle. Longer names may have
    // bytes that are never read, so equal hashes do not prove equal names.
    w = load(p, uint64_t{}) ^ (load(p + n - 8, uint64_t{}) << 1);
    if (n > 16) {
      w ^= load(p + n / 2 - 4, uint64_t{}) >> 1;
    }
  } else if (n >= 4) {
    w = load(p, uint32_t{}) | (load(p + n - 4, uint32_t{}) << 32);
  } else if (n > 0) {
    // First, middle and last byte cover names of one to three characters: "abs" gives a, b and s,
    // and a single character is used three times.
    w = static_cast<uint64_t>(static_cast<unsigned char>(p[0])) |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8 |
        static_cast<uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16;
  } else {
    w = 0;
  }
  // The length goes into the top byte to separate names whose sampled bytes agree. Multiplication
  // carries differences upwards, and the fold brings the high half back into the 32 bits that are
  // returned.
  const uint64_t h = (w ^ (n << 56)) * 0x9E3779B97F4A7C15ull;
  return static_cast<uint32_t>(h ^ (h >> 32));
}

void FunctionCaller::Register(FunctionEntry entry) {
  std::vector<uint16_t> accepts;
  for (const ArgSpec& spec : entry.Arguments) {
    accepts.push_back(TypeMask(spec));
  }
  // The cast is sound because this method is not const, so the entry found belongs to a registry
  // that may be changed.
  if (Registered* known = const_cast<Registered*>(Lookup(entry.Name))) {
    // Replaced whole, in place: the name and its slot stay.
    *known = Registered{std::move(entry), std::move(accepts)};
    return;
  }
  // Must be computed before the entry is moved away on the next line, which may leave its name
  // empty.
  const uint32_t hash = NameHash(entry.Name);
  entries_.push_back(Registered{std::move(entry), std::move(accepts)});
  // Keeps the table at most half full: the first entry creates 64 slots, and the 33rd makes it
  // 128. A slot depends on the table size, so growing places all entries again, including the one
  // just added, hence the early return.
  if (entries_.size() * 2 > slots_.size()) {
    slots_.assign(std::max<size_t>(64, slots_.size() * 2), 0);
    for (size_t i = 0; i < entries_.size(); ++i) {
      detail::PlaceInSlots(slots_, NameHash(entries_[i].entry.Name), static_cast<uint32_t>(i));
    }
    return;
  }
  detail::PlaceInSlots(slots_, hash, static_cast<uint32_t>(entries_.size() - 1));
}

// The pointer survives later registrations, because appending to a deque does not move its
// elements, but registering the same name again changes what it points to.
const FunctionEntry* FunctionCaller::Find(std::string_view name) const {
  const Registered* fn = Lookup(name);
  return fn == nullptr ? nullptr : &fn->entry;
}

const FunctionCaller::Registered* FunctionCaller::Lookup(std::string_view name) const {
  // Before the first registration there is no table to probe.
  if (slots_.empty()) {
    return nullptr;
  }
  return detail::ProbeSlots(slots_, NameHash(name), [&](uint32_t position) -> const Registered* {
    const Registered& fn = entries_[position];
    // The hash only proposes a position; comparing the name decides.
    return fn.entry.Name == name ? &fn : nullptr;
  });
}

Result<Value> FunctionCaller::CallFunction(std::string_view name, std::span<const Value> args,
                                           const treeInterpreter& intr) const {
  const Registered* fn = Lookup(name);
  if (fn == nullptr) {
    return Fail(Error("unknown function: " + std::string(name)));
  }
  return Invoke(*fn, args, intr);
}

Result<Value> FunctionCaller::Invoke(const Registered& fn, std::span<const Value> args,
                                     const treeInterpreter& intr) const {
  const FunctionEntry* entry = &fn.entry;
  const std::vector<uint16_t>& accepts = fn.accepts;
  // The same test as resolveArgs, on the decoded masks; the message comes from typeCheck.
  if (!accepts.empty() && !entry->Arguments.back().variadic) {
    if (args.size() != accepts.size()) {
      return Fail(Error("incorrect number of args"));
    }
    for (size_t i = 0; i < args.size(); ++i) {
      if (!AcceptsMask(accepts[i], args[i])) {
        // The mask has already refused the value; typeCheck runs again by name just to produce the
        // message.
        return Fail(typeCheck(entry->Arguments[i], args[i]));
      }
    }
  } else if (Error err = entry->resolveArgs(args)) {
    return Fail(err);
  }
  if (entry->HasExpRef) {
    // The context lives on the stack and holds references, so a handler may use it during the call
    // but must not keep it.
    ExpRefContext ctx{intr, *this};
    return entry->Handler(args, &ctx);
  }
  return entry->Handler(args, nullptr);
}

FunctionCaller NewFunctionCaller() {
  FunctionCaller caller;
  // The returned vector lives until the loop ends, so its entries can be moved into the registry
  // instead of copied.
  for (FunctionEntry& entry : BuiltinFunctions()) {
    caller.Register(std::move(entry));
  }
  return caller;
}

const FunctionCaller& DefaultFunctionCaller() {
  // Initialisation of a local static runs once even when several threads arrive together, so the
  // registry is complete before a caller sees it.
  static const FunctionCaller caller = NewFunctionCaller();
  return caller;
}

}  // namespace velmora::jmespath

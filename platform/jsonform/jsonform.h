#pragma once

// Declarative JSON forms of records. A record lists its fields once, in a function found by
// argument-dependent lookup beside the record:
//
//   struct Target {
//     TypeMeta type_meta;
//     std::string name;
//     std::optional<bool> ready;
//     Slice<std::string> items;
//     bool operator==(const Target&) const = default;
//   };
//   constexpr auto JSONFields(const Target*) {
//     using jsonform::Always, jsonform::Omit, jsonform::Inline;
//     return std::tuple{Inline(&Target::type_meta), Always("name", &Target::name),
//                       Omit("ready", &Target::ready), Always("items", &Target::items)};
//   }
//
// From that table come reading (Decode/Parse), writing (Encode/Marshal, through the canonical
// writer: fields in table order, map keys sorted) and emptiness; equality is the record's
// defaulted operator==, and copies are deep because records are values.
//
// Field modes: Always writes the field even when empty (an absent list, map, optional or held
// value as null); Omit leaves it out when it is "", 0, false, an absent optional or an empty
// list or map (a record or a time is never left out); Inline splices an embedded record's keys in
// at this position and reads them from the same object.
//
// Reading: the input must be an object; keys match exactly (case-sensitive); unknown keys are
// dropped; a later duplicate key wins; null resets a field to its empty value; a value of the
// wrong JSON type fails the whole read with an error naming the field path.

#include <concepts>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/base/json_reader.h"
#include "platform/base/json_writer.h"
#include "platform/base/result.h"
#include "platform/jsonform/holders.h"
#include "platform/jsonform/presence.h"

namespace velmora::platform::jsonform {

// The state of one read: why it failed and where (the innermost path segment comes first), and
// the document's source text when the DOM was read with it, so that raw fields keep their text.
class ReadFailure {
 public:
  ReadFailure() = default;
  explicit ReadFailure(const SourcedJSON* source) : source_(source) {}

  bool Expected(std::string_view what);
  bool Fail(std::string message);
  void Push(std::string_view key);
  void PushIndex(size_t index);
  Error ToError() const;

  // A new read of the same document, for a trial whose failure is dropped.
  ReadFailure Trial() const { return ReadFailure(source_); }
  // The source text of a value of the document, or none.
  template <class J>
  std::optional<std::string_view> SourceOf(const J& v) const {
    if constexpr (std::is_same_v<J, nlohmann::ordered_json>) {
      if (source_ != nullptr) {
        return source_->SourceOf(v);
      }
    }
    return std::nullopt;
  }

 private:
  std::string message_;
  std::vector<std::string> path_;
  const SourcedJSON* source_ = nullptr;
};

// Codec<T>: how one C++ type reads from a parse DOM value (J is nlohmann::json or
// nlohmann::ordered_json), writes its JSON text and tells whether it is empty for Omit.
// Specialise it for a type with a custom form.
template <class T>
struct Codec;

template <class T>
concept Record = requires {
  JSONFields(static_cast<const T*>(nullptr));
};

enum class Mode { kAlways, kOmit, kInline };

template <class C, class M, Mode kM, class Cdc = Codec<M>>
struct Field {
  using Class = C;
  using Member = M;
  using FieldCodec = Cdc;
  static constexpr Mode kMode = kM;
  std::string_view key;
  M C::*member;
};

// Keys must be plain text (no quote, backslash or control character): they are written as given.
template <class C, class M>
constexpr auto Always(std::string_view key, M C::*member) {
  return Field<C, M, Mode::kAlways>{key, member};
}
template <class C, class M>
constexpr auto Omit(std::string_view key, M C::*member) {
  return Field<C, M, Mode::kOmit>{key, member};
}
template <class C, class M>
constexpr auto Inline(M C::*member) {
  return Field<C, M, Mode::kInline>{{}, member};
}
// The same with a codec of the field's own instead of Codec<M>.
template <class Cdc, class C, class M>
constexpr auto AlwaysWith(std::string_view key, M C::*member) {
  return Field<C, M, Mode::kAlways, Cdc>{key, member};
}
template <class Cdc, class C, class M>
constexpr auto OmitWith(std::string_view key, M C::*member) {
  return Field<C, M, Mode::kOmit, Cdc>{key, member};
}

// ---- scalars

template <>
struct Codec<std::string> {
  template <class J>
  static bool Read(const J& v, std::string& out, ReadFailure& f) {
    if (!v.is_string()) {
      return f.Expected("a string");
    }
    out = v.template get_ref<const std::string&>();
    return true;
  }
  static Error Write(std::string& out, const std::string& v) {
    AppendJSONString(out, v);
    return {};
  }
  static bool IsEmpty(const std::string& v) { return v.empty(); }
};

template <>
struct Codec<bool> {
  template <class J>
  static bool Read(const J& v, bool& out, ReadFailure& f) {
    if (!v.is_boolean()) {
      return f.Expected("a boolean");
    }
    out = v.template get<bool>();
    return true;
  }
  static Error Write(std::string& out, bool v) {
    out += v ? "true" : "false";
    return {};
  }
  static bool IsEmpty(bool v) { return !v; }
};

template <std::integral T>
requires(!std::same_as<T, bool>) struct Codec<T> {
  template <class J>
  static bool Read(const J& v, T& out, ReadFailure& f) {
    if (v.is_number_unsigned()) {
      const auto n = v.template get<uint64_t>();
      if (!std::in_range<T>(n)) {
        return f.Fail("integer out of range");
      }
      out = static_cast<T>(n);
      return true;
    }
    if (v.is_number_integer()) {
      const auto n = v.template get<int64_t>();
      if (!std::in_range<T>(n)) {
        return f.Fail("integer out of range");
      }
      out = static_cast<T>(n);
      return true;
    }
    return f.Expected("an integer");
  }
  static Error Write(std::string& out, T v) {
    if constexpr (std::is_signed_v<T>) {
      AppendJSONInteger(out, v);
    } else {
      AppendJSONUnsigned(out, v);
    }
    return {};
  }
  static bool IsEmpty(T v) { return v == 0; }
};

template <std::floating_point T>
struct Codec<T> {
  template <class J>
  static bool Read(const J& v, T& out, ReadFailure& f) {
    if (!v.is_number()) {
      return f.Expected("a number");
    }
    if (!IsFinite(v)) {
      return f.Fail(std::string(kNumberOutOfRange));
    }
    out = static_cast<T>(v.template get<double>());
    return true;
  }
  static Error Write(std::string& out, T v) { return AppendJSONNumber(out, v); }
  static bool IsEmpty(T v) { return v == 0; }
};

// A generic value: numbers normalised (integers that fit int64 stay integers), null when absent.
template <>
struct Codec<nlohmann::json> {
  template <class J>
  static bool Read(const J& v, nlohmann::json& out, ReadFailure& f) {
    if (!IsFinite(v)) {
      return f.Fail(std::string(kNumberOutOfRange));
    }
    out = ToGeneric(v, Numbers::kIntegers);
    return true;
  }
  static Error Write(std::string& out, const nlohmann::json& v) { return AppendJSON(out, v); }
  static bool IsEmpty(const nlohmann::json& v) { return v.is_null(); }
};

template <>
struct Codec<RawJSON> {
  // The value's text as it came when the document was read with its source; otherwise the DOM's
  // own form.
  template <class J>
  static bool Read(const J& v, RawJSON& out, ReadFailure& f) {
    out.text.clear();
    if (std::optional<std::string_view> source = f.SourceOf(v)) {
      AppendCompactJSON(out.text, *source);
      return true;
    }
    AppendVerbatim(out.text, v);
    return true;
  }
  static Error Write(std::string& out, const RawJSON& v) { return AppendRaw(out, v); }
  static bool IsEmpty(const RawJSON& v) { return v.text.empty(); }
};

template <>
struct Codec<Any> {
  template <class J>
  static bool Read(const J& v, Any& out, ReadFailure& f) {
    if (!IsFinite(v)) {
      return f.Fail(std::string(kNumberOutOfRange));
    }
    out.value = ToGeneric(v, Numbers::kDoubles);
    return true;
  }
  static Error Write(std::string& out, const Any& v) { return AppendJSON(out, v.value); }
  // A holder is a record: never left out; an optional holder is, when absent.
  static bool IsEmpty(const Any&) { return false; }
};

// ---- containers

template <class T>
struct Codec<std::optional<T>> {
  template <class J>
  static bool Read(const J& v, std::optional<T>& out, ReadFailure& f) {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return Codec<T>::Read(v, out.emplace(), f);
  }
  static Error Write(std::string& out, const std::optional<T>& v) {
    if (!v) {
      out += "null";
      return {};
    }
    return Codec<T>::Write(out, *v);
  }
  static bool IsEmpty(const std::optional<T>& v) { return !v.has_value(); }
};

namespace internal {

template <class T, class J, class Vec>
bool ReadItems(const J& v, Vec& out, ReadFailure& f) {
  if (!v.is_array()) {
    return f.Expected("a list");
  }
  out.reserve(v.size());
  size_t i = 0;
  for (const auto& item : v) {
    T& slot = out.emplace_back();
    if (!item.is_null() && !Codec<T>::Read(item, slot, f)) {
      f.PushIndex(i);
      return false;
    }
    ++i;
  }
  return true;
}

template <class T, class Vec>
Error WriteItems(std::string& out, const Vec& v) {
  out += '[';
  bool first = true;
  for (const T& item : v) {
    if (!first) {
      out += ',';
    }
    first = false;
    if (Error err = Codec<T>::Write(out, item)) {
      return err;
    }
  }
  out += ']';
  return {};
}

template <class V, class J, class M>
bool ReadEntries(const J& v, M& out, ReadFailure& f) {
  if (!v.is_object()) {
    return f.Expected("an object");
  }
  for (auto it = v.begin(); it != v.end(); ++it) {
    V& slot = out[it.key()];
    slot = V{};
    if (!it.value().is_null() && !Codec<V>::Read(it.value(), slot, f)) {
      f.Push(it.key());
      return false;
    }
  }
  return true;
}

template <class V, class M>
Error WriteEntries(std::string& out, const M& m) {
  out += '{';
  bool first = true;
  for (const auto& [key, value] : m) {
    if (!first) {
      out += ',';
    }
    first = false;
    AppendJSONString(out, key);
    out += ':';
    if (Error err = Codec<V>::Write(out, value)) {
      return err;
    }
  }
  out += '}';
  return {};
}

}  // namespace internal

// A plain vector cannot tell an absent list from an empty one: empty is written as null (the
// form of a list that was never given). Use Slice where the difference matters.
template <class T>
struct Codec<std::vector<T>> {
  template <class J>
  static bool Read(const J& v, std::vector<T>& out, ReadFailure& f) {
    out.clear();
    return internal::ReadItems<T>(v, out, f);
  }
  static Error Write(std::string& out, const std::vector<T>& v) {
    if (v.empty()) {
      out += "null";
      return {};
    }
    return internal::WriteItems<T>(out, v);
  }
  static bool IsEmpty(const std::vector<T>& v) { return v.empty(); }
};

template <class T>
struct Codec<Slice<T>> {
  template <class J>
  static bool Read(const J& v, Slice<T>& out, ReadFailure& f) {
    out.reset();
    return internal::ReadItems<T>(v, out.items(), f);
  }
  static Error Write(std::string& out, const Slice<T>& v) {
    if (v.is_nil()) {
      out += "null";
      return {};
    }
    return internal::WriteItems<T>(out, v);
  }
  static bool IsEmpty(const Slice<T>& v) { return v.empty(); }
};

// Same rule as std::vector: an empty plain map is written as null.
template <class V>
struct Codec<std::map<std::string, V>> {
  template <class J>
  static bool Read(const J& v, std::map<std::string, V>& out, ReadFailure& f) {
    out.clear();
    return internal::ReadEntries<V>(v, out, f);
  }
  static Error Write(std::string& out, const std::map<std::string, V>& v) {
    if (v.empty()) {
      out += "null";
      return {};
    }
    return internal::WriteEntries<V>(out, v);
  }
  static bool IsEmpty(const std::map<std::string, V>& v) { return v.empty(); }
};

template <class V>
struct Codec<Map<V>> {
  template <class J>
  static bool Read(const J& v, Map<V>& out, ReadFailure& f) {
    out.reset();
    return internal::ReadEntries<V>(v, out.items(), f);
  }
  static Error Write(std::string& out, const Map<V>& v) {
    if (v.is_nil()) {
      out += "null";
      return {};
    }
    return internal::WriteEntries<V>(out, v);
  }
  static bool IsEmpty(const Map<V>& v) { return v.empty(); }
};

// ---- records

// The reading and writing of a record from its field table. Codec<T> is this for every record
// whose table is visible; VELMORA_JSONFORM_DECLARE/DEFINE below compile it in one source file.
template <class T>
struct RecordCodec {
  static constexpr auto kFields = JSONFields(static_cast<const T*>(nullptr));

  template <class J>
  static bool Read(const J& v, T& out, ReadFailure& f) {
    if (!v.is_object()) {
      return f.Expected("an object");
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (ReadKey(out, it.key(), it.value(), f) < 0) {
        return false;
      }
    }
    return true;
  }

  // 1: the key is one of this record's (or an inlined record's) and was read; 0: not a key of
  // this record; -1: the value could not be read.
  template <class J>
  static int ReadKey(T& out, std::string_view key, const J& v, ReadFailure& f) {
    int result = 0;
    std::apply(
        [&](const auto&... field) {
          (void)(((result = ReadField(field, out, key, v, f)) != 0) || ...);
        },
        kFields);
    return result;
  }

  static Error Write(std::string& out, const T& v) {
    out += '{';
    bool first = true;
    Error err = WriteFields(out, v, first);
    out += '}';
    return err;
  }

  static Error WriteFields(std::string& out, const T& v, bool& first) {
    Error err;
    std::apply(
        [&](const auto&... field) {
          (void)(static_cast<bool>(err = WriteField(field, out, v, first)) || ...);
        },
        kFields);
    return err;
  }

  static bool IsEmpty(const T&) { return false; }

 private:
  template <class F, class J>
  static int ReadField(const F& field, T& out, std::string_view key, const J& v, ReadFailure& f) {
    using M = typename F::Member;
    if constexpr (F::kMode == Mode::kInline) {
      return Codec<M>::ReadKey(out.*field.member, key, v, f);
    } else {
      if (key != field.key) {
        return 0;
      }
      M& member = out.*field.member;
      if (v.is_null()) {
        member = M{};
        return 1;
      }
      if (!F::FieldCodec::Read(v, member, f)) {
        f.Push(field.key);
        return -1;
      }
      return 1;
    }
  }

  template <class F>
  static Error WriteField(const F& field, std::string& out, const T& v, bool& first) {
    using M = typename F::Member;
    const M& member = v.*field.member;
    if constexpr (F::kMode == Mode::kInline) {
      return Codec<M>::WriteFields(out, member, first);
    } else {
      if constexpr (F::kMode == Mode::kOmit) {
        if (F::FieldCodec::IsEmpty(member)) {
          return {};
        }
      }
      if (!first) {
        out += ',';
      }
      first = false;
      out += '"';
      out += field.key;
      out += "\":";
      return F::FieldCodec::Write(out, member);
    }
  }
};

template <Record T>
struct Codec<T> : RecordCodec<T> {};

// A record whose field table lives in one source file. Its header declares the codec, inside
// namespace velmora::platform::jsonform, with VELMORA_JSONFORM_DECLARE(T); the source file that
// holds the JSONFields table defines it there with VELMORA_JSONFORM_DEFINE(T). Only that file
// then compiles the record's reading and writing; every other user calls it.
#define VELMORA_JSONFORM_DECLARE(...)                                                             \
  template <>                                                                                     \
  struct Codec<__VA_ARGS__> {                                                                     \
    using Type = __VA_ARGS__;                                                                     \
    static bool Read(const nlohmann::json& v, Type& out, ReadFailure& f);                         \
    static bool Read(const nlohmann::ordered_json& v, Type& out, ReadFailure& f);                 \
    static int ReadKey(Type& out, std::string_view key, const nlohmann::json& v, ReadFailure& f); \
    static int ReadKey(Type& out, std::string_view key, const nlohmann::ordered_json& v,          \
                       ReadFailure& f);                                                           \
    static Error Write(std::string& out, const Type& v);                                          \
    static Error WriteFields(std::string& out, const Type& v, bool& first);                       \
    static bool IsEmpty(const Type&) { return false; }                                            \
  };

#define VELMORA_JSONFORM_DEFINE(...)                                                          \
  bool Codec<__VA_ARGS__>::Read(const nlohmann::json& v, Type& out, ReadFailure& f) {         \
    return RecordCodec<Type>::Read(v, out, f);                                                \
  }                                                                                           \
  bool Codec<__VA_ARGS__>::Read(const nlohmann::ordered_json& v, Type& out, ReadFailure& f) { \
    return RecordCodec<Type>::Read(v, out, f);                                                \
  }                                                                                           \
  int Codec<__VA_ARGS__>::ReadKey(Type& out, std::string_view key, const nlohmann::json& v,   \
                                  ReadFailure& f) {                                           \
    return RecordCodec<Type>::ReadKey(out, key, v, f);                                        \
  }                                                                                           \
  int Codec<__VA_ARGS__>::ReadKey(Type& out, std::string_view key,                            \
                                  const nlohmann::ordered_json& v, ReadFailure& f) {          \
    return RecordCodec<Type>::ReadKey(out, key, v, f);                                        \
  }                                                                                           \
  Error Codec<__VA_ARGS__>::Write(std::string& out, const Type& v) {                          \
    return RecordCodec<Type>::Write(out, v);                                                  \
  }                                                                                           \
  Error Codec<__VA_ARGS__>::WriteFields(std::string& out, const Type& v, bool& first) {       \
    return RecordCodec<Type>::WriteFields(out, v, first);                                     \
  }

// ---- entry points

// Reads a DOM value into out (which should be fresh: fields absent from the input keep their
// values). Raw fields keep the text of their values when the DOM comes with its source.
template <class T, class J>
Error Decode(const J& value, T& out, const SourcedJSON* source = nullptr) {
  ReadFailure f(source);
  if (!Codec<T>::Read(value, out, f)) {
    return f.ToError();
  }
  return {};
}

// Parses JSON text (keeping its key order).
Result<nlohmann::ordered_json> ParseDOM(std::string_view text);
// The same keeping the source text of every value, for Decode.
Result<SourcedJSON> ParseSourcedDOM(std::string_view text);

// Parses JSON text and reads it into a new T; raw fields keep their text as it came.
template <class T>
Result<T> Parse(std::string_view text) {
  Result<SourcedJSON> dom = ParseSourcedDOM(text);
  if (!dom) {
    return Fail(dom.error());
  }
  T out{};
  if (Error err = Decode(dom->Root(), out, &*dom)) {
    return Fail(err);
  }
  return out;
}

template <class T>
Error Encode(std::string& out, const T& value) {
  return Codec<T>::Write(out, value);
}

template <class T>
Result<std::string> Marshal(const T& value) {
  std::string out;
  if (Error err = Encode(out, value)) {
    return Fail(err);
  }
  return out;
}

// The written form as a generic value (sorted keys, numbers normalised).
template <class T>
Result<nlohmann::json> ToValue(const T& value) {
  Result<std::string> text = Marshal(value);
  if (!text) {
    return Fail(text.error());
  }
  Result<nlohmann::ordered_json> dom = ParseDOM(*text);
  if (!dom) {
    return Fail(dom.error());
  }
  return ToGeneric(*dom, Numbers::kIntegers);
}

// The keys a record reads and writes in table order, an inlined record's keys in its place.
template <Record T>
void AppendKeys(std::vector<std::string_view>& out) {
  std::apply(
      [&](const auto&... field) {
        (
            [&] {
              using F = std::remove_cvref_t<decltype(field)>;
              if constexpr (F::kMode == Mode::kInline) {
                AppendKeys<typename F::Member>(out);
              } else {
                out.push_back(field.key);
              }
            }(),
            ...);
      },
      RecordCodec<T>::kFields);
}
template <Record T>
std::vector<std::string_view> Keys() {
  std::vector<std::string_view> out;
  AppendKeys<T>(out);
  return out;
}

// True when the value would be left out of an Omit field.
template <class T>
bool IsEmpty(const T& value) {
  return Codec<T>::IsEmpty(value);
}

}  // namespace velmora::platform::jsonform

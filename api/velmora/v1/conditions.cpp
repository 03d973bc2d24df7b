/*
 * Reads, writes and gives access to rule conditions, which come in JSON either as a plain list or
 * as an object with "any" and "all". Condition and the any/all record get their codecs from field
 * lists, while the wrapper has a handwritten one that chooses between the two forms. The wrapper's
 * own JSON methods and the "conditions" field of Deny both end up in that codec, so the two routes
 * accept the same shapes.
 */
#include "api/velmora/v1/conditions.h"

namespace velmora::api::velmora::v1 {

using platform::jsonform::Omit;

constexpr auto JSONFields(const Condition*) {
  using R = Condition;
  return std::tuple{Omit("key", &R::raw_key), Omit("operator", &R::operator_),
                    Omit("value", &R::raw_value), Omit("message", &R::message)};
}

constexpr auto JSONFields(const AnyAllConditions*) {
  using R = AnyAllConditions;
  return std::tuple{Omit("any", &R::any_conditions), Omit("all", &R::all_conditions)};
}

constexpr auto JSONFields(const Deny*) {
  return std::tuple{Omit("conditions", &Deny::raw_any_all_conditions)};
}

// Decodes the raw text anew on each call, so changing the returned value has no effect until it is
// passed to SetKey.
std::optional<nlohmann::json> Condition::GetKey() const {
  return platform::jsonform::FromJSON(raw_key);
}
void Condition::SetKey(const std::optional<nlohmann::json>& key) {
  raw_key = platform::jsonform::ToJSON(key);
}
std::optional<nlohmann::json> Condition::GetValue() const {
  return platform::jsonform::FromJSON(raw_value);
}
void Condition::SetValue(const std::optional<nlohmann::json>& value) {
  raw_value = platform::jsonform::ToJSON(value);
}

Result<std::string> ConditionsWrapper::MarshalJSON() const {
  return platform::jsonform::Marshal(*this);
}

Error ConditionsWrapper::UnmarshalJSON(std::string_view text) {
  Result<SourcedJSON> dom = platform::jsonform::ParseSourcedDOM(text);
  if (!dom) {
    return Error("failed to unmarshal Conditions");
  }
  // Decoding goes into a fresh wrapper that replaces this one only on success. With {"any": 5} the
  // function returns before the move, and the earlier conditions survive.
  ConditionsWrapper read;
  if (platform::jsonform::Decode(dom->Root(), read, &*dom)) {
    return Error("failed to unmarshal Conditions");
  }
  *this = std::move(read);
  return {};
}

// An absent key gives nullopt, while a wrapper that holds nothing gives an engaged optional with
// monostate inside; callers have to tell the two apart.
std::optional<Conditions> Deny::GetAnyAllConditions() const {
  if (!raw_any_all_conditions) {
    return std::nullopt;
  }
  return raw_any_all_conditions->conditions;
}

void Deny::SetAnyAllConditions(std::optional<Conditions> conditions) {
  if (!conditions) {
    raw_any_all_conditions.reset();
    return;
  }
  raw_any_all_conditions = ConditionsWrapper{std::move(*conditions)};
}

}  // namespace velmora::api::velmora::v1

namespace velmora::platform::jsonform {
// ConditionsWrapper is not listed, since one field list cannot describe two JSON shapes.
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Condition)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::AnyAllConditions)
VELMORA_JSONFORM_DEFINE(::velmora::api::velmora::v1::Deny)

namespace {

using ::velmora::api::velmora::v1::AnyAllConditions;
using ::velmora::api::velmora::v1::Condition;
using ::velmora::api::velmora::v1::ConditionsWrapper;

// A list of conditions first, then an any/all record; the reasons of both failures are dropped.
template <class J>
bool ReadWrapper(const J& v, ConditionsWrapper& out, ReadFailure& f) {
  // The JSON shape alone picks the form, so an array is not retried as a record. Null becomes a
  // default list, not monostate.
  if (v.is_null()) {
    out.conditions = Slice<Condition>();
    return true;
  }
  if (v.is_array()) {
    // Filled locally, so a list that fails halfway leaves out as it was.
    Slice<Condition> list;
    ReadFailure ignored = f.Trial();
    if (Codec<Slice<Condition>>::Read(v, list, ignored)) {
      out.conditions = std::move(list);
      return true;
    }
  } else if (v.is_object()) {
    // An empty object is a valid record with both lists empty, so {} reads as a record and [] as a
    // list.
    AnyAllConditions record;
    ReadFailure ignored = f.Trial();
    if (Codec<AnyAllConditions>::Read(v, record, ignored)) {
      out.conditions = std::move(record);
      return true;
    }
  }
  // Reached by strings, numbers and booleans, and by arrays or objects with unreadable contents,
  // such as [{"operator": 3}].
  return f.Fail("failed to unmarshal Conditions");
}

}  // namespace

// The ordered and the sorted JSON document are different C++ types, so each needs an overload;
// both share one template to keep their rules the same.
bool Codec<ConditionsWrapper>::Read(const nlohmann::json& v, Type& out, ReadFailure& f) {
  return ReadWrapper(v, out, f);
}
bool Codec<ConditionsWrapper>::Read(const nlohmann::ordered_json& v, Type& out, ReadFailure& f) {
  return ReadWrapper(v, out, f);
}

Error Codec<ConditionsWrapper>::Write(std::string& out, const Type& v) {
  if (const auto* list = std::get_if<Slice<Condition>>(&v.conditions)) {
    return Codec<Slice<Condition>>::Write(out, *list);
  }
  if (const auto* record = std::get_if<AnyAllConditions>(&v.conditions)) {
    return Codec<AnyAllConditions>::Write(out, *record);
  }
  // A default wrapper holds neither form and ends up here; null keeps the surrounding JSON well
  // formed.
  out += "null";
  return {};
}

}  // namespace velmora::platform::jsonform

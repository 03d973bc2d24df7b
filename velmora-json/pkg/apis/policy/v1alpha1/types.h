#pragma once

// The JSON-policy kind of json.velmora.io/v1alpha1: rules that select their input with lists of
// assertion trees and validate it with assertions. The system carries the records, their JSON
// form and the registration; it evaluates none of these policies.

#include <optional>
#include <string>
#include <string_view>

#include "platform/apimachinery/object.h"
#include "platform/apimachinery/scheme.h"
#include "platform/jsonform/holders.h"
#include "platform/jsonform/jsonform.h"
#include "platform/jsonform/presence.h"

namespace velmora::velmora_json::pkg::apis::policy::v1alpha1 {

using platform::apimachinery::ListMeta;
using platform::apimachinery::ObjectMeta;
using platform::apimachinery::TypeMeta;
using platform::jsonform::Slice;

// Holder of one arbitrary JSON value; its JSON form is the held value.
using Any = platform::jsonform::Any;

struct SchemeGroupVersion {
  static constexpr std::string_view kGroup = "json.velmora.io";
  static constexpr std::string_view kVersion = "v1alpha1";
};

struct ContextEntry {
  std::string name;
  Any variable;

  bool operator==(const ContextEntry&) const = default;
};

struct Feedback {
  std::string name;
  std::string value;

  bool operator==(const Feedback&) const = default;
};

struct Match {
  Slice<Any> any;
  Slice<Any> all;

  bool operator==(const Match&) const = default;
};

struct Assertion {
  std::string message;
  Any check;

  bool operator==(const Assertion&) const = default;
};

struct Assert {
  Slice<Assertion> any;
  Slice<Assertion> all;

  bool operator==(const Assert&) const = default;
};

struct ValidatingRule {
  std::string name;
  Slice<ContextEntry> context;
  std::optional<Match> match;
  std::optional<Match> exclude;
  std::string identifier;
  Slice<Feedback> feedback;
  std::optional<Assert> assert_;  // "assert"

  bool operator==(const ValidatingRule&) const = default;
};

struct ValidatingPolicySpec {
  Slice<ValidatingRule> rules;

  bool operator==(const ValidatingPolicySpec&) const = default;
};

struct ValidatingPolicy : platform::apimachinery::ObjectBase<ValidatingPolicy> {
  TypeMeta type_meta;
  ObjectMeta metadata;
  ValidatingPolicySpec spec;

  bool operator==(const ValidatingPolicy&) const = default;
};

using ValidatingPolicyList = platform::apimachinery::List<ValidatingPolicy>;

// The registration list of this group/version; it holds addKnownTypes only. No scheme of the
// system applies it.
const platform::apimachinery::SchemeBuilder& GetSchemeBuilder();
// Registers ValidatingPolicy and ValidatingPolicyList, then the group/version's common kinds.
Error AddToScheme(platform::apimachinery::Scheme& scheme);
// The same registration under its second name.
Error Install(platform::apimachinery::Scheme& scheme);

}  // namespace velmora::velmora_json::pkg::apis::policy::v1alpha1

// The JSON forms are compiled once, in the package's source.
namespace velmora::platform::jsonform {
VELMORA_JSONFORM_DECLARE(::velmora::velmora_json::pkg::apis::policy::v1alpha1::ValidatingRule)
VELMORA_JSONFORM_DECLARE(::velmora::velmora_json::pkg::apis::policy::v1alpha1::ValidatingPolicy)
VELMORA_JSONFORM_DECLARE(::velmora::velmora_json::pkg::apis::policy::v1alpha1::ValidatingPolicyList)
}  // namespace velmora::platform::jsonform

#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

// Attribute values and lists as the telemetry data model has them. Header-only on purpose: the
// OTLP export module shares these types without linking the project's libraries.
namespace velmora::platform::otel {

using AttrValue = std::variant<std::string, bool, int64_t, double>;

struct KeyValue {
  std::string key;
  AttrValue value;

  bool operator==(const KeyValue&) const = default;
};

// In the order given; a key given twice keeps its last value once set through SetAttribute.
using Attributes = std::vector<KeyValue>;

inline KeyValue Attr(std::string key, std::string value) {
  return {std::move(key), AttrValue(std::move(value))};
}
inline KeyValue Attr(std::string key, const char* value) {
  return {std::move(key), AttrValue(std::string(value))};
}
inline KeyValue Attr(std::string key, bool value) { return {std::move(key), AttrValue(value)}; }
inline KeyValue Attr(std::string key, int64_t value) { return {std::move(key), AttrValue(value)}; }
inline KeyValue Attr(std::string key, double value) { return {std::move(key), AttrValue(value)}; }

// Sets key to value, replacing an earlier value of the same key in place.
inline void SetAttribute(Attributes& attrs, KeyValue kv) {
  for (KeyValue& existing : attrs) {
    if (existing.key == kv.key) {
      existing.value = std::move(kv.value);
      return;
    }
  }
  attrs.push_back(std::move(kv));
}

// The value of key, or null when absent.
inline const AttrValue* FindAttribute(const Attributes& attrs, const std::string& key) {
  for (const KeyValue& kv : attrs) {
    if (kv.key == key) {
      return &kv.value;
    }
  }
  return nullptr;
}

}  // namespace velmora::platform::otel

/*
 * Converts a few Kubernetes kinds between JSON and structs, and encodes and decodes base64. Each
 * FromJSON function checks the metadata first, keeps a copy of the whole object in raw, and then
 * fills its fields through helpers that treat an absent or null member as unset and report a wrong
 * type by field path. Each ToJSON starts from that raw copy and sets or erases the modelled
 * fields, so a field cleared in the struct also disappears from the output.
 */
#include "pkg/clients/views.h"

#include <fmt/core.h>
#include <openssl/evp.h>

#include <limits>

namespace velmora::pkg::clients {
namespace {

using nlohmann::json;
namespace meta = platform::apimachinery;

// The want text completes the sentence: kind Lease, field spec and "an object" give: Lease: field
// "spec" is not an object. The offending value is not part of the message.
Error TypeError(std::string_view kind, std::string_view field, std::string_view want) {
  return Error::Format("{}: field \"{}\" is not {}", kind, field, want);
}

// The member `key` of obj, or nullptr when absent or null.
const json* Member(const json& obj, const char* key) {
  if (!obj.is_object()) {
    return nullptr;
  }
  auto it = obj.find(key);
  // The pointer refers into obj, so it is usable only while obj is alive and unmodified.
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// Has three outcomes: an error for a wrong type, a successful nullptr for an absent or null
// member, and otherwise a pointer into obj. Callers therefore test the Result first and the
// pointer second. The key is what gets looked up; field is the full path used in the error.
Result<const json*> Object(const json& obj, const char* key, std::string_view kind,
                           std::string_view field) {
  const json* m = Member(obj, key);
  if (m != nullptr && !m->is_object()) {
    return Fail(TypeError(kind, field, "an object"));
  }
  return m;
}

// Leaves out untouched when the member is absent, so the optional stays empty, while a present ""
// gives an optional holding an empty text. The difference matters on writing: SetOrErase removes
// the first and keeps the second.
Error ReadString(const json& obj, const char* key, std::string_view kind, std::string_view field,
                 std::optional<std::string>& out) {
  const json* m = Member(obj, key);
  if (m == nullptr) {
    return {};
  }
  if (!m->is_string()) {
    return TypeError(kind, field, "a string");
  }
  out = m->get<std::string>();
  return {};
}

// Chosen by the type of out when the caller does not distinguish absent from empty; both become
// "". On an error out keeps its old value.
Error ReadString(const json& obj, const char* key, std::string_view kind, std::string_view field,
                 std::string& out) {
  std::optional<std::string> value;
  if (Error err = ReadString(obj, key, kind, field, value); err) {
    return err;
  }
  out = value.value_or("");
  return {};
}

Error ReadBool(const json& obj, const char* key, std::string_view kind, std::string_view field,
               std::optional<bool>& out) {
  const json* m = Member(obj, key);
  if (m == nullptr) {
    return {};
  }
  if (!m->is_boolean()) {
    return TypeError(kind, field, "a boolean");
  }
  out = m->get<bool>();
  return {};
}

Error ReadInt32(const json& obj, const char* key, std::string_view kind, std::string_view field,
                std::optional<int32_t>& out) {
  const json* m = Member(obj, key);
  if (m == nullptr) {
    return {};
  }
  // True for signed and unsigned JSON integers alike, but not for floating-point numbers, so 15.0
  // is refused just as "15" is.
  if (!m->is_number_integer()) {
    return TypeError(kind, field, "an integer");
  }
  // Unsigned values are compared as uint64_t because reading a huge one as int64_t would wrap:
  // 18446744073709551615 would turn into -1 and pass. With this test 4294967296 exceeds 2147483647
  // and is refused, and the narrowing below cannot lose bits.
  if (m->is_number_unsigned() ? m->get<uint64_t>() > std::numeric_limits<int32_t>::max()
                              : (m->get<int64_t>() < std::numeric_limits<int32_t>::min() ||
                                 m->get<int64_t>() > std::numeric_limits<int32_t>::max())) {
    return TypeError(kind, field, "a 32-bit integer");
  }
  out = static_cast<int32_t>(m->get<int64_t>());
  return {};
}

// A map of texts; with `base64`, each value is decoded.
Error ReadStringMap(const json& obj, const char* key, std::string_view kind, std::string_view field,
                    bool base64, std::map<std::string, std::string>& out) {
  const json* m = Member(obj, key);
  if (m == nullptr) {
    return {};
  }
  if (!m->is_object()) {
    return TypeError(kind, field, "a map of strings");
  }
  for (const auto& [k, v] : m->items()) {
    // A null entry inside the map is an error, unlike a null map, which Member reports as absent.
    // The error path includes the key, for example data.k.
    if (!v.is_string()) {
      return TypeError(kind, fmt::format("{}.{}", field, k), "a string");
    }
    if (!base64) {
      out.emplace(k, v.get<std::string>());
      continue;
    }
    // Only the key is named on failure; the decoder's own detail is dropped. Entries decoded
    // before the bad one stay in out, so a caller must discard the map when this returns an error.
    auto bytes = Base64Decode(v.get_ref<const std::string&>());
    if (!bytes) {
      return Error::Format("{}: field \"{}.{}\" is not valid base64", kind, field, k);
    }
    out.emplace(k, std::move(*bytes));
  }
  return {};
}

Result<meta::ObjectMeta> ReadMeta(const json& object, std::string_view kind) {
  // Gives a non-object input its own error, since Member alone would treat it as an object without
  // fields. The readers call this before touching any other field.
  if (!object.is_object()) {
    return Fail(Error::Format("{}: the object is not a JSON object", kind));
  }
  auto m = meta::ObjectMetaOf(object);
  if (!m) {
    return Fail(Wrap(m.error(), kind));
  }
  return m;
}

// Starts the written form from the object as read, with its type and metadata set.
json Base(const json& raw, std::string_view api_version, std::string_view kind,
          const meta::ObjectMeta& metadata) {
  // Works on a copy, so the view's raw stays as it was read. Anything but an object is replaced by
  // an empty one, because assigning members by key on an array or a text would throw.
  json out = raw.is_object() ? raw : json::object();
  out["apiVersion"] = api_version;
  out["kind"] = kind;
  meta::SetObjectMeta(out, metadata);
  return out;
}

// An empty optional erases the key instead of writing null, which is how a field reset by the
// caller vanishes even though the raw copy still held it. Here obj must already be an object:
// erasing by key on null or another type throws.
template <class T>
void SetOrErase(json& obj, const char* key, const std::optional<T>& value) {
  if (value) {
    obj[key] = *value;
  } else {
    obj.erase(key);
  }
}

// Replaces the whole member rather than merging, so keys removed from values do not linger from
// the raw copy. An empty map erases the member, which means an object read with "data": {} is
// written without data.
void SetMap(json& obj, const char* key, const std::map<std::string, std::string>& values,
            bool base64) {
  if (values.empty()) {
    obj.erase(key);
    return;
  }
  json m = json::object();
  for (const auto& [k, v] : values) {
    m[k] = base64 ? Base64Encode(v) : v;
  }
  obj[key] = std::move(m);
}

// Leaves out "=", so padding anywhere but at the very end is caught by the caller's scan.
bool IsBase64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  // Every started group of three bytes becomes four characters: 1 byte gives (1+2)/3*4 = 4, 4
  // bytes give 8, none gives 0. The encoder also writes a terminating NUL after the text, which
  // lands on the string's own terminator.
  std::string out((bytes.size() + 2) / 3 * 4, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) {
    return Fail(Error("illegal base64 data: length is not a multiple of 4"));
  }
  // The standard padded form only: "=" as the last one or two characters. OpenSSL's decoder is
  // more lenient (white space), so the form is checked here first.
  size_t pad = 0;
  if (!text.empty() && text.back() == '=') {
    // The length is a non-zero multiple of 4 here, so index size() - 2 exists.
    pad = text[text.size() - 2] == '=' ? 2 : 1;
  }
  // Scans everything before the padding. "Z===" has pad 2, so bytes 0 and 1 are checked and the
  // "=" at byte 1 fails; "Zg==Zg==" fails at byte 2.
  for (size_t i = 0; i + pad < text.size(); ++i) {
    if (!IsBase64Char(text[i])) {
      return Fail(Error::Format("illegal base64 data at input byte {}", i));
    }
  }
  // Sized for full groups, padding included. "Zg==" needs 3 bytes, the decoder returns 3, and
  // taking off the pad of 2 leaves the single byte "f".
  std::string out(text.size() / 4 * 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) {
    return Fail(Error("illegal base64 data"));
  }
  // The decoder counts the padding as zero bytes.
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

Result<Lease> LeaseFromJSON(const json& object) {
  auto metadata = ReadMeta(object, "Lease");
  if (!metadata) {
    return Fail(metadata.error());
  }
  Lease lease;
  lease.metadata = std::move(*metadata);
  lease.raw = object;
  auto spec = Object(object, "spec", "Lease", "spec");
  if (!spec) {
    return Fail(spec.error());
  }
  // A missing or null spec is not an error; the result then carries only metadata and raw.
  if (*spec == nullptr) {
    return lease;
  }
  const json& s = **spec;
  // The braced list runs all five reads, left to right, before the loop looks at a result. When
  // several fields are wrong, the one listed first is reported.
  for (Error err : {
           ReadString(s, "holderIdentity", "Lease", "spec.holderIdentity", lease.holder_identity),
           ReadInt32(s, "leaseDurationSeconds", "Lease", "spec.leaseDurationSeconds",
                     lease.lease_duration_seconds),
           ReadString(s, "acquireTime", "Lease", "spec.acquireTime", lease.acquire_time),
           ReadString(s, "renewTime", "Lease", "spec.renewTime", lease.renew_time),
           ReadInt32(s, "leaseTransitions", "Lease", "spec.leaseTransitions",
                     lease.lease_transitions),
       }) {
    if (err) {
      return Fail(err);
    }
  }
  return lease;
}

json ToJSON(const Lease& lease) {
  json out = Base(lease.raw, "coordination.k8s.io/v1", "Lease", lease.metadata);
  // Indexing inserts a null when the raw object has no spec, as with a newly made Lease. It has to
  // become an object before the calls below, since erasing a key from null throws. A Lease with no
  // fields set is therefore written with an empty spec.
  json& spec = out["spec"];
  if (!spec.is_object()) {
    spec = json::object();
  }
  SetOrErase(spec, "holderIdentity", lease.holder_identity);
  SetOrErase(spec, "leaseDurationSeconds", lease.lease_duration_seconds);
  SetOrErase(spec, "acquireTime", lease.acquire_time);
  SetOrErase(spec, "renewTime", lease.renew_time);
  SetOrErase(spec, "leaseTransitions", lease.lease_transitions);
  return out;
}

Result<ConfigMap> ConfigMapFromJSON(const json& object) {
  auto metadata = ReadMeta(object, "ConfigMap");
  if (!metadata) {
    return Fail(metadata.error());
  }
  ConfigMap cm;
  cm.metadata = std::move(*metadata);
  cm.raw = object;
  // The true flag makes binaryData arrive as decoded bytes, while data is taken as plain text.
  // ToJSON must pass the same flags to SetMap or a round trip would change the values.
  for (Error err : {
           ReadStringMap(object, "data", "ConfigMap", "data", false, cm.data),
           ReadStringMap(object, "binaryData", "ConfigMap", "binaryData", true, cm.binary_data),
           ReadBool(object, "immutable", "ConfigMap", "immutable", cm.immutable),
       }) {
    if (err) {
      return Fail(err);
    }
  }
  return cm;
}

json ToJSON(const ConfigMap& cm) {
  json out = Base(cm.raw, "v1", "ConfigMap", cm.metadata);
  SetMap(out, "data", cm.data, false);
  SetMap(out, "binaryData", cm.binary_data, true);
  SetOrErase(out, "immutable", cm.immutable);
  return out;
}

Result<Secret> SecretFromJSON(const json& object) {
  auto metadata = ReadMeta(object, "Secret");
  if (!metadata) {
    return Fail(metadata.error());
  }
  Secret secret;
  secret.metadata = std::move(*metadata);
  secret.raw = object;
  for (Error err : {
           ReadString(object, "type", "Secret", "type", secret.type),
           ReadStringMap(object, "data", "Secret", "data", true, secret.data),
           ReadBool(object, "immutable", "Secret", "immutable", secret.immutable),
       }) {
    if (err) {
      return Fail(err);
    }
  }
  return secret;
}

json ToJSON(const Secret& secret) {
  json out = Base(secret.raw, "v1", "Secret", secret.metadata);
  // An absent type was read as "", so an empty text stands for no type and is left out of the
  // output.
  if (secret.type.empty()) {
    out.erase("type");
  } else {
    out["type"] = secret.type;
  }
  SetMap(out, "data", secret.data, true);
  SetOrErase(out, "immutable", secret.immutable);
  return out;
}

Result<CustomResourceDefinition> CRDFromJSON(const json& object) {
  constexpr std::string_view kKind = "CustomResourceDefinition";
  auto metadata = ReadMeta(object, kKind);
  if (!metadata) {
    return Fail(metadata.error());
  }
  CustomResourceDefinition crd;
  crd.metadata = std::move(*metadata);
  crd.raw = object;
  auto spec = Object(object, "spec", kKind, "spec");
  if (!spec) {
    return Fail(spec.error());
  }
  if (*spec == nullptr) {
    return crd;
  }
  const json& s = **spec;
  auto names = Object(s, "names", kKind, "spec.names");
  if (!names) {
    return Fail(names.error());
  }
  // The conditional yields a temporary in both cases, a copy of names or an empty object, and the
  // reference keeps it alive to the end of the function. With names missing, the four reads from
  // it give empty texts.
  const json& n = *names != nullptr ? **names : json::object();
  for (Error err : {
           ReadString(s, "group", kKind, "spec.group", crd.group),
           ReadString(s, "scope", kKind, "spec.scope", crd.scope),
           ReadString(n, "kind", kKind, "spec.names.kind", crd.kind),
           ReadString(n, "listKind", kKind, "spec.names.listKind", crd.list_kind),
           ReadString(n, "plural", kKind, "spec.names.plural", crd.plural),
           ReadString(n, "singular", kKind, "spec.names.singular", crd.singular),
       }) {
    if (err) {
      return Fail(err);
    }
  }
  if (const json* versions = Member(s, "versions"); versions != nullptr) {
    if (!versions->is_array()) {
      return Fail(TypeError(kKind, "spec.versions", "a list"));
    }
    // One malformed version fails the whole definition. Paths in these errors say versions[]
    // without an index, so they do not tell which entry was wrong.
    for (const json& v : *versions) {
      if (!v.is_object()) {
        return Fail(TypeError(kKind, "spec.versions[]", "an object"));
      }
      CRDVersion version;
      std::optional<bool> served;
      std::optional<bool> storage;
      for (Error err : {
               ReadString(v, "name", kKind, "spec.versions[].name", version.name),
               ReadBool(v, "served", kKind, "spec.versions[].served", served),
               ReadBool(v, "storage", kKind, "spec.versions[].storage", storage),
           }) {
        if (err) {
          return Fail(err);
        }
      }
      // A version that omits served or storage counts as false for it.
      version.served = served.value_or(false);
      version.storage = storage.value_or(false);
      crd.versions.push_back(std::move(version));
    }
  }
  return crd;
}

Result<std::vector<ReportRef>> ReportRefsOf(const json& list) {
  std::vector<ReportRef> refs;
  // A missing or null items member yields an empty result rather than an error.
  const json* items = Member(list, "items");
  if (items == nullptr) {
    return refs;
  }
  if (!items->is_array()) {
    return Fail(Error("report list: field \"items\" is not a list"));
  }
  // A bad item fails the call instead of being skipped, so a successful result has one entry for
  // each item.
  for (const json& item : *items) {
    if (!item.is_object()) {
      return Fail(Error("report list: an item is not an object"));
    }
    auto m = meta::ObjectMetaOf(item);
    if (!m) {
      return Fail(Wrap(m.error(), "report list"));
    }
    refs.push_back({m->name, m->namespace_});
  }
  return refs;
}

}  // namespace velmora::pkg::clients

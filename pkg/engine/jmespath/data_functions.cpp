/*
 * Implements the functions on text, paths, versions, JSON, collections, URLs and digests. A
 * handler checks its arguments in a fixed order, returns the first failure, and then passes plain
 * values to a helper or builds the result itself. Base64 encoding and the listing of items
 * estimate their output and have the size checked before they allocate. Apart from the resolver
 * shared by the URL checks, the handlers keep no state between calls.
 */
#include <openssl/evp.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <string_view>
#include <vector>

#include "jmespath/interpreter.h"
#include "jmespath/json.h"
#include "jmespath/utf8.h"
#include "pkg/clients/views.h"
#include "pkg/engine/jmespath/handlers.h"
#include "pkg/engine/jmespath/semver.h"
#include "pkg/engine/jmespath/url.h"

namespace velmora::pkg::engine::jmespath {
namespace {

namespace jp = velmora::jmespath;
using jp::Value;

// The result is a copy of the text and does not depend on the argument list afterwards.
Result<std::string> StringArg(std::string_view name, Args args, size_t index) {
  auto v = validateArg(name, args, index, ArgKind::kString);
  if (!v) {
    return Fail(v.error());
  }
  return v->as_string();
}

// The value of a standard base64 character, or -1.
int Base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') {
    return c - 'A';
  }
  if (c >= 'a' && c <= 'z') {
    return c - 'a' + 26;
  }
  if (c >= '0' && c <= '9') {
    return c - '0' + 52;
  }
  if (c == '+') {
    return 62;
  }
  if (c == '/') {
    return 63;
  }
  return -1;
}

bool IsLineBreak(char c) { return c == '\r' || c == '\n'; }

// Standard base64 with required padding; line breaks anywhere are skipped. A failure names the
// offset in the input where decoding stopped.
Result<std::string> DecodeBase64(std::string_view src) {
  const auto corrupt = [](size_t offset) {
    return Fail(Error("illegal base64 data at input byte " + std::to_string(offset)));
  };
  std::string out;
  out.reserve(src.size() / 4 * 3);
  size_t si = 0;
  while (true) {
    // One round turns four characters into three bytes. For "QUI=" the values 16, 20 and 8 combine
    // to 0x414200, and a length of 3 keeps two bytes, "AB".
    int quantum[4] = {0, 0, 0, 0};
    size_t j = 0;
    size_t length = 4;
    for (; j < 4; ++j) {
      // Input may end only between groups. Inside one, the offset steps back over the characters
      // already taken, so "QUJDR" fails at byte 4.
      if (si == src.size()) {
        if (j == 0) {
          return out;
        }
        return corrupt(si - j);
      }
      const char in = src[si++];
      const int value = Base64Value(static_cast<unsigned char>(in));
      if (value >= 0) {
        quantum[j] = value;
        continue;
      }
      if (IsLineBreak(in)) {
        // This cancels the loop's increment so that the line break fills no slot. At 0 the
        // unsigned j wraps around and the increment brings it back to 0.
        --j;
        continue;
      }
      // A byte needs at least two characters, so padding before that is as wrong as a foreign
      // character.
      if (in != '=' || j < 2) {
        return corrupt(si - 1);
      }
      // Padding: "==" after two characters, "=" after three, then only line breaks.
      if (j == 2) {
        while (si < src.size() && IsLineBreak(src[si])) {
          ++si;
        }
        if (si == src.size()) {
          return corrupt(src.size());
        }
        if (src[si] != '=') {
          return corrupt(si - 1);
        }
        ++si;
      }
      while (si < src.size() && IsLineBreak(src[si])) {
        ++si;
      }
      // Padding ends the data, so "QQ==QQ==" fails at byte 4 rather than starting a new group.
      if (si < src.size()) {
        return corrupt(si);
      }
      length = j;
      break;
    }
    const uint32_t bits =
        (static_cast<uint32_t>(quantum[0]) << 18) | (static_cast<uint32_t>(quantum[1]) << 12) |
        (static_cast<uint32_t>(quantum[2]) << 6) | static_cast<uint32_t>(quantum[3]);
    out += static_cast<char>(bits >> 16);
    if (length >= 3) {
      out += static_cast<char>((bits >> 8) & 0xFF);
    }
    if (length == 4) {
      out += static_cast<char>(bits & 0xFF);
    }
    if (length < 4) {
      return out;
    }
  }
}

// Lexical clean-up of a slash-separated path; no file system is consulted.
std::string CleanPath(std::string_view path) {
  // Empty input stays empty, whereas a path that cancels out, such as "a/..", becomes ".".
  if (path.empty()) {
    return "";
  }
  const bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) {
      end = path.size();
    }
    const std::string_view part = path.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") {
      continue;
    }
    if (part == "..") {
      // ".." removes the part before it unless that is itself a "..". With nothing to remove it is
      // dropped at the root and kept in a relative path: "/../a" gives "/a", and "../a" stays.
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
        continue;
      }
      if (rooted) {
        continue;
      }
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) {
      out += '/';
    }
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

HandlerResult Digest(std::string_view name, Args args, const EVP_MD* md) {
  auto text = StringArg(name, args, 0);
  if (!text) {
    return Fail(text.error());
  }
  // The buffer fits the largest digest OpenSSL produces; size receives the number of bytes really
  // written.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(text->data(), text->size(), digest, &size, md, nullptr) != 1) {
    return Fail(formatError(kErrTextForm, name, "digest failed"));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 0x0F];
  }
  return Value(std::move(out));
}

}  // namespace

HandlerResult jpBase64Decode(Args args, const ExpRefContext*) {
  auto text = StringArg("base64_decode", args, 0);
  if (!text) {
    return Fail(text.error());
  }
  auto decoded = DecodeBase64(*text);
  if (!decoded) {
    return Fail(decoded.error());
  }
  return Value(std::move(*decoded));
}

HandlerResult jpBase64Encode(Args args, const ExpRefContext*) {
  auto text = StringArg("base64_encode", args, 0);
  if (!text) {
    return Fail(text.error());
  }
  // This is an upper bound: four characters for each full group of three bytes, plus four for a
  // remainder. Four bytes of text give 8.
  if (Error err = jp::CheckResultSize(jp::SizeProduct(4, text->size() / 3 + 1))) {
    return Fail(err);
  }
  return Value(clients::Base64Encode(*text));
}

HandlerResult jpPathCanonicalize(Args args, const ExpRefContext*) {
  auto text = StringArg("path_canonicalize", args, 0);
  if (!text) {
    return Fail(text.error());
  }
  return Value(CleanPath(*text));
}

HandlerResult jpTruncate(Args args, const ExpRefContext*) {
  auto text = StringArg("truncate", args, 0);
  if (!text) {
    return Fail(text.error());
  }
  auto length = validateArg("truncate", args, 1, ArgKind::kNumber);
  if (!length) {
    return Fail(length.error());
  }
  // Because 0.0 comes first, NaN also yields 0: the comparison with it is false. Fractions are cut
  // by the later cast, so 2.9 keeps two characters.
  const double n = std::max(0.0, length->as_number());
  if (!std::isfinite(n) || n >= 9223372036854775808.0 || n < 1) {
    return Value(std::string());
  }
  const auto limit = static_cast<uint64_t>(n);
  // The limit counts code points, not bytes. Text that fits is returned as the original value,
  // without being decoded and encoded again.
  if (jp::RuneCount(*text) <= limit) {
    return args[0];
  }
  std::string out;
  size_t pos = 0;
  for (uint64_t i = 0; i < limit; ++i) {
    char32_t rune = 0;
    pos += jp::DecodeRune(*text, pos, rune);
    jp::AppendRune(out, rune);
  }
  return Value(std::move(out));
}

HandlerResult jpSemverCompare(Args args, const ExpRefContext*) {
  auto version = StringArg("semver_compare", args, 0);
  if (!version) {
    return Fail(version.error());
  }
  auto range = StringArg("semver_compare", args, 1);
  if (!range) {
    return Fail(range.error());
  }
  // A version that cannot be read counts as 0.0.0.
  auto parsed = ParseSemVersion(*version);
  // A range that cannot be read is an error, unlike an unreadable version.
  auto satisfied = SatisfiesRange(parsed ? *parsed : SemVersion{}, *range);
  if (!satisfied) {
    return Fail(satisfied.error());
  }
  return Value(*satisfied);
}

HandlerResult jpParseJson(Args args, const ExpRefContext*) {
  auto text = StringArg("parse_json", args, 0);
  if (!text) {
    return Fail(text.error());
  }
  return jp::ParseJSON(*text);
}

HandlerResult jpLookup(Args args, const ExpRefContext*) {
  constexpr std::string_view name = "lookup";
  // Absent arguments are treated as null, so they end in a type error instead of a read past the
  // list.
  const Value none;
  const Value& collection = args.empty() ? none : args[0];
  const Value& key = args.size() > 1 ? args[1] : none;
  if (collection.is_object()) {
    if (!key.is_string()) {
      return Fail(formatError(kErrTypeForm, name, 2, "String"));
    }
    const Value* member = collection.as_object().Find(key.as_string());
    // A missing key gives null rather than an error, just as an index outside the array does
    // below.
    return member ? *member : Value();
  }
  if (collection.is_array()) {
    if (!key.is_number()) {
      return Fail(formatError(kErrTypeForm, name, 2, "Number"));
    }
    auto index = intNumber(key.as_number());
    if (!index) {
      return Fail(formatError(kErrArgument2, name, index.error().message()));
    }
    const jp::Array& items = collection.as_array();
    // The sign is tested before the cast, which would turn -1 into a huge number. Negative indexes
    // do not count from the end.
    if (*index < 0 || static_cast<uint64_t>(*index) >= items.size()) {
      return Value();
    }
    return items[static_cast<size_t>(*index)];
  }
  return Fail(formatError(kErrTypeForm, name, 1, "Object or Array"));
}

HandlerResult jpItems(Args args, const ExpRefContext*) {
  constexpr std::string_view name = "items";
  // The two names are checked before the collection. Passing this loop also proves that there are
  // three arguments, so args[0] can be read.
  for (size_t i = 1; i <= 2; ++i) {
    if (i >= args.size() || !args[i].is_string()) {
      return Fail(formatError(kErrTypeForm, name, i + 1, "String"));
    }
  }
  const std::string& key_name = args[1].as_string();
  const std::string& value_name = args[2].as_string();
  const auto item = [&](Value key, Value value) {
    jp::ObjectBuilder b;
    b.Set(key_name, std::move(key));
    b.Set(value_name, std::move(value));
    return std::move(b).Build();
  };
  // Each element becomes an object of two members: several values for one.
  const size_t count = args[0].is_object()  ? args[0].as_object().size()
                       : args[0].is_array() ? args[0].as_array().size()
                                            : 0;
  // A first argument of another type has a count of 0, so it passes here and meets its type error
  // at the end.
  if (Error err = jp::CheckResultSize(jp::SizeProduct(count, 4 * jp::kValueOverheadBytes))) {
    return Fail(err);
  }
  jp::Array out;
  out.reserve(count);
  if (args[0].is_object()) {
    std::vector<const jp::Object::Member*> members;
    for (const auto& member : args[0].as_object()) {
      members.push_back(&member);
    }
    // Sorting by key makes the output independent of the order in which the object yields its
    // members. Only pointers are moved, not the values.
    std::sort(members.begin(), members.end(),
              [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* member : members) {
      out.push_back(item(Value(member->first), member->second));
    }
    return Value(std::move(out));
  }
  if (args[0].is_array()) {
    const jp::Array& items = args[0].as_array();
    for (size_t i = 0; i < items.size(); ++i) {
      // Elements get their zero-based index as a number, where object members get their key as a
      // string.
      out.push_back(item(Value(static_cast<double>(i)), items[i]));
    }
    return Value(std::move(out));
  }
  return Fail(formatError(kErrTypeForm, name, 1, "Object or Array"));
}

HandlerResult jpObjectFromLists(Args args, const ExpRefContext*) {
  constexpr std::string_view name = "object_from_lists";
  for (size_t i = 0; i < 2; ++i) {
    if (i >= args.size() || !args[i].is_array()) {
      return Fail(formatError(kErrTypeForm, name, i + 1, "Array"));
    }
  }
  const jp::Array& keys = args[0].as_array();
  const jp::Array& values = args[1].as_array();
  jp::ObjectBuilder b;
  for (size_t i = 0; i < keys.size(); ++i) {
    // Numbers and booleans are accepted as keys and turned into text, so 3 becomes "3". Null,
    // arrays and objects fail.
    auto key = ifaceToString(keys[i]);
    if (!key) {
      return Fail(formatError(kErrTypeForm, name, 1, "StringArray"));
    }
    // The key list sets the length: missing values become null and surplus values are ignored.
    b.Set(std::move(*key), i < values.size() ? values[i] : Value());
  }
  return std::move(b).Build();
}

HandlerResult jpIsExternalURL(Args args, const ExpRefContext*) {
  auto text = StringArg("is_external_url", args, 0);
  if (!text) {
    return Fail(text.error());
  }
  // The resolver is built on the first call and then shared. C++ guarantees a single
  // initialisation even if several threads arrive together.
  static const Resolver resolver = SystemResolver(kResolveDeadline);
  auto external = IsExternalURL(*text, resolver);
  if (!external) {
    return Fail(external.error());
  }
  return Value(*external);
}

// The hex text has 64 characters for SHA-256, 40 for SHA-1 and 32 for MD5.
HandlerResult jpSha256(Args args, const ExpRefContext*) {
  return Digest("sha256", args, EVP_sha256());
}

HandlerResult jpSha1(Args args, const ExpRefContext*) { return Digest("sha1", args, EVP_sha1()); }

HandlerResult jpMd5(Args args, const ExpRefContext*) { return Digest("md5", args, EVP_md5()); }

}  // namespace velmora::pkg::engine::jmespath

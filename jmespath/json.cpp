#include "jmespath/json.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/base/json_writer.h"

namespace velmora::jmespath {
namespace {

// Builds values from nlohmann's SAX events, with no intermediate document.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Add(Value()); }
  bool boolean(bool b) override { return Add(Value(b)); }
  bool number_integer(number_integer_t n) override { return Add(Value(static_cast<double>(n))); }
  bool number_unsigned(number_unsigned_t n) override { return Add(Value(static_cast<double>(n))); }
  bool number_float(number_float_t d, const string_t&) override { return Add(Value(d)); }
  bool string(string_t& s) override { return Add(Value(std::move(s))); }
  bool binary(binary_t&) override { return Fail("binary values are not JSON"); }
  bool start_object(std::size_t) override { return Open(true); }
  bool key(string_t& k) override {
    frames_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return Close(); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_array() override { return Close(); }
  bool parse_error(std::size_t, const std::string&,
                   const nlohmann::detail::exception& ex) override {
    std::string_view what = ex.what();
    // nlohmann prefixes "[json.exception.parse_error.101] "; the rest reads well on its own.
    if (auto end = what.find("] "); end != std::string_view::npos) {
      what.remove_prefix(end + 2);
    }
    return Fail(std::string(what));
  }

  Result<Value> Take() {
    if (!error_.empty()) {
      return velmora::Fail(Error("invalid JSON: " + error_));
    }
    return std::move(result_);
  }

 private:
  struct Frame {
    bool is_object;
    Array items;
    ObjectBuilder members;
    std::string key;
  };

  bool Fail(std::string message) {
    if (error_.empty()) {
      error_ = std::move(message);
    }
    return false;
  }

  bool Add(Value v) {
    if (frames_.empty()) {
      result_ = std::move(v);
    } else if (Frame& f = frames_.back(); f.is_object) {
      f.members.Set(std::move(f.key), std::move(v));
      f.key.clear();
    } else {
      f.items.push_back(std::move(v));
    }
    return true;
  }

  bool Open(bool is_object) {
    if (frames_.size() >= static_cast<size_t>(kMaxJSONDepth)) {
      return Fail("nesting deeper than " + std::to_string(kMaxJSONDepth) + " levels");
    }
    frames_.push_back(Frame{is_object, {}, {}, {}});
    return true;
  }

  bool Close() {
    Frame f = std::move(frames_.back());
    frames_.pop_back();
    return Add(f.is_object ? std::move(f.members).Build() : Value(std::move(f.items)));
  }

  std::vector<Frame> frames_;
  Value result_;
  std::string error_;
};

}  // namespace

Result<Value> ParseJSON(std::string_view text) {
  ValueBuilder builder;
  nlohmann::json::sax_parse(text.begin(), text.end(), &builder,
                            nlohmann::json::input_format_t::json,
                            /*strict=*/true, /*ignore_comments=*/false);
  return builder.Take();
}

Error AppendJSON(std::string& out, const Value& value) {
  switch (value.kind()) {
    case Kind::kNull:
      out += "null";
      return {};
    case Kind::kBool:
      out += value.as_bool() ? "true" : "false";
      return {};
    case Kind::kNumber:
      return AppendJSONNumber(out, value.as_number());
    case Kind::kInt:
      AppendJSONInteger(out, value.as_int());
      return {};
    case Kind::kString:
      AppendJSONString(out, value.as_string());
      return {};
    case Kind::kExpRef:
      out += "{}";
      return {};
    case Kind::kArray: {
      out.push_back('[');
      bool first = true;
      for (const Value& item : value.as_array()) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        if (Error err = AppendJSON(out, item)) {
          return err;
        }
      }
      out.push_back(']');
      return {};
    }
    case Kind::kObject: {
      std::vector<const Object::Member*> members;
      members.reserve(value.as_object().size());
      for (const Object::Member& m : value.as_object()) {
        members.push_back(&m);
      }
      std::sort(members.begin(), members.end(),
                [](const auto* a, const auto* b) { return a->first < b->first; });
      out.push_back('{');
      bool first = true;
      for (const Object::Member* m : members) {
        if (!first) {
          out.push_back(',');
        }
        first = false;
        AppendJSONString(out, m->first);
        out.push_back(':');
        if (Error err = AppendJSON(out, m->second)) {
          return err;
        }
      }
      out.push_back('}');
      return {};
    }
  }
  return {};
}

Result<std::string> ToJSON(const Value& value) {
  std::string out;
  if (Error err = AppendJSON(out, value)) {
    return Fail(err);
  }
  return out;
}

}  // namespace velmora::jmespath

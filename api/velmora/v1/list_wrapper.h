#pragma once

#include <string>
#include <string_view>

#include "platform/base/result.h"
#include "platform/jsonform/jsonform.h"

namespace velmora::api::velmora::v1::internal {

// The codec of a holder whose JSON form is its bare `items` list; the definitions of both
// foreach holders use it.
template <class W>
struct BareListCodec {
  template <class J>
  static bool Read(const J& v, W& out, platform::jsonform::ReadFailure& f) {
    return platform::jsonform::Codec<decltype(out.items)>::Read(v, out.items, f);
  }
  static Error Write(std::string& out, const W& v) {
    return platform::jsonform::Codec<decltype(v.items)>::Write(out, v.items);
  }
  static Result<std::string> Marshal(const W& v) { return platform::jsonform::Marshal(v); }
  // The fresh list replaces the held one only on success.
  static Error Unmarshal(W& w, std::string_view text) {
    Result<SourcedJSON> dom = platform::jsonform::ParseSourcedDOM(text);
    if (!dom) {
      return dom.error();
    }
    W read;
    if (!dom->Root().is_null()) {
      if (Error err = platform::jsonform::Decode(dom->Root(), read, &*dom)) {
        return err;
      }
    }
    w = std::move(read);
    return {};
  }
};

}  // namespace velmora::api::velmora::v1::internal

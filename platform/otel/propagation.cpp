/*
 * Carries the current span's identity and the baggage across process boundaries as text headers,
 * and reads them back into a Context. Inject takes values from the Context and writes headers to a
 * carrier. Extract parses those headers and returns a Context extended with a non-recording remote
 * span or a baggage map. A composite runs several propagators in turn and passes the Context each
 * one returns to the next. One atomic process-wide slot holds the propagator that callers share,
 * and it starts as a composite with no members.
 */
#include "platform/otel/propagation.h"

#include <atomic>
#include <optional>

#include "platform/otel/trace.h"

namespace velmora::platform::otel {
namespace {

// BaggageFromContext and ContextWithBaggage must both use this one key, or stored baggage would
// not be found again.
const ContextKey<Baggage> kBaggageKey;

// Accepts lowercase digits only and returns -1 for the rest, which is how an uppercase traceparent
// gets refused. PercentDecode lowers its input first because it takes both cases.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

// Needs exactly two digits per output byte. On failure `out` may already be partly overwritten, so
// callers must discard it.
template <size_t N>
bool ParseHex(std::string_view text, std::array<uint8_t, N>& out) {
  if (text.size() != N * 2) {
    return false;
  }
  for (size_t i = 0; i < N; ++i) {
    int hi = HexDigit(text[2 * i]);
    int lo = HexDigit(text[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return false;
    }
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// "00-<trace id>-<span id>-<flags>"; later versions may append fields after the flags.
std::optional<SpanContext> ParseTraceParent(std::string_view text) {
  // The shortest accepted text is 2+1+32+1+16+1+2 = 55 characters, which puts the dashes at 2, 35
  // and 52. Checking the size first keeps the indexing and the substr calls below in range.
  if (text.size() < 55 || text[2] != '-' || text[35] != '-' || text[52] != '-') {
    return std::nullopt;
  }
  std::array<uint8_t, 1> version{};
  std::array<uint8_t, 1> flags{};
  SpanContext ctx;
  // Version ff is refused. Version 00 must be exactly 55 characters long, while a later version
  // may be longer if a dash follows the flags. So "00-...-01-extra" fails and the same text
  // starting with "01" passes.
  if (!ParseHex(text.substr(0, 2), version) || version[0] == 0xff ||
      (version[0] == 0 && text.size() != 55) || (text.size() > 55 && text[55] != '-') ||
      !ParseHex(text.substr(3, 32), ctx.trace_id) || !ParseHex(text.substr(36, 16), ctx.span_id) ||
      !ParseHex(text.substr(53, 2), flags)) {
    return std::nullopt;
  }
  // Only the sampled bit survives, so other flag bits a peer sent are not passed on by a later
  // Inject.
  ctx.flags = flags[0] & kSampledFlag;
  ctx.remote = true;
  // Well-formed hex can still spell an all-zero trace or span id, and such a context is refused
  // here.
  if (!ctx.IsValid()) {
    return std::nullopt;
  }
  return ctx;
}

class TraceContextPropagator final : public TextMapPropagator {
 public:
  void Inject(const Context& ctx, TextMapCarrier& carrier) const override {
    const SpanContext& sc = SpanFromContext(ctx)->GetContext();
    if (!sc.IsValid()) {
      return;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    // Writes the flags byte as two digits, high half first: 1 becomes "01".
    std::string flags{kDigits[sc.flags >> 4 & 0x0f], kDigits[sc.flags & 0x0f]};
    carrier.Set("traceparent", "00-" + ToHex(sc.trace_id) + "-" + ToHex(sc.span_id) + "-" + flags);
    if (!sc.trace_state.empty()) {
      carrier.Set("tracestate", sc.trace_state);
    }
  }

  Context Extract(const Context& ctx, const TextMapCarrier& carrier) const override {
    // A missing header reads as empty text and fails to parse like a malformed one. Either way the
    // caller's context comes back unchanged and tracestate is not read.
    auto sc = ParseTraceParent(carrier.Get("traceparent"));
    if (!sc) {
      return ctx;
    }
    sc->trace_state = carrier.Get("tracestate");
    return ContextWithSpan(ctx, NewNonRecordingSpan(std::move(*sc)));
  }
};

// Bytes outside printable ASCII, and those that would break the header's own syntax, become %XX:
// "a b,c" turns into "a%20b%2Cc". '%' is escaped too, so that decoding restores the input exactly.
// Iterating as unsigned char keeps the table index below 16 for bytes of 0x80 and above.
std::string PercentEncode(std::string_view text) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (c > 0x20 && c < 0x7f && c != '"' && c != ',' && c != ';' && c != '\\' && c != '%' &&
        c != '=') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kDigits[c >> 4]);
      out.push_back(kDigits[c & 0x0f]);
    }
  }
  return out;
}

// Lenient: an escape that is cut short or has a non-hex digit is copied through as it stands, so
// "%zz" stays "%zz" and decoding cannot fail.
std::string PercentDecode(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'F' ? c + 32 : c); };
      int hi = HexDigit(lower(text[i + 1]));
      int lo = HexDigit(lower(text[i + 2]));
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi << 4 | lo));
        // Skips the two digits; the loop's own increment skips the '%'.
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
    s.remove_prefix(1);
  }
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
    s.remove_suffix(1);
  }
  return s;
}

class BaggagePropagator final : public TextMapPropagator {
 public:
  void Inject(const Context& ctx, TextMapCarrier& carrier) const override {
    auto baggage = BaggageFromContext(ctx);
    if (!baggage || baggage->empty()) {
      return;
    }
    std::string header;
    // The map iterates in key order, so equal baggage always gives the same header text.
    for (const auto& [key, value] : *baggage) {
      if (!header.empty()) {
        header += ',';
      }
      header += PercentEncode(key) + "=" + PercentEncode(value);
    }
    carrier.Set("baggage", std::move(header));
  }

  Context Extract(const Context& ctx, const TextMapCarrier& carrier) const override {
    const std::string header = carrier.Get("baggage");
    if (header.empty()) {
      return ctx;
    }
    // Starts from an empty map, so a non-empty header replaces baggage already in `ctx` and does
    // not merge with it, even if no member turns out usable.
    Baggage baggage;
    std::string_view rest = header;
    while (!rest.empty()) {
      size_t comma = rest.find(',');
      // With no comma left, `comma` is npos and substr takes the whole remainder. Splitting
      // happens before decoding, so an encoded %2C inside a value does not end the member.
      std::string_view member = rest.substr(0, comma);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
      member = member.substr(0, member.find(';'));  // properties are not kept
      size_t eq = member.find('=');
      if (eq == std::string_view::npos) {
        continue;
      }
      std::string_view key = Trim(member.substr(0, eq));
      if (key.empty()) {
        continue;
      }
      // Trimming comes before decoding, so a space sent as %20 survives at either end of a value.
      // A repeated key keeps its last value.
      baggage[PercentDecode(key)] = PercentDecode(Trim(member.substr(eq + 1)));
    }
    return ContextWithBaggage(ctx, std::move(baggage));
  }
};

class CompositePropagator final : public TextMapPropagator {
 public:
  explicit CompositePropagator(std::vector<std::shared_ptr<TextMapPropagator>> propagators)
      : propagators_(std::move(propagators)) {}

  void Inject(const Context& ctx, TextMapCarrier& carrier) const override {
    for (const auto& p : propagators_) {
      p->Inject(ctx, carrier);
    }
  }

  // Each propagator extends the result of the one before, so a later one wins where two set the
  // same thing. With no propagators the input context is returned.
  Context Extract(const Context& ctx, const TextMapCarrier& carrier) const override {
    Context out = ctx;
    for (const auto& p : propagators_) {
      out = p->Extract(out, carrier);
    }
    return out;
  }

 private:
  const std::vector<std::shared_ptr<TextMapPropagator>> propagators_;
};

// Never destroyed: threads may still propagate while the process exits.
std::atomic<std::shared_ptr<TextMapPropagator>>& Global() {
  // Initialization of a local static is thread-safe, and the initial empty composite lets callers
  // use the slot before anything is installed.
  static auto* global = new std::atomic<std::shared_ptr<TextMapPropagator>>(
      std::make_shared<CompositePropagator>(std::vector<std::shared_ptr<TextMapPropagator>>{}));
  return *global;
}

}  // namespace

std::shared_ptr<const Baggage> BaggageFromContext(const Context& ctx) {
  return ctx.Value(kBaggageKey);
}

Context ContextWithBaggage(const Context& parent, Baggage baggage) {
  return WithValue(parent, kBaggageKey, std::make_shared<const Baggage>(std::move(baggage)));
}

std::shared_ptr<TextMapPropagator> NewTraceContextPropagator() {
  return std::make_shared<TraceContextPropagator>();
}

std::shared_ptr<TextMapPropagator> NewBaggagePropagator() {
  return std::make_shared<BaggagePropagator>();
}

std::shared_ptr<TextMapPropagator> NewCompositePropagator(
    std::vector<std::shared_ptr<TextMapPropagator>> propagators) {
  return std::make_shared<CompositePropagator>(std::move(propagators));
}

std::shared_ptr<TextMapPropagator> GetTextMapPropagator() { return Global().load(); }

void SetTextMapPropagator(std::shared_ptr<TextMapPropagator> propagator) {
  // Null installs an empty composite, so GetTextMapPropagator does not return null and its callers
  // can skip the check.
  Global().store(propagator ? std::move(propagator) : NewCompositePropagator({}));
}

}  // namespace velmora::platform::otel

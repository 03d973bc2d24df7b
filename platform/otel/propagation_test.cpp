/*
 * Checks header parsing and writing through a composite of the trace context and baggage
 * propagators, with an in-memory map as carrier. The tests cover round trips, refused traceparent
 * values, and the cases in which nothing may be written.
 */
#include "platform/otel/propagation.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/otel/trace.h"

namespace velmora::platform::otel {
namespace {

class MapCarrier : public TextMapCarrier {
 public:
  // Returns empty text for an absent key, as the carrier interface requires. The map has no
  // transparent comparator, so the view must be copied into a string for the lookup.
  std::string Get(std::string_view key) const override {
    auto it = values.find(std::string(key));
    return it == values.end() ? "" : it->second;
  }
  void Set(std::string_view key, std::string value) override {
    values[std::string(key)] = std::move(value);
  }
  std::map<std::string, std::string> values;
};

// Shared by the tests, which is possible because neither member propagator keeps any state between
// calls.
const auto kPropagator =
    NewCompositePropagator({NewTraceContextPropagator(), NewBaggagePropagator()});

TEST(PropagationTest, TraceParentRoundTrip) {
  MapCarrier in;
  in.values["traceparent"] = "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01";
  in.values["tracestate"] = "congo=t61rcWkgMzE";
  Context ctx = kPropagator->Extract(Context::Background(), in);
  const SpanContext& sc = SpanFromContext(ctx)->GetContext();
  ASSERT_TRUE(sc.IsValid());
  EXPECT_TRUE(sc.remote);
  EXPECT_TRUE(sc.IsSampled());
  EXPECT_EQ(ToHex(sc.trace_id), "0af7651916cd43dd8448eb211c80319c");
  EXPECT_EQ(ToHex(sc.span_id), "b7ad6b7169203331");
  MapCarrier out;
  kPropagator->Inject(ctx, out);
  // Comparing whole maps also proves that no baggage header was added for a context without
  // baggage.
  EXPECT_EQ(out.values, in.values);
}

TEST(PropagationTest, MalformedTraceParentsAreIgnored) {
  // In order: no text, flags missing (52 characters), zero trace id, zero span id, the refused
  // version ff, uppercase hex, and an extra field that version 00 does not allow.
  for (const char* bad : {"", "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331",
                          "00-00000000000000000000000000000000-b7ad6b7169203331-01",
                          "00-0af7651916cd43dd8448eb211c80319c-0000000000000000-01",
                          "ff-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01",
                          "00-0AF7651916CD43DD8448EB211C80319C-b7ad6b7169203331-01",
                          "00-0af7651916cd43dd8448eb211c80319c-b7ad6b7169203331-01-extra"}) {
    MapCarrier in;
    in.values["traceparent"] = bad;
    Context ctx = kPropagator->Extract(Context::Background(), in);
    EXPECT_FALSE(SpanFromContext(ctx)->GetContext().IsValid()) << bad;
  }
}

TEST(PropagationTest, NothingInjectedOutsideASpanAndDefaultPropagatorIsEmpty) {
  MapCarrier out;
  kPropagator->Inject(Context::Background(), out);
  // The span here has valid ids, so a trace context propagator would have written a header. The
  // empty result therefore shows that the default propagator does nothing, which holds only while
  // no test in the process installs another one.
  GetTextMapPropagator()->Inject(
      ContextWithSpan(Context::Background(),
                      NewNonRecordingSpan({.trace_id = {1}, .span_id = {1}})),
      out);
  EXPECT_TRUE(out.values.empty());
}

TEST(PropagationTest, BaggageRoundTripWithEncoding) {
  Context ctx = ContextWithBaggage(Context::Background(), {{"user", "a b,c"}, {"k", "v"}});
  MapCarrier out;
  kPropagator->Inject(ctx, out);
  // "k" comes before "user" because baggage is ordered by key, not by insertion.
  EXPECT_EQ(out.values["baggage"], "k=v,user=a%20b%2Cc");
  MapCarrier in;
  // Covers spaces around key and value, a dropped property after ';', a member without '=' and one
  // with a blank key. Only the first two members survive.
  in.values["baggage"] = " user = a%20b%2Cc ;prop=1, k=v,broken, =x";
  auto baggage = BaggageFromContext(kPropagator->Extract(Context::Background(), in));
  ASSERT_NE(baggage, nullptr);
  EXPECT_EQ(*baggage, (Baggage{{"k", "v"}, {"user", "a b,c"}}));
}

}  // namespace
}  // namespace velmora::platform::otel

// Quantities come from resource requests and limits of every workload and from policies. A
// quantity that parses must print a text that reads back as the same value (the format may
// change: "62.5Ki" prints "64000", which reads as a decimal quantity) and survive exact
// arithmetic with a second one.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/input.h"
#include "platform/apimachinery/quantity.h"

using velmora::platform::apimachinery::ParseQuantity;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  auto a = ParseQuantity(in.Text());
  auto b = ParseQuantity(in.Text());
  if (!a) {
    return 0;
  }
  std::string text = a->String();
  auto again = ParseQuantity(text);
  if (!again || *again != *a) {
    std::abort();
  }
  volatile double approx = a->AsApproximateFloat64();
  (void)approx;
  if (!b) {
    return 0;
  }
  auto sum = a->Add(*b);
  if (sum.Sub(*b) != *a) {
    std::abort();
  }
  (void)a->Mul(*b).String();
  if (!b->IsZero()) {
    (void)a->Quo(*b).String();
  }
  (void)a->Cmp(*b);
  return 0;
}

// Cron schedules come from cleanup policies. Input: the schedule text, then after a NUL a byte
// choosing the form and the time and offset Next starts from.
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "ext/cron/cron.h"
#include "fuzz/input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  velmora::fuzz::Input in(data, size);
  auto text = in.Text();
  bool lenient = in.Byte() & 1;
  // Any instant from 1970 to about 2106, and an offset within a day.
  auto start = std::chrono::system_clock::time_point(std::chrono::seconds(in.Number(4)));
  auto offset = std::chrono::seconds(static_cast<int64_t>(in.Number(4) % 172801) - 86400);
  auto schedule = lenient ? velmora::ext::cron::ParseLenient(text)
                          : velmora::ext::cron::ParseStandard(text);
  if (!schedule) {
    return 0;
  }
  auto next = schedule->Next(start, offset);
  if (next && *next <= start) {
    std::abort();
  }
  return 0;
}

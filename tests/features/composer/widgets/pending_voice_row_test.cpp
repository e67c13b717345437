// The pending voice row's texts and bar value.
#include "features/composer/widgets/pending_voice_row.h"

#include <gtest/gtest.h>

namespace pending_voice_row_test {

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Checks the row's duration text and bar value on fixed durations. Seconds are cut, not rounded,
// so 7999 ms reads 00:07, and minutes run on past an hour.
TEST(PendingVoiceRow, DurationsAndProgress) {
  struct Case {
    std::chrono::milliseconds duration;
    const char* text;
  };
  for (const Case& k :
       std::vector<Case>{{0ms, "00:00"}, {7'999ms, "00:07"}, {65'000ms, "01:05"}, {6'000'000ms, "100:00"}})
    EXPECT_EQ(PendingVoiceRow::formatDuration(k.duration), QString::fromLatin1(k.text)) << k.duration.count();
  // A zero total gives 0.0 instead of dividing by it, and 1500 of 1000 ms is held at 1.0.
  EXPECT_EQ(PendingVoiceRow::progressOf(500ms, 0ms), 0.0);
  EXPECT_EQ(PendingVoiceRow::progressOf(500ms, 1000ms), 0.5);
  EXPECT_EQ(PendingVoiceRow::progressOf(1500ms, 1000ms), 1.0);
}

}  // namespace

}  // namespace pending_voice_row_test

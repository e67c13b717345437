/*
 * Checks the text of a call's length at the points where its form changes.
 */
#include "calls/models/call_duration_text.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::callDurationText;

TEST(CallDurationText, MinutesUnderAnHourAndHoursFromOneHourOn) {
  // Fractions are cut, not rounded, so 59.9 s stays 00:59; hours run past 24, and a negative
  // length shows as zero.
  const struct {
    std::chrono::microseconds duration;
    const char* text;
  } cases[] = {
      {0s, "00:00"},      {59'900ms, "00:59"},     {65s, "01:05"},         {3599s, "59:59"}, {3600s, "1:00:00"},
      {3725s, "1:02:05"}, {65min + 3s, "1:05:03"}, {36h + 1s, "36:00:01"}, {-5s, "00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(callDurationText(c.duration), QString(c.text)) << c.duration.count();
}

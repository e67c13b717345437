#include "layout/media_bubble_sizing.h"

#include <gtest/gtest.h>

#include <limits>

using namespace tamrix;

namespace {

constexpr auto kNone = std::nullopt;

TEST(MediaBubbleSizing, FramesFollowThePictureWithinTheBubble) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    std::optional<double> w, h;
    double maxWidth;
    bool video;
    QSize expected;
  } cases[] = {
      // No pixel size: the default proportions.
      {kNone, kNone, 500, false, QSize(173, 130)},
      {kNone, kNone, 500, true, QSize(320, 180)},
      // A panorama grows back to the 72 px floor; a tower stops at the height limit.
      {4000, 1000, 500, false, QSize(288, 72)},
      {1000, 5000, 500, false, QSize(96, 420)},
      {1080, 1920, 500, true, QSize(158, 280)},
      // The bubble's width is kept within 220..340 for images and 220..320 for videos.
      {kNone, kNone, 800, false, QSize(173, 130)},
      {kNone, kNone, 150, false, QSize(112, 84)},
      {1600, 900, 800, true, QSize(320, 180)},
      {1600, 900, 150, true, QSize(220, 124)},
      // Unusable sides fall back to the default ratio.
      {0, 1000, 500, false, QSize(173, 130)},
      {1000, -5, 500, false, QSize(173, 130)},
      {1000, kNone, 500, true, QSize(320, 180)},
      // An infinite side gives no usable ratio: the fallback frame.
      {inf, 10, 500, false, QSize(340, 200)},
      {inf, 10, 500, true, QSize(320, 180)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaBubbleSizing::adaptiveSize(c.w, c.h, c.maxWidth, c.video), c.expected)
        << c.w.value_or(-1) << "x" << c.h.value_or(-1) << " in " << c.maxWidth << (c.video ? " video" : " image");
  }
}

TEST(MediaBubbleSizing, DecodeSideFollowsThePixelRatioUpToThree) {
  const struct {
    double extent, ratio;
    std::optional<int> expected;
  } cases[] = {
      {173, 1, 173},   {173, 2, 346},  {100, 4, 300},
      {100, 0.5, 100}, {100, 0, 100},  {100.4, 1.5, 151},
      {0, 2, kNone},   {-3, 2, kNone}, {std::numeric_limits<double>::quiet_NaN(), 2, kNone},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MediaBubbleSizing::decodeExtentPx(c.extent, c.ratio), c.expected) << c.extent << " @" << c.ratio;
  }
}

}  // namespace

#pragma once

class QImage;

namespace tamrix::testing {

// The largest difference of one channel (red, green, blue or alpha, 0 to 255) between two images,
// pixel by pixel, both read as premultiplied ARGB: how far two paintings of the same thing came
// apart. Images of different sizes differ by 255.
int largestChannelDifference(const QImage& a, const QImage& b);

}  // namespace tamrix::testing

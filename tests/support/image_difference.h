#pragma once

class QImage;

namespace tamrix::testing {

// The largest difference of one channel (red, green, blue or alpha, 0 to 255) between two images
// of one size and format, pixel by pixel: how far two paintings of the same thing came apart.
int largestChannelDifference(const QImage& a, const QImage& b);

}  // namespace tamrix::testing

/*
 * Compares two images channel by channel after bringing both to one pixel format, and keeps the
 * largest gap found.
 */
#include "support/image_difference.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>

namespace tamrix::testing {

int largestChannelDifference(const QImage& a, const QImage& b) {
  // Premultiplying turns every fully transparent pixel into 0, so colours hidden under zero alpha
  // make no difference.
  const QImage left = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const QImage right = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  // Equal sizes keep the loops below inside both images; two null images pass and give 0.
  if (left.size() != right.size()) return 255;
  int largest = 0;
  for (int y = 0; y < left.height(); ++y) {
    const QRgb* p = reinterpret_cast<const QRgb*>(left.constScanLine(y));
    const QRgb* q = reinterpret_cast<const QRgb*>(right.constScanLine(y));
    for (int x = 0; x < left.width(); ++x) {
      largest = std::max({largest, std::abs(qRed(p[x]) - qRed(q[x])), std::abs(qGreen(p[x]) - qGreen(q[x])),
                          std::abs(qBlue(p[x]) - qBlue(q[x])), std::abs(qAlpha(p[x]) - qAlpha(q[x]))});
    }
  }
  return largest;
}

}  // namespace tamrix::testing

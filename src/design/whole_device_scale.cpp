/*
 * Reads the painter's device transform and accepts only a uniform whole scale.
 */
#include "design/whole_device_scale.h"

#include <QPainter>

#include <cmath>

namespace tamrix {

std::optional<int> wholeDeviceScale(const QPainter& painter) {
  const QTransform device = painter.deviceTransform();
  const double scale = device.m11();
  // Types above TxScale rotate, shear or project. A translation passes and is not reported; a
  // scale of 1.5 fails the floor test.
  if (device.type() > QTransform::TxScale || device.m22() != scale || scale < 1 || scale != std::floor(scale))
    return std::nullopt;
  return int(scale);
}

}  // namespace tamrix

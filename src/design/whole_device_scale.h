#pragma once

#include <optional>

class QPainter;

namespace tamrix {

// The painter's whole mapping onto device pixels (its transform, the device's scale, any
// redirection of a render) when that is a whole, even scale of at least 1 and no rotation: what
// lets a copy made at that scale land on whole device pixels. None otherwise.
std::optional<int> wholeDeviceScale(const QPainter& painter);

}  // namespace tamrix

/*
 * Turns pointer movements into an offset, a progress fraction and a release verdict. A gesture
 * runs from down through moves to release; its summed movement settles once on dragging or
 * rejection. The offset outlives the gesture, while the sums and the decision do not.
 */
#include "layout/swipe_tracker.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

SwipeTracker::SwipeTracker(Kind kind, double screenWidth) : _kind(kind), _width(screenWidth > 0 ? screenWidth : 1) {}

double SwipeTracker::maxDistance() const {
  if (_kind == Kind::back) return kBackMaxFraction * _width;
  return std::clamp(0.2 * _width, 64.0, 96.0);
}

double SwipeTracker::progress() const {
  if (_kind == Kind::back) return std::clamp(_offset / _width, 0.0, 1.0);
  return std::clamp(-_offset / maxDistance(), 0.0, 1.0);
}

void SwipeTracker::down() {
  _sumDx = 0;
  _sumDy = 0;
  _decision = Decision::undecided;
  _fired = false;
}

bool SwipeTracker::move(double dx, double dy, bool rightToLeft) {
  if (_decision == Decision::rejected) return false;
  _sumDx += dx;
  _sumDy += dy;
  const double x = effectiveHorizontalDx(_sumDx, rightToLeft);
  const double y = _sumDy;
  if (_decision == Decision::undecided) {
    const double distance = _kind == Kind::back ? kBackDecisionDistance : kReplyDecisionDistance;
    if (std::abs(x) + std::abs(y) <= distance) return false;
    const bool wrongWay = _kind == Kind::back ? x <= 0 : x >= 0;
    // A tie counts as vertical: a back swipe summing to (12, 7) passes 18 and drags, but (10, 10)
    // is rejected.
    if (wrongWay || std::abs(x) <= std::abs(y)) {
      _decision = Decision::rejected;
      return false;
    }
    _decision = Decision::dragging;
  }
  if (_kind == Kind::back) {
    _offset = std::min(std::max(x, 0.0), maxDistance());
    return false;
  }
  _offset = std::max(x, -maxDistance());
  // Tests the raw sum, and the flag keeps a finger wavering around the limit from firing twice.
  if (-x >= maxDistance() && !_fired) {
    _fired = true;
    return true;
  }
  return false;
}

SwipeTracker::Release SwipeTracker::release() {
  // Evaluated before down(), which resets the decision read here.
  const bool slideOut = _kind == Kind::back && _decision == Decision::dragging && progress() >= kBackReleaseFraction;
  down();
  return slideOut ? Release::slideOut : Release::springBack;
}

}  // namespace tamrix

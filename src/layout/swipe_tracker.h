#pragma once

namespace tamrix {

// The decisions and offsets of the conversation's two horizontal swipes, without widgets: the
// back swipe over the message list (rightward, up to 62 % of the width, navigating when released
// at 35 % or more) and the reply swipe of one row (leftward, up to 20 % of the width clamped to
// 64..96 px, choosing the reply target once when it gets there). Movements are accumulated from
// pointer-down; in right-to-left text both directions mirror.
class SwipeTracker {
public:
  enum class Kind { back, reply };
  enum class Decision { undecided, dragging, rejected };
  enum class Release { springBack, slideOut };

  static constexpr double kBackDecisionDistance = 18;
  static constexpr double kReplyDecisionDistance = 14;
  static constexpr double kBackMaxFraction = 0.62;
  static constexpr double kBackReleaseFraction = 0.35;

  SwipeTracker(Kind kind, double screenWidth);

  static double effectiveHorizontalDx(double dx, bool rightToLeft) { return rightToLeft ? -dx : dx; }

  // Pointer-down: a new gesture; the offset stays where a settle animation left it.
  void down();
  // One pointer move; true exactly once per gesture, when the reply swipe reaches its distance.
  bool move(double dx, double dy, bool rightToLeft);
  // Pointer-up: the gesture ends; a back swipe says whether it slides out.
  Release release();
  // The offset the settle animation starts from or lands on.
  void setOffset(double offset) { _offset = offset; }

  Decision decision() const { return _decision; }
  double offset() const { return _offset; }
  double width() const { return _width; }
  double maxDistance() const;
  double progress() const;

private:
  Kind _kind;
  double _width;
  double _offset = 0;
  double _sumDx = 0;
  double _sumDy = 0;
  Decision _decision = Decision::undecided;
  bool _fired = false;
};

}  // namespace tamrix

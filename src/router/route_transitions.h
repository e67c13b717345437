#pragma once

#include "router/page_spec.h"

namespace tamrix {

// Durations of a page's transition, in milliseconds, once reduced motion has been applied.
struct PageTransitionTiming {
  int forwardMs = 0;
  int reverseMs = 0;
  bool operator==(const PageTransitionTiming&) const = default;
};

// How a page looks at one moment of a transition: opacity, scale around its centre and horizontal
// offset as a fraction of its width (1.0 is one full width to the right).
struct PageLook {
  double opacity = 1.0;
  double scale = 1.0;
  double offsetX = 0.0;
};

// The page types' transitions as pure functions of the animation values, so that the page host only
// paints what these give. `t` is the value of a page's own route animation (0 while it is off screen,
// 1 when it is in place; a leaving page runs it backwards); `s` is its secondary animation, the
// route animation of the page that covers it.
class RouteTransitions {
public:
  static constexpr int kFadeMs = 280;
  static constexpr int kSlideMs = 320;
  static constexpr int kReducedSlideFadeMs = 220;
  static constexpr int kGlassForwardMs = 280;
  static constexpr int kGlassReverseMs = 220;
  static constexpr int kPlatformDefaultMs = 300;

  static PageTransitionTiming timing(PageTransitionKind kind, bool reduceMotion, int fadeMs = kFadeMs);
  static PageLook entering(PageTransitionKind kind, bool reduceMotion, double t);
  static PageLook covered(PageTransitionKind kind, bool reduceMotion, double s);

  static double easeOutCubic(double t);
  static double easeInCubic(double t);
};

}  // namespace tamrix

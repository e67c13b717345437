/*
 * Turns a transition kind and an animation value into durations and page looks, with no state but
 * two constant easing curves. AppPageHost feeds the same value to the upper page's entering look
 * and the lower page's covered look, and runs it from 1 to 0 to play a transition backwards.
 */
#include "router/route_transitions.h"

#include <QEasingCurve>

#include <algorithm>

namespace tamrix {

namespace {

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }

}  // namespace

double RouteTransitions::easeOutCubic(double t) {
  static const QEasingCurve curve(QEasingCurve::OutCubic);
  return curve.valueForProgress(clamp01(t));
}

double RouteTransitions::easeInCubic(double t) {
  static const QEasingCurve curve(QEasingCurve::InCubic);
  return curve.valueForProgress(clamp01(t));
}

PageTransitionTiming RouteTransitions::timing(PageTransitionKind kind, bool reduceMotion, int fadeMs) {
  switch (kind) {
    case PageTransitionKind::fade:
      return {fadeMs, fadeMs};
    case PageTransitionKind::slideFromRight:
      // The short time goes with entering, which swaps the slide for a fade under reduced motion.
      if (reduceMotion) return {kReducedSlideFadeMs, kReducedSlideFadeMs};
      return {kSlideMs, kSlideMs};
    case PageTransitionKind::liquidGlass:
      return {kGlassForwardMs, kGlassReverseMs};
    case PageTransitionKind::platformDefault:
      if (reduceMotion) return {kReducedSlideFadeMs, kReducedSlideFadeMs};
      return {kPlatformDefaultMs, kPlatformDefaultMs};
    case PageTransitionKind::none:
      return {0, 0};
  }
  // Reached only by a value outside the enumerators; a zero duration makes the page host switch
  // without animating.
  return {0, 0};
}

PageLook RouteTransitions::entering(PageTransitionKind kind, bool reduceMotion, double t) {
  t = clamp01(t);
  PageLook look;
  switch (kind) {
    case PageTransitionKind::fade:
      look.opacity = t;
      break;
    case PageTransitionKind::slideFromRight:
    case PageTransitionKind::platformDefault:
      if (reduceMotion) {
        look.opacity = t;
      } else {
        // Starts one full width to the right; at t = 0.5 the eased value is 0.875, so 0.125 of the
        // width is left.
        look.offsetX = 1.0 - easeOutCubic(t);
      }
      break;
    case PageTransitionKind::liquidGlass:
      if (reduceMotion) {
        look.opacity = t;
      } else {
        const double e = easeOutCubic(t);
        look.opacity = e;
        look.scale = 0.96 + 0.04 * e;
      }
      break;
    case PageTransitionKind::none:
      break;
  }
  return look;
}

// The kind is the covered page's own, not that of the page above it.
PageLook RouteTransitions::covered(PageTransitionKind kind, bool reduceMotion, double s) {
  s = clamp01(s);
  PageLook look;
  if (reduceMotion) return look;
  switch (kind) {
    case PageTransitionKind::slideFromRight:
      look.offsetX = -0.25 * easeOutCubic(s);
      break;
    case PageTransitionKind::platformDefault:
      look.offsetX = -0.25 * easeOutCubic(s);
      break;
    case PageTransitionKind::liquidGlass: {
      // Easing in keeps the lower page nearly still at first: s = 0.5 gives e = 0.125, opacity
      // 0.99 and scale 1.00375.
      const double e = easeInCubic(s);
      look.opacity = 1.0 - 0.08 * e;
      look.scale = 1.0 + 0.03 * e;
      break;
    }
    case PageTransitionKind::fade:
    case PageTransitionKind::none:
      break;
  }
  return look;
}

}  // namespace tamrix

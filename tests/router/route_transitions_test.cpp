/*
 * Checks the timing and the easing curves of page transitions as functions of page kind, reduced
 * motion and a progress from 0 to 1, with no animation running. entering describes the page that
 * arrives and covered the page it goes over, so a pair of calls with one progress value describes
 * a whole frame.
 */
#include "router/route_transitions.h"

#include <gtest/gtest.h>

namespace tamrix {
namespace {

using P = PageTransitionKind;

TEST(RouteTransitions, DurationsPerPageTypeAndReducedMotion) {
  struct Case {
    P kind;
    bool reduced;
    PageTransitionTiming expected;
  };
  // Each pair is the forward time, then the reverse time. Reduced motion shortens only the slide,
  // and glass alone leaves faster than it enters.
  const std::vector<Case> cases = {
      {P::fade, false, {280, 280}},
      {P::fade, true, {280, 280}},
      {P::slideFromRight, false, {320, 320}},
      {P::slideFromRight, true, {220, 220}},
      {P::liquidGlass, false, {280, 220}},
      {P::liquidGlass, true, {280, 220}},
      {P::none, false, {0, 0}},
      {P::none, true, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(RouteTransitions::timing(c.kind, c.reduced), c.expected)
        << static_cast<int>(c.kind) << " reduced=" << c.reduced;
  }
  // An explicit duration replaces the fade's own in both directions.
  EXPECT_EQ(RouteTransitions::timing(P::fade, false, 150), (PageTransitionTiming{150, 150}));
}

TEST(RouteTransitions, GlassPageZoomsAndDimsTheListBehindIt) {
  // Entering: from transparent at 96 % to opaque at full size, along ease-out-cubic.
  const PageLook start = RouteTransitions::entering(P::liquidGlass, false, 0.0);
  EXPECT_DOUBLE_EQ(start.opacity, 0.0);
  EXPECT_DOUBLE_EQ(start.scale, 0.96);
  const PageLook middle = RouteTransitions::entering(P::liquidGlass, false, 0.5);
  EXPECT_NEAR(middle.opacity, 0.875, 1e-9);  // 1 - 0.5^3
  EXPECT_NEAR(middle.scale, 0.96 + 0.04 * 0.875, 1e-9);
  const PageLook end = RouteTransitions::entering(P::liquidGlass, false, 1.0);
  EXPECT_DOUBLE_EQ(end.opacity, 1.0);
  EXPECT_DOUBLE_EQ(end.scale, 1.0);

  // Covered: to 92 % opacity and 103 % size, along ease-in-cubic.
  const PageLook covered = RouteTransitions::covered(P::liquidGlass, false, 1.0);
  EXPECT_NEAR(covered.opacity, 0.92, 1e-9);
  EXPECT_NEAR(covered.scale, 1.03, 1e-9);
  // Halfway, ease-in-cubic has done just 0.5^3 = 0.125 of its way, so the page behind starts
  // slowly: its scale is 1.00375.
  EXPECT_NEAR(RouteTransitions::covered(P::liquidGlass, false, 0.5).scale, 1.0 + 0.03 * 0.125, 1e-9);

  // Reduced motion: a linear fade, no zoom, nothing happens to the page behind.
  const PageLook reduced = RouteTransitions::entering(P::liquidGlass, true, 0.5);
  EXPECT_DOUBLE_EQ(reduced.opacity, 0.5);
  EXPECT_DOUBLE_EQ(reduced.scale, 1.0);
  EXPECT_DOUBLE_EQ(RouteTransitions::covered(P::liquidGlass, true, 1.0).scale, 1.0);
}

TEST(RouteTransitions, SlideAndFadePages) {
  EXPECT_DOUBLE_EQ(RouteTransitions::entering(P::slideFromRight, false, 0.0).offsetX, 1.0);
  // The same ease-out curve as the glass page: at 0.5 the slide has done 0.875 of its way, leaving
  // 0.125.
  EXPECT_NEAR(RouteTransitions::entering(P::slideFromRight, false, 0.5).offsetX, 0.125, 1e-9);
  EXPECT_DOUBLE_EQ(RouteTransitions::entering(P::slideFromRight, false, 1.0).offsetX, 0.0);
  EXPECT_NEAR(RouteTransitions::covered(P::slideFromRight, false, 1.0).offsetX, -0.25, 1e-9);
  // Reduced motion turns the slide into a linear fade in place.
  const PageLook reduced = RouteTransitions::entering(P::slideFromRight, true, 0.25);
  EXPECT_DOUBLE_EQ(reduced.offsetX, 0.0);
  EXPECT_DOUBLE_EQ(reduced.opacity, 0.25);

  EXPECT_DOUBLE_EQ(RouteTransitions::entering(P::fade, false, 0.3).opacity, 0.3);
  const PageLook behindFade = RouteTransitions::covered(P::fade, false, 1.0);
  EXPECT_DOUBLE_EQ(behindFade.opacity, 1.0);
  EXPECT_DOUBLE_EQ(behindFade.offsetX, 0.0);
  // Without a transition the page is fully opaque from progress 0.
  EXPECT_DOUBLE_EQ(RouteTransitions::entering(P::none, false, 0.0).opacity, 1.0);
}

}  // namespace
}  // namespace tamrix

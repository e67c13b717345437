#include "layout/emoji_burst.h"

#include <gtest/gtest.h>

#include <numbers>

namespace {

using namespace tamrix;

TEST(EmojiBurst, ParticlesTakeTheirFiveNumbersInOrder) {
  // A counting source shows which number feeds which field.
  double next = 0;
  const auto particles = EmojiBurst::particles([&next] {
    next += 0.01;
    return next;
  });
  ASSERT_EQ(particles.size(), 8u);
  // Particle 2 takes 0.11 … 0.15.
  const EmojiBurst::Particle& p = particles[2];
  EXPECT_NEAR(p.angle, 2.0 / 8 * 2 * std::numbers::pi + (0.11 * 0.5 - 0.25), 1e-9);
  EXPECT_NEAR(p.distance, 0.12 * 100 + 150, 1e-9);
  EXPECT_NEAR(p.spin, (0.13 - 0.5) * 4, 1e-9);
  EXPECT_NEAR(p.scale, 0.14 * 0.8 + 0.6, 1e-9);
  EXPECT_NEAR(p.delay, 0.15 * 0.2, 1e-9);
}

TEST(EmojiBurst, FramesAlongTheFlight) {
  const QPointF origin(500, 400);
  // Pointing straight down (angle π / 2 from index 2 with r1 = 0.5), the longest delay.
  const EmojiBurst::Particle down = EmojiBurst::particle(2, 0.5, 0.5, 0.75, 0.5, 0.999999);
  EXPECT_NEAR(down.delay, 0.2, 1e-5);
  // Not drawn until its delay has passed (160 ms of 800).
  EXPECT_FALSE(EmojiBurst::frame(down, 0.0, origin).drawn);
  EXPECT_FALSE(EmojiBurst::frame(down, 0.19, origin).drawn);
  EmojiBurst::Frame f = EmojiBurst::frame(down, 0.21, origin);
  EXPECT_TRUE(f.drawn);
  EXPECT_DOUBLE_EQ(f.opacity, 1);
  // Mid-flight: still opaque, moved down by the flight and the fall, centred on the origin's x.
  const EmojiBurst::Particle mid = EmojiBurst::particle(2, 0.5, 0.5, 0.75, 0.5, 0.5);
  f = EmojiBurst::frame(mid, 0.1 + 0.9 * 0.5, origin);
  const double e = 1 - 0.5 * 0.5 * 0.5 * 0.5;
  EXPECT_DOUBLE_EQ(f.opacity, 1);
  EXPECT_NEAR(f.topLeft.x(), 500 - 20, 1e-6);
  EXPECT_NEAR(f.topLeft.y(), 400 + 200 * e + 200 * e * e - 20, 1e-6);
  EXPECT_NEAR(f.rotation, 1 * e * 2 * std::numbers::pi, 1e-6);
  EXPECT_GT(f.scale, 0);
  // Fading after 60 % of its own flight.
  EXPECT_LT(EmojiBurst::frame(mid, 0.1 + 0.9 * 0.8, origin).opacity, 1);
}

TEST(EmojiBurst, EveryParticleEndsInvisibleAndNeverGrowsBeyondTwice) {
  double seed = 0.37;
  const auto particles = EmojiBurst::particles([&seed] {
    seed = std::fmod(seed * 7.31 + 0.113, 1.0);
    return seed;
  });
  for (const auto& p : particles) {
    const EmojiBurst::Frame end = EmojiBurst::frame(p, 1.0, {0, 0});
    EXPECT_DOUBLE_EQ(end.opacity, 0);
    EXPECT_NEAR(end.scale, 0, 1e-9);
    for (int i = 0; i <= 100; ++i) {
      const auto f = EmojiBurst::frame(p, i / 100.0, {0, 0});
      EXPECT_LE(f.scale, 2);
      EXPECT_GE(f.scale, 0);
    }
  }
  // The overshoot of the growth shows early on: a particle of scale 1.4 passes 1.4.
  const EmojiBurst::Particle big = EmojiBurst::particle(0, 0.5, 0, 0.5, 1.0, 0);
  double peak = 0;
  for (int i = 0; i <= 30; ++i) peak = std::max(peak, EmojiBurst::frame(big, i / 100.0, {0, 0}).scale);
  EXPECT_GT(peak, 1.4);
}

}  // namespace

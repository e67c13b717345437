#pragma once

#include <QPointF>

#include <functional>
#include <vector>

namespace tamrix {

// The burst that celebrates a reaction chosen in the message menu: eight glyphs of the emoji fly
// out from the origin, spin, grow, shrink and fade over 800 ms while falling. Pure: the overlay
// draws each particle from `frame` at the animation's linear value.
class EmojiBurst {
public:
  static constexpr int kDurationMs = 800;
  static constexpr int kParticleCount = 8;
  static constexpr double kGlyphPx = 40;

  // Fixed when the burst starts.
  struct Particle {
    double angle = 0;     // radians, 0 right, π / 2 down
    double distance = 0;  // px
    double spin = 0;      // full turns over the flight
    double scale = 1;
    double delay = 0;  // share of the animation before it shows
  };
  // Particle i from five uniform numbers in [0, 1), drawn in this order.
  static Particle particle(int index, double r1, double r2, double r3, double r4, double r5);
  static std::vector<Particle> particles(const std::function<double()>& uniform);

  struct Frame {
    bool drawn = false;
    double opacity = 0;
    double scale = 0;     // the particle's scale times its size factor, in [0, 2]
    double rotation = 0;  // radians about the glyph's centre
    QPointF topLeft;      // of the 40 px glyph's box
  };
  static Frame frame(const Particle& particle, double value, const QPointF& origin);
};

}  // namespace tamrix

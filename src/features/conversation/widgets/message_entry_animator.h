#pragma once

#include <QRectF>

#include <cstdint>
#include <optional>

class QPainter;

namespace tamrix {

// The animations of one message row, painted directly by the list: a new message rises into
// place, grows slightly past its size and settles (420 ms); a message whose send just failed
// shakes sideways (360 ms); a message just read by the other side glows once in the brand cyan
// (600 ms). Times are the list's shared ticker's monotonic milliseconds.
class MessageEntryAnimator {
public:
  static constexpr int64_t kEntryMs = 420;
  static constexpr int64_t kShakeMs = 360;
  static constexpr int64_t kPulseMs = 600;

  // How the row is drawn at one instant.
  struct Frame {
    double opacity = 1;
    double scale = 1;
    double dy = 0;
    double dx = 0;
    double glow = 0;  // pulse strength, 0 to 1
    bool operator==(const Frame&) const = default;
  };

  // The row's state starts: entry when `animateEntry`, shake when `shake`, pulse when `pulse`.
  MessageEntryAnimator(bool isMine, bool animateEntry, bool shake, bool pulse, int64_t nowMs);
  // New flags for the same row: shake and pulse restart only on a change from false to true.
  void update(bool shake, bool pulse, int64_t nowMs);

  Frame frameAt(int64_t nowMs) const;
  bool isAnimating(int64_t nowMs) const;
  // Scales about the bottom corner of the row's side, moves and fades the painter for `row`.
  void apply(QPainter& painter, const QRectF& row, const Frame& frame) const;
  // The glow around the bubble.
  static void paintGlow(QPainter& painter, const QRectF& bubble, double strength);

  static double settleCurve(double t);
  static double calcScale(double c);
  static double calcDy(double c, bool isMine);
  static double shakeOffset(double v);
  static double pulseStrength(double p);

private:
  bool _isMine;
  bool _shake = false;
  bool _pulse = false;
  std::optional<int64_t> _entryStart, _shakeStart, _pulseStart;
};

}  // namespace tamrix

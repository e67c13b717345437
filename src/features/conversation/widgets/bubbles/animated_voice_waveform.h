#pragma once

#include <QColor>
#include <QRectF>

#include <cstdint>
#include <optional>
#include <vector>

class QPainter;

namespace tamrix {

// The bars of a voice message: 3 px wide with 2 px gaps, 22 px high, the played part in the
// accent. While the message plays the bars breathe (a pulse running 900 ms forwards and back) and
// those near the play position rise more; a new progress is reached over 100 ms. The motion is
// kept per row and read at the list's ticks; the painting is pure.
class AnimatedVoiceWaveform {
public:
  static constexpr double kHeight = 22;
  static constexpr double kPitch = 5;
  static constexpr double kBarWidth = 3;
  static constexpr int kPulseMs = 900;
  static constexpr int kProgressMs = 100;

  // Bars that fit `width`, at least 1 and at most `limit`.
  static int barsFor(double width, int limit);
  // The last bar drawn as played.
  static int playedIndex(double progress, int bars);
  // Bar `i` of `bars` in 0.15..1.
  static double barValue(const std::vector<double>& amplitudes, int i, int bars, double progress, double pulse);
  static void paint(QPainter& painter, const QRectF& box, const std::vector<double>& amplitudes, double progress,
                    double pulse, int barCount, const QColor& played, const QColor& unplayed);

  // The progress and the playing flag the row is shown with now.
  void setTarget(double progress, bool playing, int64_t now, bool animate);
  double progressAt(int64_t now) const;
  // 0 while not playing.
  double pulseAt(int64_t now) const;
  bool isMoving(int64_t now) const;

private:
  std::optional<double> _target;
  double _from = 0;
  int64_t _since = 0;
  bool _animate = true;
  std::optional<int64_t> _pulseSince;
};

}  // namespace tamrix

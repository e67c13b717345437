#pragma once

#include "core/clock.h"
#include "layout/emoji_burst.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace tamrix {

// The burst of a reaction chosen in the message menu: eight glyphs of the emoji fly out of the
// origin over 800 ms in the window's overlay layer (above the pages and dialogs), ignoring every
// pointer event, and the burst removes itself when it ends. The glyphs are the emoji as text: no
// emoji animation is bundled. Several bursts run side by side.
class EmojiExplosionOverlay : public QWidget {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kFrame{16};

  // Adds a burst over `window` and returns at once; none without a window. `uniform` draws the
  // particles' random numbers (an unseeded generator when none).
  static EmojiExplosionOverlay* showInOverlay(const QString& emoji, const QPointF& origin, QWidget* window,
                                              Clock& clock = Clock::system(),
                                              std::function<double()> uniform = nullptr);

  QString emoji() const { return _emoji; }
  // The animation's linear value, 0..1.
  double value() const;
  // Each particle as drawn at the current value.
  std::vector<EmojiBurst::Frame> frames() const;
  bool finished() const { return _finished; }

Q_SIGNALS:
  void completed();

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  EmojiExplosionOverlay(const QString& emoji, const QPointF& origin, QWidget* window, Clock& clock,
                        std::vector<EmojiBurst::Particle> particles);
  void _tick();

  QString _emoji;
  QPointF _origin;
  Clock& _clock;
  std::vector<EmojiBurst::Particle> _particles;
  int64_t _startMs = 0;
  ClockTimer* _frame = nullptr;
  bool _finished = false;
};

}  // namespace tamrix

#pragma once

#include "features/conversation/widgets/bubbles/animated_voice_waveform.h"
#include "features/conversation/widgets/bubbles/message_bubble_painter.h"

#include <QMap>
#include <QPointF>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The moving parts of one row, kept by the list under the message's stable id while the row is in
// its window: when the highlight, the read colour run and the last status change started, and the
// glyph phases fixed when each reaction was first shown, the bot buttons' fills on their way and
// the preview card's ripple. One shared ticker reads them.
class BubbleMotion {
public:
  static constexpr int kHighlightMs = 300;
  static constexpr int kReadColorMs = 400;
  static constexpr int kStatusSwapMs = 200;
  static constexpr int kBobMs = 2400;
  static constexpr int kSpinMs = 1000;
  // A bot button's fill runs between rest and pressed in this time.
  static constexpr int kButtonFillMs = 90;
  // The card's ink spreads over the whole card in this time from the press, and fades this long
  // once let go.
  static constexpr int kRippleSpreadMs = 300;
  static constexpr int kRippleFadeMs = 200;

  explicit BubbleMotion(int64_t now = 0) : _shownAt(now) {}

  // The frame of `row` at `now`; with `animate` false (reduced animations) everything stands at
  // its end and nothing moves.
  BubblePaintFrame frameAt(const MessageBubbleRow& row, const MessageBubbleGeometry& geometry, int64_t now,
                           bool animate);
  // Whether the last frame will differ from the next one.
  bool isMoving() const { return _moving; }
  const BubblePaintFrame& lastFrame() const { return _last; }

  // A pointer went down on the preview card at a point of the content box, or let go of it.
  void pressCard(const QPointF& at, int64_t now);
  void releaseCard(int64_t now);

private:
  // The keyboard's and the card's parts of a frame; true while they still move.
  bool _buttonFrame(BubblePaintFrame& frame, const MessageBubbleGeometry& geometry, int64_t now, bool animate);
  bool _rippleFrame(BubblePaintFrame& frame, const MessageBubbleGeometry& geometry, int64_t now, bool animate);

  int64_t _shownAt;
  std::optional<int64_t> _highlightSince;
  std::optional<int64_t> _readSince;
  std::optional<MessageDisplayStatus> _status;
  std::optional<MessageDisplayStatus> _previous;
  int64_t _statusSince = 0;
  QHash<QString, double> _phases;
  // Each button's last seen state, and the fills on their way: from, to, since.
  struct Fill {
    double from = 0;
    double to = 0;
    int64_t since = 0;
  };
  QMap<std::pair<int, int>, bool> _pressed;
  QMap<std::pair<int, int>, Fill> _fills;
  struct Ripple {
    QPointF centre;
    int64_t pressedAt = 0;
    std::optional<int64_t> releasedAt;
  };
  std::optional<Ripple> _ripple;
  AnimatedVoiceWaveform _waveform;
  bool _moving = false;
  BubblePaintFrame _last;
};

}  // namespace tamrix

#pragma once

#include "widgets/bubbles/message_bubble_painter.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// The moving parts of one row, kept by the list under the message's stable id while the row is in
// its window: when the highlight, the read colour run and the last status change started, and the
// glyph phases fixed when each reaction was first shown. One shared ticker reads them.
class BubbleMotion {
public:
  static constexpr int kHighlightMs = 300;
  static constexpr int kReadColorMs = 400;
  static constexpr int kStatusSwapMs = 200;
  static constexpr int kBobMs = 2400;
  static constexpr int kSpinMs = 1000;

  explicit BubbleMotion(int64_t now = 0) : _shownAt(now) {}

  // The frame of `row` at `now`; with `animate` false (reduced animations) everything stands at
  // its end and nothing moves.
  BubblePaintFrame frameAt(const MessageBubbleRow& row, const MessageBubbleGeometry& geometry, int64_t now,
                           bool animate);
  // Whether the last frame will differ from the next one.
  bool isMoving() const { return _moving; }
  const BubblePaintFrame& lastFrame() const { return _last; }

private:
  int64_t _shownAt;
  std::optional<int64_t> _highlightSince;
  std::optional<int64_t> _readSince;
  std::optional<MessageDisplayStatus> _status;
  std::optional<MessageDisplayStatus> _previous;
  int64_t _statusSince = 0;
  QHash<QString, double> _phases;
  bool _moving = false;
  BubblePaintFrame _last;
};

}  // namespace tamrix

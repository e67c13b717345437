/*
 * Turns stored start times into the animation values of one bubble for a given moment. Each
 * frameAt call compares the row with what the last call saw, notes when a highlight, status change
 * or read mark began, and derives progress from the time since. It also settles whether another
 * frame is needed, so it must be called for each painted frame for isMoving and lastFrame to be
 * current.
 */
#include "widgets/bubbles/bubble_motion.h"

#include <algorithm>

namespace tamrix {

namespace {

double progress(int64_t since, int64_t now, int ms) { return std::clamp(double(now - since) / ms, 0.0, 1.0); }

}  // namespace

BubblePaintFrame BubbleMotion::frameAt(const MessageBubbleRow& row, const MessageBubbleGeometry& g, int64_t now,
                                       bool animate) {
  BubblePaintFrame f;
  _moving = false;
  if (row.isHighlighted) {
    // The fade starts in the first frame the flag is true; when it turns false the rectangle goes at once.
    if (!_highlightSince) _highlightSince = now;
    f.highlight = animate ? progress(*_highlightSince, now, kHighlightMs) : 1;
  } else {
    _highlightSince.reset();
    f.highlight = 0;
  }
  if (g.displayStatus != _status) {
    // The first status a row shows just appears; a swap needs an old and a new one.
    if (_status && g.displayStatus) {
      _previous = _status;
      _statusSince = now;
    }
    _status = g.displayStatus;
  }
  if (_previous) {
    f.swap = animate ? progress(_statusSince, now, kStatusSwapMs) : 1;
    if (f.swap < 1) {
      f.previousStatus = _previous;
    } else {
      _previous.reset();
    }
  }
  if (g.displayStatus == MessageDisplayStatus::read) {
    // The run plays once, from the first frame the mark is read.
    if (!_readSince) _readSince = now;
    f.readColor = animate ? progress(*_readSince, now, kReadColorMs) : 1;
  }
  // A phase is fixed at first sight and kept after its reaction goes, so a returning emoji resumes
  // the same rhythm.
  for (const ReactionGroup& r : g.reactions) {
    if (!_phases.contains(r.emoji)) _phases.insert(r.emoji, MessageBubblePainter::glyphPhase(r.seedKey()));
  }
  f.glyphPhases = _phases;
  if (g.text) {
    f.bodySpins = !g.text->spinner.isNull() ||
                  std::any_of(g.text->keyboard.begin(), g.text->keyboard.end(), [](const auto& b) { return b.busy; });
  }
  const bool spinning = g.sendingSpinner || g.displayStatus == MessageDisplayStatus::sending || f.bodySpins;
  if (animate) {
    const int64_t elapsed = now - _shownAt;
    f.spin = double(elapsed % kSpinMs) / kSpinMs;
    // A triangle wave over two bob periods: 3600 ms gives p = 1.5, so bob is 0.5 on the way back
    // down.
    const double p = double(elapsed % (2 * kBobMs)) / kBobMs;
    f.bob = p <= 1 ? p : 2 - p;
    // Any reaction keeps the row moving, because its glyph bobs without end.
    _moving = (row.isHighlighted && f.highlight < 1) || (f.previousStatus && f.swap < 1) ||
              (g.displayStatus == MessageDisplayStatus::read && f.readColor < 1) || spinning || !g.reactions.empty();
  }
  _last = f;
  return f;
}

}  // namespace tamrix

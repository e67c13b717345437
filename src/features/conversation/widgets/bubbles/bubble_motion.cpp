#include "features/conversation/widgets/bubbles/bubble_motion.h"

#include "features/conversation/widgets/bubbles/text_bubble_layout.h"

#include <QLineF>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

double progress(int64_t since, int64_t now, int ms) { return std::clamp(double(now - since) / ms, 0.0, 1.0); }

// How far the ink reaches: from its centre to the card's farthest corner.
double farthestCorner(const QPointF& c, const QRectF& box) {
  double out = 0;
  for (const QPointF& corner : {box.topLeft(), box.topRight(), box.bottomLeft(), box.bottomRight()})
    out = std::max(out, QLineF(c, corner).length());
  return out;
}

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
  for (const ReactionGroup& r : g.reactions) {
    if (!_phases.contains(r.emoji)) _phases.insert(r.emoji, MessageBubblePainter::glyphPhase(r.seedKey()));
  }
  f.glyphPhases = _phases;
  if (g.text) {
    f.bodySpins = !g.text->spinner.isNull() ||
                  std::any_of(g.text->keyboard.begin(), g.text->keyboard.end(), [](const auto& b) { return b.busy; });
  }
  if (g.voice) {
    _waveform.setTarget(g.voice->progress, g.voice->playing, now, animate);
    f.voiceProgress = _waveform.progressAt(now);
    f.voicePulse = _waveform.pulseAt(now);
    f.voiceMoves = _waveform.isMoving(now);
    const VoiceMessageBubble::Button button = g.voice->buttonContent;
    if (button == VoiceMessageBubble::Button::busy ||
        (button == VoiceMessageBubble::Button::uploading && !g.voice->uploadValue))
      f.bodySpins = true;
  }
  // Both frames advance every time, whether or not the other moves.
  const bool buttonMoves = _buttonFrame(f, g, now, animate);
  const bool rippleMoves = _rippleFrame(f, g, now, animate);
  const bool controlsMove = buttonMoves || rippleMoves || f.voiceMoves;
  const bool spinning = g.sendingSpinner || g.displayStatus == MessageDisplayStatus::sending || f.bodySpins;
  if (animate) {
    const int64_t elapsed = now - _shownAt;
    f.spin = double(elapsed % kSpinMs) / kSpinMs;
    const double p = double(elapsed % (2 * kBobMs)) / kBobMs;
    f.bob = p <= 1 ? p : 2 - p;
    _moving = (row.isHighlighted && f.highlight < 1) || (f.previousStatus && f.swap < 1) ||
              (g.displayStatus == MessageDisplayStatus::read && f.readColor < 1) || spinning || !g.reactions.empty() ||
              controlsMove;
  }
  _last = f;
  return f;
}

bool BubbleMotion::_buttonFrame(BubblePaintFrame& f, const MessageBubbleGeometry& g, int64_t now, bool animate) {
  QMap<std::pair<int, int>, bool> seen;
  QMap<std::pair<int, int>, Fill> fills;
  if (g.text) {
    for (const TextBubbleGeometry::Button& b : g.text->keyboard) {
      const std::pair<int, int> key(b.row, b.column);
      seen.insert(key, b.pressed);
      const double to = b.pressed ? 1 : 0;
      std::optional<Fill> fill;
      if (auto running = _fills.constFind(key); running != _fills.constEnd()) fill = *running;
      const auto last = _pressed.constFind(key);
      // A button first shown stands at its state; a change starts from where the fill is now.
      if (last != _pressed.constEnd() && *last != b.pressed) {
        const double from =
            fill ? fill->from + (fill->to - fill->from) * progress(fill->since, now, kButtonFillMs) : 1 - to;
        fill = Fill{from, to, now};
      }
      if (!fill || !animate) continue;
      const double t = progress(fill->since, now, kButtonFillMs);
      if (t >= 1) continue;
      fills.insert(key, *fill);
      f.buttonFill.insert(key, fill->from + (fill->to - fill->from) * t);
    }
  }
  _pressed = std::move(seen);
  _fills = std::move(fills);
  return !_fills.isEmpty();
}

bool BubbleMotion::_rippleFrame(BubblePaintFrame& f, const MessageBubbleGeometry& g, int64_t now, bool animate) {
  if (!_ripple) return false;
  if (!g.text || !g.text->card) {
    _ripple.reset();
    return false;
  }
  const QRectF box = g.text->card->box;
  const double full = farthestCorner(_ripple->centre, box);
  BubblePaintFrame::Ripple r{_ripple->centre, full, 1};
  if (!animate) {
    // Reduced animations: the ink stands while held and goes once let go.
    if (_ripple->releasedAt) {
      _ripple.reset();
      return false;
    }
    f.cardRipple = r;
    return false;
  }
  const double spread = progress(_ripple->pressedAt, now, kRippleSpreadMs);
  r.radius = full * (1 - (1 - spread) * (1 - spread));
  if (_ripple->releasedAt) {
    // Let go, it spreads on from where it is and fades.
    const int64_t since = std::max(*_ripple->releasedAt, _ripple->pressedAt);
    r.opacity = 1 - progress(since, now, kRippleFadeMs);
    if (r.opacity <= 0) {
      _ripple.reset();
      return false;
    }
  }
  f.cardRipple = r;
  // Held once it covers the card, it stands still until let go.
  return spread < 1 || _ripple->releasedAt.has_value();
}

void BubbleMotion::pressCard(const QPointF& at, int64_t now) { _ripple = Ripple{at, now, std::nullopt}; }

void BubbleMotion::releaseCard(int64_t now) {
  if (_ripple && !_ripple->releasedAt) _ripple->releasedAt = now;
}

}  // namespace tamrix

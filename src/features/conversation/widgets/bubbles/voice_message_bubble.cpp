/*
 * Lays out and paints a voice message from a snapshot of its state, keeping nothing between calls.
 * measure() asks the small state functions for the button, the label and the corners, then fixes
 * the rectangles; paint() and buttonName() read that result, so the geometry has to be measured
 * again when the row, the width or the style changes. The playback state names one message, and
 * its status counts for a bubble only when that message is its own. The animated values are not
 * part of the geometry and reach paint() as arguments.
 */
#include "features/conversation/widgets/bubbles/voice_message_bubble.h"

#include "design/design_tokens.h"
#include "design/glass_style.h"
#include "features/composer/widgets/composer_icon_button.h"
#include "features/conversation/widgets/bubbles/animated_voice_waveform.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {

// An empty message id in the playback state matches no bubble.
bool isThis(const VoiceBubbleState& s) { return s.playback.messageId && *s.playback.messageId == s.messageId; }

bool isActive(const VoiceBubbleState& s) {
  return isThis(s) && (s.playback.status == VoicePlaybackStatus::playing ||
                       s.playback.status == VoicePlaybackStatus::paused ||
                       s.playback.status == VoicePlaybackStatus::loading);
}

bool isStatus(const VoiceBubbleState& s, VoicePlaybackStatus status) { return isThis(s) && s.playback.status == status; }

// The message's own length wins from 1 ms up; below that the length reported by the playback state
// stands in. Both the label and the waveform's width use this value, so they agree.
std::chrono::milliseconds shownDuration(const VoiceBubbleState& s) {
  return s.duration >= std::chrono::milliseconds(1) ? s.duration : s.playback.duration;
}

void paintTicks(QPainter& p, const QRectF& r, const QColor& colour, bool twice) {
  p.save();
  p.setPen(QPen(colour, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const double w = r.width();
  // Points are given as fractions of the box, with y growing downwards.
  auto at = [&](double x, double y) { return QPointF(r.left() + x * w, r.top() + y * r.height()); };
  if (twice) {
    p.drawPolyline(QPolygonF{at(0.02, 0.55), at(0.24, 0.78), at(0.66, 0.26)});
    p.drawPolyline(QPolygonF{at(0.4, 0.7), at(0.5, 0.78), at(0.96, 0.26)});
  } else {
    p.drawPolyline(QPolygonF{at(0.14, 0.55), at(0.38, 0.78), at(0.86, 0.26)});
  }
  p.restore();
}

// Heights are taken from the width too, so the box has to be square to hold the shape: at 12 px
// the body starts 5.4 px down and is 6 px high.
void paintLock(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setPen(QPen(colour, 1.2));
  p.setBrush(colour);
  const double w = r.width();
  p.drawRoundedRect(QRectF(r.left() + 0.16 * w, r.top() + 0.45 * w, 0.68 * w, 0.5 * w), 1.5, 1.5);
  p.setBrush(Qt::NoBrush);
  // QPainter counts angles in sixteenths of a degree; this is the upper half of the ellipse.
  p.drawArc(QRectF(r.left() + 0.3 * w, r.top() + 0.08 * w, 0.4 * w, 0.6 * w), 0, 180 * 16);
  p.restore();
}

void paintDownload(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double w = r.width();
  auto at = [&](double x, double y) { return QPointF(r.left() + x * w, r.top() + y * r.height()); };
  p.drawLine(at(0.5, 0.12), at(0.5, 0.68));
  p.drawPolyline(QPolygonF{at(0.26, 0.46), at(0.5, 0.7), at(0.74, 0.46)});
  p.drawLine(at(0.2, 0.88), at(0.8, 0.88));
  p.restore();
}

void paintError(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setPen(QPen(colour, 2, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  // The inset of 1 keeps the outer half of the 2 px pen inside the box.
  p.drawEllipse(r.adjusted(1, 1, -1, -1));
  const double w = r.width();
  p.drawLine(QPointF(r.center().x(), r.top() + 0.26 * w), QPointF(r.center().x(), r.top() + 0.58 * w));
  // A single point becomes a round dot as wide as the pen because of the round cap.
  p.drawPoint(QPointF(r.center().x(), r.top() + 0.74 * w));
  p.restore();
}

}  // namespace

// The width grows linearly from 70 at 2 s to the whole room at 120 s, with about one bar per 5 px.
// Example: a 400 px screen gives a room of 120, so a 61 s note gets 59 * 50 / 118 + 70 = 95 px and
// 19 bars. The room is at least 60, which keeps the bounds of the second clamp in order; at
// exactly 60 each note is 60 px wide with 12 bars.
VoiceMessageBubble::WaveformSize VoiceMessageBubble::waveformSize(double screenWidth,
                                                                  std::chrono::milliseconds duration) {
  const double room = std::max(60.0, 0.6 * screenWidth - 120);
  // The integer division drops the started second: 2.9 s counts as 2.
  const double s = std::clamp<double>(double(duration.count() / 1000), 2, 120);
  const double width = std::clamp((s - 2) * (room - 70) / 118 + 70, 60.0, room);
  return WaveformSize{width, std::clamp(int(std::floor(width / 5)), 12, 40)};
}

QString VoiceMessageBubble::formatDuration(std::chrono::milliseconds duration) {
  // A negative duration shows as 00:00.
  const int64_t total = std::max<int64_t>(0, duration.count() / 1000);
  return QStringLiteral("%1:%2").arg((total / 60) % 60, 2, 10, QLatin1Char('0')).arg(total % 60, 2, 10, QLatin1Char('0'));
}

// The classic and bubble styles round the four corners alike; the others narrow the bottom corner
// on the sender's side, right for own messages and left for the rest. With a factor of 1 the radii
// are 20 and 4, and the bubble style gives 28. Its extra 8 is not scaled by the factor.
VoiceMessageBubble::Corners VoiceMessageBubble::corners(MessageBubbleStyle style, double cornerFactor, bool own) {
  const double r = 20 * cornerFactor;
  switch (style) {
    case MessageBubbleStyle::classic:
      return Corners{r, r, r, r};
    case MessageBubbleStyle::bubble:
      return Corners{r + 8, r + 8, r + 8, r + 8};
    default:
      break;
  }
  const double tail = 4 * cornerFactor;
  return own ? Corners{r, r, tail, r} : Corners{r, r, r, tail};
}

// A progress of exactly 0 or 1 does not count as an upload by itself; then only the sending flag
// decides.
bool VoiceMessageBubble::isUploading(const VoiceBubbleState& s) {
  return s.sending || (s.uploadProgress > 0 && s.uploadProgress < 1);
}

// The order is the priority: an upload hides whatever the player reports, and a busy or failed
// player hides the cache state. Play and pause need a file known to be cached; a paused message
// shows play.
VoiceMessageBubble::Button VoiceMessageBubble::buttonContent(const VoiceBubbleState& s) {
  if (isUploading(s)) return Button::uploading;
  if (isStatus(s, VoicePlaybackStatus::downloading) || isStatus(s, VoicePlaybackStatus::loading)) return Button::busy;
  if (isStatus(s, VoicePlaybackStatus::error)) return Button::error;
  if (s.availabilityKnown && s.cached) return isStatus(s, VoicePlaybackStatus::playing) ? Button::pause : Button::play;
  return Button::download;
}

QString VoiceMessageBubble::statusLabel(const VoiceBubbleState& s) {
  // Rounded to the nearest whole percent: 0.426 reads as 43%.
  if (isUploading(s)) return QStringLiteral("Загрузка %1%").arg(std::lround(s.uploadProgress * 100));
  // Comes before the player's states, so a pending key refresh also replaces a playback error in
  // the label, while the button still shows the error.
  if (s.needsCryptoRefresh) return QStringLiteral("Обновить ключи");
  if (isStatus(s, VoicePlaybackStatus::downloading)) return QStringLiteral("Загрузка...");
  if (isStatus(s, VoicePlaybackStatus::loading)) return QStringLiteral("Подготовка...");
  if (isStatus(s, VoicePlaybackStatus::error)) {
    const QString message = s.playback.errorMessage.value_or(QString()).trimmed();
    if (message.isEmpty()) return QStringLiteral("Не удалось воспроизвести");
    // 33 code units and three dots make 36, so a shortened message is never longer than the
    // longest one left whole.
    return message.size() > 36 ? message.left(33) + QStringLiteral("...") : message;
  }
  const QString duration = formatDuration(shownDuration(s));
  // The position shows only during playback; a paused message goes back to its length alone.
  if (isActive(s) && s.playback.status == VoicePlaybackStatus::playing)
    return formatDuration(s.playback.position) + QStringLiteral(" / ") + duration;
  return duration;
}

// The error and download buttons take taps as well, so retrying and fetching go through the same
// button as playing.
bool VoiceMessageBubble::takesTap(const VoiceBubbleState& s) {
  return !s.sending && !isStatus(s, VoicePlaybackStatus::downloading) && !isStatus(s, VoicePlaybackStatus::loading);
}

// Widths are settled first, then the height, then the rectangles from left to right; the meta row
// alone is filled from the right. The minimum widths win over maxWidth, so a very small maxWidth
// gives a bubble wider than asked for.
VoiceMessageBubble::Geometry VoiceMessageBubble::measure(const MessageBubbleRow& row, double maxWidth,
                                                         const GlassStyle& style, MessageBubbleStyle bubbleStyle,
                                                         double cornerFactor) {
  const VoiceBubbleState s = row.voice.value_or(VoiceBubbleState{});
  Geometry g;
  g.uploading = isUploading(s);
  g.buttonContent = buttonContent(s);
  // While sending with no progress yet the value stays empty, and paint() draws the turning arc
  // instead of a ring at 0%.
  if (g.uploading) g.uploadValue = s.uploadProgress > 0 ? std::optional<double>(s.uploadProgress) : std::nullopt;
  g.playing = !g.uploading && (isStatus(s, VoicePlaybackStatus::playing) || isStatus(s, VoicePlaybackStatus::loading));
  // A message the player is not playing, loading or holding paused shows no played part, even if
  // the player has progress for another one.
  g.progress = g.uploading ? s.uploadProgress : (isActive(s) ? s.playback.progress : 0.0);
  g.corners = corners(bubbleStyle, cornerFactor, row.isMine);
  g.labelText = statusLabel(s);
  g.timeText = s.createdAt;
  // These two fonts have to match the ones paint() sets, or the measured label and time would no
  // longer fit their rectangles.
  const QFontMetricsF label(MessageBubbleLayout::font(style, 13, QFont::Medium));
  const QFontMetricsF meta(MessageBubbleLayout::font(style, 11));
  const WaveformSize wave = waveformSize(s.screenWidth, shownDuration(s));
  g.bars = wave.bars;
  // The meta row: [lock] time [tick].
  double metaW = meta.horizontalAdvance(g.timeText);
  // The lock with its gap, and below the gap with the tick; the same sizes are used again when the
  // row is placed.
  if (s.encrypted) metaW += 12 + 3;
  if (row.isMine) metaW += 3 + 16;
  const double labelW = std::max(label.horizontalAdvance(g.labelText), metaW);
  // The column may grow until 60 px remain for the waveform, but its limit never drops under 56.
  // With a maxWidth of 300 the limit is 300 - 136 = 164.
  const double column = std::min(labelW, std::max(56.0, maxWidth - kPad - kButton - 10 - 60 - 10 - kPad));
  // The waveform takes its wished width or what the column leaves: with a maxWidth of 300 and a
  // column of 80 that is 144. It keeps at least one bar's pitch, and the number of bars stays as
  // computed before.
  const double waveW = std::max(AnimatedVoiceWaveform::kPitch,
                                std::min(wave.width, maxWidth - kPad - kButton - 10 - 10 - column - kPad));
  const double height = std::max(kButton, label.height() + 2 + std::max(12.0, meta.height())) + 2 * 8;
  g.size = QSizeF(kPad + kButton + 10 + waveW + 10 + column + kPad, height);
  g.button = QRectF(kPad, (height - kButton) / 2, kButton, kButton);
  g.waveform = QRectF(g.button.right() + 10, (height - AnimatedVoiceWaveform::kHeight) / 2, waveW,
                      AnimatedVoiceWaveform::kHeight);
  const double columnLeft = g.waveform.right() + 10;
  const double textTop = (height - (label.height() + 2 + meta.height())) / 2;
  g.label = QRectF(columnLeft, textTop, column, label.height());
  // Shortened only now, because the column's final width was not known earlier.
  g.labelText = label.elidedText(g.labelText, Qt::ElideRight, column);
  // x is the right edge still free and moves left with each item. If it starts at 200, the tick
  // covers 184 to 200 and the time ends at 181.
  double x = columnLeft + column;
  const double metaTop = g.label.bottom() + 2;
  if (row.isMine) {
    g.tick = QRectF(x - 16, metaTop + (meta.height() - 12) / 2, 16, 12);
    x = g.tick.left() - 3;
  }
  const double timeW = meta.horizontalAdvance(g.timeText);
  g.time = QRectF(x - timeW - 1, metaTop, timeW + 1, meta.height());
  x = g.time.left();
  // Without encryption the rectangle stays null, which paint() takes as no lock; the tick works
  // the same way for messages of others.
  if (s.encrypted) g.lock = QRectF(x - 3 - 12, metaTop + (meta.height() - 12) / 2, 12, 12);
  return g;
}

QString VoiceMessageBubble::buttonName(const Geometry& g) {
  switch (g.buttonContent) {
    case Button::pause:
      return QStringLiteral("Пауза");
    case Button::play:
      return QStringLiteral("Воспроизвести голосовое сообщение");
    case Button::download:
      return QStringLiteral("Загрузить голосовое сообщение");
    case Button::error:
      return QStringLiteral("Повторить воспроизведение");
    case Button::uploading:
    case Button::busy:
      break;
  }
  return QStringLiteral("Голосовое сообщение загружается");
}

void VoiceMessageBubble::paint(QPainter& p, const MessageBubbleRow& row, const Geometry& g, const QPointF& origin,
                               const GlassStyle& style, const BubbleDecoration& decoration, const QColor& text,
                               double drawnProgress, double pulse, double spin) {
  // A copy, so the caller's decoration keeps its own corners.
  BubbleDecoration shaped = decoration;
  shaped.topLeft = g.corners.topLeft;
  shaped.topRight = g.corners.topRight;
  shaped.bottomRight = g.corners.bottomRight;
  shaped.bottomLeft = g.corners.bottomLeft;
  // Painted before the translation because its rectangle already includes the origin; what follows
  // uses the geometry's own coordinates.
  shaped.paint(p, QRectF(origin, g.size));
  p.save();
  p.translate(origin);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor accent = row.isMine ? QColor(Qt::white) : style.accent;
  // The button: the accent's soft disc with the icon, or a progress ring inside it.
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(accent, 0.18));
  p.drawEllipse(g.button);
  const QRectF icon(g.button.center().x() - 9, g.button.center().y() - 9, 18, 18);
  switch (g.buttonContent) {
    case Button::uploading:
    case Button::busy: {
      // 9 px off each side of the 36 px button leaves 18 px, the size of the icons.
      const QRectF ring = g.button.adjusted(9, 9, -9, -9);
      p.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap));
      p.setBrush(Qt::NoBrush);
      if (g.buttonContent == Button::uploading && g.uploadValue) {
        // Starts at twelve o'clock, and the negative span runs clockwise: a value of 0.25 gives
        // -1440 sixteenths, a quarter turn.
        p.drawArc(ring, 90 * 16, -int(std::lround(*g.uploadValue * 360 * 16)));
      } else {
        // A three-quarter arc whose start moves clockwise as spin grows; spin 0 and 1 look the
        // same, so the animation can wrap there.
        p.drawArc(ring, int(std::lround(-spin * 360 * 16)), 270 * 16);
      }
      break;
    }
    case Button::error:
      paintError(p, icon, accent);
      break;
    case Button::pause:
      ComposerIconButton::paintGlyph(p, ComposerIconButton::Glyph::pause, icon, accent);
      break;
    case Button::play:
      ComposerIconButton::paintGlyph(p, ComposerIconButton::Glyph::play, icon, accent);
      break;
    case Button::download:
      paintDownload(p, icon, accent);
      break;
  }
  const VoiceBubbleState s = row.voice.value_or(VoiceBubbleState{});
  // Takes the drawn progress from the caller, not the one in the geometry, so the two may differ
  // during an animation.
  AnimatedVoiceWaveform::paint(p, g.waveform, s.amplitudes, drawnProgress, pulse, g.bars, accent, withAlpha(accent, 0.25));
  p.setFont(MessageBubbleLayout::font(style, 13, QFont::Medium));
  p.setPen(text);
  p.drawText(g.label, Qt::AlignRight | Qt::AlignVCenter, g.labelText);
  const QColor secondary = withAlpha(text, 0.65);
  p.setFont(MessageBubbleLayout::font(style, 11));
  p.setPen(secondary);
  p.drawText(g.time, Qt::AlignRight | Qt::AlignVCenter, g.timeText);
  if (!g.lock.isNull()) paintLock(p, g.lock, accent);
  if (!g.tick.isNull()) {
    if (s.listened) {
      paintTicks(p, g.tick, FixedColors::accentCyan(), true);
    } else {
      paintTicks(p, g.tick, withAlpha(text, 0.5), false);
    }
  }
  p.restore();
}

}  // namespace tamrix

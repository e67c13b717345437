/*
 * Draws the upload panel by hand from a copied list of entries and turns mouse releases into
 * toggle and retry signals; it changes neither the list nor the collapsed flag by itself.
 * setEntries is the way in: it stores both, decides whether the looping sweep has to run, and asks
 * for a new size and a repaint. toggleRect and retryRect serve both painting and hit testing, so
 * moving a control means changing one place. The sweep writes _phase, which _paintBar reads for a
 * bar that has no measurable value yet.
 */
#include "features/composer/widgets/attachment_upload_panel.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/composer/widgets/composer_icon_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tamrix {
namespace {}  // namespace

// The sweep runs from 0 to 1 in 1200 ms and, with a loop count of -1, repeats until it is stopped.
// Each tick stores the phase and repaints. It is not started here, because setEntries decides
// that.
AttachmentUploadPanel::AttachmentUploadPanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("composer_upload_panel"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  _sweep = new QVariantAnimation(this);
  _sweep->setStartValue(0.0);
  _sweep->setEndValue(1.0);
  _sweep->setDuration(1200);
  _sweep->setLoopCount(-1);
  connect(_sweep, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _phase = v.toDouble();
    update();
  });
}

void AttachmentUploadPanel::setEntries(const QList<UploadQueueEntry>& entries, bool collapsed) {
  _entries = entries;
  _collapsed = collapsed;
  // When a failure text is set, paintEvent draws it in place of the summary bar, so that bar needs
  // no sweep.
  bool animates = summary().indeterminate && summary().failureText.isEmpty();
  // paintEvent uses the same test to pick a row's moving bar, so the two must change together.
  // Progress 0 or 1 moves, 0.4 does not, and a failed entry gets a full, still bar.
  for (const UploadQueueEntry& e : _entries) animates |= !e.failed && !(e.progress > 0 && e.progress < 1);
  const bool reduce = glassStyleOf(this).reduceAnimations;
  if (animates && !reduce && !_entries.isEmpty()) {
    // A sweep under way is left alone, so that frequent calls do not throw the moving bar back to
    // its start.
    if (_sweep->state() != QAbstractAnimation::Running) _sweep->start();
  } else {
    _sweep->stop();
  }
  updateGeometry();
  update();
}

// One entry gives 34 + 0 + 6 = 40 px, as showsList needs two. Expanded, three entries give 34 +
// 120 + 6 = 160 and five stop at 34 + 160 + 6 = 200.
QSize AttachmentUploadPanel::sizeHint() const {
  if (_entries.isEmpty()) return QSize(320, 0);
  const int list = showsList() ? std::min(kListMaxHeight, static_cast<int>(_entries.size()) * kEntryHeight) : 0;
  return QSize(320, kSummaryHeight + list + 6);
}

QRectF AttachmentUploadPanel::toggleRect() const {
  if (_entries.size() < 2) return {};
  return QRectF(width() - 64, 0, 64, kSummaryHeight);
}

// A control is given only for a row that fits wholly into the list area, which ends at 34 + 160 =
// 194. Row 3 spans 154 to 194 and qualifies; row 4 would end at 234 and gets an empty rectangle.
QRectF AttachmentUploadPanel::retryRect(int index) const {
  if (!showsList() || index < 0 || index >= _entries.size() || !_entries[index].failed) return {};
  const double top = kSummaryHeight + index * kEntryHeight;
  if (top + kEntryHeight > kSummaryHeight + kListMaxHeight) return {};
  return QRectF(width() - 34, top + 6, 22, 22);
}

void AttachmentUploadPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (toggleRect().contains(event->position())) {
    Q_EMIT toggleRequested();
    return;
  }
  for (int i = 0; i < _entries.size(); ++i) {
    if (retryRect(i).adjusted(-4, -4, 4, 4).contains(event->position())) {
      Q_EMIT retryRequested(_entries[i].message);
      return;
    }
  }
  QWidget::mouseReleaseEvent(event);
}

// The moving segment is 30% of the track and enters and leaves through its ends. For a 100 px
// track at x = 0 its left edge is -30 at phase 0, 35 at 0.5 and 100 at 1. The clip hides the part
// outside the track, and save and restore give the caller its own clip back.
void AttachmentUploadPanel::_paintBar(QPainter& painter, const QRectF& track, double value, bool indeterminate,
                                      const QColor& color) {
  const GlassStyle& style = glassStyleOf(this);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(style.scheme.onSurface, 0.1));
  painter.drawRoundedRect(track, 1, 1);
  painter.setBrush(color);
  if (indeterminate) {
    const double span = track.width() * 0.3;
    const double left = track.left() - span + (track.width() + span) * _phase;
    painter.save();
    painter.setClipRect(track);
    painter.drawRoundedRect(QRectF(left, track.top(), span, track.height()), 1, 1);
    painter.restore();
  } else {
    painter.drawRoundedRect(QRectF(track.left(), track.top(), track.width() * value, track.height()), 1, 1);
  }
}

void AttachmentUploadPanel::paintEvent(QPaintEvent*) {
  if (_entries.isEmpty()) return;
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 30 / 255.0) : withAlpha(Qt::black, 20 / 255.0), 1));
  painter.setBrush(withAlpha(style.scheme.surface, style.dark ? 0.55 : 0.82));
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);

  const UploadQueueSummary s = summary();
  const QColor tone = s.anyFailed ? style.scheme.error : style.scheme.primary;
  QFont font = painter.font();
  font.setPixelSize(13);
  font.setWeight(QFont::DemiBold);
  font.setStyleHint(QFont::Monospace);
  painter.setFont(font);
  painter.setPen(tone);
  // With a toggle, the bar stops 8 px before its 64 px area: at width 320 it ends at 248 and the
  // toggle starts at 256.
  const double barRight = _entries.size() > 1 ? width() - 72 : width() - 12;
  if (!s.failureText.isEmpty()) {
    // Nothing is on its way any more: the line says why instead of a percentage.
    font.setPixelSize(12);
    font.setStyleHint(QFont::AnyStyle);
    painter.setFont(font);
    const QRectF line(12, 4, barRight - 12, 20);
    painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(s.failureText, Qt::ElideRight, int(line.width())));
  } else {
    painter.drawText(QRectF(12, 4, 48, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("%1%").arg(s.percent));
    _paintBar(painter, QRectF(62, 13, barRight - 62, 2), s.mean, s.indeterminate, tone);
  }
  if (_entries.size() > 1) {
    painter.setPen(style.scheme.onSurfaceVariant);
    painter.drawText(toggleRect().adjusted(0, 4, -30, -10), Qt::AlignRight | Qt::AlignVCenter,
                     QString::number(_entries.size()));
    // The arrow points down while collapsed, up while expanded.
    const QPointF c(width() - 20, 14);
    // The y axis points down, so d = 3 puts the middle point below the two ends and d = -3 puts it
    // above them.
    const double d = _collapsed ? 3 : -3;
    painter.setPen(QPen(style.scheme.onSurfaceVariant, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPolyline(QPolygonF{c + QPointF(-5, -d), c + QPointF(0, d), c + QPointF(5, -d)});
  }
  if (!showsList()) return;

  painter.save();
  painter.setClipRect(QRectF(0, kSummaryHeight, width(), kListMaxHeight));
  for (int i = 0; i < _entries.size(); ++i) {
    const UploadQueueEntry& e = _entries[i];
    const double top = kSummaryHeight + i * kEntryHeight;
    font.setPixelSize(12);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(e.failed ? style.scheme.error : style.scheme.onSurface);
    const QString status =
        e.failed ? QStringLiteral("err") : QStringLiteral("%1%").arg(static_cast<int>(std::lround(e.progress * 100)));
    painter.drawText(QRectF(12, top, 44, 18), Qt::AlignLeft | Qt::AlignVCenter, status);
    // A failed row ends 44 px from the right edge, which leaves 10 px before the retry control at
    // width - 34.
    const double right = e.failed ? width() - 44 : width() - 12;
    _paintBar(painter, QRectF(58, top + 8, right - 58, 2), e.failed ? 1.0 : e.progress,
              !e.failed && !(e.progress > 0 && e.progress < 1), e.failed ? style.scheme.error : style.scheme.primary);
    font.setWeight(QFont::Normal);
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(style.scheme.onSurfaceVariant);
    // Elided in the middle, so a long name loses its centre while its start and the kind label at
    // the end stay readable.
    const QString line = e.displayName + QStringLiteral(" · ") + e.kindLabel;
    painter.drawText(QRectF(12, top + 18, right - 12, 16), Qt::AlignLeft | Qt::AlignVCenter,
                     painter.fontMetrics().elidedText(line, Qt::ElideMiddle, static_cast<int>(right - 12)));
    if (e.failed)
      ComposerIconButton::paintGlyph(painter, ComposerIconButton::Glyph::refresh, retryRect(i).adjusted(3, 3, -3, -3),
                                     style.scheme.error);
  }
  painter.restore();
}

}  // namespace tamrix

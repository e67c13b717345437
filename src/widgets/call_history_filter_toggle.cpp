/*
 * Draws the switch and works out its fixed size from the flag and count given at construction. The
 * size is set once, so sizeHint and paintEvent must agree on when the badge shows and how wide it
 * is; both build its text with the same helper. A click calls the callback and leaves the widget's
 * own flag as it was.
 */
#include "widgets/call_history_filter_toggle.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

QString badgeText(int count) { return count > 99 ? QStringLiteral("99+") : QString::number(count); }

}  // namespace

CallHistoryFilterToggle::CallHistoryFilterToggle(bool missedOnly, int missedCount, std::function<void(bool)> onChanged,
                                                 QWidget* parent)
    : QAbstractButton(parent), _missedOnly(missedOnly), _missedCount(missedCount), _onChanged(std::move(onChanged)) {
  setObjectName(QStringLiteral("call_history_filter"));
  const QString tip = _missedOnly ? QStringLiteral("Показать все звонки") : QStringLiteral("Только пропущенные");
  setToolTip(tip);
  setAccessibleName(tip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  // The stored flag is not flipped here, so a second click on the same widget reports the same
  // value again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (_onChanged) _onChanged(!_missedOnly);
  });
  setFixedSize(sizeHint());
}

QSize CallHistoryFilterToggle::sizeHint() const {
  const bool badge = !_missedOnly && _missedCount > 0;
  // The badge adds a gap of 6 and its own width, estimated at 7 px a character plus 8, at least
  // 16. A count of 5 gives max(16, 15) = 16, so the whole is 66 wide; 120 shows as "99+", 29 wide,
  // so 79.
  const int badgeWidth = badge ? 6 + std::max(16, 7 * int(badgeText(_missedCount).size()) + 8) : 0;
  return {12 + 20 + badgeWidth + 12, 32};
}

void CallHistoryFilterToggle::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  const QColor red = s.tamrixColors.error;
  // The inset keeps the outline, up to 1.2 wide, inside the widget's edges.
  const QRectF pill = QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75);
  QPainterPath path;
  path.addRoundedRect(pill, 16, 16);
  if (_missedOnly) {
    p.fillPath(path, withAlpha(red, 0.15));
    p.setPen(QPen(withAlpha(red, 0.5), 1.2));
  } else {
    p.setPen(QPen(withAlpha(s.scheme.onSurface, 0.12), 1.0));
  }
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  const QRectF icon(12, (height() - 20) / 2.0, 20, 20);
  paintGlassIcon(p, _missedOnly ? GlassIcon::phone : GlassIcon::history, icon,
                 _missedOnly ? red : s.scheme.onSurfaceVariant);
  if (_missedOnly || _missedCount <= 0) return;
  const QString text = badgeText(_missedCount);
  // The same width formula as in sizeHint: change both together, or the badge no longer fits the
  // fixed size.
  const QRectF badge(icon.right() + 6, (height() - 16) / 2.0, std::max(16, 7 * int(text.size()) + 8), 16);
  p.setPen(Qt::NoPen);
  p.setBrush(red);
  p.drawRoundedRect(badge, 8, 8);
  QFont font = p.font();
  font.setPixelSize(10);
  font.setBold(true);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(badge, Qt::AlignCenter, text);
}

}  // namespace tamrix

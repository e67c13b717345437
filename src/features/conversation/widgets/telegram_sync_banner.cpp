/*
 * Paints a rounded, half-transparent strip with an icon and one or two lines of text from a view
 * model. setVM stores the model, shows or hides the widget and asks for a repaint; paintEvent
 * takes the icon, colours and layout from what was stored.
 */
#include "features/conversation/widgets/telegram_sync_banner.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QPainter>

namespace tamrix {

TelegramSyncBanner::TelegramSyncBanner(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("telegram_sync_banner"));
  hide();
}

void TelegramSyncBanner::setVM(const TelegramSyncBannerVM& vm) {
  // An equal model costs no repaint.
  if (vm == _vm) return;
  _vm = vm;
  setVisible(vm.visible);
  update();
}

void TelegramSyncBanner::paintEvent(QPaintEvent*) {
  if (!_vm.visible) return;
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Half a pixel inwards puts the 1 px border wholly inside the widget.
  const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QColor fill = s.scheme.surface;
  fill.setAlphaF(s.dark ? 0.72 : 0.82);
  p.setPen(QPen(withAlpha(Qt::white, s.dark ? 0.14 : 0.5), 1));
  p.setBrush(fill);
  p.drawRoundedRect(r, 16, 16);
  const QColor iconColor = _vm.running ? s.scheme.primary : s.scheme.error;
  const QRectF icon(14, (height() - 18) / 2.0, 18, 18);
  paintGlassIcon(p, _vm.running ? GlassIcon::refresh : GlassIcon::errorOutline, icon, iconColor);
  const double left = icon.right() + 10;
  // Leaves about 14 px free on the right, as on the left.
  const double width = r.width() - left - 14;
  QFont f = font();
  f.setPixelSize(14);
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(s.scheme.onSurface);
  // With a detail the lines take 8 to 28 and 30 to 48, which fits the preferred height of 56;
  // alone, the line is centred over the full height.
  const QRectF first(left, _vm.detail ? 8 : 0, width, _vm.detail ? 20 : height());
  p.drawText(first, Qt::AlignLeft | Qt::AlignVCenter, p.fontMetrics().elidedText(_vm.line, Qt::ElideRight, int(width)));
  if (_vm.detail) {
    f.setPixelSize(12);
    f.setWeight(QFont::Normal);
    p.setFont(f);
    p.setPen(withAlpha(s.scheme.onSurface, 0.6));
    p.drawText(QRectF(left, first.bottom() + 2, width, 18), Qt::AlignLeft | Qt::AlignVCenter,
               p.fontMetrics().elidedText(*_vm.detail, Qt::ElideRight, int(width)));
  }
}

}  // namespace tamrix

/*
 * Paints a round letter badge: the letter is derived once at construction, so a repaint reads only
 * the stored letter and the current theme style.
 */
#include "features/mini_apps/screens/mini_app_avatar.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"

#include <QLinearGradient>
#include <QPainter>

namespace tamrix {

MiniAppAvatar::MiniAppAvatar(const QString& name, int size, QWidget* parent)
    : QWidget(parent), _letter(letterOf(name)) {
  setFixedSize(size, size);
  setAttribute(Qt::WA_TranslucentBackground);
}

QString MiniAppAvatar::letterOf(const QString& name) {
  const QString trimmed = name.trimmed();
  return trimmed.isEmpty() ? QStringLiteral("M") : trimmed.left(1).toUpper();
}

void MiniAppAvatar::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Half a pixel in on each side keeps the antialiased edge inside the widget; flush with it, the
  // rim would be clipped.
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  QLinearGradient fill(box.topLeft(), box.topRight());
  fill.setColorAt(0, style.scheme.primary);
  fill.setColorAt(1, style.scheme.secondary);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(box);
  QFont font = painter.font();
  font.setBold(true);
  // The letter scales with the badge and is cut to whole pixels: 48 gives 20, 32 gives 13.
  font.setPixelSize(int(height() * 0.42));
  painter.setFont(font);
  painter.setPen(style.scheme.onPrimary);
  painter.drawText(box, Qt::AlignCenter, _letter);
}

}  // namespace tamrix

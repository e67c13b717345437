/*
 * Paints an icon button through a cached layer that is looked up by a key describing its whole
 * look. Setters store a value and request a repaint; the changed value then gives a different key
 * in paintEvent. Clicks run the stored callback, and an empty one makes them do nothing.
 */
#include "widgets/glass/header_icon_action.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QPainter>

#include <cmath>

namespace tamrix {

HeaderIconAction::HeaderIconAction(GlassIcon icon, const QString& tooltip, std::function<void()> onTap, double size,
                                   std::optional<QColor> color, QWidget* parent)
    : QAbstractButton(parent), _icon(icon), _onTap(std::move(onTap)), _size(size), _color(std::move(color)) {
  setToolTip(tooltip);
  setAccessibleName(tooltip);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (!_onTap) return;
    // Keeps a failing action from unwinding through Qt's event loop; standard exceptions are
    // logged instead.
    try {
      _onTap();
    } catch (const std::exception& e) {
      AppLogger::instance().e(QStringLiteral("❌ HeaderIconAction: action failed"), QString::fromUtf8(e.what()));
    }
  });
  GlassKeyActivation::install(this);
}

void HeaderIconAction::setIcon(GlassIcon icon) {
  _icon = icon;
  update();
}

void HeaderIconAction::setColor(std::optional<QColor> color) {
  _color = std::move(color);
  update();
}

// While on, this wins over the colour from setColor, which is kept and shows again once it is
// turned off.
void HeaderIconAction::setOnSurfaceColor(bool onSurface) {
  _onSurface = onSurface;
  update();
}

int HeaderIconAction::targetSide(double size, double scale) {
  // Size 24 at scale 1 needs 40 and is raised to 44; at scale 1.5 it needs 16 + 36 = 52.
  return int(std::ceil(std::max(44.0, 16 + size * scale)));
}

QSize HeaderIconAction::sizeHint() const {
  const int side = targetSide(_size, glassStyleOf(this).buttonScale);
  return QSize(side, side);
}

void HeaderIconAction::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  // Kept as a layer: headers lie over lists that repaint them with every frame of their scroll.
  const bool hovered = underMouse() || isDown();
  const bool focusRing = GlassFocusRing::isShown(this);
  // Whatever the drawing below depends on must be part of this key, or a change to it could leave
  // an old picture on screen.
  const QString key = layerKey(glassStyleRevisionOf(this), hovered, isDown(), focusRing, _icon, _size, _color,
                               _onSurface, size());
  _layer.paintWidget(p, *this, key, [&](QPainter& layer) {
    layer.setRenderHint(QPainter::Antialiasing);
    if (hovered) {
      layer.setPen(Qt::NoPen);
      layer.setBrush(withAlpha(s.scheme.onSurface, isDown() ? 0.10 : 0.05));
      // Leaves 2 px on each side of the shorter dimension: a 44 px button gets a 40 px disc.
      const double d = std::min(width(), height()) - 4;
      layer.drawEllipse(QRectF((width() - d) / 2, (height() - d) / 2, d, d));
    }
    const double icon = _size * s.buttonScale;
    const QColor color = _onSurface ? s.scheme.onSurface : _color.value_or(s.scheme.onSurfaceVariant);
    paintGlassIcon(layer, _icon, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), color);
    const double d = std::min(width(), height());
    // A square with a radius of half its side makes the ring a circle.
    GlassFocusRing::paintFor(layer, this, QRectF((width() - d) / 2, (height() - d) / 2, d, d), d / 2);
  });
}

}  // namespace tamrix

#pragma once

#include "design/glass_icons.h"
#include "design/layer_cache.h"

#include <QAbstractButton>

#include <functional>
#include <optional>

namespace tamrix {

// A header icon button sized by the interface button scale: a square target of
// max(44, 16 + size * scale) with the icon at size * scale, in the given colour or the
// on-surface-variant one. The tooltip doubles as its accessible name.
class HeaderIconAction : public QAbstractButton {
  Q_OBJECT
public:
  HeaderIconAction(GlassIcon icon, const QString& tooltip, std::function<void()> onTap, double size = 24,
                   std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);

  void setIcon(GlassIcon icon);
  void setColor(std::optional<QColor> color);
  // Draws the icon in the on-surface colour of whichever theme is current.
  void setOnSurfaceColor(bool onSurface);
  // Target side for a size and scale.
  static int targetSide(double size, double scale);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  GlassIcon _icon;
  std::function<void()> _onTap;
  double _size;
  std::optional<QColor> _color;
  bool _onSurface = false;
  LayerCache _layer;
};

}  // namespace tamrix

#pragma once

#include "design/glass_icons.h"

#include <QAbstractButton>

#include <functional>

namespace tamrix {

// A round glowing button of the quick call: a diagonal gradient of its colour, a glow that is
// stronger on the primary one, a white icon at 45 % of the diameter.
class FloatingCircleButton : public QAbstractButton {
  Q_OBJECT
public:
  FloatingCircleButton(GlassIcon icon, const QColor& color, const QString& name, bool isPrimary,
                       std::function<void()> onTap, QWidget* parent = nullptr);

  GlassIcon icon() const { return _icon; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  GlassIcon _icon;
  QColor _color;
  bool _primary;
};

}  // namespace tamrix

#pragma once

#include "design/glass_icons.h"

#include <QAbstractButton>

namespace tamrix {

// A bubble's small action: a 22 by 22 button with a 15 px icon in the secondary text colour; its
// tooltip doubles as its accessible name. Tab and Enter or Space reach it.
class NoteMiniAction : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kSide = 22;

  NoteMiniAction(GlassIcon icon, const QString& tooltip, QWidget* parent = nullptr);

  QSize sizeHint() const override { return {kSide, kSide}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  GlassIcon _icon;
};

}  // namespace tamrix

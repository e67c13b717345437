#pragma once

#include "widgets/glass/states/glass_notice_box.h"

namespace tamrix {

// "Danger ahead" box: the colour's tint, its icon at 22 and a 13 px text.
class GlassWarningBox : public GlassNoticeBox {
  Q_OBJECT
public:
  GlassWarningBox(GlassIcon icon, const QColor& color, const QString& text, QWidget* parent = nullptr)
      : GlassNoticeBox(Kind::warning, icon, text, QString(), color, parent) {}
};

}  // namespace tamrix

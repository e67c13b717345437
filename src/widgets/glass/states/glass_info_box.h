#pragma once

#include "widgets/glass/states/glass_notice_box.h"

namespace tamrix {

// Information box: the accent unless a colour is given.
class GlassInfoBox : public GlassNoticeBox {
  Q_OBJECT
public:
  GlassInfoBox(GlassIcon icon, const QString& title, const QString& subtitle = {},
               std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr)
      : GlassNoticeBox(Kind::info, icon, title, subtitle, color, parent) {}
};

}  // namespace tamrix

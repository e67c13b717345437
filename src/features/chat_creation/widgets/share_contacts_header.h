#pragma once

#include "widgets/glass/glass_text.h"

namespace tamrix {

// "Контакты" above the contacts of share mode that have no direct chat in the list yet.
class ShareContactsHeader : public GlassText {
  Q_OBJECT
public:
  explicit ShareContactsHeader(QWidget* parent = nullptr);
};

}  // namespace tamrix

#pragma once

#include "widgets/glass/glass_card.h"

class QVBoxLayout;

namespace tamrix {

// One block of the split view's own settings panes: a glass card with 16 px inner spacing, no tap
// action unless given one, whose content is a column.
class SettingsDetailCard : public GlassCard {
  Q_OBJECT
public:
  explicit SettingsDetailCard(QWidget* parent = nullptr);

  QVBoxLayout* column() const { return _column; }

private:
  QVBoxLayout* _column;
};

}  // namespace tamrix

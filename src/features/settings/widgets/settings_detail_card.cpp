/*
 * Gives the card a column without margins, so the card's own padding of 16 is the content's only
 * inset.
 */
#include "features/settings/widgets/settings_detail_card.h"

#include <QVBoxLayout>

namespace tamrix {

SettingsDetailCard::SettingsDetailCard(QWidget* parent) : GlassCard(parent) {
  auto* body = new QWidget;
  _column = new QVBoxLayout(body);
  _column->setContentsMargins(0, 0, 0, 0);
  _column->setSpacing(8);
  setPadding(QMargins(16, 16, 16, 16));
  setChild(body);
}

}  // namespace tamrix

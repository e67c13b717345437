/*
 * Fills itself with one child and turns the inset into the layout's bottom margin.
 */
#include "widgets/glass/keyboard_safe_area.h"

#include <QVBoxLayout>

namespace tamrix {

KeyboardSafeArea::KeyboardSafeArea(QWidget* child, QWidget* parent) : QWidget(parent) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (child) layout->addWidget(child);
}

void KeyboardSafeArea::setKeyboardInset(double inset) {
  _inset = inset;
  // Margins are whole pixels: 300.6 pads 300, and a negative inset 0.
  layout()->setContentsMargins(0, 0, 0, int(bottomPadding()));
}

}  // namespace tamrix

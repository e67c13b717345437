#pragma once

#include <QColor>
#include <QCoroTask>

class QWidget;

namespace tamrix {

class GlassOverlay;

// "Удалить аватар?": the confirmation the avatar viewer and the gallery sheet ask before they
// hand a delete to their opener. Only "Удалить" confirms; "Отмена", a tap outside or Escape
// answer no.
class AvatarDeleteDialog {
public:
  AvatarDeleteDialog() = delete;

  // Opens the dialog over `window` in a card of `background` without waiting; the overlay closes
  // with true for "Удалить" and false for "Отмена".
  static GlassOverlay* open(QWidget* window, const QColor& background);
  // True only when the user chose "Удалить".
  static QCoro::Task<bool> ask(QWidget* window, QColor background);
};

}  // namespace tamrix

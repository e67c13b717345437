#pragma once

#include "design/glass_icons.h"

#include <QCoroTask>
#include <QString>

#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;

// The standard confirmation of destructive actions.
class ConfirmDialog {
public:
  struct Options {
    QString title;
    QString message;
    QString cancelLabel;   // "Отмена" when empty
    QString confirmLabel;  // "Удалить" when empty
    GlassIcon titleIcon = GlassIcon::deleteBin;
  };

  // Opens the dialog over `window` without waiting; the overlay carries the answer.
  static GlassOverlay* open(QWidget* window, const Options& options);
  // True when confirmed, false when cancelled, none when dismissed by a tap outside or Escape.
  static QCoro::Task<std::optional<bool>> show(QWidget* window, Options options);
};

}  // namespace tamrix

#pragma once

#include "providers/update_ready_presenter.h"

#include <QString>

#include <functional>

class QWidget;

namespace tamrix {

class GlassDialog;
class GlassOverlay;

// The dialog of a downloaded installer whose publisher's signature held, which this platform does
// not install by itself: the file, its size and signed SHA-256, and that it is to be installed by
// hand. The updater opens it for such a package alone.
class UpdateReadyDialog {
public:
  UpdateReadyDialog() = delete;

  static QString title(const UpdateReadyNotice& notice);  // "Обновление <version> скачано и проверено"
  // How to install the package by hand into the system install it was not written into.
  static QString manualInstallText(const UpdateReadyNotice& notice);
  // The dialog frame alone, in the style of `window` (for a rendering test).
  static GlassDialog* build(QWidget* window, const UpdateReadyNotice& notice, std::function<void()> onClose);
  // Shows it over `window`; "Закрыть" closes it.
  static GlassOverlay* open(QWidget* window, const UpdateReadyNotice& notice);
};

}  // namespace tamrix

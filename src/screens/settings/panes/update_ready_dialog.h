#pragma once

#include "providers/update_ready_presenter.h"

#include <QString>

#include <functional>

class QWidget;

namespace tamrix {

class GlassDialog;
class GlassOverlay;

// The dialog of a downloaded and verified installer that this platform does not install by
// itself: the file, its size and SHA-256, and that it is to be installed by hand.
class UpdateReadyDialog {
public:
  UpdateReadyDialog() = delete;

  static QString title(const UpdateReadyNotice& notice);  // "Обновление <version> скачано и проверено"
  // How to install the package by hand into the system install it was not written into.
  static QString manualInstallText(const UpdateReadyNotice& notice);
  // The dialog frame alone, in the style of `window` (for a rendering test).
  static GlassDialog* build(QWidget* window, const UpdateReadyNotice& notice, std::function<void()> onClose);
  // A path or digest broken where a line may wrap: after each "/" and every 32 hex digits.
  static QString wrappable(const QString& text);
  // Shows it over `window`; "Закрыть" closes it.
  static GlassOverlay* open(QWidget* window, const UpdateReadyNotice& notice);
};

}  // namespace tamrix

#pragma once

#include "services/contacts/qr_key_confirmation_port.h"

#include <QCoroTask>

class QWidget;

namespace tamrix {

class GlassOverlay;

// Asks the user, before keys read by the camera are trusted, to compare the key's fingerprint
// with the one the contact's own screen shows. A key that replaces a differing stored one is named
// as such, in the colour of a warning.
class ScannedKeyConfirmationDialog {
public:
  // Opens the dialog over `window` without waiting; the overlay closes with true when confirmed.
  static GlassOverlay* open(QWidget* window, const QrKeyConfirmation& confirmation);
  // True only when the user confirmed; a dismissed dialog is a refusal.
  static QCoro::Task<bool> ask(QWidget* window, QrKeyConfirmation confirmation);
  // The texts of the dialog.
  static QString title(const QrKeyConfirmation& confirmation);
  static QString changeWarning(const QrKeyConfirmation& confirmation);
};

}  // namespace tamrix

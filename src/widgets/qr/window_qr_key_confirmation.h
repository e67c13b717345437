#pragma once

#include "services/contacts/qr_key_confirmation_port.h"

#include <QPointer>
#include <QWidget>

namespace tamrix {

// The window's answer to `QRContactService`'s question: the scan confirmation dialog over it. With
// the window gone, nothing is confirmed.
class WindowQrKeyConfirmation : public QrKeyConfirmationPort {
public:
  explicit WindowQrKeyConfirmation(QWidget* window) : _window(window) {}
  QCoro::Task<bool> confirmScannedKeys(QrKeyConfirmation confirmation) override;

private:
  QPointer<QWidget> _window;
};

}  // namespace tamrix

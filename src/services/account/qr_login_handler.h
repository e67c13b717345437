#pragma once

#include <QCoroTask>
#include <QString>

namespace tamrix {

// The QR sign-in of another device, approved from this one. The QR sign-in service implements it.
class QrLoginHandler {
public:
  virtual ~QrLoginHandler() = default;
  // Whether `text` is a QR sign-in code (a "qr_login_session" object or a "tamrix" qr-login link).
  virtual bool recognises(const QString& text) const = 0;
  // Asks the person to confirm the new device, approves it and reports the outcome itself; false
  // only for a text it does not recognise.
  virtual QCoro::Task<bool> tryHandleQrLogin(QString text) = 0;
};

}  // namespace tamrix

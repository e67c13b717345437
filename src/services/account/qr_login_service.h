#pragma once

#include "services/account/qr_login_handler.h"

#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}
class ApiService;
class SecureStorageService;
class TokenManager;

// The content of a QR sign-in code another device shows.
struct QRLoginSessionData {
  QString sessionId;
  QString secret;
  std::optional<QString> serverUrl;
  // The name the asking device gave itself; the code says so, nothing checks it.
  std::optional<QString> deviceName = std::nullopt;
  bool operator==(const QRLoginSessionData&) const = default;
};

// Approves the QR sign-in of another device from this signed-in one: asks the person, then sends
// the account package sealed with the code's secret to the code's server, once it is one of ours.
class QRLoginService : public QrLoginHandler {
public:
  struct Ports {
    // The ambient client: its server and token.
    ApiService& api;
    SecureStorageService& storage;
    TokenManager& tokens;
    platform::Preferences& preferences;
    std::function<QCoro::Task<QString>()> deviceId;
    std::function<QCoro::Task<QString>()> deviceName;
    // A modal question with "Отмена" and "Подтвердить"; true only for "Подтвердить".
    std::function<QCoro::Task<bool>(QString title, QString text)> confirm;
    // Whether the screen that handed over the code is still shown.
    std::function<bool()> stillShown;
    std::function<void(const QString&)> success;
    std::function<void(const QString&)> error;
  };

  explicit QRLoginService(Ports ports);

  // None for a text that is no sign-in code. Never throws.
  static std::optional<QRLoginSessionData> parse(const QString& text);
  // The question asked before approving: another device asks to sign in to this account; it names
  // that device (as the code gives it) and the code's server.
  static QString confirmationText(const QRLoginSessionData& data, const QString& currentServer);

  bool recognises(const QString& text) const override { return parse(text).has_value(); }
  QCoro::Task<bool> tryHandleQrLogin(QString text) override;

private:
  Ports _ports;
};

}  // namespace tamrix

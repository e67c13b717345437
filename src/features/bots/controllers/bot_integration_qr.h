#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>

namespace tamrix {

class BotsApi;

// What the integration QR screen shows: the one-time token, the QR's content as the server sent
// it and its expiry. It lives only in that screen.
struct BotIntegrationQrValues {
  QString username;
  QString token;
  QString deepLink;
  QDateTime expiresAt;
};

// The integration QR's request and its countdown: the server issues a five-minute token for a
// bot bound to one chat; the screen counts down to its expiry once a second.
class BotIntegrationQr {
public:
  BotIntegrationQr() = delete;

  struct Ports {
    std::function<void(QString)> showLoading;
    std::function<void()> dismissLoading;
    std::function<void(QString)> showError;
  };

  // The values to show, or none after an error toast.
  static QCoro::Task<std::optional<BotIntegrationQrValues>> request(BotsApi* api, QString botId, QString username,
                                                                    int64_t chatId, Ports ports);
  // The answer read as the screen needs it, or the text of the error toast.
  static std::variant<BotIntegrationQrValues, QString> readAnswer(const Json& answer, const QString& username);

  struct Countdown {
    std::chrono::milliseconds remaining{0};
    bool expired = false;
    bool operator==(const Countdown&) const = default;
  };
  static Countdown countdownAt(const QDateTime& expiresAt, const QDateTime& now);
  // Whole minutes (at least two digits), a colon and the seconds: "04:59", "125:00".
  static QString formatRemaining(std::chrono::milliseconds remaining);
  // The example command of the screen for the redeem address on the integration site.
  static QString exampleCommand(const QString& redeemUrl, const QString& token);
};

}  // namespace tamrix

#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class BotsApi;
class Clock;

// Webhook set-up: a scanned site QR names a webhook address, the service and an expiry; after a
// typed confirmation the server points the bot at that address (and hands the secret to the site
// itself). Busy from the request until the success dialog closes; leaving is never held.
class BotWebhookSetupController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    BotsApi* api = nullptr;
    Clock* clock = nullptr;
    std::function<QCoro::Task<std::optional<QString>>()> scan;
    std::function<QCoro::Task<bool>(QString host, QString siteName)> confirm;
    std::function<QCoro::Task<void>(QString host, QString siteName)> showSuccess;
    std::function<QCoro::Task<void>(QString message)> showError;
    std::function<void(QString)> showLoading;
    std::function<void()> dismissLoading;
    std::function<void()> leave;
  };

  BotWebhookSetupController(Ports ports, QString botId, QString username, QObject* parent = nullptr);

  QCoro::Task<void> scanQr();
  QCoro::Task<void> handlePayload(QString text);
  void close() { _closed = true; }

  bool isBusy() const { return _busy; }
  const QString& username() const { return _username; }

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _error(QString message);
  void _setBusy(bool busy);

  Ports _ports;
  QString _botId;
  QString _username;
  bool _busy = false;
  bool _closed = false;
};

}  // namespace tamrix

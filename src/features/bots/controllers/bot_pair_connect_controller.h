#pragma once

#include "core/json.h"
#include "core/single_flight.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class BotsApi;

// Pair-connect: a scanned site QR names a pairing session; the user picks the bot and the chat,
// confirms with a typed word, and the session is bound to them on the server, which hands the
// bot's credentials to the site. Busy from the bind until the success dialog closes.
class BotPairConnectController : public QObject {
  Q_OBJECT
public:
  struct Ports {
    BotsApi* api = nullptr;
    // The scanner; the scanned text, or none when closed without a code.
    std::function<QCoro::Task<std::optional<QString>>()> scan;
    // The bot sheet over several rows; the chosen bot's id.
    std::function<QCoro::Task<std::optional<QString>>(QList<Json> rows)> pickBot;
    std::function<QCoro::Task<std::optional<int64_t>>()> pickChat;
    std::function<QCoro::Task<bool>(QString username, QString origin, QString siteName)> confirm;
    std::function<QCoro::Task<void>(QString username, QString siteName)> showSuccess;
    std::function<QCoro::Task<void>(QString message)> showError;
    std::function<void(QString)> showLoading;
    std::function<void()> dismissLoading;
    // Leaves the screen (after the success dialog).
    std::function<void()> leave;
  };

  // `botId` none: the bot is chosen after the scan.
  BotPairConnectController(Ports ports, std::optional<QString> botId, QString username, QObject* parent = nullptr);

  // Starts loading the account's bots in the background (the screen's creation).
  void loadBots();
  QCoro::Task<void> scanQr();
  QCoro::Task<void> handlePayload(QString text);
  void close() { _closed = true; }

  bool isBusy() const { return _busy; }
  const QList<Json>& botRows() const { return _rows; }

Q_SIGNALS:
  void changed();

private:
  // The bot rows once they arrived: joins the load under way, or loads again after a failure.
  // None after a failure, whose text is in `failure`.
  QCoro::Task<bool> _ensureBots(QString* failure);
  QCoro::Task<std::optional<QString>> _pickBot();
  QCoro::Task<void> _error(QString message);
  void _setBusy(bool busy);

  Ports _ports;
  std::optional<QString> _botId;
  QString _username;
  QList<Json> _rows;
  bool _rowsLoaded = false;
  SingleFlight<QList<Json>> _botsFlight;
  bool _busy = false;
  bool _closed = false;
};

}  // namespace tamrix

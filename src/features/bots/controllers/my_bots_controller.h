#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class BotsApi;

// What the create dialog gives back: the three fields as typed.
struct CreateBotForm {
  QString username;
  QString displayName;
  QString description;
};

// The bot's chat after "Добавить в чат": what the subscribe dialog shows.
struct BotSubscription {
  QString botId;
  QString username;
  int64_t chatId = 0;
  bool alreadySubscribed = false;
};

// The owner's console of "/my-bots": the account's bots, their creation (the token shown once),
// token regeneration, deletion and adding a bot to a chat. The dialogs are the screen's; every
// step after a wait stops once the screen went (`close`).
class MyBotsController : public QObject {
  Q_OBJECT
public:
  enum class Body { loading, permissionError, networkError, genericError, list, empty };

  struct Ports {
    BotsApi* api = nullptr;
    std::function<QCoro::Task<std::optional<CreateBotForm>>()> askCreate;
    // The token dialog; completes when it closes. The token lives only there.
    std::function<QCoro::Task<void>(QString token)> showToken;
    std::function<QCoro::Task<bool>()> confirmRegenerate;
    std::function<QCoro::Task<bool>(QString displayName)> confirmDelete;
    std::function<QCoro::Task<std::optional<int64_t>>()> pickChat;
    std::function<QCoro::Task<void>(BotSubscription)> showSubscribed;
    std::function<void(QString)> showError;
  };

  explicit MyBotsController(Ports ports, QObject* parent = nullptr);

  // A list request; loads may overlap, the last to finish decides the list.
  void load();
  void close() { _closed = true; }
  bool isClosed() const { return _closed; }

  QCoro::Task<void> create();
  QCoro::Task<void> regenerateToken(Json row);
  QCoro::Task<void> deleteBot(Json row);
  QCoro::Task<void> addToChat(Json row);

  bool isLoading() const { return _loading; }
  const std::optional<QString>& error() const { return _error; }
  const QList<Json>& rows() const { return _rows; }
  Body body() const;

  // The card's texts and the values the per-bot pages get.
  static QString idOf(const Json& row);
  static QString title(const Json& row);
  static QString usernameLine(const Json& row);
  static QString usernameFor(const Json& row);
  static QString description(const Json& row);
  static QString tokenLine(const Json& row);
  static QString countLine(const Json& row);
  // Which error state an error text gets.
  static Body errorBody(const QString& error);
  static Json createBody(const CreateBotForm& form);
  // The two lines of the Bot API example for a chat.
  static QString exampleRequest(int64_t chatId);

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _load();
  bool _gone() const { return _closed; }

  Ports _ports;
  QList<Json> _rows;
  bool _loading = true;
  std::optional<QString> _error;
  bool _closed = false;
};

}  // namespace tamrix

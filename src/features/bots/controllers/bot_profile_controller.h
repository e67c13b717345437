#pragma once

#include "core/json.h"
#include "features/bots/controllers/my_bots_controller.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class BotsApi;

// The public profile of one bot ("/bot/<username>"): its record and commands, adding it to one of
// the user's chats, and its public link.
class BotProfileController : public QObject {
  Q_OBJECT
public:
  enum class Body { loading, error, notFound, profile };

  struct Ports {
    BotsApi* api = nullptr;
    std::function<QCoro::Task<std::optional<int64_t>>()> pickChat;
    std::function<QCoro::Task<void>(BotSubscription)> showSubscribed;
    std::function<void(QString)> showError;
    std::function<void(QString)> showSuccess;
    std::function<void(QString)> copyText;
    // The service's public web address for bot links, without a trailing "/".
    QString publicLinkBase;
  };

  BotProfileController(Ports ports, QString username, QObject* parent = nullptr);

  void load();
  void close() { _closed = true; }
  QCoro::Task<void> addToChat();
  void share();

  Body body() const;
  const QString& username() const { return _username; }
  const QString& error() const { return _error; }
  const std::optional<Json>& record() const { return _record; }
  const QList<Json>& commands() const { return _commands; }
  bool canShare() const { return !_loading && _record.has_value(); }

  // The record's lines.
  static QString shownName(const Json& record);
  static QString about(const Json& record);
  static QString sentCount(const Json& record);
  static bool canJoinGroups(const Json& record);
  static bool readsAllGroupMessages(const Json& record);
  static std::optional<QString> lastUsedAt(const Json& record);
  static QString commandLine(const Json& command);
  static QString commandDescription(const Json& command);
  // "только что", "<n> мин назад", "<n> ч назад", "<n> дн назад" or the local date; a text that
  // is no date comes back unchanged.
  static QString formatRelative(const QString& text, const QDateTime& now);
  static QString link(const QString& base, const QString& username);

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _load();

  Ports _ports;
  QString _username;
  std::optional<Json> _record;
  QList<Json> _commands;
  bool _loading = true;
  QString _error;
  bool _failed = false;
  bool _closed = false;
  int _epoch = 0;
};

}  // namespace tamrix

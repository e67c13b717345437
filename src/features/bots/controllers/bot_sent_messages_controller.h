#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

class BotsApi;

// The messages one bot sent through the Bot API, fifty a page in the server's order, each older
// page behind the cursor the previous one returned. A refresh starts a new generation: a
// load-more begun before it is dropped when it returns, so no old page follows the fresh first one.
class BotSentMessagesController : public QObject {
  Q_OBJECT
public:
  enum class Body { loading, error, list, empty };

  BotSentMessagesController(BotsApi* api, QString botId, QObject* parent = nullptr);

  void load();
  void loadMore();
  void close() { _closed = true; }

  Body body() const;
  const QString& error() const { return _error; }
  const QList<Json>& messages() const { return _messages; }
  const std::optional<QString>& nextCursor() const { return _cursor; }
  bool isLoadingMore() const { return _loadingMore; }
  // The footer stands while a next cursor exists.
  bool hasFooter() const { return _cursor.has_value(); }

  static QString chatLabel(const Json& message);
  static QString cardText(const Json& message);
  // The sheet's text: `text`, or "(empty)" without one; `copyText` gives "" then.
  static QString fullText(const Json& message);
  static QString copyText(const Json& message);
  static bool isFormatted(const Json& message);
  static bool hasKeyboard(const Json& message);
  static QString timeText(const Json& message, const QDateTime& now);

Q_SIGNALS:
  void changed();

private:
  struct Page {
    QList<Json> messages;
    std::optional<QString> cursor;
  };
  static QCoro::Task<Page> _fetch(BotsApi* api, QString botId, std::optional<QString> before);
  QCoro::Task<void> _loadFirst(int generation);
  QCoro::Task<void> _loadNext(int generation, QString cursor);

  BotsApi* _api;
  QString _botId;
  QList<Json> _messages;
  std::optional<QString> _cursor;
  bool _loading = true;
  bool _loadingMore = false;
  bool _failed = false;
  QString _error;
  bool _closed = false;
  int _generation = 0;
};

}  // namespace tamrix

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

// One delivery attempt as the log shows it: how it ended, its chips and its lines.
struct WebhookLogEntryView {
  enum class Outcome { ok, http4xx, http5xx, timeout, network, other, missing };
  Outcome outcome = Outcome::missing;
  QString label;
  std::optional<QString> statusChip;   // "HTTP 404"
  std::optional<QString> latencyChip;  // "120ms"
  QString time;
  QString updateType;
  std::optional<QString> errorText;
  std::optional<QString> webhookUrl;
  bool operator==(const WebhookLogEntryView&) const = default;
};

// The webhook delivery log of one bot: the latest attempts (up to 100) in the server's order.
// Loads may overlap; the last to finish decides the list. It only reads.
class BotWebhookLogController : public QObject {
  Q_OBJECT
public:
  enum class Body { loading, error, list, empty };

  BotWebhookLogController(BotsApi* api, QString botId, QObject* parent = nullptr);

  void load();
  void close() { _closed = true; }

  Body body() const;
  const QString& error() const { return _error; }
  const QList<Json>& entries() const { return _entries; }

  static WebhookLogEntryView view(const Json& entry, const QDateTime& now);

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _load();

  BotsApi* _api;
  QString _botId;
  QList<Json> _entries;
  bool _loading = true;
  bool _failed = false;
  QString _error;
  bool _closed = false;
};

}  // namespace tamrix

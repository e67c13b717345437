/*
 * Fetches the webhook delivery log of a bot and turns a raw entry into display values. load()
 * resets the flags and starts _load(), which stores rows or an error and emits changed(), and
 * body() picks the state from those. view() is separate from the loading: it is static, reads one
 * entry and the given time, and touches no controller state.
 */
#include "features/bots/controllers/bot_webhook_log_controller.h"

#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_times.h"
#include "features/bots/data/bots_api.h"
#include "utils/json_text_form.h"

#include <QPointer>

namespace tamrix {

BotWebhookLogController::BotWebhookLogController(BotsApi* api, QString botId, QObject* parent)
    : QObject(parent), _api(api), _botId(std::move(botId)) {}

void BotWebhookLogController::load() {
  _loading = true;
  _failed = false;
  _error.clear();
  Q_EMIT changed();
  _load();
}

QCoro::Task<void> BotWebhookLogController::_load() {
  QPointer<BotWebhookLogController> self(this);
  BotsApi* api = _api;
  const QString botId = _botId;
  QList<Json> entries;
  std::optional<QString> failure;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const Json answer = co_await api->webhookLog(botId);
    entries = BotsApi::objectRows(answer, "entries");
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
  }
  // The controller may have been destroyed during the request, so self is tested before any member
  // is read.
  if (!self || self->_closed) co_return;
  if (failure) {
    self->_failed = true;
    self->_error = *failure;
  } else {
    // load() cleared this already, but an overlapping load may have failed since; without the
    // reset body() would report an error over fresh entries.
    self->_failed = false;
    self->_entries = entries;
  }
  self->_loading = false;
  Q_EMIT self->changed();
}

BotWebhookLogController::Body BotWebhookLogController::body() const {
  if (_loading) return Body::loading;
  if (_failed) return Body::error;
  return _entries.isEmpty() ? Body::empty : Body::list;
}

WebhookLogEntryView BotWebhookLogController::view(const Json& entry, const QDateTime& now) {
  using Outcome = WebhookLogEntryView::Outcome;
  WebhookLogEntryView view;
  // Treats JSON null like a missing key, so the fields below need one test for both.
  const auto present = [&](const char* key) {
    const auto it = entry.find(key);
    return it != entry.end() && !it->is_null() ? std::optional<Json>(*it) : std::nullopt;
  };
  const std::optional<Json> outcome = present("outcome");
  const QString outcomeText = outcome ? jsonTextForm(*outcome).value_or(QString()) : QString();
  struct Known {
    const char* text;
    Outcome outcome;
    const char* label;
  };
  static const Known known[] = {{"ok", Outcome::ok, "OK"},
                                {"http_4xx", Outcome::http4xx, "4xx"},
                                {"http_5xx", Outcome::http5xx, "5xx"},
                                {"timeout", Outcome::timeout, "timeout"},
                                {"network", Outcome::network, "network"}};
  if (!outcome) {
    view.outcome = Outcome::missing;
    view.label = QStringLiteral("?");
  } else {
    // Default for a text not in the table: "dns" gives Outcome::other with the label "dns", while
    // "http_4xx" becomes http4xx with the label "4xx".
    view.outcome = Outcome::other;
    view.label = outcomeText;
    for (const Known& k : known) {
      if (outcomeText == QLatin1String(k.text)) {
        view.outcome = k.outcome;
        view.label = QString::fromLatin1(k.label);
      }
    }
  }
  if (const auto status = present("status_code"))
    view.statusChip = QStringLiteral("HTTP ") + jsonTextForm(*status).value_or(QString());
  if (const auto latency = present("latency_ms"))
    view.latencyChip = jsonTextForm(*latency).value_or(QString()) + QStringLiteral("ms");
  if (const auto attempted = present("attempted_at"))
    view.time = BotTimes::shortFormOf(jsonTextForm(*attempted).value_or(QString()), now, true);
  // A missing update_type shows "?", whereas one without a text form shows as empty.
  const auto updateType = present("update_type");
  view.updateType = updateType ? jsonTextForm(*updateType).value_or(QString()) : QStringLiteral("?");
  // Only a non-empty string is shown; other types leave errorText unset, unlike the chips, which
  // are set for any non-null value.
  if (const auto error = present("error_text"); error && error->is_string() && !error->get<std::string>().empty())
    view.errorText = toQString(error->get<std::string>());
  if (const auto url = present("webhook_url")) view.webhookUrl = jsonTextForm(*url).value_or(QString());
  return view;
}

}  // namespace tamrix

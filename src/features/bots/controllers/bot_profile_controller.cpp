/*
 * Fetches one bot's record and commands by username and offers them as a state to draw, text lines
 * and two actions. load() resets the flags and starts _load(), which stores the outcome and emits
 * changed(); body() then derives the state from the flags and the record. addToChat() runs from
 * the chat picker through the subscribe request to the result port, while share() copies the link.
 * Both coroutines hold a QPointer and test it and _closed before they touch the controller again,
 * since it may be destroyed or closed during an await.
 */
#include "features/bots/controllers/bot_profile_controller.h"

#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_times.h"
#include "features/bots/data/bots_api.h"
#include "utils/map_readers.h"

#include <QPointer>

namespace tamrix {

BotProfileController::BotProfileController(Ports ports, QString username, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _username(std::move(username)) {}

void BotProfileController::load() {
  // The earlier record and commands stay stored during a reload; body() hides them by testing
  // _loading first.
  _loading = true;
  _failed = false;
  _error.clear();
  Q_EMIT changed();
  _load();
}

QCoro::Task<void> BotProfileController::_load() {
  QPointer<BotProfileController> self(this);
  // Overlapping loads are told apart by this number: if a second load raises _epoch to 2 while the
  // first still waits, the first comes back with 1 and is dropped, and _loading stays set until
  // the second ends.
  const int epoch = ++_epoch;
  BotsApi* api = _ports.api;
  const QString username = _username;
  std::optional<Json> record;
  QList<Json> commands;
  std::optional<QString> failure;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const Json answer = co_await api->byUsername(username);
    // An answer without a "bot" object is no failure: record stays empty and body() reports
    // notFound.
    if (answer.is_object() && answer.contains("bot") && answer["bot"].is_object()) record = answer["bot"];
    commands = BotsApi::objectRows(answer, "commands");
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
  }
  if (!self || self->_closed || self->_epoch != epoch) co_return;
  if (failure) {
    self->_failed = true;
    self->_error = *failure;
  } else {
    // An empty record overwrites too, so a bot that is no longer found replaces the profile shown
    // before.
    self->_record = record;
    self->_commands = commands;
  }
  self->_loading = false;
  Q_EMIT self->changed();
}

BotProfileController::Body BotProfileController::body() const {
  if (_loading) return Body::loading;
  if (_failed) return Body::error;
  return _record ? Body::profile : Body::notFound;
}

QCoro::Task<void> BotProfileController::addToChat() {
  QPointer<BotProfileController> self(this);
  if (!_record || _closed || !_ports.pickChat) co_return;
  // A copy, so a reload that finishes while the picker is open cannot change which bot is
  // subscribed.
  const Json record = *_record;
  QCoro::Task<std::optional<int64_t>> picking = _ports.pickChat();
  const std::optional<int64_t> chatId = co_await picking;
  if (!chatId || !self || self->_closed) co_return;
  try {
    BotsApi* api = self->_ports.api;
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const QString id = mapread::textAt(record, "id").value_or(QStringLiteral("null"));
    const Json answer = co_await api->subscribe(id, *chatId);
    if (!self || self->_closed) co_return;
    BotSubscription subscription;
    subscription.botId = id;
    subscription.username = self->_username;
    subscription.chatId = *chatId;
    // Only the JSON boolean true counts; a missing field yields null and compares unequal.
    subscription.alreadySubscribed = answer.is_object() && answer.value("alreadySubscribed", Json()) == Json(true);
    if (self->_ports.showSubscribed) {
      QCoro::Task<void> shown = self->_ports.showSubscribed(subscription);
      co_await shown;
    }
  } catch (...) {
    const QString text = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
    // The try block also covers showSubscribed, so an exception from that port is reported here as
    // well.
    if (self && !self->_closed && self->_ports.showError) self->_ports.showError(QStringLiteral("Ошибка: ") + text);
  }
}

void BotProfileController::share() {
  if (!canShare()) return;
  const QString url = link(_ports.publicLinkBase, _username);
  if (_ports.copyText) _ports.copyText(url);
  if (!_closed && _ports.showSuccess) _ports.showSuccess(QStringLiteral("Ссылка скопирована: ") + url);
}

QString BotProfileController::shownName(const Json& record) {
  if (auto name = mapread::textAt(record, "display_name")) return *name;
  return mapread::textAt(record, "username").value_or(QString());
}

QString BotProfileController::about(const Json& record) {
  if (auto text = mapread::textAt(record, "description")) return *text;
  return mapread::textAt(record, "about_text").value_or(QString());
}

QString BotProfileController::sentCount(const Json& record) {
  return mapread::textAt(record, "total_messages_sent").value_or(QStringLiteral("0"));
}

bool BotProfileController::canJoinGroups(const Json& record) {
  return record.is_object() && record.value("can_join_groups", Json()) == Json(true);
}

bool BotProfileController::readsAllGroupMessages(const Json& record) {
  return record.is_object() && record.value("can_read_all_group_messages", Json()) == Json(true);
}

std::optional<QString> BotProfileController::lastUsedAt(const Json& record) {
  return mapread::textAt(record, "last_used_at");
}

QString BotProfileController::commandLine(const Json& command) {
  return QStringLiteral("/") + mapread::textAt(command, "command").value_or(QString());
}

QString BotProfileController::commandDescription(const Json& command) {
  return mapread::textAt(command, "description").value_or(QString());
}

QString BotProfileController::formatRelative(const QString& text, const QDateTime& now) {
  const std::optional<QDateTime> time = BotTimes::parse(text);
  if (!time) return text;
  const QDateTime local = time->toLocalTime();
  const qint64 seconds = local.secsTo(now);
  // A time in the future gives negative seconds and lands here too.
  if (seconds < 60) return QStringLiteral("только что");
  // Each unit is cut down by integer division: 7199 seconds are 119 minutes and then 1 hour, not
  // 2.
  const qint64 minutes = seconds / 60;
  if (minutes < 60) return QString::number(minutes) + QStringLiteral(" мин назад");
  const qint64 hours = minutes / 60;
  if (hours < 24) return QString::number(hours) + QStringLiteral(" ч назад");
  const qint64 days = hours / 24;
  // 29 days still read as a count; from 30 on the local date is shown.
  if (days > 29) return local.toString(QStringLiteral("yyyy-MM-dd"));
  return QString::number(days) + QStringLiteral(" дн назад");
}

// Trailing slashes are dropped first, so base "root//" and username "helper" give
// "root/bot/helper".
QString BotProfileController::link(const QString& base, const QString& username) {
  QString root = base;
  while (root.endsWith(QLatin1Char('/'))) root.chop(1);
  return root + QStringLiteral("/bot/") + username;
}

}  // namespace tamrix

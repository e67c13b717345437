/*
 * Drives the owner's bot list and the actions on it through the callbacks in `_ports`, so no
 * dialog is built here. `load` enters the loading state, `_load` fetches the rows, and `changed`
 * tells the screen to read `body` again. Each action asks the user first, then calls the API, and
 * then reports the outcome or an error text through a port. The coroutines hold a `QPointer` to
 * the controller and test it after a wait, because the controller may be deleted meanwhile. The
 * static helpers at the end turn a server row into texts for the card.
 */
#include "features/bots/controllers/my_bots_controller.h"

#include "core/errors/app_exception.h"
#include "features/bots/data/bots_api.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

#include <QPointer>

namespace tamrix {

namespace {

// Must be called inside a catch block: elsewhere `std::current_exception` is null and there is no
// exception to take the text from.
QString botsFailureText() { return exceptionMessage(std::current_exception(), QStringLiteral("Ошибка")); }

std::optional<QString> tokenOf(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  const auto it = answer.find("token");
  if (it == answer.end()) return std::nullopt;
  return jsonTextForm(*it);
}

// Blank input becomes JSON null: "   " gives null, while " hi " gives "hi".
Json trimmedOrNull(const QString& text) {
  const QString trimmed = text.trimmed();
  return trimmed.isEmpty() ? Json(nullptr) : Json(toStd(trimmed));
}

}  // namespace

MyBotsController::MyBotsController(Ports ports, QObject* parent) : QObject(parent), _ports(std::move(ports)) {}

void MyBotsController::load() {
  _loading = true;
  _error.reset();
  // Emitted before the request starts, so the screen can show the loading state at once; the old
  // rows stay in `_rows`, but `body` hides them meanwhile.
  Q_EMIT changed();
  // The returned task is dropped on purpose of the call: a QCoro coroutine starts at once and runs
  // to its end without its `Task`.
  _load();
}

QCoro::Task<void> MyBotsController::_load() {
  QPointer<MyBotsController> self(this);
  BotsApi* api = _ports.api;
  QList<Json> rows;
  std::optional<QString> failure;
  try {
    // Thrown inside the try, so a null api takes the same path as a failed request; `errorBody`
    // maps this text to the network state.
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const Json answer = co_await api->listBots();
    rows = BotsApi::objectRows(answer, "bots");
  } catch (...) {
    failure = botsFailureText();
  }
  // Success and failure meet here, and `self` has to be tested before any member is touched.
  if (!self || self->_closed) co_return;
  if (failure) {
    // The rows of an earlier load are kept on failure, but `body` puts the error before them.
    self->_error = failure;
  } else {
    self->_rows = rows;
  }
  self->_loading = false;
  Q_EMIT self->changed();
}

// The order is the rule: loading hides an error, an error hides the rows, and only then does the
// row count decide between list and empty.
MyBotsController::Body MyBotsController::body() const {
  if (_loading) return Body::loading;
  if (_error) return errorBody(*_error);
  return _rows.isEmpty() ? Body::empty : Body::list;
}

MyBotsController::Body MyBotsController::errorBody(const QString& error) {
  const QString lower = error.toLower();
  // "Сервер недоступен" is the REST client's offline failure, not a missing right: it gets the
  // network state with its retry, though it holds "доступ".
  if (lower.contains(QStringLiteral("недоступ"))) return Body::networkError;
  // "Нет доступа" ends here, as it holds "доступ" but not "недоступ". A text with both "403" and
  // "connection" counts as a missing right, because this test precedes the network words.
  if (error.contains(QLatin1String("403")) || lower.contains(QLatin1String("forbidden")) ||
      lower.contains(QLatin1String("permission")) || lower.contains(QStringLiteral("доступ")))
    return Body::permissionError;
  if (lower.contains(QLatin1String("socket")) || lower.contains(QLatin1String("network")) ||
      lower.contains(QLatin1String("connection")))
    return Body::networkError;
  return Body::genericError;
}

QCoro::Task<void> MyBotsController::create() {
  QPointer<MyBotsController> self(this);
  if (!_ports.askCreate || _closed) co_return;
  QCoro::Task<std::optional<CreateBotForm>> asking = _ports.askCreate();
  const std::optional<CreateBotForm> form = co_await asking;
  // No form means the user backed out, which is not an error, so nothing is reported.
  if (!form || !self || self->_closed) co_return;
  try {
    BotsApi* api = self->_ports.api;
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const Json answer = co_await api->createBot(createBody(*form));
    if (!self) co_return;
    if (const std::optional<QString> token = tokenOf(answer); token && !self->_closed && self->_ports.showToken) {
      QCoro::Task<void> shown = self->_ports.showToken(*token);
      // Waiting for the token dialog to close puts the reload after it, so the list does not
      // change behind an open dialog.
      co_await shown;
      if (!self) co_return;
    }
    self->load();
  } catch (...) {
    const QString text = botsFailureText();
    if (self && !self->_closed && self->_ports.showError) self->_ports.showError(QStringLiteral("Ошибка: ") + text);
  }
}

QCoro::Task<void> MyBotsController::regenerateToken(Json row) {
  QPointer<MyBotsController> self(this);
  if (!_ports.confirmRegenerate || _closed) co_return;
  QCoro::Task<bool> asking = _ports.confirmRegenerate();
  const bool agreed = co_await asking;
  if (!agreed || !self || self->_closed) co_return;
  try {
    BotsApi* api = self->_ports.api;
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const Json answer = co_await api->regenerateToken(idOf(row));
    if (!self) co_return;
    // The list stays as it is: the prefix shown is the old one until the next load.
    if (const std::optional<QString> token = tokenOf(answer); token && !self->_closed && self->_ports.showToken) {
      QCoro::Task<void> shown = self->_ports.showToken(*token);
      co_await shown;
    }
  } catch (...) {
    const QString text = botsFailureText();
    if (self && !self->_closed && self->_ports.showError) self->_ports.showError(QStringLiteral("Ошибка: ") + text);
  }
}

QCoro::Task<void> MyBotsController::deleteBot(Json row) {
  QPointer<MyBotsController> self(this);
  if (!_ports.confirmDelete || _closed) co_return;
  QCoro::Task<bool> asking = _ports.confirmDelete(mapread::textOrEmpty(row, "display_name"));
  const bool agreed = co_await asking;
  if (!agreed || !self || self->_closed) co_return;
  try {
    BotsApi* api = self->_ports.api;
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    co_await api->deleteBot(idOf(row));
    if (!self || self->_closed) co_return;
    // The row is not removed locally; the list changes when the new answer arrives.
    self->load();
  } catch (...) {
    const QString text = botsFailureText();
    if (self && !self->_closed && self->_ports.showError) self->_ports.showError(QStringLiteral("Ошибка: ") + text);
  }
}

QCoro::Task<void> MyBotsController::addToChat(Json row) {
  QPointer<MyBotsController> self(this);
  if (!_ports.pickChat || _closed) co_return;
  QCoro::Task<std::optional<int64_t>> picking = _ports.pickChat();
  const std::optional<int64_t> chatId = co_await picking;
  if (!chatId || !self || self->_closed) co_return;
  try {
    BotsApi* api = self->_ports.api;
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const Json answer = co_await api->subscribe(idOf(row), *chatId);
    if (!self || self->_closed) co_return;
    BotSubscription subscription;
    subscription.botId = idOf(row);
    subscription.username = usernameFor(row);
    subscription.chatId = *chatId;
    // Only a JSON true counts: a missing key falls back to null, and 1 or "true" does not equal
    // true. The `is_object` test must come first, because `value` throws on a non-object.
    subscription.alreadySubscribed = answer.is_object() && answer.value("alreadySubscribed", Json()) == Json(true);
    if (self->_ports.showSubscribed) {
      QCoro::Task<void> shown = self->_ports.showSubscribed(subscription);
      co_await shown;
    }
  } catch (...) {
    const QString text = botsFailureText();
    if (self && !self->_closed && self->_ports.showError) self->_ports.showError(QStringLiteral("Ошибка: ") + text);
  }
}

QString MyBotsController::idOf(const Json& row) { return mapread::textOrEmpty(row, "id"); }

// The placeholder replaces only a missing or null name; a name sent as an empty string stays
// empty.
QString MyBotsController::title(const Json& row) {
  const QString name = mapread::textOrEmpty(row, "display_name");
  return name.isEmpty() && !(row.is_object() && row.contains("display_name") && !row["display_name"].is_null())
             ? QStringLiteral("Без имени")
             : name;
}

QString MyBotsController::usernameLine(const Json& row) {
  return QStringLiteral("@") + mapread::textOrEmpty(row, "username");
}

// A missing or null user name becomes "bot", so the subscribe dialog's title still reads as a
// handle, "@bot".
QString MyBotsController::usernameFor(const Json& row) {
  if (!row.is_object() || !row.contains("username") || row["username"].is_null()) return QStringLiteral("bot");
  return mapread::textOrEmpty(row, "username");
}

QString MyBotsController::description(const Json& row) { return mapread::textOrEmpty(row, "description"); }

QString MyBotsController::tokenLine(const Json& row) {
  return QStringLiteral("token: ") + mapread::textOrEmpty(row, "bot_token_prefix") + QChar(0x2026);
}

// A missing or null counter is shown as zero: no value gives "0 сообщений", 25 gives "25
// сообщений".
QString MyBotsController::countLine(const Json& row) {
  const bool given = row.is_object() && row.contains("total_messages_sent") && !row["total_messages_sent"].is_null();
  return (given ? mapread::textOrEmpty(row, "total_messages_sent") : QStringLiteral("0")) +
         QStringLiteral(" сообщений");
}

// All three fields are trimmed, but only the description may turn into null; a blank user name or
// display name is sent as an empty string.
Json MyBotsController::createBody(const CreateBotForm& form) {
  return Json{{"username", toStd(form.username.trimmed())},
              {"display_name", toStd(form.displayName.trimmed())},
              {"description", trimmedOrNull(form.description)}};
}

QString MyBotsController::exampleRequest(int64_t chatId) {
  return QStringLiteral("POST /bot<TOKEN>/sendMessage\n{ \"chat_id\": %1, \"text\": \"Hello\" }").arg(chatId);
}

}  // namespace tamrix

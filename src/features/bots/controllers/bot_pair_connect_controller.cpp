/*
 * Carries a scanned pairing code through to a bound session: read the payload, ask the server
 * about the session, settle the bot and the chat, confirm, then bind. Dialogs and notices come in
 * as ports, and the steps are coroutines that may outlive the controller, so they hold a guarded
 * pointer and test it, along with the closed flag, after waiting. The bot rows are loaded once and
 * shared between the early background load and the later choice. An empty port for a required step
 * ends the flow quietly.
 */
#include "features/bots/controllers/bot_pair_connect_controller.h"

#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_qr_payloads.h"
#include "features/bots/data/bots_api.h"
#include "utils/json_text_form.h"
#include "utils/map_readers.h"

#include <QPointer>

namespace tamrix {

namespace {

// Call it only inside a catch block, since it reads the exception being handled.
QString failureText() { return exceptionMessage(std::current_exception(), QStringLiteral("Ошибка")); }

QCoro::Task<QList<Json>> fetchBots(BotsApi* api) {
  if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
  const Json answer = co_await api->listBots();
  QList<Json> rows = BotsApi::objectRows(answer, "bots");
  co_return rows;
}

}  // namespace

BotPairConnectController::BotPairConnectController(Ports ports, std::optional<QString> botId, QString username,
                                                   QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _botId(std::move(botId)), _username(std::move(username)) {
  if (_username.isEmpty()) _username = QStringLiteral("bot");
}

void BotPairConnectController::loadBots() {
  // The pointer is passed to the lambda as a parameter, not captured: parameters are copied into
  // the coroutine's frame, whereas captures would vanish with the temporary closure at the first
  // suspension.
  QPointer<BotPairConnectController> self(this);
  [](QPointer<BotPairConnectController> self) -> QCoro::Task<void> {
    if (!self) co_return;
    QString failure;
    co_await self->_ensureBots(&failure);
    // A failure here is silent; choosing the bot asks again.
  }(self);
}

// Rows that have arrived are reused without another request, even when the list was empty, because
// a separate flag marks the load as done. A failure leaves that flag false, so the next call tries
// again.
QCoro::Task<bool> BotPairConnectController::_ensureBots(QString* failure) {
  QPointer<BotPairConnectController> self(this);
  if (_rowsLoaded) co_return true;
  BotsApi* api = _ports.api;
  // Captures the api pointer and not the controller, so the load itself never touches members of a
  // controller that has gone.
  std::function<QCoro::Task<QList<Json>>()> start = [api] { return fetchBots(api); };
  try {
    QList<Json> rows = co_await _botsFlight.run(start);
    if (!self) co_return false;
    self->_rows = rows;
    self->_rowsLoaded = true;
    Q_EMIT self->changed();
    co_return true;
  } catch (...) {
    if (failure) *failure = failureText();
  }
  co_return false;
}

void BotPairConnectController::_setBusy(bool busy) {
  // Listeners hear only real changes of the flag.
  if (_busy == busy) return;
  _busy = busy;
  Q_EMIT changed();
}

QCoro::Task<void> BotPairConnectController::_error(QString message) {
  // After closing, messages are dropped, so callers need not test the flag just to report an
  // error.
  if (_closed || !_ports.showError) co_return;
  QCoro::Task<void> shown = _ports.showError(message);
  co_await shown;
}

QCoro::Task<void> BotPairConnectController::scanQr() {
  QPointer<BotPairConnectController> self(this);
  if (_busy || _closed || !_ports.scan) co_return;
  QCoro::Task<std::optional<QString>> scanning = _ports.scan();
  const std::optional<QString> text = co_await scanning;
  if (!text || !self || self->_closed) co_return;
  co_await self->handlePayload(*text);
}

// Gives the id of the bot to bind. Load failures and an empty list are reported here, so the
// caller can stop silently on none.
QCoro::Task<std::optional<QString>> BotPairConnectController::_pickBot() {
  QPointer<BotPairConnectController> self(this);
  QString failure;
  const bool loaded = co_await _ensureBots(&failure);
  if (!self || self->_closed) co_return std::nullopt;
  if (!loaded) {
    co_await self->_error(QStringLiteral("Не удалось загрузить список ботов: ") + failure);
    co_return std::nullopt;
  }
  // A copy, so the sheet works on a stable list while the controller waits.
  const QList<Json> rows = self->_rows;
  if (rows.isEmpty()) {
    co_await self->_error(QStringLiteral("У вас нет ботов. Сначала создайте бота."));
    co_return std::nullopt;
  }
  // With a single bot there is nothing to choose, and the sheet is skipped.
  if (rows.size() == 1) co_return mapread::textOrEmpty(rows.front(), "id");
  if (!self->_ports.pickBot) co_return std::nullopt;
  QCoro::Task<std::optional<QString>> picking = self->_ports.pickBot(rows);
  std::optional<QString> picked = co_await picking;
  co_return picked;
}

QCoro::Task<void> BotPairConnectController::handlePayload(QString text) {
  QPointer<BotPairConnectController> self(this);
  const auto read = BotQrPayloads::readPairConnect(text);
  if (const QString* refusal = std::get_if<QString>(&read)) {
    co_await _error(*refusal);
    co_return;
  }
  const PairConnectPayload payload = std::get<PairConnectPayload>(read);
  // Copied to a local because it is used again after several waits.
  BotsApi* api = _ports.api;

  Json info;
  std::optional<QString> infoFailure;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    info = co_await api->pairInfo(payload.sessionId);
    // Null passes this check on purpose and gets its own message below; an array or a plain value
    // is treated as a failed request.
    if (!info.is_null() && !info.is_object()) throw AppException(QStringLiteral("Некорректный ответ сервера"));
  } catch (...) {
    infoFailure = failureText();
  }
  // Nothing of the controller may be touched before this test, as it can be destroyed during the
  // request.
  if (!self || self->_closed) co_return;
  if (infoFailure) {
    co_await self->_error(QStringLiteral("Сессия недействительна или истекла: ") + *infoFailure);
    co_return;
  }
  if (info.is_null()) {
    co_await self->_error(QStringLiteral("Не удалось получить данные сессии"));
    co_return;
  }
  // Only a JSON true stops the flow; an absent key, false or the string "true" lets it go on. The
  // null case has to be handled first, because value() throws on anything but an object.
  if (info.value("already_bound", Json()) == Json(true)) {
    co_await self->_error(QStringLiteral("Эта сессия уже использована"));
    co_return;
  }
  // The server's name for the site wins, then the one in the QR, then a general word.
  QString siteName = mapread::textOrEmpty(info, "site_name");
  if (siteName.isEmpty()) siteName = payload.siteName;
  if (siteName.isEmpty()) siteName = QStringLiteral("сервис");
  const QString origin = mapread::textOrEmpty(info, "initiator_origin");

  QString botId;
  QString username;
  // A bot fixed at construction skips the choice along with the loading of rows.
  if (self->_botId) {
    botId = *self->_botId;
    username = self->_username;
  } else {
    const std::optional<QString> picked = co_await self->_pickBot();
    if (!picked || !self || self->_closed) co_return;
    botId = *picked;
    username = QStringLiteral("bot");
    // The choice returns only an id, so the name is looked up in the loaded rows; the default
    // stays when the row has no username.
    for (const Json& row : self->_rows) {
      if (mapread::textOrEmpty(row, "id") == botId) {
        const QString name = mapread::textOrEmpty(row, "username");
        if (!name.isEmpty()) username = name;
      }
    }
  }
  if (!self->_ports.pickChat) co_return;
  QCoro::Task<std::optional<int64_t>> picking = self->_ports.pickChat();
  const std::optional<int64_t> chatId = co_await picking;
  if (!chatId || !self || self->_closed) co_return;
  if (!self->_ports.confirm) co_return;
  QCoro::Task<bool> asking = self->_ports.confirm(username, origin, siteName);
  const bool confirmed = co_await asking;
  if (!confirmed || !self || self->_closed) co_return;

  // Busy starts only after the confirmation, and from here scanQr refuses to start another scan.
  self->_setBusy(true);
  if (self->_ports.showLoading) self->_ports.showLoading(QStringLiteral("Подключаем..."));
  std::optional<QString> bindFailure;
  bool succeeded = false;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    co_await api->pairBind(payload.sessionId, botId, *chatId);
    // The loading notice goes before the success dialog opens, so the two do not overlap.
    if (self && self->_ports.dismissLoading) self->_ports.dismissLoading();
    if (self && !self->_closed && self->_ports.showSuccess) {
      QCoro::Task<void> shown = self->_ports.showSuccess(username, siteName);
      // Waits for the dialog to finish, which keeps the controller busy until then and delays
      // leaving the screen.
      co_await shown;
      succeeded = true;
    }
  } catch (...) {
    bindFailure = failureText();
  }
  if (!self) co_return;
  if (bindFailure) {
    // The notice is dismissed even after closing, while the busy change and the message are left
    // out then.
    if (self->_ports.dismissLoading) self->_ports.dismissLoading();
    if (!self->_closed) {
      self->_setBusy(false);
      co_await self->_error(QStringLiteral("Не удалось подключить: ") + *bindFailure);
    }
    co_return;
  }
  if (self->_closed) co_return;
  self->_setBusy(false);
  // Leaving requires that the success dialog was shown and finished; without that port the screen
  // stays.
  if (succeeded && self->_ports.leave) self->_ports.leave();
}

}  // namespace tamrix

/*
 * Takes a webhook QR from scan to server: scanQr() waits for the scanner port and passes the text
 * to handlePayload(), which validates it, asks for confirmation, sends the request and reports
 * through the ports. Refusals and failures are shown by _error(); success ends with leave(). _busy
 * is set once the user has confirmed, and keeps scanQr() from starting another scan meanwhile. The
 * controller may be destroyed or closed during an await, hence the repeated tests of self and
 * _closed.
 */
#include "features/bots/controllers/bot_webhook_setup_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_qr_payloads.h"
#include "features/bots/data/bots_api.h"

#include <QPointer>

namespace tamrix {

BotWebhookSetupController::BotWebhookSetupController(Ports ports, QString botId, QString username, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _botId(std::move(botId)), _username(std::move(username)) {
  if (_username.isEmpty()) _username = QStringLiteral("bot");
}

void BotWebhookSetupController::_setBusy(bool busy) {
  if (_busy == busy) return;
  _busy = busy;
  Q_EMIT changed();
}

QCoro::Task<void> BotWebhookSetupController::_error(QString message) {
  if (_closed || !_ports.showError) co_return;
  QCoro::Task<void> shown = _ports.showError(message);
  co_await shown;
}

QCoro::Task<void> BotWebhookSetupController::scanQr() {
  QPointer<BotWebhookSetupController> self(this);
  if (_busy || _closed || !_ports.scan) co_return;
  QCoro::Task<std::optional<QString>> scanning = _ports.scan();
  const std::optional<QString> text = co_await scanning;
  if (!text || !self || self->_closed) co_return;
  co_await self->handlePayload(*text);
}

QCoro::Task<void> BotWebhookSetupController::handlePayload(QString text) {
  QPointer<BotWebhookSetupController> self(this);
  // The clock port, when set, decides what counts as expired; otherwise the system clock does.
  const QDateTime now = (_ports.clock ? *_ports.clock : Clock::system()).nowUtc();
  const auto read = BotQrPayloads::readWebhookSetup(text, now);
  if (const QString* refusal = std::get_if<QString>(&read)) {
    co_await _error(*refusal);
    co_return;
  }
  const WebhookSetupPayload payload = std::get<WebhookSetupPayload>(read);
  // Without a confirm port the payload is dropped; nothing is sent unconfirmed.
  if (!_ports.confirm) co_return;
  QCoro::Task<bool> asking = _ports.confirm(payload.host, payload.siteName);
  const bool confirmed = co_await asking;
  if (!confirmed || !self || self->_closed) co_return;

  self->_setBusy(true);
  if (self->_ports.showLoading) self->_ports.showLoading(QStringLiteral("Подключаем..."));
  BotsApi* api = self->_ports.api;
  std::optional<QString> failure;
  bool succeeded = false;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    const QString botId = self->_botId;
    const Json answer = co_await api->webhookSetup(botId, payload.webhookUrl, payload.siteName, payload.expiresAt);
    // Runs even after close(), so the loading indicator does not outlive the request.
    if (self && self->_ports.dismissLoading) self->_ports.dismissLoading();
    if (self && !self->_closed) {
      if (!answer.is_object()) throw AppException(QStringLiteral("Некорректный ответ сервера"));
      if (self->_ports.showSuccess) {
        QCoro::Task<void> shown = self->_ports.showSuccess(payload.host, payload.siteName);
        co_await shown;
      }
      // Reached only when showSuccess has finished, so leave() below comes after the success
      // message.
      succeeded = true;
    }
  } catch (...) {
    // Only the text is kept, as co_await is not allowed inside a catch handler; _error() is
    // awaited after it.
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
  }
  if (!self) co_return;
  if (failure) {
    if (self->_ports.dismissLoading) self->_ports.dismissLoading();
    if (!self->_closed) {
      self->_setBusy(false);
      co_await self->_error(QStringLiteral("Не удалось подключить: ") + *failure);
    }
    co_return;
  }
  if (self->_closed) co_return;
  self->_setBusy(false);
  if (succeeded && self->_ports.leave) self->_ports.leave();
}

}  // namespace tamrix

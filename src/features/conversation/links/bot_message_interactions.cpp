/*
 * Keeps button states and revealed spoilers in hashes and emits messageChanged only when a value
 * really changes, so unchanged rows are not painted again. A tap marks its button busy, then
 * either opens a link and finishes, or frees the button and posts the callback through the shared
 * server. That post is the one place where the work waits, so the object may be gone afterwards.
 */
#include "features/conversation/links/bot_message_interactions.h"

#include "core/errors/app_exception.h"
#include "features/conversation/message_rules/message_link_tap_rules.h"
#include "logging/logger.h"
#include "platform/desktop/url_opener.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

namespace {

// Row 1, column 2 of message "m7" gives "m7/1/2". The two numbers come last, so different keys
// cannot give the same text.
QString buttonId(const BotMessageInteractions::ButtonKey& key) {
  return key.messageId + QLatin1Char('/') + QString::number(key.row) + QLatin1Char('/') + QString::number(key.column);
}

}  // namespace

BotMessageInteractions::BotMessageInteractions(Deps deps, QObject* parent) : QObject(parent), _deps(deps) {}

BotMessageInteractions::ButtonState BotMessageInteractions::buttonState(const ButtonKey& key) const {
  // A button never touched reads as neither pressed nor busy, and the lookup adds no entry.
  return _buttons.value(buttonId(key));
}

void BotMessageInteractions::setPressed(const ButtonKey& key, bool pressed) {
  ButtonState& state = _buttons[buttonId(key)];
  if (state.pressed == pressed) return;
  state.pressed = pressed;
  Q_EMIT messageChanged(key.messageId);
}

void BotMessageInteractions::_setBusy(const ButtonKey& key, bool busy) {
  ButtonState& state = _buttons[buttonId(key)];
  if (state.busy == busy) return;
  state.busy = busy;
  Q_EMIT messageChanged(key.messageId);
}

void BotMessageInteractions::revealSpoiler(const QString& messageId, int entityIndex) {
  QSet<int>& revealed = _revealed[messageId];
  if (revealed.contains(entityIndex)) return;
  revealed.insert(entityIndex);
  Q_EMIT messageChanged(messageId);
}

QCoro::Task<void> BotMessageInteractions::tap(Message message, ButtonKey key, InlineKeyboardButton button) {
  // The static coroutine holds a QPointer and its own copies of the arguments, so nothing it uses
  // after a wait hangs on this object or the caller.
  return _tap(QPointer<BotMessageInteractions>(this), std::move(message), std::move(key), std::move(button));
}

QCoro::Task<void> BotMessageInteractions::_tap(QPointer<BotMessageInteractions> self, Message message, ButtonKey key,
                                               InlineKeyboardButton button) {
  if (self->buttonState(key).busy) co_return;
  self->_setBusy(key, true);
  switch (button.tap()) {
    case InlineKeyboardButton::Tap::openUrl: {
      const LinkTapDecision decision = MessageLinkTapRules::external(*button.url);
      if (decision.kind == LinkTapDecision::Kind::openExternal && self->_deps.opener) {
        self->_deps.opener->openExternal(decision.url);
      } else if (!decision.debugLine.isEmpty()) {
        AppLogger::instance().d(decision.debugLine);
      }
      self->_setBusy(key, false);
      co_return;
    }
    case InlineKeyboardButton::Tap::nothing:
      self->_setBusy(key, false);
      co_return;
    case InlineKeyboardButton::Tap::sendCallback:
      break;
  }
  // The bot answers as chat traffic; only a failure is told.
  self->_setBusy(key, false);
  // The local shared_ptr keeps the server alive through the wait even if this object and its _deps
  // are destroyed.
  std::shared_ptr<ConversationServer> server = self->_deps.server;
  if (!server || !server->reachable()) co_return;
  Json body{{"chat_id", message.chatId},
            {"message_id", message.stableMessageId().toStdString()},
            {"callback_data", button.callbackData->toStdString()}};
  std::exception_ptr failure;
  try {
    auto sending = server->sendBotCallback(std::move(body));
    co_await std::move(sending);
  } catch (...) {
    failure = std::current_exception();
  }
  // Success ends silently, and so does a failure that arrives after the object is gone.
  if (!failure || !self) co_return;
  AppNotificationService::error(QStringLiteral("Не удалось отправить: ") +
                                exceptionMessage(failure, QStringLiteral("unknown")));
}

}  // namespace tamrix

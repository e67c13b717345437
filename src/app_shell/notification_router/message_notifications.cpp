/*
 * Takes a streamed chat event through a fixed sequence: account check, delivery receipt, last-push
 * record, then display. Each stage is awaited before the next, and the object may be destroyed
 * during any wait, so a QPointer is tested before members are touched again. The display stage
 * reads the signed-in user from preferences, settles sender and texts through
 * MessageNotificationTexts, and either fills an UnreadMessageEvent or shows a notification
 * directly.
 */
#include "app_shell/notification_router/message_notifications.h"

#include "app_shell/notification_router/active_account_gate.h"
#include "app_shell/notification_router/delivery_receipt_sender.h"
#include "app_shell/notification_router/last_push_info.h"
#include "app_shell/notification_router/message_notification_texts.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/chat/chat_name_helper.h"
#include "services/chat/unread_count_service.h"
#include "services/notifications/local_notifications_gateway.h"

namespace tamrix {
namespace {

// Accepts surrounding spaces but no other extra characters: " 42 " gives 42, while "42a", "" and a
// number beyond 64 bits give none, so a bad id is never read as 0.
std::optional<int64_t> parsedMessageInt(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  bool ok = false;
  const qlonglong value = text->trimmed().toLongLong(&ok);
  return ok ? std::optional<int64_t>(value) : std::nullopt;
}

std::optional<QString> nonEmptyMessageText(std::optional<QString> text) {
  if (text && text->trimmed().isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

// The receipt sender starts with a null REST client; setApiService supplies one later.
MessageNotifications::MessageNotifications(Parts parts, Ports ports, QObject* parent)
    : QObject(parent),
      _prefs(parts.prefs),
      _clock(parts.clock),
      _unreadCounts(parts.unreadCounts),
      _notifications(parts.notifications),
      _accountGate(parts.accountGate),
      _lastPush(parts.lastPush),
      _ports(std::move(ports)),
      _receipts(std::make_unique<DeliveryReceiptSender>(nullptr, parts.tokens, parts.prefs)) {}

MessageNotifications::~MessageNotifications() = default;

void MessageNotifications::setApiService(ApiService* api) { _receipts->setApiService(api); }

QCoro::Task<void> MessageNotifications::onNewMessage(Json event) {
  // The coroutine is static and holds a QPointer instead of relying on this, which could dangle
  // after a wait.
  return _onNewMessage(QPointer<MessageNotifications>(this), std::move(event));
}

QCoro::Task<void> MessageNotifications::_onNewMessage(QPointer<MessageNotifications> self, Json event) {
  if (!self) co_return;
  const QString label = QStringLiteral("sse_new_message");
  auto checking = self->_accountGate.isPayloadForActiveAccount(event, label);
  const bool forUs = co_await checking;
  // Nothing is sent, recorded or shown until the gate has accepted the payload, so an event for
  // another account leaves no trace here.
  if (!self || !forUs) co_return;
  const QString source = QStringLiteral("sse");
  auto sending = self->_receipts->send(event, source);
  co_await sending;
  if (!self) co_return;
  self->_lastPush.record(QStringLiteral("sse"), QStringLiteral("chat_message"),
                         MessageNotificationTexts::firstText(event, {"message_id", "messageId", "id"}),
                         MessageNotificationTexts::firstText(event, {"chat_id", "chatId"}));
  co_await self->_showLocalNotificationFromData(std::move(event));
}

QCoro::Task<void> MessageNotifications::_showLocalNotificationFromData(Json event) {
  // An unset port counts as permission; only a port that answers false stops the display. The
  // receipt and the record have been made by then.
  if (_ports.systemNotificationsAllowed && !_ports.systemNotificationsAllowed()) co_return;
  // Needed by the handler below, which can run after the wait for the gateway, when this object
  // may be gone.
  QPointer<MessageNotifications> self(this);
  try {
    using Texts = MessageNotificationTexts;
    const auto currentUserId = _prefs ? _prefs->getInt(QStringLiteral("current_user_id")) : std::nullopt;
    auto currentSlot = _prefs ? _prefs->getString(QStringLiteral("current_user_slot_id")) : std::nullopt;
    if (currentSlot) currentSlot = currentSlot->trimmed().toUpper();
    auto currentName = _prefs ? _prefs->getString(QStringLiteral("current_user_display_name")) : std::nullopt;
    if (currentName) currentName = currentName->trimmed();

    const auto chatIdText = Texts::firstText(event, {"chat_id", "chatId"});
    const auto chatId = parsedMessageInt(chatIdText);
    const QString messageText =
        Texts::ensureText(Texts::firstText(event, {"message", "text", "body"}), QStringLiteral("Новое сообщение"));
    const auto senderId = parsedMessageInt(Texts::firstText(event, {"sender_id", "senderId"}));
    auto senderSlot = Texts::firstText(event, {"sender_slot_id", "senderSlotId"});
    if (senderSlot) senderSlot = nonEmptyMessageText(senderSlot->trimmed());
    // "title" is the last candidate for the sender's name, so an event carrying only a title still
    // offers one to the name helper.
    const auto nameCandidate = Texts::firstText(event, {"sender_name", "senderName", "title"});
    const auto chatTitle = Texts::firstText(event, {"chat_title", "chatTitle"});
    QString sender = ChatNameHelper::resolveParticipantName(nameCandidate, nullptr, QStringLiteral("Пользователь"),
                                                            senderSlot, QString::number(senderId.value_or(0)));
    // Runs after the name is resolved, so a resolved name equal to the user's own is replaced by
    // the chat title when there is one.
    sender = Texts::preferNonSelfSender(currentName, chatTitle, sender);
    const QString title = Texts::ensureText(Texts::firstText(event, {"title"}), sender);
    // The alternatives in firstText stop at a present but blank key, so the fallback matters: with
    // "message" as "hi" and "body" as " ", messageText is "hi" and the blank body falls back to
    // it.
    const QString body = Texts::ensureText(Texts::firstText(event, {"body"}), messageText);
    const QString type = Texts::firstText(event, {"type"}).value_or(QStringLiteral("general"));

    // Both conditions are needed. A chat id with a missing type is treated as "general" and gets
    // its own notification, as does a chat message whose chat id isn't a number.
    if (chatId && type == QLatin1String("chat_message")) {
      // A chat message ends in this branch even without the counter service; it doesn't fall
      // through to a separate notification.
      if (!_unreadCounts) co_return;
      UnreadMessageEvent message;
      message.chatId = *chatId;
      message.senderId = senderId.value_or(0);
      message.senderName = sender;
      message.messageText = messageText;
      message.messageId = Texts::firstText(event, {"message_id", "messageId", "id"});
      // Each key is asked for alone, because a single call with the whole list would stop at the
      // first. With "id" as "7" and "uuid" as "ab", messageId is "7" and this list holds "7" and
      // "ab", so the main id is repeated here.
      for (const char* key : {"message_id", "messageId", "id", "uuid"}) {
        if (const std::optional<QString> id = Texts::firstText(event, {key})) message.otherMessageIds.push_back(*id);
      }
      message.clientMessageId = Texts::firstText(event, {"client_message_id", "clientMessageId"});
      message.messageSubtype = Texts::firstText(event, {"message_subtype", "messageSubtype"});
      message.senderSlotId = senderSlot;
      message.senderAvatarUrl = Texts::firstText(event, {"sender_avatar_url", "senderAvatarUrl", "sender_avatar",
                                                         "senderAvatar", "avatar_url", "avatarUrl", "avatar"});
      message.chatAvatarUrl =
          Texts::firstText(event, {"chat_avatar_url", "chatAvatarUrl", "chat_avatar", "chatAvatar"});
      message.currentUserId = currentUserId;
      message.currentUserSlotId = currentSlot;
      _unreadCounts->onNewMessage(message);
      co_return;
    }
    if (!_notifications) co_return;
    // An event that carries an id keeps the same notification id when it arrives again; the clock
    // is used only when the id is missing or null.
    const int id = Texts::notificationId(event, _clock.nowUtc().toMSecsSinceEpoch());
    const QString payload = QString::fromUtf8(dumpJson(event));
    auto showing = _notifications->show(id, title, body, payload);
    co_await showing;
  } catch (const std::exception& error) {
    // Failures from the awaited gateway call land here too, so the object is checked before the
    // log call and nothing is rethrown to the stream's caller.
    if (!self) co_return;
    AppLogger::instance().e(QStringLiteral("❌ Failed to show SSE notification"), QString::fromUtf8(error.what()));
  }
}

}  // namespace tamrix

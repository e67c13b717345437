#include "features/chat_list/controllers/chat_list_unread.h"

#include "features/chat/chat_service.h"
#include "services/chat/unread_count_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace tamrix {

namespace {

const QRegularExpression& callPattern() {
  static const QRegularExpression pattern(QStringLiteral("^\\[call:(.+)\\]$"));
  return pattern;
}

std::optional<QString> unreadText(const Json& map, std::initializer_list<const char*> keys) {
  return mapread::textForm(mapread::firstPresent(map, keys));
}

}  // namespace

ChatListUnread::ChatListUnread(UnreadCountService* unread, ChatService& chat, Ports ports, QObject* parent)
    : QObject(parent), _unread(unread), _chat(chat), _ports(std::move(ports)) {}

void ChatListUnread::listen() {
  if (!_unread) return;
  _listener = connect(_unread, &UnreadCountService::changed, this, [this]() {
    // A count changes the rows of its chats alone.
    if (_ports.countsChanged) _ports.countsChanged();
  });
}

void ChatListUnread::stop() { disconnect(_listener); }

void ChatListUnread::forgetDeleted(int64_t chatId, const QStringList& messageIds) {
  if (_unread) _unread->onMessageDeleted(chatId, messageIds);
}

// --- call summaries ----------------------------------------------------------------------------

bool ChatListUnread::isCallSummaryMessage(const Json& message) {
  if (unreadText(message, {"message_subtype", "messageSubtype"}).value_or(QString()).trimmed().toLower() ==
      QLatin1String("call_summary"))
    return true;
  const QString client =
      unreadText(message, {"client_message_id", "clientMessageId"}).value_or(QString()).trimmed().toLower();
  if (client.contains(QLatin1String("call-summary")) || client.contains(QLatin1String("call_summary"))) return true;
  return callPattern().match(unreadText(message, {"text", "content"}).value_or(QString()).trimmed()).hasMatch();
}

std::optional<QString> ChatListUnread::extractCallSummaryResult(const QString& value, const QString& fallback) {
  const QString trimmed = value.trimmed();
  const QRegularExpressionMatch match = callPattern().match(trimmed);
  if (!trimmed.isEmpty() && match.hasMatch() && !match.captured(1).isEmpty()) {
    const std::optional<Json> decoded = parseJson(match.captured(1).toUtf8());
    if (decoded && decoded->is_object()) {
      for (const char* key : {"result", "result_detail"}) {
        const QString r = mapread::textOr(mapread::present(*decoded, key)).trimmed().toLower();
        if (!r.isEmpty()) return r;
      }
    }
  }
  const QString haystack = fallback.trimmed().toLower();
  if (haystack.isEmpty()) return std::nullopt;
  static const std::pair<const char*, const char*> keywords[] = {
      {"пропущ", "missed"},
      {"missed", "missed"},
      {"отмен", "cancelled"},
      {"cancel", "cancelled"},
      {"отклон", "declined"},
      {"declin", "declined"},
      {"другом устрой", "answered_elsewhere"},
      {"elsewhere", "answered_elsewhere"},
      {"видеозвон", "completed"},
      {"звонок", "completed"},
      {"call", "completed"},
  };
  for (const auto& [needle, result] : keywords) {
    if (haystack.contains(QString::fromUtf8(needle))) return QString::fromUtf8(result);
  }
  return std::nullopt;
}

int ChatListUnread::adjustForCallSummary(const Json* lastMessage, const QString& preview, int count) {
  if (count <= 0 || !lastMessage || !lastMessage->is_object() || !isCallSummaryMessage(*lastMessage)) return count;
  const std::optional<QString> body = unreadText(*lastMessage, {"text", "content"});
  const std::optional<QString> result = extractCallSummaryResult(body.value_or(preview), preview);
  if (result && *result != QLatin1String("missed")) return std::max(0, count - 1);
  return count;
}

int ChatListUnread::countOf(const Json& chat, int64_t chatId, const QString& preview) const {
  int unread = _unread ? _unread->getUnreadForChat(chatId) : 0;
  if ((!_unread || !_unread->isInitialized()) && unread < 1) {
    const Json* count = mapread::present(chat, "unread_count");
    unread = static_cast<int>(count ? safeInt(*count).value_or(0) : 0);
  }
  unread = adjustForCallSummary(mapread::present(chat, "last_message"), preview, unread);
  if (mapread::isTrue(chat, "manual_unread") && unread < 1) unread = 1;
  return unread;
}

void ChatListUnread::countIncoming(int64_t chatId, const Json& message, std::optional<int64_t> currentUserId,
                                   std::optional<int64_t> senderId, bool isMine) {
  // The chat facade already counts every message it receives while its unread listener runs; the
  // counters are asked here only when it does not, so no message is counted twice.
  if (!_unread || _chat.hasUnreadListener() || (isMine && !currentUserId)) return;
  UnreadMessageEvent unread;
  unread.chatId = chatId;
  unread.chatAvatarUrl = mapread::textAt(message, {"chat_avatar_url", "chatAvatarUrl", "chat_avatar", "chatAvatar"});
  unread.clientMessageId = mapread::textAt(message, {"client_message_id", "clientMessageId"});
  unread.currentUserId = currentUserId;
  unread.messageId = mapread::textAt(message, {"message_id", "messageId", "id", "uuid"});
  for (const char* key : {"message_id", "messageId", "id", "uuid"}) {
    if (const std::optional<QString> id = mapread::textAt(message, {key})) unread.otherMessageIds.push_back(*id);
  }
  unread.messageSubtype = mapread::textAt(message, {"message_subtype", "messageSubtype"});
  unread.messageText =
      mapread::textAt(message, {"text", "content", "preview", "message"}).value_or(QStringLiteral("Новое сообщение"));
  unread.senderAvatarUrl = mapread::textAt(message, {"sender_avatar_url", "senderAvatarUrl", "sender_avatar",
                                                     "senderAvatar", "avatar_url", "avatarUrl", "avatar"});
  unread.senderId = senderId.value_or(0);
  unread.senderName = mapread::textAt(message, {"sender_name", "senderName", "sender_full_name", "sender_fullName",
                                                "sender_username", "senderUsername"})
                          .value_or(QStringLiteral("Новое сообщение"));
  const QString slot = mapread::textAt(message, {"sender_slot_id", "senderSlotId"}).value_or(QString()).trimmed();
  if (!slot.isEmpty()) unread.senderSlotId = slot;
  _unread->onNewMessage(unread);
}

}  // namespace tamrix

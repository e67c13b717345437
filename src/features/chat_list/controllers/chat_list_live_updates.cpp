// Realtime events of the chat list: new messages on their rows, chat changes, presence.
#include "features/chat_list/controllers/chat_list_live_updates.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat/domain/entities/message_ownership_resolver.h"
#include "features/chat_list/controllers/chat_list_active_calls.h"
#include "features/chat_list/controllers/chat_list_badges.h"
#include "features/chat_list/controllers/chat_list_event_reader.h"
#include "features/chat_list/controllers/chat_list_previews.h"
#include "features/chat_list/controllers/chat_list_receipts.h"
#include "features/chat_list/controllers/chat_list_row_set.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "features/chat_list/controllers/chat_list_unread.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "utils/chat_event_remap_guard.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

namespace tamrix {

using namespace std::chrono_literals;

namespace {

bool isEncryptedMessage(const Json& m) { return mapread::isTrue(m, "encrypted") || mapread::isTrue(m, "is_encrypted"); }

}  // namespace

ChatListLiveUpdates::ChatListLiveUpdates(Parts parts, Ports ports, QObject* parent)
    : QObject(parent),
      _parts(parts),
      _ports(std::move(ports)),
      _subscriptionRetryTimer(parts.clock, this),
      _missingChatRefreshTimer(parts.clock, this),
      _lastMessageCommitTimer(parts.clock, this) {}

void ChatListLiveUpdates::cancelTimers() {
  _subscriptionRetryTimer.cancel();
  _missingChatRefreshTimer.cancel();
  _lastMessageCommitTimer.cancel();
}

void ChatListLiveUpdates::stop() {
  cancelTimers();
  _parts.unread.stop();
  disconnect(_newMessageSubscription);
  disconnect(_messageUpdatedSubscription);
  for (const QString type : {"call_invite", "call_ended", "call_cancel", "call_user_joined", "call_user_left",
                             "call_updated", "call_answered_elsewhere", "presence_updated"}) {
    for (const auto& [t, handler] : _externalHandlers) {
      if (t == type) _parts.chat.offWebSocketEvent(t, handler);
    }
  }
  _externalHandlers.clear();
  _subscribed = false;
}

std::optional<int64_t> ChatListLiveUpdates::currentUserId() const {
  const Json user = _parts.identity.currentUser();
  if (user.is_object()) {
    if (const Json* id = mapread::present(user, "id")) {
      if (auto n = safeInt(*id)) return n;
    }
  }
  return _parts.identity.currentUserId();
}

void ChatListLiveUpdates::subscribe() {
  if (_subscribed || _parts.life.disposed) return;
  if (_parts.keyboard && _parts.keyboard->isTransitioningOrVisible()) {
    _subscriptionRetryTimer.start(450ms, [this]() {
      if (!_parts.life.disposed) subscribe();
    });
    return;
  }
  _subscribed = true;
  _parts.unread.listen();
  RealtimeChatService& realtime = _parts.chat.realtimeChatService();
  _newMessageSubscription =
      connect(&realtime, &RealtimeChatService::newMessage, this, [this](const Json& event) { onNewMessage(event); });
  _messageUpdatedSubscription =
      connect(&realtime, &RealtimeChatService::messageUpdated, this, [this](const Json& event) { onChatEvent(event); });
  QPointer<ChatListLiveUpdates> self(this);
  for (const char* type : {"presence_updated", "call_invite", "call_user_joined", "call_updated", "call_user_left",
                           "call_ended", "call_cancel", "call_answered_elsewhere"}) {
    const QString name = QString::fromLatin1(type);
    RealtimeHandler handler = makeRealtimeHandler([self, name](const Json& payload) {
      if (!self || self->_parts.life.disposed) return;
      if (name == QLatin1String("presence_updated")) {
        self->onPresence(payload);
        return;
      }
      self->_parts.calls.onCallEvent(name, ChatListEventReader::payloadOf(payload));
    });
    _parts.chat.onWebSocketEvent(name, handler);
    _externalHandlers.emplace_back(name, std::move(handler));
  }
}

void ChatListLiveUpdates::onNewMessage(const Json& event) {
  if (_parts.life.disposed) return;
  const std::optional<ChatListEventReader::NewMessage> read = ChatListEventReader::newMessageOf(event);
  if (read) updateLastMessage(read->chatId, read->message);
}

void ChatListLiveUpdates::onChatEvent(const Json& event) {
  if (_parts.life.disposed) return;
  const QString type = mapread::textAt(event, {"type"}).value_or(QString());
  if (type == QLatin1String("chat_created") || type == QLatin1String("chat_updated") ||
      type == QLatin1String("chat_invite_declined")) {
    // The list other screens loaded a moment ago predates this change.
    _parts.chat.forgetKeptChatList();
    _ports.requestRefresh();
  } else if (type == QLatin1String("chat_invite")) {
    _ports.refreshInvites();
  } else if (const std::optional<ChatListReceipts::Receipt> receipt = ChatListReceipts::receiptOf(event)) {
    applyReceipt(*receipt);
  } else if (const std::optional<ChatListMessageChanges::Change> change = ChatListMessageChanges::changeOf(event)) {
    applyChange(*change);
  }
}

bool ChatListLiveUpdates::applyChange(const ChatListMessageChanges::Change& change) {
  using Kind = ChatListMessageChanges::Kind;
  if (change.kind == Kind::deleted) _parts.unread.forgetDeleted(change.chatId, change.messageIds);
  ChatListStore& store = _parts.store;
  const std::optional<size_t> at = store.positionOf(change.chatId);
  if (!at) return false;
  Json chat = store.at(*at).map();
  const auto last = chat.find("last_message");
  if (last == chat.end() || !ChatListMessageChanges::names(*last, change.messageIds)) return false;
  if (change.kind == Kind::deleted) {
    // The message before it is the server's to name: the list is read again, and until then
    // nothing of the deleted message stands for the one before it.
    _parts.previews.forgetLastMessage(change.chatId);
    chat.erase("ui_cached_preview");
    chat.erase("ui_cached_preview_identity");
    (*last)["deleted"] = true;
    // No longer the server's map: the list read next completes it again.
    store.set(*at, chat);
    _parts.chat.forgetKeptChatList();
    _ports.refreshNow();
    return true;
  }
  *last = ChatListMessageChanges::edited(*last, change);
  const std::optional<QString> identity = ChatListPreviews::messageIdentity(*last);
  // The decrypted copy kept for the message holds its old text.
  _parts.previews.forgetDecryptedUnless(change.chatId, std::nullopt);
  const bool undecrypted = isEncryptedMessage(*last) && !mapread::isTrue(*last, "decrypted");
  _parts.previews.updatePreviewText(chat, !undecrypted);
  const Json message = *last;
  store.set(*at, chat);
  // The list other screens loaded a moment ago has the old text.
  _parts.chat.forgetKeptChatList();
  _parts.rows.rebuildRowsOf({change.chatId});
  _ports.persist(450ms);
  _ports.notify();
  if (undecrypted) _parts.previews.decryptIncoming(change.chatId, identity, message);
  return true;
}

bool ChatListLiveUpdates::applyReceipt(const ChatListReceipts::Receipt& receipt) {
  const std::optional<int64_t> me = currentUserId();
  const std::optional<QString> slot = _parts.identity.activeSlotId();
  if (!ChatListReceipts::concernsOwnMessages(receipt, me, slot.value_or(QString()))) return false;
  ChatListStore& store = _parts.store;
  const std::optional<size_t> at = store.positionOf(receipt.chatId);
  if (!at) return false;
  Json chat = store.at(*at).map();
  const auto last = chat.find("last_message");
  // Only the user's own last message shows a delivery state on the row.
  if (last == chat.end() || !last->is_object() || !MessageOwnershipResolver::isMineMap(*last, slot, me)) return false;
  const QString now = _parts.clock.nowUtc().toString(Qt::ISODateWithMs);
  if (!ChatListReceipts::apply(*last, receipt, now)) return false;
  // What the server's map of the chat will say too: the chat still stands for that map.
  store.set(*at, chat, true);
  // The status alone changed, which the render commits do not compare: the row is built again and
  // shown now, as the bubble is.
  _parts.rows.rebuildRowsOf({receipt.chatId});
  _ports.persist(450ms);
  _ports.notify();
  return true;
}

void ChatListLiveUpdates::onPresence(const Json& event) {
  if (!applyPresence(ChatListEventReader::payloadOf(event))) return;
  _parts.rows.rebuildAll();
  _ports.persist(120ms);
  _ports.notify();
}

void ChatListLiveUpdates::scheduleMissingChatRefresh() {
  if (_parts.life.disposed) return;
  _missingChatRefreshTimer.start(700ms, [this]() {
    if (_parts.life.disposed) return;
    // A message of a chat the list lacks: the list kept for other screens lacks it too.
    _parts.chat.forgetKeptChatList();
    _ports.refreshNow();
  });
}

void ChatListLiveUpdates::updateLastMessage(int64_t chatId, const Json& message) {
  if (_parts.life.disposed) return;
  ChatListStore& store = _parts.store;
  const std::optional<size_t> found = store.positionOf(chatId);
  const std::optional<int64_t> currentUserId = this->currentUserId();
  if (!found) {
    if (!ChatEventRemapGuard::shouldAllowSenderSlotChatRemap(message, currentUserId)) {
      scheduleMissingChatRefresh();
      return;
    }
    if (const std::optional<QString> slot = ChatEventRemapGuard::extractSenderSlotIdForChatRemap(message)) {
      for (const HeldChat& held : store.chats()) {
        const Json chat = held.map();
        if (!ChatEventRemapGuard::isDirectChatCandidateForChatRemap(chat)) continue;
        const Json* members = mapread::present(chat, "members");
        if (!members || !members->is_array()) continue;
        const bool holds = std::any_of(members->begin(), members->end(), [&slot](const Json& m) {
          return m.is_object() && mapread::textAt(m, {"slot_id", "slotId"}).value_or(QString()).trimmed() == *slot;
        });
        if (!holds) continue;
        const std::optional<int64_t> target = held.id();
        if (target && *target != chatId) {
          _log.info(
              QStringLiteral("🔄 Cross-backend remap: chatId %1 → %2 (by slot %3)").arg(chatId).arg(*target).arg(*slot));
          updateLastMessage(*target, message);
          return;
        }
        break;
      }
    }
    scheduleMissingChatRefresh();
    return;
  }

  Json chat = store.at(*found).map();
  const bool isMine = MessageOwnershipResolver::isMineMap(message, _parts.identity.activeSlotId(), currentUserId);
  std::optional<int64_t> senderId = mapread::intAt(message, {"user_id", "sender_id", "senderId", "userId"});
  if (!senderId && isMine) senderId = currentUserId;

  _parts.unread.countIncoming(chatId, message, currentUserId, senderId, isMine);

  Json copy = message;
  const std::optional<QString> identity = ChatListPreviews::messageIdentity(copy);
  _parts.previews.forgetDecryptedUnless(chatId, identity);
  chat["last_message"] = copy;
  try {
    _parts.cache.cacheNewMessage(chatId, copy);
  } catch (...) {
    _log.warning(QStringLiteral("⚠️ Ошибка кэширования входящего сообщения: %1")
                     .arg(exceptionString(std::current_exception(), QStringLiteral("unknown error"))));
  }
  // The user's own message is readable as it is, unless it came encrypted (a forward, a send from
  // another device): then it is decrypted as another's is, and the row keeps its last accepted
  // preview meanwhile instead of showing it as encrypted.
  const bool undecrypted = isEncryptedMessage(copy) && !mapread::isTrue(copy, "decrypted");
  _parts.previews.updatePreviewText(chat, isMine && !undecrypted);
  QString time = mapread::textAt(copy, {"created_at", "createdAt", "timestamp"}).value_or(QString());
  if (!mapread::firstPresent(copy, {"created_at", "createdAt", "timestamp"}))
    time = _parts.clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  chat["last_message_at"] = toStd(time);
  chat["updated_at"] = toStd(time);
  // Found again by id: nothing above changes the list, but a kept position is never trusted.
  if (const std::optional<size_t> at = store.positionOf(chatId)) store.set(*at, chat);
  // Only this chat's row is built again; the order moves the others.
  _parts.rows.markDirty(chatId);
  _lastMessageCommitTimer.start(30ms, [this]() {
    if (!_parts.life.disposed) _parts.rows.scheduleDirtyCommit(QStringLiteral("realtime_last_message"), 0ms, true);
  });
  _ports.persist(450ms);
  if (undecrypted) _parts.previews.decryptIncoming(chatId, identity, copy);
}

bool ChatListLiveUpdates::applyPresence(const Json& event) {
  const std::optional<ChatListEventReader::Presence> presence = ChatListEventReader::presenceOf(event);
  if (!presence) return false;
  if (presence->userId && presence->online) _parts.badges.setOnline(*presence->userId, presence->online);

  ChatListStore& store = _parts.store;
  bool changed = false;
  for (size_t position = 0; position < store.size(); ++position) {
    // Most chats have none of the members a presence names: their maps are not read back.
    if (!ChatListEventReader::mayName(store.at(position).presenceMask(), *presence)) continue;
    Json chat = store.at(position).map();
    const Json* members = mapread::present(chat, "members");
    if (!members) continue;
    std::optional<Json> rebuilt = ChatListEventReader::membersWithPresence(*members, *presence);
    if (!rebuilt) continue;
    chat["members"] = std::move(*rebuilt);
    store.set(position, chat);
    changed = true;
  }
  return changed;
}

}  // namespace tamrix

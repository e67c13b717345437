// Realtime events of the chat list: new messages on their rows, chat changes, presence.
#include "features/chat_list/controllers/chat_list_controller.h"

#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_event_reader.h"
#include "features/conversation/message_rules/message_ownership_resolver.h"
#include "services/api/api_service.h"
#include "services/chat/unread_count_service.h"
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

// The id in the user map goes first; when it is absent or not readable as an integer, the
// identity's own id is used.
std::optional<int64_t> ChatListController::_eventCurrentUserId() const {
  const Json user = _identity.currentUser();
  if (user.is_object()) {
    if (const Json* id = mapread::present(user, "id")) {
      if (auto n = safeInt(*id)) return n;
    }
  }
  return _identity.currentUserId();
}

void ChatListController::_subscribeToEvents() {
  if (_subscribed || _disposed) return;
  // Nothing is connected while the keyboard is open. `_subscribed` is still false at this point,
  // so the retry after 450 ms passes the check above and looks at the keyboard again.
  if (_isKeyboardOpen()) {
    _timer(_subscriptionRetryTimer, 450ms, [this]() {
      if (!_disposed) _subscribeToEvents();
    });
    return;
  }
  // Set before connecting, so that another call returns early instead of connecting everything
  // twice.
  _subscribed = true;
  if (_unread) {
    _unreadListener = connect(_unread, &UnreadCountService::changed, this, [this]() {
      if (_disposed) return;
      // A count changes the rows of its chats alone.
      _refreshUnreadRows();
      notifyListeners();
    });
  }
  RealtimeChatService& realtime = _chat.realtimeChatService();
  _newMessageSubscription = connect(&realtime, &RealtimeChatService::newMessage, this,
                                    [this](const Json& event) { _onNewMessageEvent(event); });
  _messageUpdatedSubscription = connect(&realtime, &RealtimeChatService::messageUpdated, this,
                                        [this](const Json& event) { _onChatEvent(event); });
  // The handlers below are handed to the chat service rather than connected with this object as
  // context, so they check a guarded pointer before touching the controller.
  QPointer<ChatListController> self(this);
  for (const char* type : {"presence_updated", "call_invite", "call_user_joined", "call_updated", "call_user_left",
                           "call_ended", "call_cancel", "call_answered_elsewhere"}) {
    const QString name = QString::fromLatin1(type);
    RealtimeHandler handler = makeRealtimeHandler([self, name](const Json& payload) {
      if (!self || self->_disposed) return;
      if (name == QLatin1String("presence_updated")) {
        // Presence is passed on whole because `_onPresence` unwraps it; call events are unwrapped
        // here.
        self->_onPresence(payload);
        return;
      }
      self->_onCallEvent(name, ChatListEventReader::payloadOf(payload));
    });
    // Registered before the move on the next line, which leaves `handler` unusable.
    _chat.onWebSocketEvent(name, handler);
    _externalHandlers.emplace_back(name, std::move(handler));
  }
}

void ChatListController::_onNewMessageEvent(const Json& event) {
  if (_disposed) return;
  const std::optional<ChatListEventReader::NewMessage> read = ChatListEventReader::newMessageOf(event);
  if (read) _updateLastMessage(read->chatId, read->message);
}

void ChatListController::_onChatEvent(const Json& event) {
  if (_disposed) return;
  const QString type = mapread::textAt(event, {"type"}).value_or(QString());
  if (type == QLatin1String("chat_created") || type == QLatin1String("chat_updated") ||
      type == QLatin1String("chat_invite_declined")) {
    // The list other screens loaded a moment ago predates this change.
    _chat.forgetKeptChatList();
    _scheduleBackgroundRefresh();
  } else if (type == QLatin1String("chat_invite")) {
    refreshInvites();
  }
}

void ChatListController::_onPresence(const Json& event) {
  // A presence that changes no member stops here, without rebuilding rows, storing the list or
  // telling listeners. Otherwise the rows are rebuilt before the listeners are told, so they do
  // not read old ones.
  if (!_applyPresenceToChats(ChatListEventReader::payloadOf(event))) return;
  _rebuildViewModels();
  _scheduleChatsCachePersist(120ms);
  notifyListeners();
}

void ChatListController::_scheduleMissingChatRefresh() {
  if (_disposed) return;
  _timer(_missingChatRefreshTimer, 700ms, [this]() {
    if (_disposed) return;
    // A message of a chat the list lacks: the list kept for other screens lacks it too.
    _chat.forgetKeptChatList();
    refresh();
  });
}

// Puts a message on its chat's row. An unlisted chat id is first matched to a direct chat through
// the sender's slot, and failing that the list is refreshed later. For a listed chat the unread
// counter comes first, then the last message, preview and times are written into a copy of the
// chat's map, which goes back into the list before the row commit, the storing and a possible
// decryption are scheduled.
void ChatListController::_updateLastMessage(int64_t chatId, const Json& message) {
  if (_disposed) return;
  const std::optional<size_t> found = _positionOf(chatId);
  const std::optional<int64_t> currentUserId = _eventCurrentUserId();
  if (!found) {
    // When the guard does not allow matching by slot, the message is not put on another chat; the
    // refresh has to bring the missing one.
    if (!ChatEventRemapGuard::shouldAllowSenderSlotChatRemap(message, currentUserId)) {
      _scheduleMissingChatRefresh();
      return;
    }
    if (const std::optional<QString> slot = ChatEventRemapGuard::extractSenderSlotIdForChatRemap(message)) {
      for (const HeldChat& held : _chats) {
        const Json chat = held.map();
        if (!ChatEventRemapGuard::isDirectChatCandidateForChatRemap(chat)) continue;
        const Json* members = mapread::present(chat, "members");
        if (!members || !members->is_array()) continue;
        const bool holds = std::any_of(members->begin(), members->end(), [&slot](const Json& m) {
          return m.is_object() && mapread::textAt(m, {"slot_id", "slotId"}).value_or(QString()).trimmed() == *slot;
        });
        if (!holds) continue;
        const std::optional<int64_t> target = mapread::intAt(chat, {"id"});
        // The target must differ from `chatId`: repeating the call with the id that was just not
        // found would recurse without end.
        if (target && *target != chatId) {
          _log.info(
              QStringLiteral("🔄 Cross-backend remap: chatId %1 → %2 (by slot %3)").arg(chatId).arg(*target).arg(*slot));
          _updateLastMessage(*target, message);
          // The call above may replace entries of `_chats`, so the loop over it must not go on.
          return;
        }
        // The first chat holding the slot decides. If its id is unreadable or no different, no
        // further chat is tried and the list is refreshed.
        break;
      }
    }
    _scheduleMissingChatRefresh();
    return;
  }

  Json chat = _chats[*found].map();
  const bool isMine = MessageOwnershipResolver::isMineMap(message, _identity.activeSlotId(), currentUserId);
  std::optional<int64_t> senderId = mapread::intAt(message, {"user_id", "sender_id", "senderId", "userId"});
  // An own message may come without a sender id; the current user's id stands in, when it is
  // known.
  if (!senderId && isMine) senderId = currentUserId;

  // The chat facade already counts every message it receives while its unread listener runs; the
  // counters are asked here only when it does not, so no message is counted twice.
  if (_unread && !_chat.hasUnreadListener() && !(isMine && !currentUserId)) {
    UnreadMessageEvent unread;
    unread.chatId = chatId;
    unread.chatAvatarUrl = mapread::textAt(message, {"chat_avatar_url", "chatAvatarUrl", "chat_avatar", "chatAvatar"});
    unread.clientMessageId = mapread::textAt(message, {"client_message_id", "clientMessageId"});
    unread.currentUserId = currentUserId;
    unread.messageId = mapread::textAt(message, {"message_id", "messageId", "id", "uuid"});
    // Collects the id under each of the names, the one already in `messageId` included. A message
    // with `message_id` "m7" and `uuid` "u1" has "m7" as its id and both in this list, so it can
    // be recognised by either.
    for (const char* key : {"message_id", "messageId", "id", "uuid"}) {
      if (const std::optional<QString> id = mapread::textAt(message, {key})) unread.otherMessageIds.push_back(*id);
    }
    unread.messageSubtype = mapread::textAt(message, {"message_subtype", "messageSubtype"});
    unread.messageText =
        mapread::textAt(message, {"text", "content", "preview", "message"}).value_or(QStringLiteral("Новое сообщение"));
    unread.senderAvatarUrl = mapread::textAt(message, {"sender_avatar_url", "senderAvatarUrl", "sender_avatar",
                                                       "senderAvatar", "avatar_url", "avatarUrl", "avatar"});
    // 0 stands for a sender whose id is not known.
    unread.senderId = senderId.value_or(0);
    unread.senderName = mapread::textAt(message, {"sender_name", "senderName", "sender_full_name", "sender_fullName",
                                                  "sender_username", "senderUsername"})
                            .value_or(QStringLiteral("Новое сообщение"));
    const QString slot = mapread::textAt(message, {"sender_slot_id", "senderSlotId"}).value_or(QString()).trimmed();
    // Left unset for a missing or blank slot, so an empty text is not taken for a slot.
    if (!slot.isEmpty()) unread.senderSlotId = slot;
    _unread->onNewMessage(unread);
  }

  Json copy = message;
  const std::optional<QString> identity = _messageIdentity(copy);
  // The decrypted text kept for this chat belongs to one message. It is dropped when the new
  // message has another identity or none, and kept when the same message arrives again. Both maps
  // lose their entry together, so no text stays without its identity.
  if (const auto it = _decryptedLastMessageIdentities.find(chatId);
      it != _decryptedLastMessageIdentities.end() && (!identity || it->second != *identity)) {
    _decryptedLastMessages.erase(chatId);
    _decryptedLastMessageIdentities.erase(it);
  }
  chat["last_message"] = copy;
  // A failure to cache is only logged; the row still gets the message.
  try {
    _cache.cacheNewMessage(chatId, copy);
  } catch (...) {
    _log.warning(QStringLiteral("⚠️ Ошибка кэширования входящего сообщения: %1")
                     .arg(ApiService::errorText(std::current_exception())));
  }
  // Needs the new `last_message` already in `chat`, so it comes after that assignment.
  _updatePreviewText(chat, isMine);
  QString time = mapread::textAt(copy, {"created_at", "createdAt", "timestamp"}).value_or(QString());
  // The local clock is used only when the message has none of the time fields; a field that is
  // present keeps its own text, whatever its format.
  if (!mapread::firstPresent(copy, {"created_at", "createdAt", "timestamp"}))
    time = _nowLocal().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  chat["last_message_at"] = toStd(time);
  chat["updated_at"] = toStd(time);
  // Found again by id: nothing above changes the list, but a kept position is never trusted.
  if (const std::optional<size_t> at = _positionOf(chatId)) _setChat(*at, chat);
  // Only this chat's row is built again; the order moves the others.
  if (std::find(_renderDirtyChats.begin(), _renderDirtyChats.end(), chatId) == _renderDirtyChats.end())
    _renderDirtyChats.push_back(chatId);
  // The commit waits 30 ms, so chats added to `_renderDirtyChats` in the meantime can go with it.
  _timer(_lastMessageCommitTimer, 30ms, [this]() {
    if (!_disposed) _scheduleRowsCommit(QStringLiteral("realtime_last_message"), 0ms, true);
  });
  _scheduleChatsCachePersist();
  // Started last, when the row already holds the message. Own messages and those marked as
  // decrypted are skipped. The generation and identity passed along are those of this moment,
  // which ties the result to this list and this message.
  if (!isMine && isEncryptedMessage(copy) && !mapread::isTrue(copy, "decrypted")) {
    _decryptSingleLastMessage(QPointer<ChatListController>(this), _generation, chatId, identity, copy);
  }
}

bool ChatListController::_applyPresenceToChats(const Json& event) {
  const std::optional<ChatListEventReader::Presence> presence = ChatListEventReader::presenceOf(event);
  if (!presence) return false;
  // Recorded even when no listed chat has this user, so the map can change although the function
  // returns false. A presence that names only a slot is not recorded here.
  if (presence->userId && presence->online) _onlineByUserId[*presence->userId] = presence->online;

  bool changed = false;
  for (size_t position = 0; position < _chats.size(); ++position) {
    // Most chats have none of the members a presence names: their maps are not read back.
    if (!ChatListEventReader::mayName(_chats[position].presenceMask(), *presence)) continue;
    Json chat = _chats[position].map();
    const Json* members = mapread::present(chat, "members");
    if (!members) continue;
    std::optional<Json> rebuilt = ChatListEventReader::membersWithPresence(*members, *presence);
    // The mask can let a chat through that has no such member, and a named member may already be
    // up to date; neither counts as a change.
    if (!rebuilt) continue;
    // Replaces the array `members` points to, so `members` must not be read after this. `chat` is
    // a copy and reaches the list only through `_setChat`.
    chat["members"] = std::move(*rebuilt);
    _setChat(position, chat);
    changed = true;
  }
  return changed;
}

}  // namespace tamrix

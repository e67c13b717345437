#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_message_changes.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "features/chat_list/controllers/chat_list_receipts.h"
#include "features/chat_list/controllers/chat_list_timer.h"
#include "logging/leveled_logger.h"
#include "services/realtime/realtime_handler.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

class ChatListActiveCalls;
class ChatListBadges;
class ChatListPreviews;
class ChatListRowSet;
class ChatListStore;
class ChatListUnread;
class ChatService;
class Clock;
class CurrentIdentity;
class LocalCacheService;

// The realtime events of the chat list: a new message on its chat's row (the chat moves up, its
// preview and unread count change, an encrypted one is decrypted), receipts, edits and deletions
// of a row's last message, chat changes that make the list read again, presence on the members
// and the call events on the rows.
class ChatListLiveUpdates : public QObject {
  Q_OBJECT
public:
  struct Parts {
    ChatListStore& store;
    ChatListRowSet& rows;
    ChatListPreviews& previews;
    ChatListActiveCalls& calls;
    ChatListBadges& badges;
    ChatListUnread& unread;
    const ChatListLifetime& life;
    ChatService& chat;
    const CurrentIdentity& identity;
    LocalCacheService& cache;
    Clock& clock;
    ChatListKeyboard* keyboard = nullptr;  // none: never open
  };
  struct Ports {
    // The list is read again soon (debounced).
    std::function<void()> requestRefresh;
    // The list is read again now.
    std::function<void()> refreshNow;
    std::function<void()> refreshInvites;
    // The held list is to be stored after `delay`.
    std::function<void(std::chrono::milliseconds delay)> persist;
    std::function<void()> notify;
  };

  ChatListLiveUpdates(Parts parts, Ports ports, QObject* parent = nullptr);

  // From now on the events reach the list (once; while the keyboard is up, a little later).
  void subscribe();
  // No event reaches the list any more.
  void stop();
  // The last message of a chat, as an event brought it; a chat the list lacks makes it read the
  // list again (or, for a chat of another backend, the direct chat of the sender's slot).
  void updateLastMessage(int64_t chatId, const Json& message);
  // Presence on the members of the chats that name the user; false when no chat changed.
  bool applyPresence(const Json& event);
  // A delivery or read receipt on the row whose last own message it covers; false when no row
  // changed.
  bool applyReceipt(const ChatListReceipts::Receipt& receipt);
  // An edit or a deletion of a message: a row whose last message it is follows it (a deletion
  // has the list read again for the message before it), and a deleted unread message leaves the
  // unread count. False when no row changed.
  bool applyChange(const ChatListMessageChanges::Change& change);

  void cancelTimers();

private:
  void onNewMessage(const Json& event);
  void onChatEvent(const Json& event);
  void onPresence(const Json& event);
  void scheduleMissingChatRefresh();
  std::optional<int64_t> currentUserId() const;

  Parts _parts;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};
  bool _subscribed = false;
  ChatListTimer _subscriptionRetryTimer;
  ChatListTimer _missingChatRefreshTimer;
  ChatListTimer _lastMessageCommitTimer;
  QMetaObject::Connection _newMessageSubscription;
  QMetaObject::Connection _messageUpdatedSubscription;
  std::vector<std::pair<QString, RealtimeHandler>> _externalHandlers;
};

}  // namespace tamrix

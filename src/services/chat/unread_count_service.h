#pragma once

#include "core/json.h"
#include "platform/app_lifecycle.h"
#include "services/api/api_service.h"
#include "services/host/native_dock_badge_service.h"
#include "services/notifications/local_notifications_gateway.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

namespace platform {
class Box;
class BoxStore;
class Preferences;
}  // namespace platform
class Clock;
class ClockTimer;
class LocalCacheService;

// One incoming message as the counters see it (every source reads its map into this).
struct UnreadMessageEvent {
  int64_t chatId = 0;
  int64_t senderId = 0;  // 0 when unknown
  QString senderName;
  QString messageText;
  std::optional<QString> messageId;
  // Every further id the source names the message by (its uuid beside its number): the realtime
  // channel and the event stream name one message differently, and it is still one message.
  std::vector<QString> otherMessageIds;
  std::optional<QString> clientMessageId;
  std::optional<QString> messageSubtype;
  std::optional<QString> senderSlotId;
  std::optional<QString> senderAvatarUrl;
  std::optional<QString> chatAvatarUrl;
  std::optional<int64_t> currentUserId;
  std::optional<QString> currentUserSlotId;
};

// The number of unread incoming messages per chat: counted from arriving messages, persisted in the
// installation's box "unread_counts_cache", reconciled with the server's counts, marked read on the
// server, and announced by one system notification per chat, shown 2 s after the last message of
// a burst. Process-wide; its `changed` follows every change of a count.
class UnreadCountService : public QObject, public UnreadTotalSource {
  Q_OBJECT
public:
  static constexpr const char* kBoxName = "unread_counts_cache";
  static constexpr const char* kTimeKeyPrefix = "unread_updated_at_";
  static constexpr std::chrono::milliseconds kNotificationDelay{2000};
  static constexpr int kSeenLimit = 500;
  static constexpr int kSeenKeep = 250;
  static constexpr int64_t kProtectedAfterReadMs = 5000;
  static constexpr int64_t kLocalGrowthWinsMs = 600'000;

  // `avatarFolder`: where avatar copies for notifications are kept (our cache folder).
  UnreadCountService(Clock& clock, platform::Preferences& preferences, QString avatarFolder,
                     AppLifecycle& lifecycle = AppLifecycle::instance(), QObject* parent = nullptr);
  ~UnreadCountService() override;

  // Collaborators that may come later than the service.
  void setBoxStore(platform::BoxStore* store) { _store = store; }
  void setLocalCache(LocalCacheService* cache) { _localCache = cache; }
  void setNotificationsGateway(LocalNotificationsGateway* gateway) { _gateway = gateway; }
  void setApiService(ApiService* api) { _api = api; }

  void onNewMessage(const UnreadMessageEvent& event);
  // A message of `chatId` was deleted (`messageIds`: every id it goes by): when it grew the chat's
  // count here and was not read since, it leaves the count, and its notification if one waits.
  void onMessageDeleted(int64_t chatId, const QStringList& messageIds);
  void onChatOpened(int64_t chatId, const std::optional<QString>& slotId);
  void onChatClosed();
  // Forgets the open chat only while it is `chatId`: a chat opened since stays the open one.
  void onChatClosed(int64_t chatId);
  std::optional<int64_t> openChat() const { return _openChat; }
  QCoro::Task<void> markChatAsFullyRead(int64_t chatId, std::optional<QString> slotId);
  QCoro::Task<void> markChatAsRead(int64_t chatId, std::optional<QString> slotId);

  int getUnreadForChat(int64_t chatId) const;
  // UnreadTotalSource
  int totalUnread() const override;
  QMetaObject::Connection onChanged(QObject* context, std::function<void()> listener) override;

  // Loads the stored counters once (until it succeeds); throws when the box cannot be opened.
  QCoro::Task<void> initStorage();
  QCoro::Task<void> initialize(Json chats);
  // Each chat's `unread_count` by id, from a list of chat maps.
  static std::map<int64_t, int> serverCountsOf(const Json& chats);
  QCoro::Task<void> refresh();
  bool isInitialized() const { return _initialized; }
  bool storedCountersLoaded() const { return _storedLoaded; }
  bool isRefreshing() const { return _refreshing; }

  void didChangeAppLifecycleState(AppLifecycleState state);

  // State, for the chat list and tests.
  const std::map<int64_t, int>& counts() const { return _counts; }
  bool hasPendingNotification(int64_t chatId) const { return _timers.contains(chatId); }
  std::optional<int64_t> pendingClearChat() const { return _pendingClearChat; }
  // Writes of the box since start (each one transaction).
  int boxWrites() const { return _boxWrites; }
  // Read marks sent to the server since start (each when it leaves, answered or not).
  int readMarksSent() const { return _readMarksSent; }
  // Grouped notifications settled since start: shown, muted or failed.
  int notificationsSettled() const { return _notificationsSettled; }

  // The notification text of a message: call summaries become their readable form.
  static QString normalizeNotificationText(const QString& text);
  // The result of a call summary ("missed", "completed", …), none when it cannot be told.
  static std::optional<QString> callSummaryResult(const QString& text);
  // "chat_<chatId>_<hash><ext>" for the avatar copy of `url`.
  static QString avatarFileName(int64_t chatId, const QString& url);

Q_SIGNALS:
  void changed();

private:
  struct PendingNotification {
    QString senderName;
    QString text;
    std::optional<QString> messageId;
    std::optional<QString> clientMessageId;
    std::optional<QString> subtype;
    int64_t senderId = 0;
    std::optional<QString> senderSlotId;
    std::optional<QString> senderAvatarUrl;
    std::optional<QString> chatAvatarUrl;
    QDateTime timestamp;
  };
  struct Shown {
    QString title;
    QString body;
    int64_t senderId = 0;
    std::optional<QString> senderSlotId;
    std::optional<QString> senderAvatarUrl;
    std::optional<QString> chatAvatarUrl;
  };

  bool _inForeground() const;
  // False when the chat's message was counted already under any of its ids; remembers them all.
  bool _rememberSeen(int64_t chatId, const UnreadMessageEvent& event);
  void _scheduleNotification(int64_t chatId, PendingNotification record);
  void _onTimerFired(int64_t chatId);
  static QCoro::Task<void> _showGrouped(QPointer<UnreadCountService> self, int64_t chatId,
                                        std::vector<PendingNotification> records);
  static QCoro::Task<bool> _isMuted(QPointer<UnreadCountService> self, int64_t chatId);
  static QCoro::Task<QString> _avatarAttachment(QPointer<UnreadCountService> self, int64_t chatId, Shown shown);
  std::optional<QString> _avatarFromContacts(const std::optional<QString>& senderSlot, int64_t senderId) const;
  QString _resolveUrl(const QString& url) const;
  void _removeShown(int64_t chatId);
  QCoro::Task<void> _removeShownAndWait(int64_t chatId);
  static QCoro::Task<void> _postReadMark(QPointer<ApiService> api, int64_t chatId);
  platform::Box* _openBox();
  void _load(platform::Box& box);
  void _schedulePersist();
  void _persistNow();
  // The server's counts take over, but for chats read here a moment ago and counts that grew here
  // since the server's were taken.
  QCoro::Task<void> _reconcile(std::map<int64_t, int> server);

  Clock& _clock;
  platform::Preferences& _prefs;
  QString _avatarFolder;
  platform::BoxStore* _store = nullptr;
  LocalCacheService* _localCache = nullptr;
  QPointer<LocalNotificationsGateway> _gateway;
  QPointer<ApiService> _api;
  std::optional<AppLifecycleState> _state;

  std::optional<int64_t> _pendingClearChat;
  std::optional<QString> _pendingClearSlot;
  bool _pendingFullyRead = false;
  bool _boxOpen = false;
  bool _storedLoaded = false;
  bool _initialized = false;
  bool _refreshing = false;
  bool _notificationsReady = false;
  bool _persistQueued = false;
  int _boxWrites = 0;
  int _readMarksSent = 0;
  int _notificationsSettled = 0;

  std::map<int64_t, int> _counts;
  std::optional<int64_t> _openChat;
  std::optional<QString> _openChatSlot;
  std::map<int64_t, bool> _fullyRead;
  std::map<int64_t, QDateTime> _fullyReadAt;
  std::map<int64_t, QDateTime> _lastGrowth;
  // Chats that took a message as read while open: the server still has to hear of the reading.
  std::set<int64_t> _readUnmarked;
  std::map<int64_t, ClockTimer*> _timers;
  std::map<int64_t, std::vector<PendingNotification>> _pending;
  std::deque<QString> _seenOrder;
  QSet<QString> _seen;
  // Per chat, the ids of each message that grew its count here, oldest first, as many as the
  // count (the unread messages are a chat's newest): a deletion finds its message among them.
  std::map<int64_t, std::deque<QStringList>> _countedUnread;
  void _trimCounted(int64_t chatId);
};

}  // namespace tamrix

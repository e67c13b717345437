#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/chat_endpoints.h"
#include "services/chat/chat_list_loader.h"
#include "services/chat/unread_count_service.h"
#include "services/realtime/realtime_channel.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class ApiService;
class Clock;
class CurrentIdentity;
class IdempotentPayloadMemory;
class LocalCacheService;
class MessageEncryptionService;
class RealtimeAddressing;
class RealtimeChatService;
class RealtimeRouting;
class RealtimeSession;
class TransportPreferenceCache;
struct QueuedMessage;

// The one chat facade of a window: it builds and owns the chat REST client and the realtime
// event channel, starts and stops the channel, and while the channel runs keeps two listeners on
// its new messages: one decrypts each message into the local message cache of its chat, the other
// counts it for the unread counters (and their notification). It also sends files as messages
// from outside an open conversation, encrypted end to end where the chat allows.
class ChatService : public QObject, public RealtimeChannel {
  Q_OBJECT
public:
  // What the realtime channel is built over (the graph's session, addressing, routing and
  // transport preferences).
  struct RealtimeParts {
    RealtimeSession& session;
    RealtimeAddressing& addressing;
    RealtimeRouting& routing;
    TransportPreferenceCache& transportPreferences;
  };

  // The local store as it is when a message arrives: it opens with the box store, and until it
  // does a message is not kept there.
  using LocalCacheSource = std::function<LocalCacheService*()>;

  // Throws when `localCache` is empty. `sent` is the account's one memory of first bodies, which
  // the chat REST client's sends share with the conversations'.
  ChatService(ApiService& api, const CurrentIdentity& identity, MessageEncryptionService& encryption,
              RealtimeParts realtime, LocalCacheSource localCache, Clock& clock, IdempotentPayloadMemory& sent,
              QObject* parent = nullptr);
  ~ChatService() override;

  // The unread counters the second listener writes to; none: that listener does nothing.
  void setUnreadCounts(UnreadCountService* counts) { _unread = counts; }

  RealtimeChatService& realtimeChatService() const { return *_realtime; }
  ChatApiService& chatApiService() const { return *_chatApi; }
  // The chat list as the chat pickers load it.
  const ChatListLoader& chatListLoader() const { return _chatList; }
  // The chat family's endpoints over this window's REST client, for the areas that read and
  // change chats (creation, members, the share sheet's list, a direct chat with a contact).
  const ChatEndpoints& endpoints() const { return _endpoints; }
  // The service's base address, which relative file and picture addresses resolve against.
  QString baseUrl() const;
  // A file onto the service's upload endpoint, for a chat's photo; the server's answer.
  QCoro::Task<Json> uploadFile(QString filePath);

  // RealtimeChannel
  void connectWebSocket() override;
  void disconnectWebSocket() override;
  bool isWebSocketConnected() const override;
  bool isWebSocketConnecting() const override;
  void onWebSocketEvent(const QString& type, RealtimeHandler handler) override;
  void offWebSocketEvent(const QString& type, const RealtimeHandler& handler) override;

  bool hasCacheListener() const { return static_cast<bool>(_cacheListener); }
  bool hasUnreadListener() const { return static_cast<bool>(_unreadListener); }

  std::vector<Json> recentNewMessageEventsForChat(int64_t chatId);
  void onNewMessage(const Json& message);

  // REST operations, forwarded unchanged.
  QCoro::Task<Json> getChats();
  // The server said the chat list changed: the next `getChats` asks it again.
  void forgetKeptChatList();
  QCoro::Task<std::optional<Json>> getChat(int64_t chatId, bool forceRefresh = false);
  QCoro::Task<Json> getMessages(int64_t chatId, int limit, std::optional<QString> before = std::nullopt,
                                int offset = 0);
  QCoro::Task<Json> sendMessage(int64_t chatId, QString text, ChatSendOptions options = {});
  QCoro::Task<Json> getChatPreferences(int64_t chatId);
  QCoro::Task<Json> updateChatPreferences(int64_t chatId, ChatPreferencesUpdate update);
  QCoro::Task<Json> getChatFolders();
  QCoro::Task<Json> createChatFolder(QString name);
  QCoro::Task<Json> updateChatFolder(int64_t folderId, QString name);
  QCoro::Task<void> deleteChatFolder(int64_t folderId);
  QCoro::Task<Json> getChatInvites();
  QCoro::Task<void> acceptChatInvite(int64_t chatId);
  QCoro::Task<void> declineChatInvite(int64_t chatId);
  QCoro::Task<void> deleteChat(int64_t chatId);
  QCoro::Task<Json> addChatMembers(int64_t chatId, QStringList slotIds);
  // Warms the chat snapshot (members, policy) before a send; never fails.
  QCoro::Task<void> preloadChatCryptoContext(int64_t chatId);

  // Sends a file as a message of the chat and gives the server's message map. Encrypted end to end
  // when the members' keys allow; otherwise plaintext only where the chat's policy for the file's
  // kind allows it or the person confirmed it (`plaintextConfirmed`), else
  // `EncryptionRequiredException` before anything is uploaded. An encrypted file goes with empty
  // text and its caption follows as a message of its own.
  QCoro::Task<Json> sendFileMessageWithEncryption(int64_t chatId, QString caption, QString filePath,
                                                  std::optional<QString> fileName = std::nullopt,
                                                  std::optional<QString> mimeType = std::nullopt,
                                                  std::optional<QString> clientMessageId = std::nullopt,
                                                  bool plaintextConfirmed = false);

  // The offline queue's sender: the entry's stored body goes out unchanged; an entry without one
  // goes through the chat REST client's send with its client message id. True when posted.
  // A conflict (409) on the message's client message id counts as sent when the newest page of
  // the chat holds a message with that id (the one message post's rule).
  QCoro::Task<bool> sendQueuedMessage(QueuedMessage message);
  // `sendQueuedMessage` of `chat` as the queue's sender; fails every attempt once `chat` is gone.
  static std::function<QCoro::Task<bool>(QueuedMessage)> queueSender(ChatService* chat);

  // --- the rules of the two listeners, public for tests and the benchmark ---
  // `chatId`, else `chat_id`, read leniently.
  static std::optional<int64_t> chatIdOf(const Json& event);
  // The nested `message` map, else the event itself.
  static const Json& messageOf(const Json& event);
  // The counters' view of one event; none when it carries nothing to count (no chat, empty map,
  // or mine without a current user).
  static std::optional<UnreadMessageEvent> unreadEventOf(const Json& event, const CurrentIdentity& identity);
  // Whether a raw message map is the signed-in user's (false when it cannot be told).
  static bool isMineMap(const Json& map, const std::optional<QString>& slotId, std::optional<int64_t> userId);
  // The type of a file from its name when the given one is empty or a wildcard.
  static QString resolveMimeType(const std::optional<QString>& given, const QString& fileName);
  // "encrypted_payload" with the file's own ending, else ".jpg" for an image and ".bin" otherwise.
  static QString encryptedUploadName(const QString& fileName, bool isImage);

private:
  void _attachListeners();
  void _handleGlobalCache(const Json& event);
  void _handleGlobalUnreadNotification(const Json& event);
  static QCoro::Task<void> _decryptAndCache(QPointer<ChatService> self, int64_t chatId, Json message);

  ApiService& _api;
  const CurrentIdentity& _identity;
  MessageEncryptionService& _encryption;
  Clock& _clock;
  std::unique_ptr<ChatApiService> _chatApi;
  ChatListLoader _chatList{_api};
  ChatEndpoints _endpoints{_api};
  std::unique_ptr<RealtimeChatService> _realtime;
  LocalCacheSource _localCache;
  QPointer<UnreadCountService> _unread;
  LeveledLogger _log{QStringLiteral("ChatService")};
  QMetaObject::Connection _cacheListener;
  QMetaObject::Connection _unreadListener;
};

}  // namespace tamrix

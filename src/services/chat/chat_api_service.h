#pragma once

#include "core/json.h"
#include "logging/leveled_logger.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/chat_encryption_policy.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace tamrix {

class ApiService;
class Clock;
class CurrentIdentity;
class MessageEncryptionService;
template <typename T>
class SingleFlight;

// The optional parts of an outgoing message.
struct ChatSendOptions {
  Json extraFields = Json::object();  // laid over the body last
  std::optional<QString> replyToMessageId;
  std::optional<QString> fileId;
  std::optional<Json> audio;  // a voice message's audio map, already encrypted or not
  bool encryptText = true;    // false for call summaries
};

// What a preferences update changes; keys not set are left out of the request.
struct ChatPreferencesUpdate {
  std::optional<bool> pinned;
  std::optional<bool> archived;
  std::optional<bool> manualUnread;
  std::optional<int64_t> folderId;
  bool setFolderId = false;  // with no folder id: out of its folder
  std::optional<QDateTime> mutedUntil;
  bool setMutedUntil = false;  // with no time: unmuted
  bool clearHistory = false;
  std::optional<QString> clearScope;
  std::optional<ChatEncryptionPolicy> encryptionPolicy;
};

// The chat-level REST calls: the chat list, single chats (shared while in flight, kept 30 s),
// message pages, sending, preferences, folders, invites, members and deletion, over the paths of
// `ChatEndpoints`. A message goes out through `ChatMessagePoster`, so the account's one memory of
// first bodies (20 minutes per client message id) covers these sends and every other; the chat
// snapshots are this instance's own.
class ChatApiService {
public:
  static constexpr int64_t kSnapshotLifetimeMs = 30'000;

  // `sent` is the account's one memory of first bodies.
  ChatApiService(ApiService& api, const CurrentIdentity& identity, MessageEncryptionService& encryption, Clock& clock,
                 IdempotentPayloadMemory& sent);
  ~ChatApiService();

  QCoro::Task<Json> getChats();
  // The list changed on the server: the next `getChats` neither takes the list kept for a few
  // seconds nor joins a load that began before the change.
  void forgetKeptChatList();
  // The normalised chat map, or none.
  QCoro::Task<std::optional<Json>> getChat(int64_t chatId, bool forceRefresh = false);
  QCoro::Task<Json> getMessages(int64_t chatId, int limit, std::optional<QString> before = std::nullopt,
                                int offset = 0);
  // A conflict (409) on a known client message id answers the message the server holds under it.
  QCoro::Task<Json> sendMessage(int64_t chatId, QString text, ChatSendOptions options = {});
  // Posts a body built by an earlier send exactly as it is (a queued message after a restart);
  // within 20 minutes a body remembered for its client message id goes instead.
  QCoro::Task<Json> sendPreparedBody(int64_t chatId, Json body);
  QCoro::Task<Json> updateChatPreferences(int64_t chatId, ChatPreferencesUpdate update);
  QCoro::Task<Json> getChatPreferences(int64_t chatId);
  QCoro::Task<Json> getChatFolders();
  QCoro::Task<Json> createChatFolder(QString name);
  QCoro::Task<Json> updateChatFolder(int64_t folderId, QString name);
  QCoro::Task<void> deleteChatFolder(int64_t folderId);
  QCoro::Task<Json> getChatInvites();
  QCoro::Task<void> acceptChatInvite(int64_t chatId);
  QCoro::Task<void> declineChatInvite(int64_t chatId);
  QCoro::Task<void> deleteChat(int64_t chatId);
  QCoro::Task<Json> addChatMembers(int64_t chatId, QStringList slotIds);

  // The body parts with rules of their own, public for tests.
  static bool isVoicePayloadEncrypted(const Json& audio);
  static Json preferencesBody(const ChatPreferencesUpdate& update);
  static Json memberSlotIdsBody(const QStringList& slotIds);
  // The map with `encryption_policy` replaced by its full form (all four kinds).
  static Json withNormalisedPolicy(Json map);

private:
  using ChatFlight = SingleFlight<Json>;
  QCoro::Task<Json> _fetchChat(int64_t chatId, bool forceRefresh);
  QCoro::Task<Json> _encryptionPart(int64_t chatId, QString text);
  static Json _normalisePreferencesResponse(Json response);
  // The log lines of a repeated client message id, told before its post.
  std::function<void(const IdempotentPayloadMemory::Decision&)> _logRepeat();

  ApiService& _api;
  const CurrentIdentity& _identity;
  MessageEncryptionService& _encryption;
  Clock& _clock;
  LeveledLogger _log{QStringLiteral("ChatApiService")};
  IdempotentPayloadMemory& _payloads;
  struct Snapshot {
    Json chat;
    QDateTime fetchedAt;
  };
  std::map<int64_t, Snapshot> _snapshots;
  std::map<int64_t, std::shared_ptr<ChatFlight>> _inFlight;
  // False once this service is gone: a request resumed later (the REST service ends its requests
  // when it goes) checks it before touching anything of this object.
  std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tamrix

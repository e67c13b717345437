#pragma once

#include "core/json.h"
#include "core/one_shot_latch.h"
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"
#include "features/chat/data/repositories/parsed_messages_memo.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "logging/leveled_logger.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace tamrix {

class ApiService;
class ChatApiService;
class Clock;
class CurrentIdentity;
class LocalCacheService;
class MessageForwarder;
class RealtimeChatService;
class SearchServiceBinding;
class UnifiedDecryptService;
class UploadQueueService;

// The repository of one open conversation: pages of messages cache first with a background
// refresh of the newest page and a back-fill of the whole history into the local cache, the
// realtime watch of new messages and typing, and the writes (send, edit, delete, reactions,
// typing, search). It works on raw message maps and turns them into `Message` values only at its
// edge. One per conversation, owned by its controller; work it started stops when it goes.
class ChatRepositoryImpl : public QObject, public ChatRepository {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSendStepBudget{8000};
  // How long a chat's next text waits for the answer to its post at most: a post that hangs
  // does not hold up the texts after it.
  static constexpr std::chrono::milliseconds kPostTurnHold{5000};
  static constexpr std::chrono::milliseconds kPrewarmStepBudget{5000};
  static constexpr int64_t kBackgroundRefreshSpacingMs = 8000;
  static constexpr int64_t kRecentPlaintextLifetimeMs = 120'000;
  static constexpr int64_t kOwnEchoLifetimeMs = 45'000;
  static constexpr const char* kPendingDecryptText = "Расшифровка…";

  // `chatService` is the realtime event source of the watch (none: the watch stays silent);
  // `chatApi` gives the chat's encryption policy from its 30 s snapshot (none: the secure
  // default). Forwarded media go up again through `uploads`, the account's outgoing file queue.
  // `search` is the window's search service, which may be made after the repository: decrypted,
  // sent and forwarded messages are indexed, deletions dropped and searches answered from it
  // whenever it holds one.
  ChatRepositoryImpl(ApiService& apiService, CurrentIdentity& authProvider, RealtimeChatService* chatService,
                     ChatRemoteDataSourceImpl remoteDataSource, UnifiedDecryptService& decryptService,
                     LocalCacheService& localCache, UploadQueueService& uploads, const SearchServiceBinding& search,
                     Clock& clock, ChatApiService* chatApi = nullptr, QObject* parent = nullptr);
  ~ChatRepositoryImpl() override;

  // --- reading ---
  QCoro::Task<Result<QList<Message>>> getMessages(int64_t chatId, std::optional<QString> before = std::nullopt,
                                                  bool forceRefresh = false, int limit = kPageSize) override;
  QCoro::Task<Result<Json>> getChatMembers(int64_t chatId) override;
  QCoro::Task<void> retryPendingDecryptionsFromCache(int64_t chatId) override;
  QCoro::Task<void> prewarmEncryptionContext(int64_t chatId) override;

  // --- realtime ---
  std::unique_ptr<MessageStream> watchNewMessages(int64_t chatId) override;
  std::unique_ptr<TypingStream> watchTypingIndicator(int64_t chatId) override;

  // --- writing ---
  QCoro::Task<Result<Message>> sendMessage(int64_t chatId, QString text, QString clientMessageId = {},
                                           Json extra = Json::object(),
                                           std::optional<QString> replyToMessageId = std::nullopt,
                                           bool plaintextConfirmed = false) override;
  QCoro::Task<Result<Message>> editMessage(int64_t chatId, QString messageId, QString text) override;
  QCoro::Task<VoidResult> deleteMessage(int64_t chatId, QString messageId, QString scope) override;
  QCoro::Task<Result<Reaction>> addReaction(int64_t chatId, QString messageId, QString emoji) override;
  QCoro::Task<VoidResult> removeReaction(int64_t chatId, QString messageId, QString emoji) override;
  QCoro::Task<VoidResult> sendTypingIndicator(int64_t chatId, bool isTyping) override;
  QCoro::Task<Result<QList<Message>>> searchMessages(int64_t chatId, QString query) override;

  // Forwarding is `MessageForwarder`'s, over this repository's body builder and member lookup; it
  // needs the process's upload queue for re-uploads and fails without one.
  QCoro::Task<Result<Message>> forwardMessageFromSource(int64_t sourceChatId, Message message,
                                                        int64_t targetChatId) override;
  QCoro::Task<Result<Message>> forwardMessage(int64_t sourceChatId, QString messageId, int64_t targetChatId) override;

  // The body of an outgoing message: members and the send decision each within 8 s, then the
  // encryption within 8 s; plaintext only where the chat's policy allows it for texts, else
  // `EncryptionRequiredException`. Public because `MessageForwarder` builds its bodies with it.
  QCoro::Task<Json> _buildOutgoingMessageBody(int64_t chatId, QString text, Json extra, bool encryptText = true,
                                              std::optional<QString> fileId = std::nullopt,
                                              std::optional<QString> replyToMessageId = std::nullopt,
                                              bool plaintextConfirmed = false);
  // The chat's members: memory, then the local store, then the server. Public because
  // `MessageForwarder` resolves its target chat with it.
  QCoro::Task<Json> _resolveMembersForOutgoingMessage(int64_t chatId);

private:
  // Rules the watch and the send path share.
  // Whether a map is encrypted and has no readable text (missing, blank or a "🔒" placeholder).
  static bool _messageNeedsDecryptPass(const Json& map);
  static std::optional<QString> _recentOutgoingPlaintextKey(int64_t chatId, const std::optional<QString>& clientId);
  static std::optional<QString> _realtimeEventDedupKey(int64_t chatId, const Json& event);
  static std::optional<QString> _recentOwnRealtimeEchoKey(int64_t chatId, const Json& map);
  static std::optional<int64_t> _eventChatId(const Json& event);
  // Whether a raw map is the signed-in user's: sender id, else sender slot, else an unsent
  // client id or temporary id, else an explicit flag.
  static bool isMineMap(const Json& map, const std::optional<QString>& slotId, std::optional<int64_t> userId);

  std::optional<int64_t> _currentUserIdForMessages() const;

  struct RecentOutgoingPlaintextEntry {
    QString text;
    QDateTime storedAt;
  };
  struct WatchState;
  // What the member budget of a send found out.
  struct SendPreparation {
    ChatEncryptionPolicyEntry entry;  // the secure default until read
  };

  // Loading.
  QCoro::Task<Result<QList<Message>>> _fetchFromServer(int64_t chatId, std::optional<QString> before);
  QCoro::Task<void> _refreshFromServerInBackground(int64_t chatId);
  QCoro::Task<void> _ensureFullHistoryCached(int64_t chatId, bool force = false);
  // `sortedAll`: the chat's whole cached list when it was read; none when only the page was.
  QCoro::Task<std::vector<Json>> _decryptCachedSliceIfNeeded(int64_t chatId, std::vector<Json> slice,
                                                             std::optional<std::vector<Json>> sortedAll);
  QCoro::Task<QList<Message>> _showCachedPage(int64_t chatId, std::vector<Json> page,
                                              std::optional<std::vector<Json>> sortedAll);
  // Puts maps changed on the way to the screen back in the cache: through the whole list when it
  // was read, else one by one.
  void _writeBackCachedMaps(int64_t chatId, const std::vector<Json>& changed,
                            const std::optional<std::vector<Json>>& sortedAll);
  QCoro::Task<Json> _membersOrEmpty(int64_t chatId);
  void _rememberMembers(int64_t chatId, const Json& members, bool logLine);
  // A page of the cache as the conversation asks for it: the newest page without a cursor and
  // the page before a time cursor, each one indexed read of the cache's rows; the page before a
  // message id is cut from the whole list, the only place that id's time is known.
  struct CachedPage {
    std::vector<Json> page;                      // in message order
    std::optional<std::vector<Json>> sortedAll;  // the whole list, when it was read
    bool anyCached = false;                      // whether the chat has cached messages at all
  };
  CachedPage _readCachedPage(int64_t chatId, const std::optional<QString>& before) const;
  static std::vector<Json> _sliceCachedPage(const std::vector<Json>& sorted, const QString& cursor);

  // Members, search index and single-message caching, shared by every side.
  QCoro::Task<Json> _getCachedMembersForChat(int64_t chatId);
  void _indexDecryptedForSearch(int64_t chatId, const Json& maps);
  QCoro::Task<void> _cacheNewMessageNormalized(int64_t chatId, Json map, std::optional<Json> members = std::nullopt);
  QCoro::Task<void> _cacheNewMessageNormalizedGuarded(int64_t chatId, Json map, QString what,
                                                      std::optional<Json> members);
  void _cacheNewMessageNormalizedBestEffort(int64_t chatId, Json map, QString what,
                                            std::optional<Json> members = std::nullopt);
  MessageParseContext _context(int64_t chatId, const Json& members) const;
  Message _toMessage(const Json& map, const Json& members) const;
  std::vector<Json> _cachedMaps(int64_t chatId) const;

  // Sending.
  QCoro::Task<OutgoingEncryptionDecision> _resolveModeForType(Json members);
  QCoro::Task<ChatEncryptionPolicyEntry> _textPolicyEntry(int64_t chatId);
  QCoro::Task<Json> _prepareForSend(int64_t chatId, std::shared_ptr<SendPreparation> preparation);
  void _rememberRecentOutgoingPlaintext(int64_t chatId, const QString& clientMessageId, const QString& text);
  // Releases a text's turn to post after `hold`, should its post not be answered by then.
  void _openTurnWithin(const std::shared_ptr<OneShotLatch<void>>& turn, std::chrono::milliseconds hold);
  QCoro::Task<Json> _decryptEchoOr(Json echo, QString plaintext);
  std::optional<Json> _cachedMapById(int64_t chatId, const QString& messageId) const;

  // Watching.
  void _pruneRealtimeOptimizationCaches();
  void _watchEvent(const std::shared_ptr<WatchState>& watch, const Json& event, const QString& source);
  static QCoro::Task<void> _drainWatch(QPointer<ChatRepositoryImpl> self, std::shared_ptr<WatchState> watch);
  QCoro::Task<void> _expandWatchEvent(std::shared_ptr<WatchState> watch, Json event);
  bool _isOwnMessageMap(const Json& map) const;

  // The forwarder of this repository, made on the first forward; none without an upload queue.
  MessageForwarder* _forwarder();

  // Fields, in the order the conversation's state is described.
  ChatRemoteDataSourceImpl remoteDataSource;
  ApiService& apiService;
  // The realtime source of the watch; `ChatService` takes its place when it joins the graph.
  QPointer<RealtimeChatService> chatService;
  UnifiedDecryptService& decryptService;
  CurrentIdentity& authProvider;
  LocalCacheService& _localCache;
  UploadQueueService& _uploads;
  const SearchServiceBinding& _search;
  LeveledLogger _logger{QStringLiteral("ChatRepositoryImpl")};
  std::map<int64_t, Json> _membersCache;
  std::set<int64_t> _fullHistoryInFlight;
  std::set<int64_t> _backgroundRefreshInFlight;
  std::map<int64_t, QDateTime> _lastBackgroundRefreshAt;
  std::map<QString, RecentOutgoingPlaintextEntry> _recentOutgoingPlaintexts;
  // Per chat, the turn of its latest text to post: opened once that text's post went out or its
  // send ended. The next text waits for it, so texts reach the server in the order they were
  // sent even when a later one's body is ready first.
  std::map<int64_t, std::shared_ptr<OneShotLatch<void>>> _postTurns;
  std::map<QString, QDateTime> _recentOwnEchoKeys;
  ParsedMessagesMemo _parsedMessagesCache;
  bool _uploadRunnerBound = false;

  Clock& _clock;
  ChatApiService* _chatApi;
  std::unique_ptr<MessageForwarder> _messageForwarder;
};

}  // namespace tamrix

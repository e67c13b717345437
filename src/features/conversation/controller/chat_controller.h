#pragma once

#include "core/json.h"
#include "core/one_shot_latch.h"
#include "core/single_flight.h"
#include "features/chat/domain/entities/message.h"
#include "features/conversation/controller/chat_cache_writes.h"
#include "features/conversation/controller/chat_file_sender.h"
#include "features/conversation/controller/chat_members.h"
#include "features/conversation/controller/chat_outgoing_reconcile.h"
#include "features/conversation/controller/chat_sender.h"
#include "features/conversation/controller/chat_sla_log.h"
#include "features/conversation/controller/chat_timeline.h"
#include "features/conversation/controller/revision_notifier.h"
#include "logging/leveled_logger.h"
#include "services/chat/offline_queue_service.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/outgoing_encryption.h"
#include "services/keys/contact_keys_service.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tamrix {

class ChatControllerSession;
class ChatRepository;
class ChatService;
class CurrentIdentity;
class MessageStream;
class UploadQueueService;
class TypingStream;
class Clock;
class ClockTimer;
class LocalCacheService;
class RemoteLoggerService;
class UnifiedDecryptService;

enum class ChatStatus { initial, loading, loaded, error };
// "ChatStatus." and the value's name.
QString chatStatusText(ChatStatus status);

// What the controller needs besides its conversation's collaborators. The five marked required
// come from the window's service graph; the controller refuses to be built without any of them
// (`AppException` naming the missing one), so a wire left out fails at once instead of silently.
struct ChatControllerServices {
  Clock& clock;
  LocalCacheService* localCache = nullptr;      // required: the chat's cached rows
  RemoteLoggerService* remoteLogger = nullptr;  // required: the conversation's remote log lines
  // Optional: without it, encrypted rows stay as they came and files go without encryption.
  UnifiedDecryptService* decryptService = nullptr;
  // The outgoing queues: a message the user deleted before the server knew it must never be
  // sent later, from the offline queue or as a pending upload.
  std::function<void(QString clientMessageId)> removeFromOfflineQueue = nullptr;
  std::function<void(QString clientMessageId)> cancelUploadsOf = nullptr;
  // Optional: the window's chat facade: the message-updated and presence events of the realtime
  // channel, the chat list's view of an own send, and file sends. None: those steps are skipped.
  ChatService* chatService = nullptr;
  // The offline queue of text messages: a definite send failure waits there with its text (never
  // a prepared body), one entry per client message id.
  std::function<bool(QString clientMessageId)> isEnqueuedOffline = nullptr;
  std::function<void(int64_t chatId, QString clientMessageId, QString text, std::optional<QString> replyToId)>
      enqueueOffline = nullptr;
  // A text on its way: kept in the offline queue from the moment its row shows until the server
  // answers, so a send the program does not live to finish goes out again after a restart under
  // the same client message id; the queue leaves it to this send meanwhile. `releaseOffline`
  // hands it to the queue's own retries once the server refused it for certain; a send whose
  // reconcile found no copy on the server fails its row for the user's retry and takes it out.
  std::function<void(int64_t chatId, QString clientMessageId, QString text, std::optional<QString> replyToId)>
      holdOffline = nullptr;
  std::function<void(QString clientMessageId)> releaseOffline = nullptr;
  // The texts of a chat the offline queue keeps for their resend, its record written the moment a
  // text leaves the composer: a text whose row the store had not written before the program died
  // shows from it as a pending row when the chat opens again.
  std::function<std::vector<QueuedMessage>(int64_t chatId)> queuedOffline = nullptr;
  // The user's own name on a temporary row, from the current user map; none gives no name.
  std::function<QString(const Json& currentUser)> resolveCurrentUserName = nullptr;
  // Optional: the signed-in identity the chat-level E2E services read; none: every encryption
  // decision falls back to its failure form.
  const CurrentIdentity* identity = nullptr;
  UploadQueueService* uploads = nullptr;  // required: the outgoing file queue
  // Optional: compression and pixel sizes of attachments; one that keeps every source when none.
  MediaAttachmentProcessingService* mediaProcessing = nullptr;
  // Required: the account slot's message key store (the process services' one) and the stored
  // contact keys.
  EncryptionService* encryptionService = nullptr;
  ContactKeysService* contactKeys = nullptr;
};

// The observable state of one open conversation and the operations on it: its load status, its
// members and encryption state, the selection, reply and edit targets, sending, editing and the
// realtime events. Its ordered rows, their merge and their revision counters are its
// `ChatTimeline`, which every producer of messages (the first load, the background refresh,
// realtime events, optimistic sends, imports) writes. A text goes out through its `ChatSender`,
// an attachment or a voice row through its `ChatFileSender`, and the server's copy of an own
// message takes its temporary row's place through its `ChatOutgoingReconcile`. Listeners hear
// `changed` at most once per turn of the event loop; after `dispose` nobody hears anything.
class ChatController : public QObject {
  Q_OBJECT
public:
  static constexpr int kPageSize = 50;
  static constexpr std::chrono::milliseconds kCatchUpDelay{2000};
  static constexpr std::chrono::milliseconds kEncryptionStatusDelay{120};
  static constexpr std::chrono::milliseconds kEncryptionPolicyDelay{260};
  static constexpr std::chrono::milliseconds kEncryptionContextDelay{400};
  static constexpr std::chrono::milliseconds kDeliveryReceiptDelay{520};
  static constexpr std::chrono::milliseconds kTypingDebounce{500};
  static constexpr std::chrono::milliseconds kDeletedUuidHold{5000};

  using Row = ChatTimeline::Row;
  using MessagesView = ChatTimeline::MessagesView;

  ChatController(std::shared_ptr<ConversationServer> server, ChatControllerSession& authProvider, int64_t chatId,
                 ChatRepository& repository, ChatControllerServices services, Json initialMembers = nullptr,
                 QObject* parent = nullptr);
  ~ChatController() override;

  // --- Lifecycle ---------------------------------------------------------------------------
  // The cached first page, then the staged background start. Never throws.
  QCoro::Task<void> init();
  // Safe to call more than once.
  void dispose();
  bool isDisposed() const { return _isDisposed; }

  // --- State the screen reads ---------------------------------------------------------------
  const int64_t chatId;
  ChatStatus status() const { return _status; }
  // The parts of the conversation, which callers reach directly for what one part does alone: the
  // rows, their merge and their revisions; the text sends; the attachments and voice rows; the
  // members with their encryption state; the server's copies of own messages.
  ChatTimeline& timeline() { return _timeline; }
  const ChatTimeline& timeline() const { return _timeline; }
  ChatSender& sender() { return _sender; }
  ChatFileSender& fileSender() { return _fileSender; }
  ChatMembers& chatMembers() { return _chatMembers; }
  const ChatMembers& chatMembers() const { return _chatMembers; }
  ChatOutgoingReconcile& reconcile() { return _reconcile; }
  RevisionNotifier& selectionRevision() { return *_selectionRevision; }
  bool hasMoreMessages() const { return _hasMoreMessages; }
  bool isLoadingMore() const { return _isLoadingMore; }
  bool isSelectionMode() const { return _isSelectionMode; }
  // Where a Shift-click range starts: the message last started or toggled into the selection.
  const std::optional<Message>& selectionAnchor() const { return _selectionAnchor; }
  const std::optional<Message>& replyingTo() const { return _replyingTo; }
  const std::optional<Message>& editingMessage() const { return _editingMessage; }
  const std::optional<QString>& typingUserName() const { return _typingUserName; }

  // Messages a channel import produced (server maps); `editedIds` holds the uuids or ids the
  // import reported edited. Ends in one coalesced repaint.
  void applyImportedMessageMaps(const Json& maps, const QSet<QString>& editedIds);

  // --- Selection, reply and edit targets -----------------------------------------------------
  QList<Message> selectedMessages() const;
  int selectedCount() const { return static_cast<int>(_selectedIds.size()); }
  void startSelection(const Message& message);
  void toggleSelection(const Message& message);
  void selectRange(const Message& first, const Message& last);
  void selectAllMessages();
  void cancelSelection();
  bool isMessageSelected(const Message& message) const;
  void setReplyingTo(const std::optional<Message>& message);
  void setEditing(const std::optional<Message>& message);

  // --- Deletion, paging, search, typing -----------------------------------------------------
  // None on success and for a row the server never knew; the failure's text when the server
  // refused, with the row put back where it was.
  QCoro::Task<std::optional<QString>> deleteMessage(Message message, QString scope);
  QCoro::Task<void> loadMoreMessages();
  QCoro::Task<QList<Message>> searchMessages(QString query);
  void sendTyping(bool isTyping);
  // The newest page from the server, merged row by row; at most one running, none within 900 ms
  // of the last start.
  QCoro::Task<void> refreshLatest();
  QCoro::Task<void> refreshAfterAppResumed();
  QCoro::Task<void> retryPendingDecryptions();

  // --- Sending ------------------------------------------------------------------------------
  static constexpr std::chrono::milliseconds kTypingBurstSuppression{1200};
  static constexpr std::chrono::milliseconds kRefreshMinInterval{900};
  static constexpr std::chrono::milliseconds kTypingClearDelay{3000};

  void clearReply();
  // The user has seen the conversation to its end: every message of others it shows counts as read
  // here and in the cache, so no unread divider stands above them now or at the next opening.
  void markIncomingMessagesRead();
  // The server's copy of a voice message in its temporary row's place, under the client id its
  // send used (a new one when it had none).
  void replaceTempVoiceMessage(int64_t tempId, const Json& response, std::optional<QString> clientMessageId) {
    _reconcile.replaceWithServerResponse(_sender.resolveOrCreateClientMessageId(clientMessageId), response, tempId);
  }

  // The account slot's message key store this conversation works with (the process services' one).
  EncryptionService& encryptionService() const { return _encryptionService; }

  // --- Editing, reactions and forwarding ----------------------------------------------------
  static constexpr std::chrono::milliseconds kEditEchoHold{2000};
  // None on success; else the text to show ("Invalid ID", "Empty text", the server's failure…).
  QCoro::Task<std::optional<QString>> editMessageText(Message message, QString newText);
  void clearEditing();
  QCoro::Task<void> addReaction(Message message, QString emoji);
  QCoro::Task<void> removeReaction(Message message, QString emoji);
  // The texts of what could not be forwarded; empty when everything went.
  QCoro::Task<QStringList> forwardSelectedMessages(int64_t targetChatId);
  QCoro::Task<std::optional<QString>> forwardSingleMessage(Message message, int64_t targetChatId);
  // After the server cleared the chat's history: nothing listed, nothing cached, paging open.
  QCoro::Task<void> applyLocalHistoryCleared();
  // The ids an edit of the message is addressed and echoed by.
  static QStringList buildEditMessageIds(const Message& message);

  // --- Realtime events of the conversation --------------------------------------------------
  void markVoiceMessageListened(const QString& messageId, std::optional<int64_t> userId,
                                std::optional<QString> listenedAt = std::nullopt);
  bool isSubscribed() const { return _isSubscribed; }

  // --- The cache form of a message and the ids it is cached under ---------------------------
  static Json messageToCacheMap(const Message& message);
  static QStringList buildCacheCandidateIdsForMessage(const Message& message);

Q_SIGNALS:
  // The controller's listeners: at most once per turn of the event loop.
  void changed();

private:
  // --- What the controller's own operations build on ------------------------------------------
  void _touchSelection();
  // What the new-message listener does on a realtime message of this chat: no catch-up is needed.
  void _noteRealtimeMessageReceived();

  Message _mergeMessageWithExistingState(const Message& existing, const Message& incoming) const;
  static bool _isMessageChanged(const Message& existing, const Message& merged);
  // The replied message of `reply` from the chat's local cache, when it is there.
  std::optional<Message> _cachedReplyTarget(const Message& reply);

  static QString _sanitizeMalformedUtf16(const QString& text);
  static QStringList _buildCacheCandidateIds(std::optional<int64_t> id, const std::optional<QString>& uuid);
  static bool _looksLikeUuid(const QString& text);
  static QCoro::Task<void> _init(QPointer<ChatController> self);
  static QCoro::Task<void> _loadMessages(QPointer<ChatController> self);
  static QCoro::Task<void> _loadMore(QPointer<ChatController> self);
  static QCoro::Task<std::optional<QString>> _delete(QPointer<ChatController> self, Message message, QString scope);
  static QCoro::Task<QList<Message>> _search(QPointer<ChatController> self, QString query);
  static QCoro::Task<void> _refreshLatest(QPointer<ChatController> self);
  // Pending rows for the chat's queued texts that the loaded rows lack.
  void _showQueuedTexts();
  void _backgroundInit();
  static QCoro::Task<void> _runDelayedStage(QPointer<ChatController> self, std::chrono::milliseconds delay,
                                            std::function<QCoro::Task<void>()> action, bool notifyUi);
  static QCoro::Task<void> _runBackgroundInitStage(QPointer<ChatController> self,
                                                   std::function<QCoro::Task<void>()> action, bool notifyUi = true);
  static QCoro::Task<void> _sendBulkDeliveryReceipt(QPointer<ChatController> self);
  static QCoro::Task<void> _prewarmEncryptionContext(QPointer<ChatController> self);
  // What the file pipeline asks of the members: a load now, and the outgoing decision (loading
  // the members first when there are none).
  static QCoro::Task<void> _loadMembers(QPointer<ChatController> self);
  // A file goes to the members as they are once loaded: `mayLoadMembers` must be true.
  static QCoro::Task<OutgoingEncryptionDecision> _decide(QPointer<ChatController> self, bool mayLoadMembers);
  ChatMembers::Ports _membersPorts();
  static QCoro::Task<std::optional<QString>> _edit(QPointer<ChatController> self, Message message, QString newText);
  static QCoro::Task<void> _react(QPointer<ChatController> self, Message message, QString emoji, bool add);
  static QCoro::Task<QStringList> _forwardSelection(QPointer<ChatController> self, int64_t targetChatId);
  static QCoro::Task<std::optional<QString>> _forwardOne(QPointer<ChatController> self, Message message,
                                                         int64_t targetChatId);
  static QCoro::Task<void> _historyCleared(QPointer<ChatController> self);
  int _indexForEdit(const Message& message) const;
  void _subscribeToEvents();
  void _scheduleDeferredCatchUp();
  void _setupBackgroundRefreshCallback();

  // --- Reconcile of outgoing rows: the conversation's `ChatOutgoingReconcile`
  void _onBackgroundMessagesLoaded(int64_t chatId, const QList<Message>& messages);
  // `page` with the text of rows whose edit is still in flight or just answered kept as shown: a
  // page the server read before the edit must not put the old text back.
  QList<Message> _keepingPendingEdits(QList<Message> page) const;
  void _addMessage(const Message& message) { _reconcile.acceptRealtimeMessage(message); }
  static Message _clearPendingSendReconcileFlags(const Message& message) {
    return ChatOutgoingReconcile::clearPendingSendReconcileFlags(message);
  }
  void _handleMessageUpdatedEvent(const Json& event);
  // An edit or deletion made here goes out on the chat data layer's message-updated stream, as the
  // server announces those of others: the chat list follows the user's own as it follows theirs.
  void _announceOwnChange(const Json& event);

  bool _isOwn(const Message& message) const;
  // --- what the parts ask of the rest of the conversation
  ChatSender::Ports _senderPorts();
  ChatOutgoingReconcile::Ports _reconcilePorts();
  ChatFileSender::Ports _fileSenderPorts();
  void _suppressTypingForBurstSend();
  // --- realtime internals
  void _onRealtimeNewMessage(const Message& message);
  void _handleMessageUpdate(const Json& update);
  void _handleRealtimeChatMessageUpdated(const Json& event);
  void _handleChatMessageEdited(const Json& event);
  // An edit of an encrypted message carries the new ciphertext: it is decrypted before it
  // replaces the row (else the row would keep the old text under the "edited" mark).
  static QCoro::Task<void> _decryptEditedMessage(QPointer<ChatController> self, Json event);
  void _handleReactionAdded(const Json& payload);
  void _handleReactionRemoved(const Json& payload);
  void _updateMessageReactions(int64_t messageId, const Reaction& reaction, bool add);
  void _applyOutgoingReadReceipt(const Json& payload, const QString& source);
  std::optional<QString> _resolveRealtimeReadTargetMessageId(const Json& payload) const;
  bool _applyOutgoingRealtimeDeliveryAck(const std::optional<QString>& clientMessageId,
                                         const std::optional<QString>& messageId);
  void _handleBulkDelivered(const Json& payload);
  void _handleTyping(const Json& event);
  static QCoro::Task<void> _sendDeliveryReceipt(QPointer<ChatController> self, QString uuid);
  int _indexMatchingId(const QString& idText, std::optional<int64_t> numericId = std::nullopt) const;
  void _replaceAt(int index, Message message);

  static QStringList _extractRealtimeMessageIds(const Json& value);
  static QStringList _extractRealtimeReadCandidateIds(const Json& payload);
  static bool _matchesMessageId(const Message& message, const QString& idText);

  ClockTimer* _startSingleShot(std::chrono::milliseconds delay, std::function<void()> onTimeout);
  bool _isTypingSuppressed();
  void _sendTypingIndicator(bool isTyping);
  LocalCacheService* _cache() const;
  RemoteLoggerService& _remote() const;
  std::optional<int64_t> _currentUserId() const;
  // The user's own name on a temporary row; none without a resolver.
  std::optional<QString> _currentUserName() const;

  // Fields, in the order of the conversation's state table.
  ChatRepository& _repository;
  std::shared_ptr<ConversationServer> _server;
  ChatControllerSession& _authProvider;
  ChatControllerServices _services;
  Clock& _clock;
  LocalCacheService& _localCache;
  ChatCacheWrites _cacheWrites;
  RemoteLoggerService& _remoteLogger;
  EncryptionService& _encryptionService;
  ContactKeysService& _contactKeysService;
  UnifiedDecryptService* _decryptService = nullptr;
  LeveledLogger _logger{QStringLiteral("ChatController")};
  bool _isDisposed = false;
  ChatStatus _status = ChatStatus::initial;
  ChatTimeline _timeline;
  ChatSender _sender;
  ChatMembers _chatMembers;
  // The member list as the file pipeline reads it where a file is sealed for the members.
  const Json& _members = _chatMembers.members();
  ChatSlaLog _slaLog;
  ChatOutgoingReconcile _reconcile;
  ChatFileSender _fileSender;
  std::optional<Message> _replyingTo;
  std::optional<Message> _editingMessage;
  bool _isSelectionMode = false;
  QSet<QString> _selectedIds;
  RevisionNotifier* _selectionRevision = nullptr;
  bool _hasMoreMessages = true;
  bool _isLoadingMore = false;
  bool _isRefreshing = false;
  std::optional<QDateTime> _lastRefreshAt;
  std::unique_ptr<MessageStream> _newMessagesStream;
  std::unique_ptr<TypingStream> _typingStream;
  QMetaObject::Connection _newMessagesSubscription;
  QMetaObject::Connection _messageUpdatedSubscription;
  QMetaObject::Connection _typingSubscription;
  bool _isSubscribed = false;
  ClockTimer* _deferredCatchUpTimer = nullptr;
  bool _receivedRealtimeMessage = false;
  ClockTimer* _typingClearTimer = nullptr;
  std::optional<QString> _typingUserName;
  ClockTimer* _typingSendTimer = nullptr;
  bool _typingSent = false;
  std::optional<QDateTime> _typingSuppressedUntil;
  std::optional<Message> _selectionAnchor;
  QSet<QString> _pendingEditIds;
  // The toggles of one reaction (a message's numeric id and an emoji) that have not all been
  // answered: the newest one owns the row, and each goes to the server after the one before it.
  struct ReactionToggles {
    uint64_t newest = 0;
    bool onServer = false;                         // as the answers so far tell it
    std::shared_ptr<OneShotLatch<void>> answered;  // released once the newest one has its answer
  };
  QHash<QString, ReactionToggles> _reactionToggles;
  // Uuids of incoming messages whose delivery receipt was posted.
  QSet<QString> _acknowledgedUuids;
};

}  // namespace tamrix

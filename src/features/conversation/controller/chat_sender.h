#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "logging/leveled_logger.h"
#include "services/crypto/chat_encryption_policy.h"
#include "services/crypto/outgoing_encryption.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class ChatCacheWrites;
class ChatRepository;
class ChatService;
class ChatTimeline;
class Clock;
class ClockTimer;
class LocalCacheService;

// The named arguments of `send`.
struct ChatControllerSendOptions {
  std::optional<QString> replyToMessageId = std::nullopt;
  std::optional<Message> replyPreviewMessage = std::nullopt;
  std::optional<QString> fileId = std::nullopt;  // the file branch: an uploaded file goes out as a message
  Json extraFields = Json::object();
  std::optional<int64_t> optimisticTempId = std::nullopt;  // the temporary row a file send replaces
  std::optional<QString> clientMessageId = std::nullopt;   // reused by a retry
  bool dispatchInBackground = false;                       // return once the temporary row is shown
  // A follow-up of an earlier send (the caption after its encrypted file): the composer's current
  // reply target is neither taken nor cleared.
  bool keepReplyTarget = false;
  // The user agreed in the composer to send this text without end-to-end encryption.
  bool plaintextConfirmed = false;
  // The composer's own gate let this send through and emptied the field for it: it is text the
  // person typed for this send, never a second press of one Return, so the repeat guard never
  // drops it (nothing would be left to show it was lost).
  bool typedForThisSend = false;
};

// What a server send does with the temporary row of a text message.
enum class SendFailureKind { definite, ambiguous };

// The outgoing road of a message inside one open conversation: the temporary row and its cache
// entry, the delivery through the repository, the wording of send errors, the polls after an
// ambiguous error, the offline queue's hold of a text on its way, and retry. Rows go into the
// conversation's timeline; what belongs to the other parts of the conversation (the reply
// target, typing, the members' encryption decision, the merge of a server copy into its row, a
// file's own retry) it reaches through `Ports`. After `dispose` nothing it started touches a row.
class ChatSender : public QObject {
  Q_OBJECT
public:
  using SendOptions = ChatControllerSendOptions;
  static constexpr std::chrono::milliseconds kRepeatGuardWindow{500};
  static constexpr std::chrono::milliseconds kTempCacheDelay{50};

  // The offline queue of text messages: a definite send failure waits there with its text (never
  // a prepared body), one entry per client message id. A text on its way is held there from the
  // moment its row shows until the server answers, so a send the program does not live to finish
  // goes out again after a restart under the same client message id; `release` hands it to the
  // queue's own retries once this send gave up. Each may be empty: that step is skipped.
  struct OfflineQueue {
    std::function<bool(QString clientMessageId)> isEnqueued;
    std::function<void(int64_t chatId, QString clientMessageId, QString text, std::optional<QString> replyToId)>
        enqueue;
    std::function<void(int64_t chatId, QString clientMessageId, QString text, std::optional<QString> replyToId)> hold;
    std::function<void(QString clientMessageId)> release;
    std::function<void(QString clientMessageId)> remove;
  };

  // What the other parts of the conversation answer. Every one is required.
  struct Ports {
    std::function<std::optional<int64_t>()> currentUserId;
    // The user's own name on a temporary row; empty gives no name.
    std::function<std::optional<QString>()> currentUserName;
    // The composer's reply target, and taking it away without a repaint of its own.
    std::function<std::optional<Message>()> replyTarget;
    std::function<void()> dropReplyTarget;
    // A send stops the typing indicator for a short while.
    std::function<void()> suppressTyping;
    // The conversation's current outgoing encryption decision and the group summary's reason
    // for a plain send (empty for none).
    std::function<OutgoingEncryptionMode()> composeMode;
    std::function<QString()> plainFallbackReason;
    std::function<bool(ChatPolicyMessageType)> policyRequiresEncryption;
    // The server's copy of a sent text in the place of its temporary row `tempId`.
    std::function<Message(Message tempRow, Message server, QString clientMessageId, int64_t tempId)> placeConfirmed;
    // A file or voice row replaced by the server's answer to its post.
    std::function<void(QString clientMessageId, Json response, int64_t tempId)> replaceWithServerResponse;
    // The newest page from the server, merged row by row.
    std::function<QCoro::Task<void>()> refreshLatest;
    // Whether the file pipeline took the retry of a failed file row over.
    std::function<QCoro::Task<bool>(Message message, std::optional<QString> clientMessageId)> retryFile;
  };

  ChatSender(Clock& clock, int64_t chatId, ChatTimeline& timeline, ChatCacheWrites& cacheWrites,
             LocalCacheService& cache, ChatRepository& repository, ChatService* chatService, OfflineQueue offline,
             Ports ports, QObject* parent = nullptr);

  // Work in flight stops touching rows; safe to call more than once.
  void dispose() { _isDisposed = true; }

  // Never throws; false for an empty text, a repeat within 500 ms, a definite failure and errors.
  QCoro::Task<bool> send(QString text, SendOptions options = SendOptions());
  // `plaintextConfirmed`: the user agreed to send the text without end-to-end encryption.
  QCoro::Task<void> retry(Message message, bool plaintextConfirmed = false);
  // The row out of the list and the cache, without a server call.
  void removeLocalMessage(const Message& message);
  // A text whose send ended without a clear answer: the newest page is asked for after each of
  // `reconcileDelays` until the server's copy takes the row's place, else the row is failed and
  // the offline queue takes it over.
  void awaitServerCopy(QString clientMessageId, QString userText, int64_t tempId);

  QString generateClientMessageId();
  // The given id trimmed, else a new one.
  QString resolveOrCreateClientMessageId(const std::optional<QString>& given);
  // Negative, unique within the conversation, growing with time.
  int64_t nextTempMessageId();
  // The temporary row's cache entry, written shortly after it shows unless the row goes first.
  void persistTempMessage(const Message& row, const QString& clientMessageId);
  // The chat list hears of an own message that the server accepted.
  void notifyChatListPreview(const Message& message);

  // The waits between the polls after an ambiguous send error.
  static const std::vector<std::chrono::milliseconds>& reconcileDelays();
  static SendFailureKind classifySendFailure(const QString& error);
  static QString presentSendFailureMessage(const QString& error);
  static QString buildTextSendFingerprint(const QString& trimmedText, const std::optional<QString>& fileId,
                                          const std::optional<QString>& replyToId);
  static Json buildTempCacheEntry(const Message& row, const QString& clientMessageId);
  static Json buildReplyPreviewRequestExtra(const std::optional<Message>& preview);

private:
  static QCoro::Task<bool> _send(QPointer<ChatSender> self, QString text, SendOptions options);
  static QCoro::Task<bool> _deliverTextMessage(QPointer<ChatSender> self, QString clientMessageId,
                                               std::optional<Message> replyPreview, std::optional<QString> replyToId,
                                               int64_t tempId, Message tempRow, QString text, bool plaintextConfirmed);
  static QCoro::Task<void> _retry(QPointer<ChatSender> self, Message message, bool plaintextConfirmed);
  static QCoro::Task<void> _reconcileAmbiguousOutgoingSend(QPointer<ChatSender> self, QString clientMessageId,
                                                           QString userText, int64_t tempId);
  // False for a repeat of `fingerprint` within the window, unless it was typed again; records it.
  bool _canSendFingerprint(const QString& fingerprint, bool typedAgain);
  // Whether a file message must go without the replied message's text beside it.
  bool _replyTextMustStayOut(OutgoingEncryptionMode mode, const SendOptions& options) const;
  void _notifyChatListPreviewFromMap(const Json& response);
  int _findPendingTempMessageIndex(int64_t tempId, const QString& clientMessageId) const;
  void _markTempMessageAwaitingReconcile(const QString& clientMessageId, const QString& userText, int64_t tempId);
  void _markTempMessageReconcileFailed(const QString& clientMessageId, const QString& userText, int64_t tempId);
  void _holdForResend(const QString& clientMessageId, const QString& text, const std::optional<QString>& replyToId);
  void _enqueueFailedForRetry(const QString& clientMessageId, const std::optional<QString>& replyToId,
                              const QString& text);

  Clock& _clock;
  const int64_t _chatId;
  ChatTimeline& _timeline;
  ChatCacheWrites& _cacheWrites;
  LocalCacheService& _cache;
  ChatRepository& _repository;
  ChatService* _chatService = nullptr;
  const OfflineQueue _offline;
  const Ports _ports;
  LeveledLogger _logger{QStringLiteral("ChatController")};
  bool _isDisposed = false;
  QHash<QString, QDateTime> _recentSendFingerprints;
  int _tempMessageCounter = 0;
};

}  // namespace tamrix

/*
 * Opens, runs and closes one conversation by wiring its timeline, sender, members, reconcile and
 * file sender together through port lambdas that call back into the controller. The opening loads
 * messages first, puts queued texts back as pending rows, then starts realtime subscriptions, a
 * catch-up timer and delayed background stages. Rows from these paths and from imports go into the
 * shared timeline, whose change signal is forwarded as the controller's own. Coroutines here are
 * static and hold a QPointer, so each must test it after a suspension before touching the
 * controller. Disposal sets a flag first and then cuts callbacks, timers and parts, and later work
 * checks that flag.
 */
#include "features/conversation/controller/chat_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/chat/domain/repositories/message_stream.h"
#include "features/chat/domain/repositories/typing_stream.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "logging/perf_trace.h"
#include "logging/remote_logger_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <exception>

namespace tamrix {
namespace {

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

// A required collaborator of the controller: its absence is a wiring fault, named at construction.
template <typename T>
T& required(T* service, const char* name) {
  // Runs inside the constructor's initializer list, so a throw here means the controller never
  // exists and its destructor does not run; members built so far are destroyed by the language.
  if (!service) throw AppException(QStringLiteral("ChatController: не передан %1").arg(QLatin1String(name)));
  return *service;
}

}  // namespace

QString chatStatusText(ChatStatus status) {
  switch (status) {
    case ChatStatus::initial:
      return QStringLiteral("ChatStatus.initial");
    case ChatStatus::loading:
      return QStringLiteral("ChatStatus.loading");
    case ChatStatus::loaded:
      return QStringLiteral("ChatStatus.loaded");
    case ChatStatus::error:
      return QStringLiteral("ChatStatus.error");
  }
  // Reached when the value is none of the four enumerators, for example after a cast from an
  // integer. The switch has no default, which lets a compiler warn when a new status is added
  // without a text.
  return QString();
}

// Members are initialized in the order the class declares them, not in the order of this list. The
// parts depend on that: `_services` must be filled before `_clock` is read from it, `_timeline`
// must exist before the sender and the reconcile take it, and `_chatMembers` before the `_members`
// reference binds to its list. After the moves, the parameters `server` and `services` are spent,
// so later initializers read `_server` and `_services`.
ChatController::ChatController(std::shared_ptr<ConversationServer> server, ChatControllerSession& authProvider,
                               int64_t chatId, ChatRepository& repository, ChatControllerServices services,
                               Json initialMembers, QObject* parent)
    : QObject(parent),
      chatId(chatId),
      _repository(repository),
      _server(std::move(server)),
      _authProvider(authProvider),
      _services(std::move(services)),
      _clock(_services.clock),
      _localCache(required(_services.localCache, "localCache")),
      _cacheWrites(_localCache, chatId),
      _remoteLogger(required(_services.remoteLogger, "remoteLogger")),
      _encryptionService(required(_services.encryptionService, "encryptionService")),
      _contactKeysService(required(_services.contactKeys, "contactKeys")),
      _decryptService(_services.decryptService),
      _timeline(_clock, ChatTimeline::Ports{[this] { return _currentUserId(); },
                                            [this](const Message& reply) { return _cachedReplyTarget(reply); }}),
      _sender(_clock, chatId, _timeline, _cacheWrites, _localCache, repository, _services.chatService,
              ChatSender::OfflineQueue{_services.isEnqueuedOffline, _services.enqueueOffline, _services.holdOffline,
                                       _services.releaseOffline, _services.removeFromOfflineQueue},
              _senderPorts()),
      _chatMembers(_clock, chatId,
                   ChatMembers::Services{repository, _server, _encryptionService, _contactKeysService, _decryptService,
                                         _services.identity, _services.chatService},
                   _membersPorts(), std::move(initialMembers)),
      _slaLog(_remoteLogger, _clock, chatId),
      _reconcile(_clock, chatId, _timeline, _slaLog, _reconcilePorts()),
      _fileSender(_clock, chatId, _timeline, _sender, _slaLog,
                  ChatFileSender::Services{required(_services.uploads, "uploads"), _server, _services.decryptService,
                                           _services.identity, _services.mediaProcessing},
                  _fileSenderPorts()),
      _selectionRevision(new RevisionNotifier(this)) {
  // The controller's listeners hear the list's changes with its own.
  connect(&_timeline, &ChatTimeline::changed, this, &ChatController::changed);
  // Done last, when every part a background page could reach has been built.
  _setupBackgroundRefreshCallback();
}

// The destructor body runs while the members are still alive, so callbacks and timers that point
// into them are cut before any member is destroyed. After an explicit earlier call this does
// nothing.
ChatController::~ChatController() { dispose(); }

LocalCacheService* ChatController::_cache() const { return &_localCache; }

RemoteLoggerService& ChatController::_remote() const { return _remoteLogger; }

// Asked of the session on each call instead of being stored, so the port lambdas see the user who
// is signed in at that moment.
std::optional<int64_t> ChatController::_currentUserId() const { return _authProvider.currentUserId(); }

std::optional<QString> ChatController::_currentUserName() const {
  if (!_services.resolveCurrentUserName) return std::nullopt;
  return _services.resolveCurrentUserName(_authProvider.currentUser());
}

// These lambdas are created while `_sender` is being initialized, before `_chatMembers`,
// `_reconcile` and `_fileSender` exist. Capturing `this` is enough as long as a port is not called
// until construction has ended.
ChatSender::Ports ChatController::_senderPorts() {
  ChatSender::Ports ports;
  ports.currentUserId = [this] { return _currentUserId(); };
  ports.currentUserName = [this] { return _currentUserName(); };
  // The lambda returns by value, so the sender gets its own copy of the target and keeps it after
  // `dropReplyTarget` has emptied the field.
  ports.replyTarget = [this] { return _replyingTo; };
  // Unlike `clearReply`, this does not notify: listeners hear of the dropped target with the next
  // change that is announced.
  ports.dropReplyTarget = [this] { _replyingTo.reset(); };
  ports.suppressTyping = [this] { _suppressTypingForBurstSend(); };
  ports.composeMode = [this] { return _chatMembers.composeEncryptionMode(); };
  ports.plainFallbackReason = [this] {
    const std::optional<GroupComposeSecuritySummary>& summary = _chatMembers.groupComposeSecuritySummary();
    return summary ? summary->reason : QString();
  };
  ports.policyRequiresEncryption = [this](ChatPolicyMessageType type) {
    return _chatMembers.policyForType(type).requireEncryption();
  };
  ports.placeConfirmed = [this](Message tempRow, Message server, QString clientMessageId, int64_t tempId) {
    return _reconcile.placeConfirmedSend(tempRow, server, clientMessageId, tempId);
  };
  ports.replaceWithServerResponse = [this](QString clientMessageId, Json response, int64_t tempId) {
    _reconcile.replaceWithServerResponse(clientMessageId, response, tempId);
  };
  ports.refreshLatest = [this] { return refreshLatest(); };
  // Hands a failed file row from the text sender to the file pipeline. Message and client id are
  // moved on, since the lambda owns its copies.
  ports.retryFile = [this](Message message, std::optional<QString> clientMessageId) {
    return _fileSender.retryFailedFileMessage(std::move(message), std::move(clientMessageId));
  };
  return ports;
}

ChatOutgoingReconcile::Ports ChatController::_reconcilePorts() {
  ChatOutgoingReconcile::Ports ports;
  ports.currentUserId = [this] { return _currentUserId(); };
  ports.isOwn = [this](const Message& message) { return _isOwn(message); };
  ports.fromServerMap = [this](const Json& map) {
    return MessageMapper::fromMap(map, _server->baseUrl(), _authProvider.currentUser(), _currentUserId());
  };
  // `_fileSender` is declared after `_reconcile` and is not built yet when this lambda is made; it
  // is looked up when a row fails.
  ports.failRow = [this](int64_t tempId, QString error) { _fileSender.markTempRowFailed(tempId, error); };
  return ports;
}

ChatFileSender::Ports ChatController::_fileSenderPorts() {
  ChatFileSender::Ports ports;
  ports.currentUserId = [this] { return _currentUserId(); };
  ports.currentUserName = [this] { return _currentUserName(); };
  ports.replyTarget = [this] { return _replyingTo; };
  ports.dropReplyTarget = [this] { _replyingTo.reset(); };
  // Returns a copy of the member list as it stands at the call, so a later reload does not change
  // the list a file is already working with.
  ports.members = [this] { return _members; };
  ports.loadMembers = [this] { return _loadMembers(QPointer<ChatController>(this)); };
  // The `true` lets the decision load the members first when there are none, as a file must be
  // sealed for the members as they are once loaded.
  ports.decideEncryption = [this] { return _decide(QPointer<ChatController>(this), true); };
  ports.policyForType = [this](ChatPolicyMessageType type) { return _chatMembers.policyForType(type); };
  return ports;
}

void ChatController::clearReply() {
  _replyingTo.reset();
  _timeline.notifyListeners();
}

// Drops a typing indicator that is still waiting in its timer and opens a quiet period.
// `_typingSent` is cleared too, so the typing state starts afresh after the send.
void ChatController::_suppressTypingForBurstSend() {
  if (_typingSendTimer) {
    _typingSendTimer->stop();
    _typingSendTimer->deleteLater();
    _typingSendTimer = nullptr;
  }
  // With the 1200 ms suppression, a send at 12:00:00.000 gives 12:00:01.200. A second send at
  // 12:00:01.000 moves the end to 12:00:02.200, so a burst stays quiet throughout.
  _typingSuppressedUntil = _clock.nowUtc().addMSecs(kTypingBurstSuppression.count());
  _typingSent = false;
}

// --- Lifecycle -------------------------------------------------------------------------------

QCoro::Task<void> ChatController::init() { return _init(QPointer<ChatController>(this)); }

// Static, with the controller held weakly, because the controller may be destroyed while the load
// is suspended. A failed load does not reach the caller of `init`: it is logged and shown as
// `ChatStatus::error`.
QCoro::Task<void> ChatController::_init(QPointer<ChatController> self) {
  // Copied because the trace below is closed with this id before `self` is tested, when the
  // controller may already be gone.
  const int64_t chatId = self->chatId;
  PerfTrace::start(QStringLiteral("chat_open"), Json{{"chatId", chatId}});
  self->_status = ChatStatus::loading;
  self->_timeline.notifyListeners();
  // Carrying the exception out of the handler lets success and failure share the same trace end
  // and the same liveness check.
  std::exception_ptr failure;
  PerfTrace::start(QStringLiteral("chat_messages_load"), Json{{"chatId", chatId}, {"source", "init"}});
  try {
    auto load = _loadMessages(self);
    co_await std::move(load);
  } catch (...) {
    failure = std::current_exception();
  }
  PerfTrace::end(QStringLiteral("chat_messages_load"), Json{{"chatId", chatId}, {"source", "init"}});
  if (!self) co_return;
  if (!failure) {
    self->_status = ChatStatus::loaded;
    // Must come before the loop below: the rows it adds are texts being sent, with a client id and
    // a "temp-" uuid, which is what the loop looks for. In the other order they would show as
    // pending with nobody waiting for the server's copy.
    self->_showQueuedTexts();
    self->_timeline.notifyListeners();
    // Texts of ours that an earlier run left without the server's answer (the offline queue sends
    // them again): the newest page is asked for until the server's copy takes each one's place.
    for (const Row& row : self->_timeline.rows()) {
      const Message& message = *row.message;
      const std::optional<QString> clientId = ChatMessageMerge::normalizedClientMessageId(message);
      if (message.type != MessageType::text || message.sendStatus != MessageSendStatus::sending || !clientId ||
          !message.uuid || !message.uuid->startsWith(QLatin1String("temp-")))
        continue;
      // The failure text is handed over in advance, together with the temporary row's id, so that
      // the wait can end in a failed row as well as in a confirmed one.
      self->_sender.awaitServerCopy(
          *clientId, ChatSender::presentSendFailureMessage(QStringLiteral("connection failed")), message.id);
    }
    PerfTrace::end(QStringLiteral("chat_open"),
                   Json{{"chatId", chatId}, {"message_count", static_cast<int64_t>(self->_timeline.rows().size())}});
    // The object can still exist after `dispose`, so the flag is tested apart from the pointer;
    // without it a closed conversation would subscribe again.
    if (!self->_isDisposed) self->_backgroundInit();
    co_return;
  }
  const QString error = errorText(failure);
  self->_logger.severe(QStringLiteral("Error initializing chat %1").arg(chatId), error);
  self->_remote().e(QStringLiteral("CHAT_INIT: Ошибка загрузки чата"), error, std::nullopt,
                    Json{{"chatId", chatId}, {"phase", "init"}});
  self->_status = ChatStatus::error;
  self->_timeline.notifyListeners();
  PerfTrace::end(QStringLiteral("chat_open"), Json{{"chatId", chatId}, {"error", toStd(error)}});
}

void ChatController::_showQueuedTexts() {
  if (!_services.queuedOffline) return;
  const std::vector<QueuedMessage> queued = _services.queuedOffline(chatId);
  for (const QueuedMessage& entry : queued) {
    // Entries without a client id could not be matched to the server's copy later, and those with
    // a file id or only blanks are not texts to show.
    if (!entry.clientMessageId || entry.fileId || entry.content.trimmed().isEmpty()) continue;
    const QString& clientId = *entry.clientMessageId;
    // Looks through the live rows for each entry, so a row added for an earlier entry counts as
    // well. A row without a client id compares unequal to every queued one.
    const bool shown = std::any_of(_timeline.rows().begin(), _timeline.rows().end(), [&clientId](const Row& row) {
      return ChatMessageMerge::normalizedClientMessageId(*row.message) == clientId;
    });
    if (shown) continue;
    // As the composer's own temporary row: ours, on its way, at the time it was queued.
    Message row;
    row.id = _sender.nextTempMessageId();
    // A temporary id of 42 gives "temp-42". `_init` recognizes unconfirmed rows by this prefix, so
    // the two must change together.
    row.uuid = QStringLiteral("temp-%1").arg(row.id);
    row.chatId = chatId;
    row.senderId = _currentUserId().value_or(0);
    row.senderName = _currentUserName();
    row.content = entry.content;
    const QDateTime queuedAt = QDateTime::fromString(entry.createdAt, Qt::ISODateWithMs);
    // The queue's time is brought to UTC: 12:00 at +03:00 becomes 09:00. Text that does not parse
    // falls back to now, which places the row among the newest instead of leaving it without a
    // time.
    row.timestamp = queuedAt.isValid() ? queuedAt.toUTC() : _clock.nowUtc();
    row.type = MessageType::text;
    row.sendStatus = MessageSendStatus::sending;
    row.setMetadata(std::make_shared<const Json>(Json{{"client_message_id", toStd(clientId)}}));
    _timeline.upsert(row);
    _sender.persistTempMessage(row, clientId);
    _logger.info(QStringLiteral("📤 Queued text shown as pending: %1").arg(clientId));
  }
}

// The tasks returned by the stages are dropped on purpose of running them side by side: a QCoro
// coroutine starts at once and finishes without its task object. With the delays set in the class
// they come due 0, 120, 260, 400 and 520 ms from here, which spreads the work after the first
// page.
void ChatController::_backgroundInit() {
  QPointer<ChatController> self(this);
  try {
    _subscribeToEvents();
    _scheduleDeferredCatchUp();
    // All five start now; each waits only for its own delay.
    _runDelayedStage(
        self, std::chrono::milliseconds(0), [self] { return _loadMembers(self); }, false);
    // A stage runs only while the controller lives (`_runDelayedStage` checks it first).
    _runDelayedStage(
        self, kEncryptionStatusDelay, [self] { return self->_chatMembers.checkEncryptionStatus(); }, true);
    _runDelayedStage(
        self, kEncryptionPolicyDelay, [self] { return self->_chatMembers.loadEncryptionPolicy(); }, true);
    _runDelayedStage(
        self, kEncryptionContextDelay, [self] { return _prewarmEncryptionContext(self); }, false);
    _runDelayedStage(
        self, kDeliveryReceiptDelay, [self] { return _sendBulkDeliveryReceipt(self); }, false);
  } catch (const std::exception& e) {
    // An exception inside a stage stays in that stage's coroutine, so what arrives here comes from
    // subscribing, scheduling the catch-up or setting a stage up.
    _logger.warning(QStringLiteral("⚠️ Background init failed: %1").arg(QString::fromUtf8(e.what())));
    if (!_isDisposed) _subscribeToEvents();
  }
}

// Pointer and action are taken by value because both must live in the coroutine's frame across the
// wait. With no delay the action begins within the caller's own call.
QCoro::Task<void> ChatController::_runDelayedStage(QPointer<ChatController> self, std::chrono::milliseconds delay,
                                                   std::function<QCoro::Task<void>()> action, bool notifyUi) {
  if (delay.count() > 0) {
    // The wait is the controller's own: its timer goes with the controller, and the stage then
    // ends unrun instead of waiting for good.
    auto due = std::make_shared<OneShotLatch<>>();
    QPointer<ClockTimer> timer = self->_clock.createTimer(self.data());
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [due] { due->release(); });
    // On the normal path the latch is released twice, by the timeout and again when the timer is
    // destroyed. The lambdas share its ownership, so the second release still finds it after this
    // coroutine has ended.
    QObject::connect(timer, &QObject::destroyed, [due] { due->release(); });
    timer->start(delay);
    co_await due->wait();
    // Deleted later: this coroutine may be resumed from inside the timer's own signal.
    if (timer) timer->deleteLater();
  }
  // A closed conversation starts no more stage work.
  if (!self || self->_isDisposed) co_return;
  auto stage = _runBackgroundInitStage(self, std::move(action), notifyUi);
  co_await std::move(stage);
}

// Ends a stage's failure here with a warning, so one failed stage neither stops the others nor
// reaches whoever started it. The action is also called inside the `try`, which covers a throw
// before its task exists.
QCoro::Task<void> ChatController::_runBackgroundInitStage(QPointer<ChatController> self,
                                                          std::function<QCoro::Task<void>()> action, bool notifyUi) {
  std::exception_ptr failure;
  try {
    auto run = action();
    co_await std::move(run);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    self->_logger.warning(QStringLiteral("⚠️ Background init stage failed: %1").arg(errorText(failure)));
    co_return;
  }
  // The encryption status and policy stages ask for this repaint; the others pass false.
  if (notifyUi && !self->_isDisposed) self->_timeline.notifyListeners();
}

QCoro::Task<void> ChatController::_prewarmEncryptionContext(QPointer<ChatController> self) {
  if (!self) co_return;
  auto warm = self->_repository.prewarmEncryptionContext(self->chatId);
  co_await std::move(warm);
}

// Catches standard exceptions itself to log them as a receipt failure; the stage around it then
// sees a normal end. `self` is tested again before each log line, as the controller may have gone
// during the post.
QCoro::Task<void> ChatController::_sendBulkDeliveryReceipt(QPointer<ChatController> self) {
  if (!self) co_return;
  const int64_t chatId = self->chatId;
  try {
    auto post = self->_server->markChatDelivered(chatId);
    co_await std::move(post);
    if (self) self->_logger.info(QStringLiteral("📨 Bulk delivery receipt sent for chat %1").arg(chatId));
  } catch (const std::exception& e) {
    if (self)
      self->_logger.warning(QStringLiteral("📨 Failed to send bulk delivery: %1").arg(QString::fromUtf8(e.what())));
  }
}

// Plans one refresh for a conversation that stays silent for 2000 ms. A second call replaces the
// waiting timer, so one catch-up is pending at most.
void ChatController::_scheduleDeferredCatchUp() {
  if (_deferredCatchUpTimer) {
    _deferredCatchUpTimer->stop();
    _deferredCatchUpTimer->deleteLater();
  }
  _deferredCatchUpTimer = _startSingleShot(kCatchUpDelay, [this] {
    // The timer is already marked for deletion when this runs. Clearing the field first keeps
    // `dispose` and the next scheduling from touching a deleted object.
    _deferredCatchUpTimer = nullptr;
    if (_isDisposed || _receivedRealtimeMessage) return;
    _logger.info(QStringLiteral("🔄 Deferred catch-up: no WS messages in 2s, forcing server refresh"));
    refreshLatest();
  });
}

void ChatController::_noteRealtimeMessageReceived() {
  // The flag is needed besides stopping the timer: a message that arrives before the timer is
  // scheduled finds nothing to stop, and the flag then makes the catch-up return without a
  // refresh.
  _receivedRealtimeMessage = true;
  if (_deferredCatchUpTimer) {
    _deferredCatchUpTimer->stop();
    _deferredCatchUpTimer->deleteLater();
    _deferredCatchUpTimer = nullptr;
  }
}

void ChatController::_setupBackgroundRefreshCallback() {
  // The repository is held by reference and may outlive the controller, so its callback keeps a
  // weak pointer and does nothing once the controller is gone.
  QPointer<ChatController> self(this);
  _repository.onBackgroundMessagesLoaded = [self](int64_t chatId, QList<Message> messages) {
    if (self) self->_onBackgroundMessagesLoaded(chatId, messages);
  };
}

void ChatController::dispose() {
  if (_isDisposed) return;
  // Set before anything is torn down, so that code triggered by the steps below already sees a
  // closed conversation and a repeated call returns at once.
  _isDisposed = true;
  _sender.dispose();
  _reconcile.dispose();
  _fileSender.dispose();
  _repository.onBackgroundMessagesLoaded = nullptr;
  for (QMetaObject::Connection* subscription :
       {&_newMessagesSubscription, &_messageUpdatedSubscription, &_typingSubscription}) {
    // A connection that was never made converts to false and is skipped, so disposal also works
    // before the subscriptions exist.
    if (*subscription) QObject::disconnect(*subscription);
  }
  _newMessagesStream.reset();
  _typingStream.reset();
  // Stopping prevents a late timeout, `deleteLater` allows disposal from inside a timer's own
  // signal, and clearing the pointer keeps later code from using it.
  for (ClockTimer** timer : {&_typingClearTimer, &_typingSendTimer, &_deferredCatchUpTimer}) {
    if (*timer) {
      (*timer)->stop();
      (*timer)->deleteLater();
      *timer = nullptr;
    }
  }
  _chatMembers.dispose();
  _isSubscribed = false;
  _timeline.dispose();
  _selectionRevision->dispose();
  // Null receiver and slot match every connection of `changed`, so each listener is detached,
  // whoever made the connection.
  disconnect(this, &ChatController::changed, nullptr, nullptr);
}

// --- Merge rules and the cached reply target ------------------------------------------------

Message ChatController::_mergeMessageWithExistingState(const Message& existing, const Message& incoming) const {
  return ChatMessageMerge::mergeMessageWithExistingState(existing, incoming, _currentUserId());
}

bool ChatController::_isMessageChanged(const Message& existing, const Message& merged) {
  return ChatMessageMerge::isMessageChanged(existing, merged);
}

// The timeline calls this through its port. It returns a reduced message with ids, text and the
// encryption flag; the other fields keep their defaults, so it serves as a quote and not as a full
// row.
std::optional<Message> ChatController::_cachedReplyTarget(const Message& reply) {
  LocalCacheService* cache = _cache();
  if (!cache) return std::nullopt;
  // Newest first: a reply mostly quotes a message shortly before it, so the walk ends early.
  std::optional<Message> found;
  cache->visitCachedMessagesNewestFirst(chatId, [&](const Json& map) {
    LocalCacheService::MessageVisit step;
    if (!map.is_object()) return step;
    // Ids as the message mapper reads them: the server id text first.
    Message candidate;
    candidate.uuid = mapread::textForm(mapread::firstPresent(map, {"id", "message_id", "uuid"}));
    candidate.id = safeInt(map.value("id", Json())).value_or(0);
    if (!ChatMessageMerge::isReplyTarget(reply, candidate)) {
      // Second try, under the row's own uuid. For a cached row with id "17" and uuid "b2", the
      // first comparison uses "17" and this one "b2", so a reply that refers to either form finds
      // its target.
      candidate.uuid = mapread::textForm(mapread::present(map, "uuid"));
      if (!candidate.uuid || !ChatMessageMerge::isReplyTarget(reply, candidate)) return step;
    }
    candidate.content = mapread::textOr(mapread::firstPresent(map, {"text", "content"}));
    candidate.isEncrypted = false;
    found = std::move(candidate);
    step.stop = true;
    return step;
  });
  return found;
}

// --- Revisions ----------------------------------------------------------------------------

void ChatController::_touchSelection() {
  // The notifier is disposed with the controller, so a late selection change must not reach it.
  if (_isDisposed) return;
  _selectionRevision->bump();
}

// --- Timers -----------------------------------------------------------------------

ClockTimer* ChatController::_startSingleShot(std::chrono::milliseconds delay, std::function<void()> onTimeout) {
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [timer, onTimeout = std::move(onTimeout)] {
    // Deletion is deferred because this runs inside the timer's own signal. It comes before the
    // callback so that the timer is released even if the callback throws.
    timer->deleteLater();
    onTimeout();
  });
  timer->start(delay);
  return timer;
}

// --- Imports ---------------------------------------------------------------------------------

void ChatController::applyImportedMessageMaps(const Json& maps, const QSet<QString>& editedIds) {
  if (_isDisposed || !maps.is_array() || maps.empty()) return;
  for (const Json& raw : maps) {
    try {
      // An element that is not an object is turned into an exception on purpose, so it takes the
      // same path as a failed mapping: one warning, and the remaining elements are still applied.
      const Json map = raw.is_object() ? raw : throw std::invalid_argument("not a map");
      const std::optional<int64_t> userId = _currentUserId();
      Message message = MessageMapper::fromMap(map, _server->baseUrl(), _authProvider.currentUser(), userId);
      const QString uuid = message.uuid.value_or(QString()).trimmed();
      // Edited ids may be uuids or numeric ids. A message with a blank uuid and id 42 is looked up
      // as "42"; one with a uuid is looked up by that alone.
      const QString key = uuid.isEmpty() ? QString::number(message.id) : uuid;
      // Sets the mark but does not clear it, so a message the mapper already read as edited stays
      // so when its key is not in the set.
      if (editedIds.contains(key)) message.isEdited = true;
      _timeline.upsert(message);
    } catch (const std::exception& e) {
      _logger.warning(QStringLiteral("Failed to apply imported message map: %1").arg(QString::fromUtf8(e.what())));
    }
  }
  _timeline.scheduleStatusNotify(true);
}

}  // namespace tamrix

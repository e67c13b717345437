#include "features/conversation/controller/chat_controller.h"

#include "services/chat/chat_endpoints.h"
#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/domain/repositories/chat_repository.h"
#include "features/chat/domain/repositories/message_stream.h"
#include "features/chat/domain/repositories/typing_stream.h"
#include "features/conversation/controller/chat_controller_session.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "services/api/api_service.h"
#include "services/logging/perf_trace.h"
#include "services/logging/remote_logger_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <exception>

namespace tamrix {
namespace {

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

QString statusName(MessageSendStatus status) { return messageSendStatusName(status); }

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
  return QString();
}

QList<Message> ChatController::MessagesView::toList() const {
  QList<Message> list;
  list.reserve(size());
  for (const Row& row : *_rows) list.push_back(*row.message);
  return list;
}

ChatController::ChatController(ApiService& apiService, ChatControllerSession& authProvider, int64_t chatId,
                               ChatRepository& repository, ChatControllerServices services, Json initialMembers,
                               QObject* parent)
    : QObject(parent),
      chatId(chatId),
      _repository(repository),
      _apiService(apiService),
      _authProvider(authProvider),
      _services(std::move(services)),
      _clock(_services.clock),
      _decryptService(_services.decryptService),
      _messagesRevision(new RevisionNotifier(this)),
      _timelineRevision(new RevisionNotifier(this)),
      _membersRevision(new RevisionNotifier(this)),
      _selectionRevision(new RevisionNotifier(this)),
      _recentlyInserted(_clock, this, kInsertedWindow),
      _recentlyFailed(_clock, this, kFailedWindow),
      _recentlyRead(_clock, this, kReadWindow) {
  if (initialMembers.is_array() && !initialMembers.empty()) {
    _members = std::move(initialMembers);
    _touchMembers();
  }
  _setupBackgroundRefreshCallback();
}

ChatController::~ChatController() {
  dispose();
  for (Row& row : _messages) delete row.message;
}

ChatController::HighlightWindows::HighlightWindows(Clock& clock, QObject* owner, std::chrono::milliseconds window)
    : _clock(clock), _owner(owner), _window(window) {}

void ChatController::HighlightWindows::open(int64_t id) {
  const int64_t end = _clock.monotonicMs() + _window.count();
  _ends.insert(id, end);
  _order.emplace_back(end, id);
  if (!_timer || !_timer->isActive()) _arm();
}

void ChatController::HighlightWindows::clear() {
  _ends.clear();
  _order.clear();
  if (_timer) _timer->stop();
}

void ChatController::HighlightWindows::_arm() {
  // Pairs left behind by a restarted window end nothing.
  while (!_order.empty() && _ends.value(_order.front().second, -1) != _order.front().first) _order.pop_front();
  if (_order.empty()) return;
  if (!_timer) {
    _timer = _clock.createTimer(_owner);
    _timer->setSingleShot(true);
    QObject::connect(_timer, &ClockTimer::timeout, _owner, [this] { _expire(); });
  }
  _timer->start(std::chrono::milliseconds(std::max<int64_t>(0, _order.front().first - _clock.monotonicMs())));
}

void ChatController::HighlightWindows::_expire() {
  const int64_t now = _clock.monotonicMs();
  while (!_order.empty() && _order.front().first <= now) {
    const auto [end, id] = _order.front();
    _order.pop_front();
    if (_ends.value(id, -1) == end) _ends.remove(id);
  }
  _arm();
}

LocalCacheService* ChatController::_cache() const {
  return _services.localCache ? _services.localCache : LocalCacheService::instance();
}

RemoteLoggerService& ChatController::_remote() const {
  return _services.remoteLogger ? *_services.remoteLogger : RemoteLoggerService::instance();
}

std::optional<int64_t> ChatController::_currentUserId() const { return _authProvider.currentUserId(); }

// --- Lifecycle -------------------------------------------------------------------------------

QCoro::Task<void> ChatController::init() { return _init(QPointer<ChatController>(this)); }

QCoro::Task<void> ChatController::_init(QPointer<ChatController> self) {
  const int64_t chatId = self->chatId;
  PerfTrace::start(QStringLiteral("chat_open"), Json{{"chatId", chatId}});
  self->_status = ChatStatus::loading;
  self->_safeNotifyListeners();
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
    self->_safeNotifyListeners();
    // Texts of ours that an earlier run left without the server's answer (the offline queue sends
    // them again): the newest page is asked for until the server's copy takes each one's place.
    for (const Row& row : self->_messages) {
      const Message& message = *row.message;
      const std::optional<QString> clientId = ChatMessageMerge::normalizedClientMessageId(message);
      if (message.type != MessageType::text || message.sendStatus != MessageSendStatus::sending || !clientId ||
          !message.uuid || !message.uuid->startsWith(QLatin1String("temp-")))
        continue;
      _reconcileAmbiguousOutgoingSend(self, *clientId, presentSendFailureMessage(QStringLiteral("connection failed")),
                                      message.id);
    }
    PerfTrace::end(QStringLiteral("chat_open"),
                   Json{{"chatId", chatId}, {"message_count", static_cast<int64_t>(self->_messages.size())}});
    if (!self->_isDisposed) self->_backgroundInit();
    co_return;
  }
  const QString error = errorText(failure);
  self->_logger.severe(QStringLiteral("Error initializing chat %1").arg(chatId), error);
  self->_remote().e(QStringLiteral("CHAT_INIT: Ошибка загрузки чата"), error, std::nullopt,
                    Json{{"chatId", chatId}, {"phase", "init"}});
  self->_status = ChatStatus::error;
  self->_safeNotifyListeners();
  PerfTrace::end(QStringLiteral("chat_open"), Json{{"chatId", chatId}, {"error", toStd(error)}});
}

void ChatController::_backgroundInit() {
  QPointer<ChatController> self(this);
  try {
    _subscribeToEvents();
    _scheduleDeferredCatchUp();
    // All five start now; each waits only for its own delay.
    _runDelayedStage(
        self, std::chrono::milliseconds(0), [self] { return _loadMembers(self); }, false);
    _runDelayedStage(
        self, kEncryptionStatusDelay, [self] { return _checkEncryptionStatus(self); }, true);
    _runDelayedStage(
        self, kEncryptionPolicyDelay, [self] { return _loadEncryptionPolicy(self); }, true);
    _runDelayedStage(
        self, kEncryptionContextDelay, [self] { return _prewarmEncryptionContext(self); }, false);
    _runDelayedStage(
        self, kDeliveryReceiptDelay, [self] { return _sendBulkDeliveryReceipt(self); }, false);
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("⚠️ Background init failed: %1").arg(QString::fromUtf8(e.what())));
    if (!_isDisposed) _subscribeToEvents();
  }
}

QCoro::Task<void> ChatController::_runDelayedStage(QPointer<ChatController> self, std::chrono::milliseconds delay,
                                                   std::function<QCoro::Task<void>()> action, bool notifyUi) {
  if (delay.count() > 0) {
    // The wait is the controller's own: its timer goes with the controller, and the stage then
    // ends unrun instead of waiting for good.
    auto due = std::make_shared<OneShotLatch<>>();
    QPointer<ClockTimer> timer = self->_clock.createTimer(self.data());
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [due] { due->release(); });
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
  if (notifyUi && !self->_isDisposed) self->_safeNotifyListeners();
}

QCoro::Task<void> ChatController::_prewarmEncryptionContext(QPointer<ChatController> self) {
  if (!self) co_return;
  auto warm = self->_repository.prewarmEncryptionContext(self->chatId);
  co_await std::move(warm);
}

QCoro::Task<void> ChatController::_sendBulkDeliveryReceipt(QPointer<ChatController> self) {
  if (!self) co_return;
  const int64_t chatId = self->chatId;
  try {
    auto post = ChatEndpoints(self->_apiService).markChatDelivered(chatId);
    co_await std::move(post);
    if (self) self->_logger.info(QStringLiteral("📨 Bulk delivery receipt sent for chat %1").arg(chatId));
  } catch (const std::exception& e) {
    if (self)
      self->_logger.warning(QStringLiteral("📨 Failed to send bulk delivery: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatController::_scheduleDeferredCatchUp() {
  if (_deferredCatchUpTimer) {
    _deferredCatchUpTimer->stop();
    _deferredCatchUpTimer->deleteLater();
  }
  _deferredCatchUpTimer = _startSingleShot(kCatchUpDelay, [this] {
    _deferredCatchUpTimer = nullptr;
    if (_isDisposed || _receivedRealtimeMessage) return;
    _logger.info(QStringLiteral("🔄 Deferred catch-up: no WS messages in 2s, forcing server refresh"));
    refreshLatest();
  });
}

void ChatController::_noteRealtimeMessageReceived() {
  _receivedRealtimeMessage = true;
  if (_deferredCatchUpTimer) {
    _deferredCatchUpTimer->stop();
    _deferredCatchUpTimer->deleteLater();
    _deferredCatchUpTimer = nullptr;
  }
}

void ChatController::_setupBackgroundRefreshCallback() {
  QPointer<ChatController> self(this);
  _repository.onBackgroundMessagesLoaded = [self](int64_t chatId, QList<Message> messages) {
    if (self) self->_onBackgroundMessagesLoaded(chatId, messages);
  };
}

void ChatController::dispose() {
  if (_isDisposed) return;
  _isDisposed = true;
  _repository.onBackgroundMessagesLoaded = nullptr;
  for (QMetaObject::Connection* subscription :
       {&_newMessagesSubscription, &_messageUpdatedSubscription, &_typingSubscription}) {
    if (*subscription) QObject::disconnect(*subscription);
  }
  _newMessagesStream.reset();
  _typingStream.reset();
  for (ClockTimer** timer : {&_typingClearTimer, &_typingSendTimer, &_deferredCatchUpTimer}) {
    if (*timer) {
      (*timer)->stop();
      (*timer)->deleteLater();
      *timer = nullptr;
    }
  }
  _recentlyInserted.clear();
  _recentlyRead.clear();
  _recentlyFailed.clear();
  if (_messageStatusNotifyTimer) {
    _messageStatusNotifyTimer->stop();
    _messageStatusNotifyTimer->deleteLater();
    _messageStatusNotifyTimer = nullptr;
  }
  if (_presenceListener) {
    auto remove = std::move(_presenceListener);
    _presenceListener = nullptr;
    remove();
  }
  _isSubscribed = false;
  _messagesRevision->dispose();
  _timelineRevision->dispose();
  for (RevisionNotifier* row : std::as_const(_rowRevisions)) {
    row->dispose();
    row->deleteLater();
  }
  _rowRevisions.clear();
  _membersRevision->dispose();
  _selectionRevision->dispose();
  disconnect(this, &ChatController::changed, nullptr, nullptr);
}

// --- The ordered list ------------------------------------------------------------------------

int ChatController::_findInsertionIndex(const Message& message) const {
  const int64_t time = message.timestamp.toMSecsSinceEpoch();
  size_t lo = 0;
  size_t hi = _messages.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const Row& row = _messages[mid];
    if (time < row.timeMs || (time == row.timeMs && message.id <= row.id)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<int>(lo);
}

namespace {

size_t textHash(const std::optional<QString>& text) {
  if (!text) return 0;
  const size_t hash = qHash(*text);
  return hash == 0 ? 1 : hash;
}

}  // namespace

void ChatController::_rememberKeys(const Message& message) {
  if (message.uuid) _seenUuids.insert(*message.uuid);
  if (auto clientId = ChatMessageMerge::normalizedClientMessageId(message)) _seenClientMessageIds.insert(*clientId);
}

ChatController::Row ChatController::_makeRow(Message message) {
  Row row;
  row.timeMs = message.timestamp.toMSecsSinceEpoch();
  row.id = message.id;
  row.uuidHash = textHash(message.uuid);
  row.clientIdHash = textHash(ChatMessageMerge::normalizedClientMessageId(message));
  row.message = new Message(std::move(message));
  return row;
}

void ChatController::_insertRowAt(int index, Message message) {
  _rememberKeys(message);
  _messages.insert(_messages.begin() + index, _makeRow(std::move(message)));
}

void ChatController::_replaceRowAt(int index, Message message) {
  _rememberKeys(message);
  Row& row = _messages[static_cast<size_t>(index)];
  const Message* old = row.message;
  // An edit (or a decrypted text) changes what every reply to the message quotes.
  const bool quoteChanged = old->content != message.content || old->isEdited != message.isEdited;
  row = _makeRow(std::move(message));
  delete old;
  if (quoteChanged) _touchQuotesOf(*row.message);
}

namespace {

// Whether `reply` quotes one of `ids` (uuids and numeric ids as text).
bool quotesOneOf(const Message& reply, const QSet<QString>& ids) {
  if (ids.isEmpty()) return false;
  const std::shared_ptr<const Message>& preview = reply.replyToMessage;
  if (preview && preview->uuid && ids.contains(preview->uuid->trimmed())) return true;
  if (reply.replyToId && ids.contains(QString::number(*reply.replyToId))) return true;
  return preview && preview->id != 0 && ids.contains(QString::number(preview->id));
}

}  // namespace

const Message* ChatController::_quotedRow(const Message& reply) const {
  const std::shared_ptr<const Message>& preview = reply.replyToMessage;
  if (preview && preview->uuid && !preview->uuid->isEmpty() && _seenUuids.contains(*preview->uuid)) {
    const size_t hash = textHash(preview->uuid);
    for (const Row& row : _messages) {
      if (row.uuidHash == hash && row.message->uuid == preview->uuid) return row.message;
    }
  }
  if (reply.replyToId && _messageIds.contains(*reply.replyToId)) {
    for (const Row& row : _messages) {
      if (row.id == *reply.replyToId) return row.message;
    }
  }
  return nullptr;
}

std::shared_ptr<const Message> ChatController::currentReplyPreview(const Message& reply) const {
  const std::shared_ptr<const Message>& stored = reply.replyToMessage;
  if (!stored) return stored;
  if (quotesOneOf(reply, _deletedForEveryone)) {
    // Nothing of the taken-back message stays: no text, no file tile.
    Message gone;
    gone.id = stored->id;
    gone.uuid = stored->uuid;
    gone.chatId = stored->chatId;
    gone.senderId = stored->senderId;
    gone.senderName = stored->senderName;
    gone.timestamp = stored->timestamp;
    gone.content = kDeletedQuoteText;
    return std::make_shared<const Message>(std::move(gone));
  }
  const Message* quoted = _quotedRow(reply);
  // A row still waiting for its text keeps the quote the reply came with.
  if (!quoted || ChatMessageMerge::isDecryptPendingMessage(*quoted) ||
      ChatMessageMerge::isEncryptedContentPlaceholderText(quoted->content) ||
      !ChatMessageMerge::hasMeaningfulReplyPreview(*quoted))
    return stored;
  if (quoted->content == stored->content && quoted->isEdited == stored->isEdited) return stored;
  Message current = *stored;
  current.content = quoted->content;
  current.isEncrypted = quoted->isEncrypted;
  current.isEdited = quoted->isEdited;
  current.editedAt = quoted->editedAt;
  return std::make_shared<const Message>(std::move(current));
}

void ChatController::_touchQuotesOf(const Message& quoted) {
  if (_isDisposed) return;
  for (const Row& row : _messages) {
    const Message& reply = *row.message;
    if ((reply.replyToMessage || reply.replyToId) && ChatMessageMerge::isReplyTarget(reply, quoted))
      _touchRow(reply.stableMessageId());
  }
}

void ChatController::_rememberDeletedForEveryone(const QStringList& ids, const Message* removed) {
  QStringList all = ids;
  if (removed && removed->uuid) all << *removed->uuid;
  if (removed && removed->id > 0) all << QString::number(removed->id);
  QSet<QString> fresh;
  for (const QString& id : std::as_const(all)) {
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty() && !_deletedForEveryone.contains(trimmed)) fresh.insert(trimmed);
  }
  if (fresh.isEmpty()) return;
  _deletedForEveryone.unite(fresh);
  for (const Row& row : _messages) {
    if (quotesOneOf(*row.message, fresh)) _touchRow(row.message->stableMessageId());
  }
}

void ChatController::_removeRowAt(int index) {
  const Message* old = _messages[static_cast<size_t>(index)].message;
  _messages.erase(_messages.begin() + index);
  delete old;
}

bool ChatController::_insertMessageInOrder(Message message) {
  if (_messageIds.contains(message.id)) return false;
  const int64_t id = message.id;
  const int index = _findInsertionIndex(message);
  _insertRowAt(index, std::move(message));
  _messageIds.insert(id);
  return true;
}

int ChatController::_indexOfMessage(const Message& message) const {
  const bool byId = _messageIds.contains(message.id);
  const bool byUuid = message.uuid && _seenUuids.contains(*message.uuid);
  if (byId || byUuid) {
    const size_t uuidHash = byUuid ? textHash(message.uuid) : 0;
    for (size_t i = 0; i < _messages.size(); ++i) {
      const Row& row = _messages[i];
      if (row.id == message.id) return static_cast<int>(i);
      if (uuidHash && row.uuidHash == uuidHash && row.message->uuid == message.uuid) return static_cast<int>(i);
    }
  }
  const auto clientId = ChatMessageMerge::normalizedClientMessageId(message);
  if (clientId && _seenClientMessageIds.contains(*clientId)) {
    const size_t hash = textHash(clientId);
    for (size_t i = 0; i < _messages.size(); ++i) {
      if (_messages[i].clientIdHash == hash &&
          ChatMessageMerge::normalizedClientMessageId(*_messages[i].message) == clientId)
        return static_cast<int>(i);
    }
  }
  return -1;
}

void ChatController::_addOrUpdateMessage(Message incoming) {
  // Ids, sizes and states only: the conversation's text never goes into a log.
  _logger.info(QStringLiteral("📥 _addOrUpdateMessage: id=%1, uuid=%2, content=%3 chars, status=%4")
                   .arg(incoming.id)
                   .arg(incoming.uuid.value_or(QStringLiteral("null")))
                   .arg(incoming.content.size())
                   .arg(statusName(incoming.sendStatus)));
  if (incoming.uuid && _recentlyDeletedUuids.contains(*incoming.uuid)) {
    _logger.info(QStringLiteral("📥 Ignoring message %1 - recently deleted").arg(*incoming.uuid));
    return;
  }
  if (ChatMessageMerge::needsReplyHydration(incoming)) {
    std::optional<Message> target;
    for (const Row& row : _messages) {
      if (!ChatMessageMerge::isReplyTarget(incoming, *row.message)) continue;
      target = *row.message;
      break;
    }
    // Off the loaded page, this device's cached copy: a reply to an encrypted message comes
    // without the quoted text, which the server never had.
    if (!target) target = _cachedReplyTarget(incoming);
    if (target) {
      Message hydrated = ChatMessageMerge::hydratedFrom(incoming, *target);
      if (hydrated.replyToMessage != incoming.replyToMessage) {
        _logger.info(QStringLiteral("🔄 Hydrating reply content from local message: %1 chars")
                         .arg(hydrated.replyToMessage->content.size()));
        incoming = std::move(hydrated);
      }
    }
  }

  const int index = _indexOfMessage(incoming);
  const int64_t incomingId = incoming.id;
  enum class Outcome { inserted, updated, unchanged } outcome = Outcome::unchanged;
  if (index < 0) {
    _logger.info(QStringLiteral("📥 Inserting new message"));
    if (_insertMessageInOrder(std::move(incoming))) outcome = Outcome::inserted;
  } else {
    _logger.info(QStringLiteral("📥 Updating existing message at index %1").arg(index));
    const Message& row = *_messages[static_cast<size_t>(index)].message;
    Message merged = _mergeMessageWithExistingState(row, incoming);
    if (_isMessageChanged(row, merged)) {
      if (merged.sendStatus == MessageSendStatus::failed && row.sendStatus != MessageSendStatus::failed)
        _markRecentlyFailed(merged.id);
      if (merged.isRead && !row.isRead) _markRecentlyRead(merged.id);
      if (merged.id != row.id) {
        _messageIds.remove(row.id);
        _messageIds.insert(merged.id);
      }
      _replaceRowAt(index, std::move(merged));
      outcome = Outcome::updated;
    }
  }
  _logger.info(QStringLiteral("📥 Calling notifyListeners, messages count: %1").arg(_messages.size()));
  if (outcome == Outcome::unchanged) return;
  if (outcome == Outcome::inserted) {
    _markRecentlyInserted(incomingId);
    _touchTimeline();
  } else {
    _touchRow(_messages[static_cast<size_t>(index)].message->stableMessageId());
  }
  _safeNotifyListeners();
}

void ChatController::_insertMessages(const QList<Message>& page, bool prepend) {
  if (page.isEmpty()) return;
  QList<Message> fresh;
  for (const Message& message : page) {
    if (_messageIds.contains(message.id)) continue;
    _messageIds.insert(message.id);
    fresh.push_back(message);
  }
  if (fresh.isEmpty()) return;
  QList<Message> lookup = fresh;
  for (const Row& row : _messages) lookup.push_back(*row.message);
  std::vector<Row> block;
  block.reserve(static_cast<size_t>(fresh.size()));
  for (const Message& message : fresh) {
    Message hydrated = ChatMessageMerge::hydrateMessage(message, lookup);
    _rememberKeys(hydrated);
    block.push_back(_makeRow(std::move(hydrated)));
  }
  _messages.insert(prepend ? _messages.begin() : _messages.end(), block.begin(), block.end());
  _touchTimeline();
}

Message ChatController::_mergeMessageWithExistingState(const Message& existing, const Message& incoming) const {
  return ChatMessageMerge::mergeMessageWithExistingState(existing, incoming, _currentUserId());
}

bool ChatController::_isMessageChanged(const Message& existing, const Message& merged) {
  return ChatMessageMerge::isMessageChanged(existing, merged);
}

std::optional<Message> ChatController::_cachedReplyTarget(const Message& reply) {
  LocalCacheService* cache = _cache();
  if (!cache) return std::nullopt;
  const auto maps = cache->getCachedMessages(chatId);
  if (!maps) return std::nullopt;
  for (const Json& map : *maps) {
    if (!map.is_object()) continue;
    // Ids as the message mapper reads them: the server id text first.
    Message candidate;
    candidate.uuid = mapread::textForm(mapread::firstPresent(map, {"id", "message_id", "uuid"}));
    candidate.id = safeInt(map.value("id", Json())).value_or(0);
    if (!ChatMessageMerge::isReplyTarget(reply, candidate)) {
      candidate.uuid = mapread::textForm(mapread::present(map, "uuid"));
      if (!candidate.uuid || !ChatMessageMerge::isReplyTarget(reply, candidate)) continue;
    }
    candidate.content = mapread::textOr(mapread::firstPresent(map, {"text", "content"}));
    candidate.isEncrypted = false;
    return candidate;
  }
  return std::nullopt;
}

Message ChatController::_hydrateMessage(const Message& message, const QList<Message>& lookupList) const {
  return ChatMessageMerge::hydrateMessage(message, lookupList);
}

// --- Notification ----------------------------------------------------------------------------

void ChatController::_safeNotifyListeners() {
  if (_isDisposed || _notifyScheduled) return;
  _notifyScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        _notifyScheduled = false;
        if (_isDisposed) return;
        _emitChanged();
      },
      Qt::QueuedConnection);
}

void ChatController::_emitChanged() {
  try {
    Q_EMIT changed();
  } catch (const std::exception& e) {
    _logger.warning(QStringLiteral("ChatController: notifyListeners error: %1").arg(QString::fromUtf8(e.what())));
  }
}

void ChatController::_scheduleMessageStatusNotify(bool touchRevision) {
  if (_isDisposed) return;
  if (touchRevision) _pendingTimelineTouch = true;
  if (_messageStatusNotifyTimer) return;
  _messageStatusNotifyTimer = _startSingleShot(kStatusNotifyDelay, [this] {
    _messageStatusNotifyTimer = nullptr;
    if (_isDisposed) return;
    const bool touch = _pendingTimelineTouch;
    _pendingTimelineTouch = false;
    if (touch) _touchTimeline();
    _safeNotifyListeners();
  });
}

bool ChatController::_hasPendingStatusNotify() const { return _messageStatusNotifyTimer != nullptr; }

void ChatController::_touchTimeline() {
  if (_isDisposed) return;
  _timelineRevision->bump();
  _messagesRevision->bump();
  _pruneOrphanedRowRevisions();
}

void ChatController::_touchRow(const QString& key) {
  if (_isDisposed) return;
  if (RevisionNotifier* row = _rowRevisions.value(key)) row->bump();
}

void ChatController::_touchMembers() {
  if (_isDisposed) return;
  _membersRevision->bump();
}

void ChatController::_touchSelection() {
  if (_isDisposed) return;
  _selectionRevision->bump();
}

RevisionNotifier* ChatController::rowRevision(const QString& key) {
  RevisionNotifier*& row = _rowRevisions[key];
  if (!row) row = new RevisionNotifier(this);
  return row;
}

void ChatController::_pruneOrphanedRowRevisions() {
  if (static_cast<size_t>(_rowRevisions.size()) <= 2 * _messages.size()) return;
  QSet<QString> live;
  live.reserve(static_cast<qsizetype>(_messages.size()));
  for (const Row& row : _messages) live.insert(row.message->stableMessageId());
  for (auto it = _rowRevisions.begin(); it != _rowRevisions.end();) {
    if (live.contains(it.key())) {
      ++it;
      continue;
    }
    it.value()->dispose();
    it.value()->deleteLater();
    it = _rowRevisions.erase(it);
  }
}

// --- Highlight windows -----------------------------------------------------------------------

ClockTimer* ChatController::_startSingleShot(std::chrono::milliseconds delay, std::function<void()> onTimeout) {
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [timer, onTimeout = std::move(onTimeout)] {
    timer->deleteLater();
    onTimeout();
  });
  timer->start(delay);
  return timer;
}

void ChatController::_markRecentlyInserted(int64_t id) {
  if (!_isDisposed) _recentlyInserted.open(id);
}
void ChatController::_markRecentlyRead(int64_t id) {
  if (!_isDisposed) _recentlyRead.open(id);
}
void ChatController::_markRecentlyFailed(int64_t id) {
  if (!_isDisposed) _recentlyFailed.open(id);
}

// --- Imports ---------------------------------------------------------------------------------

void ChatController::applyImportedMessageMaps(const Json& maps, const QSet<QString>& editedIds) {
  if (_isDisposed || !maps.is_array() || maps.empty()) return;
  for (const Json& raw : maps) {
    try {
      const Json map = raw.is_object() ? raw : throw std::invalid_argument("not a map");
      const std::optional<int64_t> userId = _currentUserId();
      Message message = MessageMapper::fromMap(map, _apiService.baseUrl(), _authProvider.currentUser(), userId);
      const QString uuid = message.uuid.value_or(QString()).trimmed();
      const QString key = uuid.isEmpty() ? QString::number(message.id) : uuid;
      if (editedIds.contains(key)) message.isEdited = true;
      _addOrUpdateMessage(message);
    } catch (const std::exception& e) {
      _logger.warning(QStringLiteral("Failed to apply imported message map: %1").arg(QString::fromUtf8(e.what())));
    }
  }
  _scheduleMessageStatusNotify(true);
}

}  // namespace tamrix

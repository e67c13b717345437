/*
 * Keeps the state behind one open conversation: title and metadata, unread counts and divider,
 * paging, read marks, posting rights and resume refreshes. Controller revisions are gathered into
 * one pass after the frame, and later title and metadata changes go through _setStateSafe, which
 * bumps the row revision and emits changed. The coroutines hold a QPointer and test it before
 * touching the screen after an await, because the screen may be gone by then. Construction checks
 * the ports and subscribes; firstFrameShown then announces the chat to the list and starts the
 * warm-up, and dispose ends both.
 */
#include "features/conversation/screen_state/chat_conversation_screen_state.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/chat/chat_service.h"
#include "features/chat/domain/entities/message_ownership_resolver.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/conversation/controller/notes_chat_port.h"
#include "features/conversation/screen_state/conversation_note_links.h"
#include "features/conversation/screen_state/telegram_channel_sync.h"
#include "logging/logger.h"
#include "services/chat/unread_count_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <cmath>

namespace tamrix {

namespace {

// Trims but keeps an empty result; callers that need empty to mean absent add
// normalizeOptionalText.
std::optional<QString> textOf(const Json& map, const char* key) {
  std::optional<QString> text = mapread::idTextAt(map, key);
  if (text) *text = text->trimmed();
  return text;
}

// A required collaborator of the screen: its absence is a wiring fault, named at construction.
template <typename T>
void require(const T& port, const char* name) {
  if (!port) throw AppException(QStringLiteral("ChatConversationScreenState: не передан %1").arg(QLatin1String(name)));
}

// The chat list, the user ids, the slot id and the keyboard probe are not demanded here: their
// uses test for absence.
void requireAll(const ChatConversationScreenPorts& p) {
  require(p.lifecycle, "lifecycle");
  require(p.unread, "unread");
  require(p.chatService, "chatService");
  require(p.loadContacts, "loadContacts");
  require(p.host, "host");
  require(p.server, "server");
  require(p.openChat, "openChat");
  require(p.navigateToChat, "navigateToChat");
  require(p.popNavigation, "popNavigation");
  require(p.goToLocation, "goToLocation");
  require(p.pushLocation, "pushLocation");
  require(p.openChatInfo, "openChatInfo");
  require(p.networkImages, "networkImages");
  require(p.contactKeys, "contactKeys");
  require(p.media, "media");
  require(p.accessToken, "accessToken");
  require(p.decryptFile, "decryptFile");
  require(p.loadEncryptedImage, "loadEncryptedImage");
  require(p.documentThumbnails, "documentThumbnails");
  require(p.quickLook, "quickLook");
  require(p.documentActions, "documentActions");
  require(p.avatars, "avatars");
  require(p.notes, "notes");
  require(p.urlOpener, "urlOpener");
  require(p.contacts, "contacts");
  require(p.ensureVoice, "ensureVoice");
  require(p.voicePlayer, "voicePlayer");
  require(p.prepareVoice, "prepareVoice");
  require(p.voiceRecorder, "voiceRecorder");
  require(p.permissions, "permissions");
}

}  // namespace

ChatConversationScreenState::ChatConversationScreenState(ChatConversationScreenParams params,
                                                         ChatController& controller, ChatConversationScreenPorts ports,
                                                         QObject* parent)
    : QObject(parent),
      _params(std::move(params)),
      _controller(controller),
      _ports(std::move(ports)),
      _clock(_ports.clock) {
  // Runs before the lifecycle is connected or the notes port dereferenced, so a missing port
  // throws with its name. A throw here also means the destructor does not run, so dispose does not
  // meet the helpers created further down while they are still null.
  requireAll(_ports);
  // 1. The lifecycle.
  _lifecycleConnection = connect(_ports.lifecycle, &AppLifecycle::stateChanged, this,
                                 [this](AppLifecycleState state) { didChangeAppLifecycleState(state); });
  // 2. What the opener knew.
  _title = _params.title;
  if (_params.initialAvatarUrl) _chatAvatarUrl = normalizeOptionalText(_params.initialAvatarUrl);
  _sourceType = normalizeOptionalText(_params.sourceType);
  _sourceRef = normalizeOptionalText(_params.sourceRef);
  _syncStatus = normalizeOptionalText(_params.syncStatus);
  _lastSyncedAt = normalizeOptionalText(_params.lastSyncedAt);
  _lastError = normalizeOptionalText(_params.lastError);
  if (_syncStatus) _syncStatusKey = _syncStatus->toLower();
  _telegram = std::make_unique<TelegramChannelSync>(*this, _clock);
  _noteLinks = std::make_unique<ConversationNoteLinks>(*this, *_ports.notes, _clock);
  // 3. The local contacts, in the background.
  _loadLocalContacts(this);
  // 4. The unread counters know the open chat from now on.
  _ports.unread->onChatOpened(_params.chatId, _activeNotificationScopeKey());
  // 5.
  _myUserId = _ports.postgresUserId;
  // 6. The controller's revisions, coalesced to one update a frame.
  _messagesConnection = connect(&_controller.timeline().messagesRevision(), &RevisionNotifier::valueChanged, this,
                                [this] { _onMessagesRevisionChanged(); });
  _membersConnection = connect(&_controller.chatMembers().revision(), &RevisionNotifier::valueChanged, this,
                               [this] { _onMembersRevisionChanged(); });
  // The timeline may have been filled before the connection was made, so a first pass is scheduled
  // by hand.
  _onMessagesRevisionChanged();
}

// Harmless after an explicit call, as dispose returns at once the second time.
ChatConversationScreenState::~ChatConversationScreenState() { dispose(); }

void ChatConversationScreenState::firstFrameShown() {
  if (_isDisposed) return;
  _trySetOpenedChatInList();
  // The heavier work waits for kOpenWarmupDelay after the first frame; disposing the screen
  // earlier cancels it.
  _arm(_deferredOpenWarmupTimer, kOpenWarmupDelay, [this] {
    // Not awaited: the fetch guards itself.
    fetchChatMetaBestEffort();
    _telegram->ensureLoop();
    if (_noteLinks && _noteLinks->shouldWarmOnOpen()) _noteLinks->scheduleRefresh();
  });
  // Opened on a message: it is highlighted and the list jumps to it after the next frame.
  if (_params.scrollTo) highlightMessage(*_params.scrollTo);
}

void ChatConversationScreenState::dispose() {
  if (_isDisposed) return;
  // Set before the teardown, so callbacks and coroutines that wake up later see it and stop.
  _isDisposed = true;
  disconnect(_lifecycleConnection);
  _telegram->stopLoop();
  for (ClockTimer** timer :
       {&_deferredOpenWarmupTimer, &_resumeRetryTimer, &_manualUnreadTimer, &_searchDebounceTimer}) {
    // deleteLater rather than delete, since disposal may be reached from a timer's own callback.
    if (*timer) {
      (*timer)->stop();
      (*timer)->deleteLater();
      *timer = nullptr;
    }
  }
  // Only while this chat is still the open one: in the split view the next chat's pane may have
  // opened before this one goes, and it must stay known as open.
  if (_openedInList && _ports.chatList) _ports.chatList->clearOpenedChat(_params.chatId);
  _ports.unread->onChatClosed(_params.chatId);
  disconnect(_messagesConnection);
  disconnect(_membersConnection);
}

// --- rebuilds and revisions -----------------------------------------------------------------

void ChatConversationScreenState::_setStateSafe(const std::function<void()>& fn) {
  if (_isDisposed) return;
  // Outside a frame build the change is applied before the call returns. During one it waits until
  // the frame is done, so a caller must not count on fn having run.
  if (!FrameScheduler::instance().isBuildingFrame()) {
    if (fn) fn();
    // Bumped even for a null fn, which is how the members update asks for a rebuild without a
    // change of its own.
    ++_rowsRevision;
    Q_EMIT changed();
    return;
  }
  // The screen may be destroyed between this call and the end of the frame.
  QPointer<ChatConversationScreenState> self(this);
  FrameScheduler::instance().addPostFrameCallback([self, fn] {
    if (!self || self->_isDisposed) return;
    if (fn) fn();
    ++self->_rowsRevision;
    Q_EMIT self->changed();
  });
}

void ChatConversationScreenState::_onMessagesRevisionChanged() {
  // Several revisions within one frame collapse into a single pass.
  if (_isDisposed || _messagesRevisionScheduled) return;
  _messagesRevisionScheduled = true;
  QPointer<ChatConversationScreenState> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (!self) return;
    // Released before the handling, so a revision raised by the handler itself schedules another
    // pass instead of being lost.
    self->_messagesRevisionScheduled = false;
    if (!self->_isDisposed) self->_handleMessagesRevisionUpdate();
  });
}

// Walks back from the last index, the newest message, and stops at one older than the remembered
// time or at the remembered message itself. With times 10, 20 and 30 and the one at 20 seen last,
// 30 is counted and the walk stops at 20, giving 1. A message with the same time listed after the
// remembered one still counts. With nothing remembered, the whole list is new.
int ChatConversationScreenState::_countNewerThanLastSeen() const {
  const auto messages = _controller.timeline().messages();
  if (!_lastSeenNewest) return messages.size();
  const auto& [seenMs, seenId] = *_lastSeenNewest;
  int newer = 0;
  for (int k = messages.size() - 1; k >= 0; --k) {
    const Message& message = messages[k];
    const int64_t ms = message.timestamp.toMSecsSinceEpoch();
    if (ms < seenMs || message.stableMessageId() == seenId) break;
    ++newer;
  }
  return newer;
}

void ChatConversationScreenState::_handleMessagesRevisionUpdate() {
  const auto messages = _controller.timeline().messages();
  const int n = messages.size();
  // Only messages newer than the newest one seen last time count: an older page grows the list
  // at its far end and says nothing new.
  const int newer = _lastSeenMessageCount >= 1 || _lastSeenNewest ? _countNewerThanLastSeen() : n;
  // The first filling of an empty timeline is not news, hence the demand for an earlier count of
  // at least 1.
  if (_lastSeenMessageCount >= 1 && newer > 0 && !_isAtBottom) {
    _newMessagesCount += newer;
    // Lets the next arrival at the bottom send a read mark again.
    _readMarked = false;
    Q_EMIT scrollButtonChanged();
  }
  // Unlike the counter above, this needs no earlier load: the first page is marked read as well
  // when the list stands at its end.
  if (newer > 0 && _isAtBottom) {
    _readMarked = false;
    _markChatRead();
  }
  if (_noteLinks && _noteLinks->shouldWarmOnOpen()) _noteLinks->scheduleRefresh(std::chrono::milliseconds(0));
  // Stored last, because the counting above compares with the previous pass. An emptied timeline
  // resets both values, so its next filling is treated as a first load.
  _lastSeenMessageCount = n;
  if (n > 0) {
    const Message& newest = messages[n - 1];
    _lastSeenNewest = std::make_pair(newest.timestamp.toMSecsSinceEpoch(), newest.stableMessageId());
  } else {
    _lastSeenNewest.reset();
  }
}

void ChatConversationScreenState::_onMembersRevisionChanged() {
  // Coalesced to one pass a frame in the same way as the message revisions.
  if (_isDisposed || _membersRevisionScheduled) return;
  _membersRevisionScheduled = true;
  QPointer<ChatConversationScreenState> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (!self) return;
    self->_membersRevisionScheduled = false;
    if (self->_isDisposed) return;
    // The contacts come before the title, which is computed from them. The closing _setStateSafe
    // redraws the rows even when the title stays the same.
    self->_augmentLocalContacts();
    self->_updateTitle();
    self->_setStateSafe(nullptr);
  });
}

// --- body -------------------------------------------------------------------------------------

ChatLoadVM ChatConversationScreenState::loadVM() const {
  return ChatLoadVM{_controller.status() == ChatStatus::loading, _controller.isLoadingMore(), _controller.status()};
}

ConversationBody ChatConversationScreenState::body() const {
  // Messages already listed stay in view during a reload or after an error; only an empty timeline
  // gives way to skeletons or the offline state. An empty chat in another status shows the empty
  // list.
  const bool empty = _controller.timeline().messages().isEmpty();
  if (empty && _controller.status() == ChatStatus::loading) return ConversationBody::skeletons;
  if (empty && _controller.status() == ChatStatus::error) return ConversationBody::offline;
  return ConversationBody::list;
}

// Counted from the bottom, rows 1, 4 and 6 stand for own messages; an index outside the pattern is
// not mine.
bool ChatConversationScreenState::skeletonIsMine(int fromBottom) {
  static constexpr bool kMine[kSkeletonCount] = {false, true, false, false, true, false, true, false};
  return fromBottom >= 0 && fromBottom < kSkeletonCount && kMine[fromBottom];
}

bool ChatConversationScreenState::handleFooterHeightChanged(double height) {
  const double difference = std::abs(_footerHeight - height);
  // Changes of less than 1 are ignored to spare a rebuild: 56.0 to 56.4 returns false. If the
  // stored height is NaN, so is the difference, and the new height is let through.
  if (!std::isnan(difference) && difference < 1) return false;
  _setStateSafe([this, height] { _footerHeight = height; });
  return true;
}

// --- scrolling --------------------------------------------------------------------------------

void ChatConversationScreenState::_requestOlderPage() {
  // Scroll reports come in quick succession, so a page that is loading or a finished history ends
  // the request here.
  if (_controller.isLoadingMore() || !_controller.hasMoreMessages()) return;
  _controller.loadMoreMessages();
}

// pixels is the distance from the newest message, so a small value means the bottom and a value
// close to maxExtent means the oldest loaded messages, where the next page is requested.
void ChatConversationScreenState::handleScrollPosition(double pixels, double maxExtent) {
  if (_isDisposed) return;
  _lastMaxExtent = maxExtent;
  if (maxExtent - pixels < kPagingThreshold) _requestOlderPage();
  const bool atBottom = pixels < kBottomThreshold;
  // Only crossing the threshold signals, not each report. The count is cleared before the signal,
  // so listeners read the reset value.
  if (atBottom != _isAtBottom) {
    _isAtBottom = atBottom;
    if (atBottom) _newMessagesCount = 0;
    Q_EMIT scrollButtonChanged();
  }
  // One mark a visit to the bottom is enough until newer messages clear _readMarked. An empty
  // timeline does not use the mark up.
  if (atBottom && !_readMarked && !_controller.timeline().messages().isEmpty()) {
    _readMarked = true;
    _markChatRead();
  }
}

bool ChatConversationScreenState::handleFlingEnd(double velocity, double pixels, double viewportHeight) {
  // Written as a negated comparison so that a NaN velocity is refused too.
  if (_isDisposed || !(velocity < kFlingVelocity)) return false;
  const int64_t now = _clock.monotonicMs();
  if (_lastFlingPageRequestAt && now - *_lastFlingPageRequestAt < kFlingPageInterval.count()) return false;
  // Works only within a stretch from the bottom: with a viewport of 800 the limit is 1200, and
  // below a viewport of about 213 the floor of 320 takes over.
  if (pixels > std::max(1.5 * viewportHeight, 320.0)) return false;
  if (_controller.isLoadingMore() || !_controller.hasMoreMessages()) return false;
  // Stamped only when a page is really requested, so a refused fling does not delay the next one.
  _lastFlingPageRequestAt = now;
  _controller.loadMoreMessages();
  return true;
}

// Messages that arrived while the user was scrolled up take precedence; without them the unread
// service's number for this chat is shown.
int ChatConversationScreenState::scrollButtonCount() const {
  if (_newMessagesCount > 0) return _newMessagesCount;
  return _ports.unread->getUnreadForChat(_params.chatId);
}

void ChatConversationScreenState::_markChatRead() {
  ++_readMarksSent;
  // What the user has seen here is read: no divider above it at the next opening, and a message that
  // arrives while the end is in view shows as read rather than as one more new one.
  if (!_dividerFixed) {
    // Must run before the messages are marked read below, since the search goes by isRead and
    // would find nothing afterwards. From then on the place is frozen, and later marks skip this
    // step.
    firstUnreadMessageId();
    _dividerFixed = true;
  }
  _controller.markIncomingMessagesRead();
  _markFullyRead(this);
  _clearManualUnreadIfNeeded();
}

QCoro::Task<void> ChatConversationScreenState::_markFullyRead(QPointer<ChatConversationScreenState> self) {
  if (!self) co_return;
  // What the call needs is copied out of the screen first; nothing of the screen is touched after
  // the await.
  QPointer<UnreadCountService> unread(self->_ports.unread);
  const int64_t chatId = self->_params.chatId;
  const std::optional<QString> scope = self->_activeNotificationScopeKey();
  auto marking = unread->markChatAsFullyRead(chatId, scope);
  co_await marking;
}

QCoro::Task<void> ChatConversationScreenState::handleRefresh() {
  // Taken before the first await, because this coroutine is a member and its object may be
  // destroyed while it is suspended.
  QPointer<ChatConversationScreenState> self(this);
  // The metadata decides between an import and a plain refresh, so an unknown source is looked up
  // first.
  if (!_sourceRef || !_sourceType) {
    auto fetching = fetchChatMetaBestEffort();
    co_await fetching;
  }
  if (!self || self->_isDisposed) co_return;
  // A Telegram channel with a known source is refreshed by an import, which takes the place of the
  // controller's refresh.
  if (self->_telegram->isTelegramChannelRuntime() && !self->_sourceRef.value_or(QString()).trimmed().isEmpty()) {
    auto importing = self->_telegram->runImport(true);
    co_await importing;
    co_return;
  }
  auto refreshing = self->_controller.refreshLatest();
  co_await refreshing;
}

// --- rows -------------------------------------------------------------------------------------

std::optional<QString> ChatConversationScreenState::firstUnreadMessageId() {
  const int revision = _controller.timeline().timelineRevision().value();
  // The scan runs once a timeline revision; further calls return the remembered answer.
  if (_firstUnreadRevision == revision) return _firstUnreadId;
  _firstUnreadRevision = revision;
  if (_dividerFixed) {
    // Read since: the divider keeps its place and count while its message is still listed.
    bool listed = false;
    for (const Message& message : _controller.timeline().messages()) {
      if (_firstUnreadId && message.stableMessageId() == *_firstUnreadId) listed = true;
    }
    if (!listed) {
      _firstUnreadId.reset();
      _firstUnreadCount = 0;
    }
    return _firstUnreadId;
  }
  _firstUnreadId.reset();
  _firstUnreadCount = 0;
  // Without a user id own messages cannot be told from others, so there is no divider.
  if (!_myUserId) return std::nullopt;
  // The list runs from oldest to newest, so the first match carries the divider while the count
  // covers all matches. If the second and fourth of five messages are unread and from others, the
  // id is the second's and the count is 2.
  for (const Message& message : _controller.timeline().messages()) {
    if (message.senderId == *_myUserId || message.isRead) continue;
    if (!_firstUnreadId) _firstUnreadId = message.stableMessageId();
    ++_firstUnreadCount;
  }
  return _firstUnreadId;
}

int ChatConversationScreenState::cachedFirstUnreadCount() {
  // Called for its side effect: it brings the count up to date with the timeline.
  firstUnreadMessageId();
  return _firstUnreadCount;
}

QString ChatConversationScreenState::unreadDividerText(int count) {
  if (count < 1) return QStringLiteral("Новые сообщения");
  if (count == 1) return QStringLiteral("1 новое сообщение");
  return QString::number(count) + QStringLiteral(" новых сообщений");
}

// k - 1 is the older neighbour. The first message gets a separator, an index past the end gets
// none, and 23:59 followed by 00:01 local time gets one although only two minutes lie between.
bool ChatConversationScreenState::needsDateSeparator(const ChatController::MessagesView& messages, int k) {
  if (k < 1) return true;
  if (k >= messages.size()) return false;
  // The calendar day of the times as they are shown: local.
  return messages[k].timestamp.toLocalTime().date() != messages[k - 1].timestamp.toLocalTime().date();
}

bool ChatConversationScreenState::isMine(const Message& message) const {
  // The numeric id steps in only when there is no postgresUserId.
  const std::optional<int64_t> userId = _ports.postgresUserId ? _ports.postgresUserId : _ports.numericUserId;
  return MessageOwnershipResolver::isMine(message, _ports.slotId, userId);
}

// --- posting rights ---------------------------------------------------------------------------

std::optional<QString> ChatConversationScreenState::myChatRole() const {
  // Needed beyond the obvious: two empty optionals compare equal, so without an own id the loop
  // below would match a member that has no id either.
  if (!_ports.numericUserId) return std::nullopt;
  const Json& members = _controller.chatMembers().members();
  if (!members.is_array()) return std::nullopt;
  for (const Json& member : members) {
    // The user's id is read from `user_id` first and from `id` only if that gives no number.
    std::optional<int64_t> id = mapread::integerAt(member, "user_id");
    if (!id) id = mapread::integerAt(member, "id");
    if (id != _ports.numericUserId) continue;
    // The first match ends the search, even when that member has no role.
    return textOf(member, "role");
  }
  return std::nullopt;
}

bool ChatConversationScreenState::canCurrentUserPost() const {
  const std::optional<QString> type = effectiveChatType();
  // An unknown type does not lock the input; posting stays allowed until the type is known.
  if (!type) return true;
  if (*type == QLatin1String("direct") || *type == QLatin1String("group") || *type == QLatin1String("task") ||
      *type == QLatin1String("notes")) {
    return true;
  }
  // For the remaining types the creator may post whatever the policy says. After that the policy
  // decides: with `admins_only` a moderator is refused, with `moderators_only` accepted, and a
  // missing or unknown policy refuses.
  if (_ports.numericUserId && _createdBy && *_ports.numericUserId == *_createdBy) return true;
  const QString policy = _postingPolicy.value_or(QString()).trimmed().toLower();
  const std::optional<QString> role = myChatRole();
  const auto roleIs = [&](std::initializer_list<const char*> roles) {
    if (!role) return false;
    for (const char* r : roles) {
      if (*role == QLatin1String(r)) return true;
    }
    return false;
  };
  if (policy == QLatin1String("members")) return true;
  if (policy == QLatin1String("moderators_only")) return roleIs({"owner", "admin", "moderator"});
  if (policy == QLatin1String("admins_only")) return roleIs({"owner", "admin"});
  return false;
}

QString ChatConversationScreenState::readOnlyConversationHint() const {
  if (effectiveChatType() == QStringLiteral("notification")) {
    return QStringLiteral("Это чат оповещений: отвечать здесь нельзя");
  }
  // Needs both the policy and a linked chat; with only one of them the general hint is given.
  if (_commentsPolicy == QStringLiteral("linked_discussion_chat") && _discussionChatId) {
    return QStringLiteral("Писать в канале нельзя. Используйте связанный чат обсуждения.");
  }
  return QStringLiteral("Публикация доступна только администраторам канала");
}

// --- metadata and title -------------------------------------------------------------------------

std::optional<QString> ChatConversationScreenState::effectiveChatType() const {
  // The opener's type outranks the fetched one here, whereas _updateTitle prefers the fetched one.
  if (_params.type) return _params.type;
  return _metaChatType;
}

// Generic names and blank text; _updateTitle uses this to keep a real title from being replaced by
// one of them.
bool ChatConversationScreenState::isFallbackTitle(const QString& text) {
  const QString t = text.trimmed();
  return t.isEmpty() || t == QStringLiteral("Групповой чат") || t == QStringLiteral("Личный чат") ||
         t == QStringLiteral("Пользователь") || t == QStringLiteral("Чат");
}

// Blank text becomes no value, so callers need to test only for presence.
std::optional<QString> ChatConversationScreenState::normalizeOptionalText(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

QCoro::Task<void> ChatConversationScreenState::fetchChatMetaBestEffort(bool forceRefresh) {
  return _fetchMeta(this, forceRefresh);
}

QCoro::Task<void> ChatConversationScreenState::_fetchMeta(QPointer<ChatConversationScreenState> self,
                                                          bool forceRefresh) {
  if (!self || self->_isDisposed) co_return;
  // Joins the fetch under way rather than starting a second one, so no starter is passed.
  if (self->_chatMetaFetch.inFlight()) {
    auto joined = self->_chatMetaFetch.run(nullptr);
    co_await joined;
    // The joined fetch may have been an unforced one, so a forced caller goes on to make its own;
    // other callers are content with the result.
    if (!self || self->_isDisposed || !forceRefresh) co_return;
  }
  // Only a completed fetch sets the stamp, so after a failure the next call may try again at once.
  if (!forceRefresh && self->_secondsSince(self->_lastChatMetaFetchAt, kMetaFetchInterval)) co_return;
  QPointer<ChatService> service(self->_ports.chatService);
  const int64_t chatId = self->_params.chatId;
  std::function<QCoro::Task<void>()> start = [self, service, chatId, forceRefresh]() -> QCoro::Task<void> {
    // The captures are passed as parameters to a captureless coroutine: parameters are copied into
    // the coroutine's frame, while captures live in the closure, which may be destroyed while the
    // coroutine is suspended.
    return [](QPointer<ChatConversationScreenState> self, QPointer<ChatService> service, int64_t chatId,
              bool forceRefresh) -> QCoro::Task<void> {
      std::optional<Json> chat;
      try {
        if (!service) co_return;
        auto fetching = service->getChat(chatId, forceRefresh);
        chat = co_await fetching;
      } catch (...) {
        // A failure leaves the known metadata and the stamp untouched.
        co_return;
      }
      if (!chat || !chat->is_object() || !self || self->_isDisposed) co_return;
      const Json map = *chat;
      self->_setStateSafe([self, map] {
        if (!self) return;
        // For these fields an absent or blank answer does not erase what is already known.
        auto keepNonEmpty = [&](std::optional<QString>& field, const char* key) {
          const std::optional<QString> value = normalizeOptionalText(textOf(map, key));
          if (value) field = value;
        };
        keepNonEmpty(self->_metaChatType, "type");
        keepNonEmpty(self->_metaTitle, "title");
        keepNonEmpty(self->_chatAvatarUrl, "avatar_url");
        keepNonEmpty(self->_postingPolicy, "posting_policy");
        keepNonEmpty(self->_commentsPolicy, "comments_policy");
        if (auto v = mapread::integerAt(map, "discussion_chat_id")) self->_discussionChatId = v;
        if (auto v = mapread::integerAt(map, "created_by")) self->_createdBy = v;
        // The sync fields are replaced even by nothing, so a chat that has lost its source or its
        // error stops showing the old one.
        self->_sourceType = normalizeOptionalText(textOf(map, "source_type"));
        self->_sourceRef = normalizeOptionalText(textOf(map, "source_ref"));
        self->_syncStatus = normalizeOptionalText(textOf(map, "sync_status"));
        self->_lastSyncedAt = normalizeOptionalText(textOf(map, "last_synced_at"));
        self->_lastError = normalizeOptionalText(textOf(map, "last_error"));
      });
      self->_lastChatMetaFetchAt = self->_clock.monotonicMs();
      self->_updateTitle();
      // The loop follows what the meta says the chat is.
      if (self->_telegram->isTelegramChannelRuntime()) {
        self->_telegram->ensureLoop();
      } else {
        self->_telegram->stopLoop();
      }
    }(self, service, chatId, forceRefresh);
  };
  auto fetching = self->_chatMetaFetch.run(std::move(start));
  co_await fetching;
}

void ChatConversationScreenState::applyRenamedTitle(const QString& title) {
  // The meta title too, so a later members update does not bring the old one back.
  _setStateSafe([this, title] {
    _metaTitle = title;
    _title = title;
  });
}

void ChatConversationScreenState::applyChatAvatarUrl(std::optional<QString> url) {
  // A blank URL clears the avatar, unlike the metadata fetch, which keeps the old one.
  _setStateSafe([this, url] { _chatAvatarUrl = normalizeOptionalText(url); });
}

void ChatConversationScreenState::applyCreatedBy(int64_t createdBy) {
  _setStateSafe([this, createdBy] { _createdBy = createdBy; });
}

void ChatConversationScreenState::applySyncMeta(std::optional<QString> status, std::optional<QString> lastSyncedAt,
                                                std::optional<QString> lastError) {
  // The values go in as one change, so a listener does not see a new status beside an old error. A
  // missing status gives an empty key.
  _setStateSafe([this, status, lastSyncedAt, lastError] {
    _syncStatus = status;
    _lastSyncedAt = lastSyncedAt;
    _lastError = lastError;
    _syncStatusKey = status.value_or(QString()).trimmed().toLower();
  });
}

void ChatConversationScreenState::_updateTitle() {
  if (_isDisposed) return;
  const std::optional<QString> type = _metaChatType ? _metaChatType : _params.type;
  // The fetched title outranks the opener's unless it is blank.
  const QString title = _metaTitle && !_metaTitle->trimmed().isEmpty() ? _metaTitle->trimmed() : _params.title;
  Json chat = Json::object();
  if (type) chat["type"] = toStd(*type);
  chat["title"] = toStd(title);
  chat["members"] = _controller.chatMembers().members();
  const QString computed = ChatNameHelper::getChatTitle(chat, _ports.currentUserId, _ports.slotId, &_contactsMap);
  if (computed == _title) return;
  // A generic name does not replace a real one: while members or contacts are still loading, the
  // computed title may be only “Личный чат”.
  if (isFallbackTitle(computed) && !isFallbackTitle(_title)) return;
  _setStateSafe([this, computed] { _title = computed; });
}

void ChatConversationScreenState::_augmentLocalContacts() {
  const Json& members = _controller.chatMembers().members();
  // With no members loaded there is nothing to add, and the map stays as it is.
  if (!members.is_array() || members.empty()) return;
  _contactsMap = ChatNameHelper::augmentContactsMapWithMembers(_contactsMap, members);
}

QCoro::Task<void> ChatConversationScreenState::_loadLocalContacts(QPointer<ChatConversationScreenState> self) {
  if (!self) co_return;
  // Copied into the coroutine's frame, since the screen and its ports may go while the loader
  // runs.
  ChatNameHelper::ContactsLoader load = self->_ports.loadContacts;
  std::vector<Contact> contacts;
  try {
    auto loading = load();
    contacts = co_await loading;
  } catch (...) {
    // Contacts are optional for the screen: after a failure the names come from the members alone.
    co_return;
  }
  if (!self || self->_isDisposed) co_return;
  self->_setStateSafe([self, contacts] {
    if (!self) return;
    self->_contactsMap = ChatNameHelper::buildContactsMap(contacts);
    self->_localContacts = contacts;
    // The map was just rebuilt from the contacts, which dropped the entries taken from the
    // members, so they are added again.
    self->_augmentLocalContacts();
  });
  self->_updateTitle();
}

std::optional<Contact> ChatConversationScreenState::contactForSlot(const QString& slot) const {
  const QString wanted = slot.trimmed().toUpper();
  // Stops a blank slot from matching a contact whose id is blank as well.
  if (wanted.isEmpty()) return std::nullopt;
  for (const Contact& contact : _localContacts)
    if (contact.id.trimmed().toUpper() == wanted) return contact;
  return std::nullopt;
}

// --- the chat list and manual unread --------------------------------------------------------------

std::optional<QString> ChatConversationScreenState::_activeNotificationScopeKey() const {
  if (!_ports.slotId) return std::nullopt;
  const QString key = _ports.slotId->trimmed().toUpper();
  // A blank slot id gives no scope, the same as a missing one.
  if (key.isEmpty()) return std::nullopt;
  return key;
}

void ChatConversationScreenState::_trySetOpenedChatInList() {
  if (!_ports.chatList) return;
  _ports.chatList->setOpenedChat(_params.chatId);
  // Remembered so that dispose clears the open chat only if this screen has announced it.
  _openedInList = true;
}

// Three answers: no value when the list cannot tell, otherwise whether the mark is set. Only a
// JSON true counts as set, so a number or a text reads as false.
std::optional<bool> ChatConversationScreenState::_resolveManualUnreadMarkedLocally() const {
  if (!_ports.chatList) return std::nullopt;
  if (_params.chatId < 1) return std::nullopt;
  const std::optional<Json> chat = _ports.chatList->chatMap(_params.chatId);
  if (!chat || !chat->is_object()) return std::nullopt;
  const Json prefs = chat->value("preferences", Json::object());
  // A top-level flag outranks the one in the preferences.
  const Json flag =
      chat->contains("manual_unread") ? chat->at("manual_unread") : prefs.value("manual_unread", Json(false));
  return flag.is_boolean() && flag.get<bool>();
}

void ChatConversationScreenState::_clearManualUnreadIfNeeded() {
  if (_manualUnreadHandled) return;
  // Set before the check, so this screen tries at most once, whatever the outcome.
  _manualUnreadHandled = true;
  // Compared with false on purpose: an unknown state is not equal to it and goes on to the
  // request; only a list that says the chat is unmarked spares it.
  if (_resolveManualUnreadMarkedLocally() == false) return;
  _arm(_manualUnreadTimer, kManualUnreadDelay, [this] { _clearManualUnread(this); });
}

QCoro::Task<void> ChatConversationScreenState::_clearManualUnread(QPointer<ChatConversationScreenState> self) {
  if (!self) co_return;
  QPointer<ChatService> service(self->_ports.chatService);
  QPointer<ChatListController> list(self->_ports.chatList);
  const int64_t chatId = self->_params.chatId;
  try {
    ChatPreferencesUpdate update;
    update.manualUnread = false;
    auto updating = service->updateChatPreferences(chatId, update);
    co_await updating;
    // The list follows only once the update has succeeded, so a failed request leaves the mark
    // visible.
    if (list) list->updateChatPrefsLocal(chatId, Json{{"manual_unread", false}});
  } catch (...) {
    // Best effort: the mark stays until the next read.
  }
}

// --- resume -------------------------------------------------------------------------------------

bool ChatConversationScreenState::_secondsSince(const std::optional<int64_t>& at,
                                                std::chrono::milliseconds within) const {
  // False without a stamp, so a first run is not held back. The limit itself is outside: for 5000
  // ms an age of 4999 is within and 5000 is not.
  return at && _clock.monotonicMs() - *at < within.count();
}

void ChatConversationScreenState::didChangeAppLifecycleState(AppLifecycleState state) {
  if (_isDisposed) return;
  if (state == AppLifecycleState::resumed) {
    _telegram->ensureLoop();
    if (_noteLinks) _noteLinks->scheduleRefresh(ConversationNoteLinks::kResumeDelay);
    handleAppResumed();
  } else {
    _telegram->stopLoop();
    // Restamped at each state other than resumed, so the time away is counted from the last of
    // them.
    _backgroundedAt = _clock.monotonicMs();
  }
}

QCoro::Task<void> ChatConversationScreenState::handleAppResumed() { return _resume(this); }

QCoro::Task<void> ChatConversationScreenState::_resume(QPointer<ChatConversationScreenState> self) {
  if (!self || self->_isDisposed || self->_isResumeRefreshing) co_return;
  // Refused soon after the previous refresh or after a very short absence; with neither stamp set
  // the refresh goes ahead.
  if (self->_secondsSince(self->_lastResumeRefreshAt, kResumeMinInterval) ||
      self->_secondsSince(self->_backgroundedAt, kResumeMinAway)) {
    co_return;
  }
  if (self->_ports.keyboardInsetBusy && self->_ports.keyboardInsetBusy()) {
    // Nothing has been stamped yet, so the retry passes through all the checks again, this one
    // included, and may be put off once more.
    self->_arm(self->_resumeRetryTimer, kResumeRetryDelay, [self] { _resume(self); });
    co_return;
  }
  // Stamped before the await, so a refresh that fails also counts against the minimum interval.
  self->_lastResumeRefreshAt = self->_clock.monotonicMs();
  self->_isResumeRefreshing = true;
  ++self->_resumeRefreshes;
  // Errors are logged and swallowed here, so control reaches the reset of _isResumeRefreshing
  // below; left set, it would refuse later resumes.
  try {
    auto refreshing = self->_controller.refreshAfterAppResumed();
    co_await refreshing;
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка refresh после resumed: ") +
                            QString::fromUtf8(error.what()));
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка refresh после resumed: unknown"));
  }
  if (!self) co_return;
  self->_isResumeRefreshing = false;
  if (!self->_isDisposed && self->_telegram->isTelegramChannelRuntime()) {
    auto ticking = self->_telegram->handleTick();
    co_await ticking;
  }
}

// --- timers ---------------------------------------------------------------------------------------

ClockTimer* ChatConversationScreenState::_arm(ClockTimer*& field, std::chrono::milliseconds delay,
                                              std::function<void()> onFire) {
  // Arming again replaces the earlier timer, so of several requests for one field only the last
  // fires.
  if (field) {
    field->stop();
    field->deleteLater();
  }
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  field = timer;
  // The address is kept for the callback, so field must be a member of this object and not a local
  // of the caller.
  ClockTimer** slot = &field;
  connect(timer, &ClockTimer::timeout, this, [this, timer, slot, onFire = std::move(onFire)] {
    // The callback clears its own field first.
    if (*slot == timer) *slot = nullptr;
    // The timer is still emitting its signal at this point, so it may not be deleted directly.
    timer->deleteLater();
    if (_isDisposed) return;
    // The field is already free by now, so onFire may arm it again, as _resume does while the
    // keyboard is busy.
    onFire();
  });
  timer->start(delay);
  return timer;
}

}  // namespace tamrix

/*
 * Wires the parts of the chat list together, passes the screens' calls on to them and decides when
 * `changed` goes out. A part reports through the lambdas given to it at construction; these mark
 * rows for rebuilding, schedule storing or ask for a refresh, and end in notifyListeners() when
 * the screen has to follow. From there a notification may be held by a UI batch, delayed by the
 * throttle or moved behind the current frame before notifyNow() emits it. `_life` is shared with
 * most parts: its `disposed` flag and `generation` number tell late work that it no longer counts.
 */
#include "features/chat_list/controllers/chat_list_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/chat/chat_service.h"
#include "platform/host_channel.h"
#include "services/storage/current_identity.h"

#include <QVariantMap>

namespace tamrix {

using namespace std::chrono_literals;

namespace {

// The host's answer is not waited for and its failure is of no interest to the list.
QCoro::Task<void> invokeIgnoringFailure(QPointer<platform::HostChannel> host, QString method, QVariant arguments) {
  // `Services::host` is null by default, so a list built without a host simply sends nothing.
  if (!host) co_return;
  try {
    auto invoking = host->invoke(QString::fromLatin1(ChatListController::kHostChannel), method, arguments);
    co_await invoking;
  } catch (...) {
  }
}

// The contact keys stored on this device come from the service graph; a list built without them
// is a wiring fault, named at construction.
E2eSecretStore& requiredKeyStore(E2eSecretStore* store) {
  // Throws out of the controller's member initialisation, so no half-built list is left behind
  // when the store is missing.
  if (!store) throw AppException(QStringLiteral("ChatListController: не передан keyStore"));
  return *store;
}

}  // namespace

// Members are initialised in the order the header declares them, not in the order written here. A
// part therefore takes direct references only to parts declared before it, as `_rowBuilder` does
// with `_badges`, `_folders` and `_unread`. Later parts are reached through `this` inside lambdas:
// `_unread` names `_rows`, and `_sync` names `_liveUpdates`, before either exists. Such a lambda
// must not be called while the constructor is still initialising members. Keep this in mind when
// moving a declaration in the header.
ChatListController::ChatListController(Services services, QObject* parent)
    : QObject(parent),
      _identity(services.identity),
      _clock(services.clock),
      _host(services.host),
      _callState(services.calls),
      _accountEpoch(services.accountSwitchEpoch),
      _unread(
          services.unread, services.chat,
          ChatListUnread::Ports{.countsChanged =
                                    [this] {
                                      // dispose() does not touch `_unread`, so a count can still
                                      // arrive afterwards; without this return, the rows that were
                                      // just reset would be worked on again.
                                      if (_life.disposed) return;
                                      // Only rows whose shown number is out of date are rebuilt: a
                                      // row showing 3 whose chat now counts 3 stays as it is, one
                                      // that now counts 4 is rebuilt.
                                      _rows.rebuildBuiltRowsWhere([this](const Json& chat, const ChatListItemVM& row) {
                                        return _unread.countOf(chat, row.chatId, row.preview) != row.unreadCount;
                                      });
                                      notifyListeners();
                                    }}),
      _badges(
          {_store, _life, services.server, services.decrypt, services.identity, requiredKeyStore(services.keyStore)},
          {.rowsChanged =
               [this](const std::unordered_set<int64_t>& chatIds) {
                 // Only the chats whose mode was decided anew lose their rows; the others keep
                 // what was built for them.
                 _rows.rebuildRowsOf(chatIds);
                 notifyListeners();
               }}),
      _folders({_store, _life, services.chat, services.clock},
               {.notify = [this] { notifyListeners(); },
                .rebuildRows = [this] { _rows.rebuildAll(); },
                .refreshList = [this] { return refresh(); },
                .keyboardOpen = [keyboard = QPointer<ChatListKeyboard>(
                                     services.keyboard)] { return keyboard && keyboard->isTransitioningOrVisible(); }}),
      _rowBuilder({services.identity, services.contacts, services.clock, services.server, _badges, _folders, _unread},
                  {.hydratePreview = [this](const Json& chat) { _previews.hydratePreview(chat); }}),
      _rows(_store, _life, services.clock,
            {.build = [this](Json& chat) { return _rowBuilder.build(chat); },
             .beforeRebuild = [this] { _rowBuilder.refreshZone(); },
             .notify = [this] { notifyListeners(); },
             .labelTurnsAt = [this](const Json& chat) { return _rowBuilder.labelTurnsAt(chat); }}),
      _previews({_store, _rows, _life, services.decrypt, services.identity, services.clock},
                {.startupFreezeActive = [this] { return _rowBuilder.startupFreezeActive(); },
                 .callInProgress = [this] { return _callState && _callState->callInProgress(); },
                 .persist = [this](std::chrono::milliseconds delay) { _sync.schedulePersist(delay); }}),
      _calls({_store, _life, services.server, services.clock}, {.requestRefresh = [this] { _sync.scheduleRefresh(); },
                                                                .changed =
                                                                    [this] {
                                                                      _rows.rebuildAll();
                                                                      _sync.schedulePersist();
                                                                      notifyListeners();
                                                                    }}),
      _edits({_store, _life, services.chat, services.cache, services.clock},
             {.prepare = [this](Json& chat) { prepareChat(chat); },
              .commit = [this](std::chrono::milliseconds delay) { commitChange(delay); }}),
      _sync({_store, _rows, _rowBuilder, _previews, _calls, _badges, _folders, _life, services.chat, services.contacts,
             services.cache, services.clock, services.calls, services.keyboard, services.headFirst},
            {.notify = [this] { notifyListeners(); },
             .notifyNow = [this] { safeNotifyListeners(); },
             .subscribe = [this] { _liveUpdates.subscribe(); },
             .openedChat = [this] { return _openedChatId; }}),
      _liveUpdates({_store, _rows, _previews, _calls, _badges, _unread, _life, services.chat, services.identity,
                    services.cache, services.clock, services.keyboard},
                   {.requestRefresh = [this] { _sync.scheduleRefresh(); },
                    .refreshNow = [this] { refresh(); },
                    .refreshInvites = [this] { refreshInvites(); },
                    .persist = [this](std::chrono::milliseconds delay) { _sync.schedulePersist(delay); },
                    .notify = [this] { notifyListeners(); }}),
      _notifyThrottleTimer(services.clock, this) {
  // Without a call state there is nothing to connect to, and `_callChatSyncSubscription` stays a
  // default connection.
  if (_callState) {
    // A call the call session cleaned up leaves its row.
    _callChatSyncSubscription = connect(_callState, &ChatListCallState::callChatSync, this,
                                        [this](const CallChatSyncEvent& event) { _calls.onCallChatSync(event); });
  }
}

ChatListController::~ChatListController() {
  // Has to happen in the destructor body, while every part is still alive; the members are
  // destroyed only after it.
  if (!_life.disposed) dispose();
}

// --- screens -----------------------------------------------------------------------------------

QCoro::Task<void> ChatListController::init() { co_await _sync.start(); }

void ChatListController::listShown() { _sync.listShown(); }

bool ChatListController::holdsStoredHead() const { return _sync.holdsStoredHead(); }

QCoro::Task<void> ChatListController::refresh() { co_await _sync.refresh(); }

QCoro::Task<void> ChatListController::refreshInvites() { co_await _folders.refreshInvites(); }

QCoro::Task<void> ChatListController::refreshFolders() { co_await _folders.refreshFolders(); }

void ChatListController::search(const QString& query) {
  _rows.search(query);
  notifyListeners();
}

std::optional<Json> ChatListController::chatMap(int64_t chatId) const {
  // The position holds only until the store changes, so it is used at once, and the caller gets a
  // copy of the map that later changes do not reach.
  const std::optional<size_t> at = _store.positionOf(chatId);
  if (!at) return std::nullopt;
  return _store.at(*at).map();
}

void ChatListController::updateChatPrefsLocal(int64_t chatId, const Json& fields) {
  _edits.updateChatPrefsLocal(chatId, fields);
}

QCoro::Task<void> ChatListController::setChatPinned(int64_t chatId, bool pinned) {
  co_await _edits.setChatPinned(chatId, pinned);
}

QCoro::Task<void> ChatListController::setChatArchived(int64_t chatId, bool archived) {
  co_await _edits.setChatArchived(chatId, archived);
}

QCoro::Task<void> ChatListController::setChatMutedUntil(int64_t chatId, std::optional<QDateTime> until) {
  co_await _edits.setChatMutedUntil(chatId, std::move(until));
}

QCoro::Task<void> ChatListController::setChatManualUnread(int64_t chatId, bool manualUnread) {
  co_await _edits.setChatManualUnread(chatId, manualUnread);
}

QCoro::Task<void> ChatListController::setChatFolder(int64_t chatId, std::optional<int64_t> folderId) {
  co_await _edits.setChatFolder(chatId, folderId);
}

QCoro::Task<Json> ChatListController::createFolder(QString name) {
  Json answer = co_await _folders.createFolder(std::move(name));
  co_return answer;
}

QCoro::Task<Json> ChatListController::renameFolder(int64_t folderId, QString name) {
  Json answer = co_await _folders.renameFolder(folderId, std::move(name));
  co_return answer;
}

QCoro::Task<void> ChatListController::deleteFolder(int64_t folderId) { co_await _folders.deleteFolder(folderId); }

QCoro::Task<void> ChatListController::acceptInvite(int64_t chatId) { co_await _folders.acceptInvite(chatId); }

QCoro::Task<void> ChatListController::declineInvite(int64_t chatId) { co_await _folders.declineInvite(chatId); }

// A refused deletion does not throw as the preference setters do: the error is caught in `_edits`
// and becomes false, so the caller has to look at the result.
QCoro::Task<bool> ChatListController::deleteChat(int64_t chatId) {
  const bool deleted = co_await _edits.deleteChat(chatId);
  co_return deleted;
}

QCoro::Task<void> ChatListController::clearChatHistory(int64_t chatId, QString scope) {
  co_await _edits.clearChatHistory(chatId, std::move(scope));
}

void ChatListController::upsertOptimisticChatShell(const Json& chat) { _edits.upsertOptimisticChatShell(chat); }

void ChatListController::commitChange(std::chrono::milliseconds persistDelay) {
  // Sorting comes first so that rows and listeners see the final order. The storing is scheduled
  // even when a UI batch holds the notification back.
  _store.sort();
  _rows.rebuildAll();
  notifyListeners();
  _sync.schedulePersist(persistDelay);
}

void ChatListController::prepareChat(Json& chat) {
  // Runs on a map that is not in the store yet. The stable title and preview are put in before the
  // preview text is worked out, so the text is derived from the hydrated map.
  _rowBuilder.hydrateTitle(chat);
  _previews.hydratePreview(chat);
  _previews.updatePreviewText(chat, false);
}

// --- notification ------------------------------------------------------------------------------

void ChatListController::notifyListeners() {
  // While a batch holds notifications, the request is only noted with `_sync`. Code that must get
  // past the batch calls safeNotifyListeners() directly, as the `notifyNow` port and the account
  // switch do.
  if (_sync.uiBatchHoldsNotify()) {
    _sync.holdNotifyForBatch();
    return;
  }
  safeNotifyListeners();
}

void ChatListController::safeNotifyListeners() {
  if (_life.disposed) return;
  const int64_t now = _clock.monotonicMs();
  // With the last notification at 1000 ms, a call at 1010 ms starts a timer for 24 - 10 = 14 ms,
  // and one at 1024 ms passes straight through. The first notification finds no earlier time and
  // is never delayed.
  if (_lastNotifyAtMs && now - *_lastNotifyAtMs < 24) {
    // Calls within the same window share the timer already running, so a burst ends in one
    // notification that shows the latest state.
    if (_notifyThrottleTimer.armed()) return;
    // The timer comes back through this method rather than notifyNow(), because by then the list
    // may be disposed or a frame may be under construction.
    _notifyThrottleTimer.start(std::chrono::milliseconds(24 - (now - *_lastNotifyAtMs)),
                               [this]() { safeNotifyListeners(); });
    return;
  }
  FrameScheduler& frames = FrameScheduler::instance();
  // Listeners told in the middle of building a frame would change what that frame is reading, so
  // the emission waits until the frame is done.
  if (!frames.isBuildingFrame()) {
    notifyNow();
    return;
  }
  // One callback per frame is enough, since listeners read the state current at the time it runs.
  if (_postFrameNotifyScheduled) return;
  _postFrameNotifyScheduled = true;
  // The scheduler is a process-wide instance and can outlive this controller, so the callback
  // holds a guarded pointer instead of `this`.
  QPointer<ChatListController> self(this);
  frames.addPostFrameCallback([self]() {
    if (!self) return;
    // Cleared before the disposed check and the emission, so that a listener's own change can
    // schedule the next callback.
    self->_postFrameNotifyScheduled = false;
    if (self->_life.disposed) return;
    self->notifyNow();
  });
}

void ChatListController::notifyNow() {
  // The time is taken before emitting: a listener that calls notifyListeners() from its slot then
  // falls into the 24 ms window and is put on the timer instead of recursing.
  _lastNotifyAtMs = _clock.monotonicMs();
  ++_notifyCount;
  logUiMetricsIfNeeded();
  try {
    Q_EMIT changed();
  } catch (...) {
    // The exception ends here, so it does not reach the timer, the frame callback or the part that
    // asked for the notification.
    _log.warning(QStringLiteral("ChatListController: notifyListeners error: %1")
                     .arg(exceptionString(std::current_exception(), QStringLiteral("unknown error"))));
  }
}

void ChatListController::logUiMetricsIfNeeded(bool force) {
  const int64_t now = _clock.monotonicMs();
  // At most one line every 15 seconds, written along with a notification; `force` skips the wait.
  // The figures are running totals, not counts since the last line.
  if (!force && _lastUiMetricsLogAtMs && now - *_lastUiMetricsLogAtMs < 15'000) return;
  _lastUiMetricsLogAtMs = now;
  _log.fine(QStringLiteral("📊 chat_list_ui_metrics notify=%1 commits=%2 preview_flips=%3 title_flips=%4")
                .arg(_notifyCount)
                .arg(_rows.commitCount())
                .arg(_previews.previewFlips())
                .arg(_rowBuilder.titleFlips()));
}

// --- open chat ---------------------------------------------------------------------------------

void ChatListController::invokeHost(const QString& method, QVariantMap arguments) {
  QPointer<platform::HostChannel> host(_host);
  // The returned task is dropped on purpose. The coroutine starts at once and owns copies of its
  // arguments, so it can finish after this method has returned. An empty map is sent as an invalid
  // QVariant, meaning no arguments.
  invokeIgnoringFailure(host, method, arguments.isEmpty() ? QVariant() : QVariant(arguments));
}

void ChatListController::setOpenedChat(int64_t chatId) {
  _openedChatId = chatId;
  invokeHost(QStringLiteral("setActiveChatId"), QVariantMap{{QStringLiteral("chatId"), QVariant::fromValue(chatId)}});
}

void ChatListController::clearOpenedChat() {
  _openedChatId.reset();
  invokeHost(QStringLiteral("clearActiveChatId"), {});
}

void ChatListController::clearOpenedChat(int64_t chatId) {
  // An empty `_openedChatId` equals no id. If chat 7 was opened before the closing of chat 5 is
  // reported, the call for 5 changes nothing and 7 stays open.
  if (_openedChatId == chatId) clearOpenedChat();
}

// --- account switch ----------------------------------------------------------------------------

void ChatListController::handleAccountSwitch(int epoch) {
  // The same epoch may be reported more than once; only a change empties the list.
  if (epoch == _accountEpoch) return;
  _accountEpoch = epoch;
  if (_life.disposed) return;
  _log.info(QStringLiteral("🔄 ChatListController: account switch epoch=%1 → reload").arg(epoch));
  // A new generation: everything still running or pending for the old account applies nothing.
  ++_life.generation;
  // The timers go before the data, so none of them fires into the half-emptied parts.
  _notifyThrottleTimer.cancel();
  _liveUpdates.cancelTimers();
  _sync.cancel(true);
  _store.clear();
  _rows.reset();
  _folders.reset();
  _rowBuilder.reset();
  _previews.reset(true);
  _badges.reset();
  // Goes past a batch so that the old account's rows leave the screen without waiting for it; the
  // 24 ms throttle still applies.
  safeNotifyListeners();
  // Comes last, because whatever the reload puts into the store and rows would be wiped by the
  // resets above.
  _sync.reloadForAccount();
}

// --- dispose -----------------------------------------------------------------------------------

void ChatListController::dispose() {
  if (_life.disposed) return;
  // Set before any part is stopped: a notification caused by the teardown itself then returns
  // early in safeNotifyListeners().
  _life.disposed = true;
  _notifyThrottleTimer.cancel();
  _sync.cancel(false);
  _folders.cancelTimers();
  _liveUpdates.stop();
  // Does nothing if there was no call state, as the connection is then a default one.
  disconnect(_callChatSyncSubscription);
  _rows.reset();
  _rowBuilder.reset();
  _rowBuilder.endStartupFreeze();
  _previews.reset(false);
  // Forced, or the last totals would be lost whenever a line was written less than 15 seconds ago.
  logUiMetricsIfNeeded(true);
}

}  // namespace tamrix

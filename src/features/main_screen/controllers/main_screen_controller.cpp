/*
 * Keeps the main screen's state and carries out its duties, reaching the outside through optional
 * callbacks that are tested before use. Tab taps only ask the router; the active tab moves when
 * applyArgs() brings the new input back, while the update notification's action sets it directly.
 * open() has to come before the first frame, contact requests and the start-up update check, which
 * return at once while the controller is closed. Coroutines that touch members after a wait hold a
 * QPointer, since the controller can be destroyed while they are suspended.
 */
#include "features/main_screen/controllers/main_screen_controller.h"

#include "calls/webrtc/call_warmup_service.h"
#include "core/clock.h"
#include "logging/logger.h"
#include "providers/update_provider.h"
#include "services/notifications/app_notification_service.h"
#include "strings/tr.h"
#include "utils/json_text_form.h"

#include <algorithm>
#include <exception>

namespace tamrix {

namespace {

// Clamps in 64 bits before narrowing, so a huge value cannot wrap into a valid-looking index: 9
// gives 3 and -1 gives 0. The result can index the per-tab arrays directly.
int clampTab(int64_t tab) { return int(std::clamp<int64_t>(tab, 0, MainScreenController::kTabs - 1)); }

// The pointer must not be null, as rethrowing a null exception_ptr is undefined; callers test it
// first.
QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

// Both tables are indexed by tab number, so their order and length must follow kTabs: 0 is chats,
// 3 is settings.
const char* const kTitleKeys[] = {"chats", "calls", "contacts", "settings"};
const char* const kHintKeys[] = {"search_chats", "search_calls", "search_contacts", "search_settings"};

}  // namespace

MainScreenController::MainScreenController(Clock& clock, Ports ports, const MainScreenArgs& args, QObject* parent)
    : QObject(parent), _clock(clock), _ports(std::move(ports)), _args(args) {
  _activeTab = clampTab(args.tab);
  _visited[_activeTab] = true;
  // A missing section and an empty one both fall back to the account section.
  _section = args.section && !args.section->isEmpty() ? *args.section : QStringLiteral("account");
}

MainScreenController::~MainScreenController() { close(); }

void MainScreenController::open(AppLifecycle& lifecycle) {
  if (_open) return;
  _open = true;
  _lifecycleConnection = connect(&lifecycle, &AppLifecycle::stateChanged, this,
                                 [this](AppLifecycleState state) { onLifecycleState(state); });
  _updateTimer = _clock.createTimer(this);
  _updateTimer->setSingleShot(true);
  // The returned task is dropped on purpose here: a QCoro task starts at once and runs on without
  // its handle.
  connect(_updateTimer, &ClockTimer::timeout, this, [this] {
    if (_open) checkForUpdatesOnStartup();
  });
  _updateTimer->start(kUpdateCheckDelay);
  // The device optimisation step has nothing to do on the desktop; the timer keeps its place.
  _deviceTimer = _clock.createTimer(this);
  _deviceTimer->setSingleShot(true);
  _deviceTimer->start(kDeviceSetupDelay);
}

// The forced refresh skips the 15 s interval, but still gives way to a refresh that is already
// running.
void MainScreenController::onFirstFrame() {
  if (!_open) return;
  CallWarmupService::instance().warmup();
  refreshUnreadCounts(true);
  if (_ports.handlePendingNavigation) _ports.handlePendingNavigation();
}

// Suspended coroutines are not cancelled. They resume later and test _open before they show a
// notification.
void MainScreenController::close() {
  _open = false;
  QObject::disconnect(_lifecycleConnection);
  if (_updateTimer) _updateTimer->stop();
  if (_deviceTimer) _deviceTimer->stop();
}

// Compares with the previous args, not with the current state, so the same args arriving again do
// not overwrite a chat picked since in the split view.
bool MainScreenController::applyArgs(const MainScreenArgs& args) {
  const MainScreenArgs previous = _args;
  _args = args;
  bool changed = false;
  int tab = _activeTab;
  if (args.tab != previous.tab) {
    tab = clampTab(args.tab);
    changed = true;
  }
  if (args.section != previous.section && args.section && !args.section->isEmpty()) {
    _section = *args.section;
    changed = true;
  }
  // A conversation asked for from outside wins over the requested tab.
  if (args.chatId != previous.chatId && args.chatId) {
    // Only a new, present id gets here; an id that vanishes from the args leaves the selection as
    // it was.
    _splitChatId = args.chatId;
    tab = 0;
    changed = true;
  }
  if (!changed) return false;
  _setActive(tab);
  // The local bool hides the signal of the same name, hence the explicit this.
  Q_EMIT this->changed();
  return true;
}

// Indexes _visited without a check, so the tab must already be within 0 to 3. A visited mark is
// never taken back.
void MainScreenController::_setActive(int tab) {
  _activeTab = tab;
  _visited[tab] = true;
}

// Leaves _activeTab alone until the router answers. Ending the typing state lets the bar take its
// text from the stored query again.
void MainScreenController::changeTab(int index) {
  if (index == _activeTab) return;
  _searchTyping = false;
  if (_ports.goToTab) _ports.goToTab(clampTab(index));
}

bool MainScreenController::chatsPillTapped(bool foldersOrArchiveExist) {
  if (_activeTab != 0) {
    changeTab(0);
    return false;
  }
  return foldersOrArchiveExist;
}

// From another tab the tap only switches to calls; once there, each tap flips the missed filter.
void MainScreenController::callsPillTapped() {
  if (_activeTab != 1) {
    changeTab(1);
    return;
  }
  setMissedOnly(!_missedOnly);
}

// Missed calls are marked viewed only when the filter goes on. The badge is not touched here; its
// number comes through reportMissedCount().
void MainScreenController::setMissedOnly(bool missedOnly) {
  if (missedOnly == _missedOnly) return;
  _missedOnly = missedOnly;
  if (_missedOnly && _ports.markMissedViewed) _ports.markMissedViewed();
  Q_EMIT changed();
}

void MainScreenController::reportMissedCount(int count) {
  if (count == _callsBadge) return;
  _callsBadge = count;
  Q_EMIT changed();
}

// Stored without changed(). From now on this chat wins over the route's in splitInitialChatId().
void MainScreenController::reportSelectedChat(int64_t chatId) { _splitChatId = chatId; }

std::optional<QString> MainScreenController::searchQueryForBar() const {
  // While the user types, the bar's own text is the truth: never overwrite it from here.
  if (_searchTyping) return std::nullopt;
  return currentQuery();
}

// The text belongs to the active tab alone, so every tab keeps its own query across switches.
void MainScreenController::onSearchChanged(const QString& text) {
  _searchTyping = true;
  _queries[_activeTab] = text;
  Q_EMIT changed();
}

void MainScreenController::onSearchClosed() {
  _searchTyping = false;
  _queries[_activeTab].clear();
  Q_EMIT changed();
}

void MainScreenController::onDateRangeChanged(const std::optional<DateRange>& range) {
  _dateRange = range;
  Q_EMIT changed();
}

// Resets the shared date range but only the active tab's query. The search is closed last, so
// whatever that triggers already sees empty filters.
void MainScreenController::clearAllFilters() {
  _searchTyping = false;
  _dateRange.reset();
  _queries[_activeTab].clear();
  Q_EMIT changed();
  if (_ports.closeSearch) _ports.closeSearch();
}

QString MainScreenController::tabTitle(int tab) { return tamrix::tr(QString::fromLatin1(kTitleKeys[clampTab(tab)])); }

QString MainScreenController::searchHint(int tab) { return tamrix::tr(QString::fromLatin1(kHintKeys[clampTab(tab)])); }

// Undoes one layer per call and stops there. With the search closed, a date range set and the
// query "ann", the first call clears the range, the second the query, and the third minimises the
// window.
QCoro::Task<MainScreenController::BackStep> MainScreenController::back() {
  if (_ports.searchOpen && _ports.searchOpen()) {
    if (_ports.closeSearch) _ports.closeSearch();
    co_return BackStep::closedSearch;
  }
  if (_dateRange) {
    _dateRange.reset();
    Q_EMIT changed();
    co_return BackStep::clearedDateRange;
  }
  if (!currentQuery().isEmpty()) {
    _queries[_activeTab].clear();
    _searchTyping = false;
    Q_EMIT changed();
    co_return BackStep::clearedQuery;
  }
  if (!_ports.moveToBackground) co_return BackStep::minimiseFailed;
  std::exception_ptr failure;
  try {
    auto call = _ports.moveToBackground();
    co_await call;
  } catch (...) {
    failure = std::current_exception();
  }
  // No member is used after the wait, so this coroutine needs no guard against the controller's
  // destruction.
  if (failure) {
    AppLogger::instance().w(QStringLiteral("⚠️ moveToBackground failed, using fallback: ") + errorText(failure));
    co_return BackStep::minimiseFailed;
  }
  co_return BackStep::minimised;
}

// The REST client is handed over on every call, even one that then skips the refresh.
QCoro::Task<void> MainScreenController::refreshUnreadCounts(bool force) {
  if (_ports.giveUnreadApi) _ports.giveUnreadApi();
  if (_refreshRunning) co_return;
  const int64_t now = _clock.monotonicMs();
  const bool synced = _ports.unreadSynced && _ports.unreadSynced();
  // An unforced call is skipped only after a first synchronisation and within 15 s of the last
  // start: 9000 ms is too soon, 15000 ms goes through. Before that synchronisation the interval
  // does not apply.
  if (!force && synced && _lastRefreshStartMs && now - *_lastRefreshStartMs < kRefreshIntervalMs) co_return;
  if (!_ports.refreshUnread) co_return;
  _refreshRunning = true;
  // The interval counts from the start of a refresh, and a failed one counts too.
  _lastRefreshStartMs = now;
  QPointer<MainScreenController> self(this);
  try {
    auto refresh = _ports.refreshUnread();
    co_await refresh;
  } catch (...) {
    // The counters keep their last values; the next trigger tries again.
  }
  // Lowered on success and failure alike; left up, it would block every later refresh.
  if (self) self->_refreshRunning = false;
}

// Each state other than resumed renews the stamp, so the quiet time runs from the latest one. Back
// after 6 s nothing happens; after 12 s a refresh is tried, which the 15 s interval can still turn
// down.
void MainScreenController::onLifecycleState(AppLifecycleState state) {
  if (state != AppLifecycleState::resumed) {
    _leftForegroundMs = _clock.monotonicMs();
    return;
  }
  // A window that only lost focus for a moment does not count as a return.
  if (_leftForegroundMs && _clock.monotonicMs() - *_leftForegroundMs < kResumeQuietMs) return;
  refreshUnreadCounts(false);
}

void MainScreenController::onContactRequest(const Json& event) {
  if (!_open) return;
  const ContactRequestRules::Sender sender = ContactRequestRules::senderOf(event);
  if (sender.slotId.isEmpty()) {
    AppLogger::instance().w(QStringLiteral("⚠️ contact_request без from_slot_id"));
    return;
  }
  // One sheet at a time; a request that arrives meanwhile is not queued.
  if (_sheetOpen) return;
  // Raised before the signal, so a request that arrives while the slot runs is dropped as well.
  // Only contactSheetClosed() lowers it again.
  _sheetOpen = true;
  Q_EMIT contactRequestSheet(sender);
}

// The strings are taken by value because the coroutine reads the name after the wait, when a
// caller's reference could be gone.
QCoro::Task<void> MainScreenController::acceptContactRequest(QString slotId, QString name) {
  QPointer<MainScreenController> self(this);
  std::exception_ptr failure;
  try {
    // Throwing sends a missing port down the same path as a failed add: log entry, then error
    // toast.
    if (!_ports.addContact) throw std::runtime_error("no contact book");
    auto add = _ports.addContact(slotId);
    co_await add;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) {
    if (self && self->_open)
      AppNotificationService::success(tamrix::tr(QStringLiteral("contact_added_named"), {{QStringLiteral("name"), name}}));
    co_return;
  }
  const QString text = errorText(failure);
  AppLogger::instance().e(QStringLiteral("❌ Ошибка добавления контакта: ") + text);
  // Closing the screen holds back the toast only; the add itself and the log entry are not
  // affected.
  if (self && self->_open) AppNotificationService::error(ContactRequestRules::errorToastText(text));
}

QCoro::Task<void> MainScreenController::checkForUpdatesOnStartup() {
  if (!_open || _updateCheckRunning) co_return;
  UpdateProvider* updates = _ports.updates ? _ports.updates() : nullptr;
  // Without an updater there is nothing to ask.
  if (!updates) co_return;
  _updateCheckRunning = true;
  QPointer<MainScreenController> self(this);
  QPointer<UpdateProvider> provider(updates);
  std::exception_ptr failure;
  try {
    auto check = updates->checkForUpdates();
    co_await check;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  // Lowered before the failure test, so a failed check does not block the next one.
  _updateCheckRunning = false;
  if (failure) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка проверки обновлений при запуске: ") + errorText(failure));
    co_return;
  }
  if (!provider || !_open) co_return;
  const Json result = provider->checkResult();
  if (!result.is_object()) co_return;
  const auto available = result.find("updateAvailable");
  // Only a real JSON true counts; the string "true" or a missing key means no update. A null
  // downloadUrl also ends here without a notification.
  const bool isAvailable = available != result.end() && available->is_boolean() && available->get<bool>();
  const auto url = result.find("downloadUrl");
  if (!isAvailable || url == result.end() || url->is_null()) co_return;
  const auto latest = result.find("latestVersion");
  std::optional<QString> version;
  if (latest != result.end()) version = jsonTextForm(*latest);
  AppNotificationService::withAction(
      QStringLiteral("Доступно обновление Tamrix v") + version.value_or(QStringLiteral("latest")),
      QStringLiteral("Скачать"),
      [self, provider] {
        if (!self || !self->_open) return;
        // Straight to the updates section, not through the router.
        self->_section = QStringLiteral("updates");
        // Tab 3 is settings. Section and tab are both set before changed(), so listeners see them
        // together.
        self->_setActive(3);
        Q_EMIT self->changed();
        if (provider) provider->startDownload();
      },
      std::chrono::milliseconds(8000));
}

}  // namespace tamrix

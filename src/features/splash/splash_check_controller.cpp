/*
 * Decides at start where the app goes: home, login, account access or device linking.
 * `_performStartupCheck` opens a numbered run under a watchdog, and `_performCheckSteps` walks it
 * through keys, server ping, saved account state and sign-in, while `_loadKeysAhead` may already
 * show the home list. After a wait and before acting, the coroutines test their `QPointer` and
 * `_alive(epoch)`, because the controller may be gone or the run overtaken. `_navigated` lets one
 * destination through; once it is set, the run may do nothing more.
 */
#include "features/splash/splash_check_controller.h"

#include "config/app_config.h"
#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "features/splash/splash_ports.h"
#include "logging/logger.h"
#include "logging/perf_trace.h"

#include <QPointer>
#include <QUrl>

#include <coroutine>
#include <memory>

namespace tamrix {

namespace {

const QString kSpan = QStringLiteral("splash_check");
const QString kWatchdogError = QStringLiteral("TimeoutException: Превышено время ожидания");

// A value for work that has none (QCoro keeps results in a variant beside std::monostate).
struct Done {};

QCoro::Task<Done> asDone(QCoro::Task<void> task) {
  co_await task;
  co_return Done{};
}

}  // namespace

SplashCheckController::SplashCheckController(Services services, bool accountSwitch, QObject* parent)
    : QObject(parent),
      _session(services.session),
      _servers(services.servers),
      _accounts(services.accounts),
      _health(services.health),
      _clock(services.clock),
      _postFrame(std::move(services.postFrame)),
      _appVersion(std::move(services.appVersion)),
      _accountSwitch(accountSwitch) {
  if (_appVersion.isEmpty()) _appVersion = AppConfig::appVersion();
  // Without a hook from the caller, the work goes to the shared frame scheduler. Both ways to the
  // home list navigate through this hook, so a replacement has to run the work it is given.
  if (!_postFrame)
    _postFrame = [](std::function<void()> work) { FrameScheduler::instance().addPostFrameCallback(std::move(work)); };
}

// `_stop` leaves the watchdog to a check that goes on behind the list, so it is stopped here as
// well. Unlike `close`, this emits nothing; coroutines still waiting find out through their
// `QPointer`.
SplashCheckController::~SplashCheckController() {
  _stop();
  _stopWatchdog();
}

// ---- classification ----

QString SplashCheckController::errorText(std::exception_ptr error) {
  return exceptionString(error, QStringLiteral("Unknown error"));
}

// The text is lowered first, so a new marker must be in lower case too. A text with `[503]`
// matches, one with just `[401]` does not. `_signIn` lets a match continue with the local session,
// if there is one.
bool SplashCheckController::isTransientAuthError(const QString& errorText) {
  const QString text = errorText.toLower();
  static const char* const kMarkers[] = {"обрыв сети",
                                         "сервер недоступен",
                                         "временно недоступен",
                                         "socketexception",
                                         "failed host lookup",
                                         "timed out",
                                         "[502]",
                                         "[503]",
                                         "[504]"};
  for (const char* marker : kMarkers)
    if (text.contains(QString::fromUtf8(marker))) return true;
  return false;
}

// The first match wins and gives the reason for the account access route. `[401]` counts as a bad
// signature only together with the word for it; alone it falls through to `session_missing`.
QString SplashCheckController::resolveAuthFailureReason(const QString& errorText) {
  const QString text = errorText.toLower();
  auto has = [&text](const char* part) { return text.contains(QString::fromUtf8(part)); };
  if (has("неверная подпись") || (has("[401]") && has("подпись"))) return QStringLiteral("invalid_signature");
  if (has("устройство не привязано") || has("подключите устройство") || has("device not linked") ||
      has("device revoked") || has("устройство отозвано"))
    return QStringLiteral("device_link_required");
  // Word stems, because the endings vary: both «Сессия недействительна» and «недействительная
  // сессия» match.
  if (has("недействительн") && has("сесс")) return QStringLiteral("invalid_session");
  return QStringLiteral("session_missing");
}

// The encoding keeps a reason with reserved characters a single query value: `a b` becomes
// `a%20b`.
QString SplashCheckController::accountAccessRoute(const QString& reason) {
  return QStringLiteral("/account-access?reason=") + QString::fromUtf8(QUrl::toPercentEncoding(reason));
}

bool SplashCheckController::_hasUsableSession() const { return _session.token().has_value(); }

// Tells whether the run `epoch` may still act. A chosen destination ends every run, and a retry or
// the watchdog ends the older one by raising `_epoch`. While the screen shows, nothing more is
// asked.
bool SplashCheckController::_alive(int epoch) const {
  if (_navigated || epoch != _epoch) return false;
  if (_shown) return true;
  // Behind the list the check goes on only for the session it began with, and only while no newer
  // check opened (an account switch, a sign-out and a new sign-in each open one).
  return _detached && _serial == s_latestSerial && _session.token().has_value() &&
         _session.userId().value_or(QString()).compare(_checkedSlot, Qt::CaseInsensitive) == 0;
}

// ---- opening, retry, closing ----

void SplashCheckController::open() {
  _addLog(QStringLiteral("🚀 Tamrix запускается..."), LogType::info);
  _addLog(QStringLiteral("📱 Версия: ") + _appVersion, LogType::info);
  _performStartupCheck();
}

// The failed run is not cancelled: the new one raises `_epoch`, and the old stops at its next
// `_alive` test. Both logs are cleared, so that no line still waiting for a flush turns up among
// the new ones.
void SplashCheckController::retry() {
  if (!_shown || _navigated) return;
  _pendingLog.clear();
  _shownLog.clear();
  _failed = false;
  _busy = true;
  Q_EMIT changed();
  _addLog(QStringLiteral("🔄 Повторная попытка..."), LogType::info);
  _performStartupCheck();
}

// With the list shown, `finished` comes from one of two places: from here if the check is already
// over or decided, or from `_runEnded` if it goes on detached.
void SplashCheckController::close() {
  if (!_shown) return;
  _stop();
  if (_detached) return;
  // Kept past the screen for a check that has ended meanwhile: its owner may let it go now.
  if (_homeShown) Q_EMIT finished();
}

void SplashCheckController::_stop() {
  // Works once. The destructor calls this again after `close`, and a second pass must not work out
  // `_detached` anew.
  if (!_shown) return;
  _shown = false;
  if (_flushTimer) {
    _flushTimer->stop();
    _flushTimer->deleteLater();
    _flushTimer = nullptr;
  }
  _pendingLog.clear();
  // A check that showed the list goes on behind it, still under its watchdog.
  _detached = _homeShown && _running && !_navigated;
  if (!_detached) _stopWatchdog();
}

// May be called with no watchdog set. The timer is deleted later and not at once, because
// `_onWatchdog` can lead here from within the timer's own signal.
void SplashCheckController::_stopWatchdog() {
  if (!_watchdog) return;
  _watchdog->stop();
  _watchdog->deleteLater();
  _watchdog = nullptr;
}

void SplashCheckController::_setStatus(const QString& key) {
  _statusKey = key;
  Q_EMIT changed();
}

// ---- the watchdog ----

void SplashCheckController::_performStartupCheck() {
  PerfTrace::start(kSpan);
  // Two counters with different reach: `_epoch` numbers the runs of this controller, so a retry or
  // the watchdog can overtake one, while `s_latestSerial` lets a check behind the list see that a
  // newer check has opened.
  const int epoch = ++_epoch;
  _serial = ++s_latestSerial;
  _running = true;
  // The watchdog of the run before goes first, then the new one is armed before `_performCheck`
  // starts. That call runs on until its first wait and may already decide for home, which stops
  // the watchdog; armed afterwards, it would be left running.
  _stopWatchdog();
  _watchdog = _clock.createTimer(this);
  _watchdog->setSingleShot(true);
  connect(_watchdog, &ClockTimer::timeout, this, [this, epoch] { _onWatchdog(epoch); });
  _watchdog->start(std::chrono::milliseconds(kWatchdogMs));
  _performCheck(epoch);
}

// Takes over from a run that lasted too long. Raising `_epoch` makes the old run fail `_alive`,
// and the recovery goes on under the new number: run 1 times out, the recovery is 2. A run that
// has already decided is left alone.
void SplashCheckController::_onWatchdog(int epoch) {
  if (!_alive(epoch)) return;
  // The run that the watchdog overtook stops at its next wait, and nothing it started acts.
  const int recovery = ++_epoch;
  if (_homeShown) {
    // The list already shows, which is where the recovery leads with keys held: it stays.
    AppLogger::instance().d(QStringLiteral("SplashScreen: startup Future.any failed: ") + kWatchdogError);
    _navigated = true;
    PerfTrace::end(kSpan);
    // The raised number has to be passed: `_runEnded` ignores one that is not current, and a
    // detached check would then never emit `finished`.
    _runEnded(recovery);
    return;
  }
  _recoverAfterWatchdog(recovery, kWatchdogError);
}

// Shows the failure, reads the keys once more and picks a destination without asking the server.
// `error` is taken by value, because a reference might not survive the first wait.
QCoro::Task<void> SplashCheckController::_recoverAfterWatchdog(int epoch, QString error) {
  QPointer<SplashCheckController> self(this);
  AppLogger::instance().d(QStringLiteral("SplashScreen: startup Future.any failed: ") + error + QStringLiteral("\n"));
  _addLog(QStringLiteral("❌ Критическая ошибка: ") + error, LogType::error);
  if (_alive(epoch)) {
    _failed = true;
    _busy = false;
    Q_EMIT changed();
    try {
      co_await _session.initializeKeys();
    } catch (...) {
      const QString text = errorText(std::current_exception());
      if (self)
        self->_addLog(
            QStringLiteral("⚠️ Не удалось прочитать ключи после ошибки: ") + text,
            LogType::warning);
    }
    if (self && self->_alive(epoch)) {
      try {
        // Keys are enough for home, even without a token. Without keys, both a token and a loaded
        // user are needed.
        if (self->_session.hasKeys() || (self->_session.token() && self->_session.hasCurrentUser())) {
          self->_navigateToHome(epoch);
        } else {
          auto navigating = self->_navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("startup_error"));
          co_await navigating;
        }
      } catch (...) {
        const QString text = errorText(std::current_exception());
        AppLogger::instance().d(QStringLiteral("SplashScreen: recovery navigation failed: ") + text);
        if (self && self->_shown && !self->_navigated) self->_go(epoch, QStringLiteral("/login"));
      }
    }
  }
  if (!self) co_return;
  // The screen offers a retry from the moment `_failed` is set, so a newer run may have begun
  // during the waits. The watchdog is then that run's and must go on.
  if (self->_epoch == epoch) self->_stopWatchdog();
  PerfTrace::end(kSpan);
  self->_runEnded(epoch);
}

// ---- the decision tree ----

QCoro::Task<void> SplashCheckController::_performCheck(int epoch) {
  QPointer<SplashCheckController> self(this);
  // The exception is carried out of the catch block because C++ does not allow `co_await` inside
  // one, and handling it needs waits.
  std::exception_ptr failure;
  try {
    co_await _performCheckSteps(epoch);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure && self && self->_alive(epoch)) {
    const QString text = errorText(failure);
    AppLogger::instance().d(QStringLiteral("SplashScreen: _performCheck failed: ") + text + QStringLiteral("\n"));
    self->_addLog(QStringLiteral("❌ Ошибка запуска: ") + text, LogType::error);
    self->_failed = true;
    self->_busy = false;
    Q_EMIT self->changed();
    try {
      // A second failure here stays silent: the first one is already on the screen, and the choice
      // of a destination goes on without the keys.
      co_await self->_session.initializeKeys();
    } catch (...) {
    }
    bool navigationFailed = false;
    if (self && self->_alive(epoch)) {
      try {
        auto navigating = self->_navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("startup_error"));
        co_await navigating;
      } catch (...) {
        navigationFailed = true;
      }
    }
    // This last resort applies only while the screen shows. Behind the home list `_shown` is
    // false, so the list stays and the user is not thrown out to the login.
    if (navigationFailed && self && self->_shown && !self->_navigated) self->_go(epoch, QStringLiteral("/login"));
  }
  if (!self || self->_epoch != epoch) co_return;  // overtaken: the watchdog path ends the span
  self->_stopWatchdog();
  PerfTrace::end(kSpan);
  self->_runEnded(epoch);
}

// Reads the keys and, for a signed-in slot, shows the home list before the check has a verdict.
// The list needs keys, a slot, a token and a user together; with one missing, the keys are simply
// handed back and the decision is left to `_performCheckSteps`.
QCoro::Task<SplashCheckController::KeysRead> SplashCheckController::_loadKeysAhead(int epoch) {
  QPointer<SplashCheckController> self(this);
  // A local reference, since after a wait the controller may be gone and its members out of reach.
  SplashSession& session = _session;
  KeysRead read;
  try {
    co_await session.initializeKeys();
  } catch (...) {
    // Returned as a value, so the caller can let the ping finish before it throws the error on.
    read.failure = std::current_exception();
  }
  if (read.failure || !self || !self->_alive(epoch)) co_return read;
  const std::optional<QString> slot = session.userId();
  if (!session.hasKeys() || !slot || slot->isEmpty() || !session.token() || !session.hasCurrentUser()) co_return read;
  // Only a slot whose saved state lets it in is shown: a revoked or signed-out one goes elsewhere.
  const std::optional<QString> state = co_await self->_resolveAccountState(*slot);
  if (!self || !self->_alive(epoch)) co_return read;
  // A slot with no saved profile has no state and counts as active, just as in step 9.
  if (!state || *state == QLatin1String(AccountProfileState::active)) self->_showHomeAhead(epoch, *slot);
  co_return read;
}

// Shows the list without a verdict: `_navigated` stays false, so the check goes on and can still
// lead elsewhere. `_homeShown` keeps `_navigateToHome` from navigating a second time, and
// `_checkedSlot` ties the check to this session once the screen has closed.
void SplashCheckController::_showHomeAhead(int epoch, const QString& slot) {
  if (!_alive(epoch) || _homeShown) return;
  _homeShown = true;
  _checkedSlot = slot;
  // Comes before the navigation is queued, so a listener can arrange to keep this object when the
  // screen goes.
  Q_EMIT continuesBehindHome();
  QPointer<SplashCheckController> self(this);
  // Captured on its own, because handling `navigateRequested` may destroy the controller; after
  // the signal the lambda no longer touches `self`.
  SplashSession* switchedSession = _accountSwitch ? &_session : nullptr;
  _postFrame([self, switchedSession] {
    // A destination the check chose meanwhile (a refused session) is not covered up by the list.
    if (!self || !self->_shown || self->_wentElsewhere) return;
    Q_EMIT self->navigateRequested(QStringLiteral("/"));
    if (switchedSession) switchedSession->markAccountSwitched();
  });
}

void SplashCheckController::_runEnded(int epoch) {
  // A run that was overtaken must not clear `_running`: the one that replaced it is still under
  // way, and `_stop` would take it for finished.
  if (epoch != _epoch) return;
  _running = false;
  if (!_detached) return;
  _stopWatchdog();
  Q_EMIT finished();
}

QCoro::Task<void> SplashCheckController::_performCheckSteps(int epoch) {
  QPointer<SplashCheckController> self(this);
  SplashSession& session = _session;

  // 1. A session already set up by an account switch goes straight on.
  if (_accountSwitch && session.token() && session.hasCurrentUser() && session.isAuthenticated() &&
      session.isPostAuthSetupDone()) {
    _addLog(QStringLiteral("⚡ Сессия уже прогрета после переключения аккаунта — пропускаем повторный /auth/me "
                           "и splash bootstrap"),
            LogType::info);
    _navigateToHome(epoch);
    co_return;
  }

  _addLog(QStringLiteral("⚙️ API URL: ") + _servers.primaryBaseUrl(), LogType::info);

  // The keys are read beside the selection, not after it: they are local, and a signed-in start
  // shows its stored list as soon as they are (`_loadKeysAhead`), before any server answered.
  QCoro::Task<KeysRead> keys = _loadKeysAhead(epoch);

  // 3. The selection may go on in the background; its outcome does not matter here.
  try {
    // The limit ends the waiting, not the selection. The lambda therefore captures the server
    // service and not `this`, which may be gone while the selection still runs.
    auto selection = awaitWithin<Done>(_clock, std::chrono::milliseconds(kServerSelectionWaitMs),
                                       [servers = &_servers] { return asDone(servers->selectBestServer()); });
    co_await selection;
  } catch (...) {
  }
  if (!self || !self->_alive(epoch)) co_return;

  _addLog(QStringLiteral("🌐 Сервер: ") + _servers.selectedServerUrl().value_or(_servers.publicBaseUrl()),
          LogType::info);
  _setStatus(QStringLiteral("splash_checking"));
  _addLog(QStringLiteral("🔐 Проверка криптоключей + сервера (параллельно)..."), LogType::info);

  // 6. Keys and ping side by side.
  QCoro::Task<bool> ping = _pingServer(epoch);
  // QCoro tasks start when they are called, so both are already under way and the wait is that of
  // the slower one: 200 ms for the keys and 900 ms for the ping take about 900 ms. An error of the
  // keys is thrown only after the ping has answered.
  const KeysRead keysRead = co_await keys;
  const std::exception_ptr keysError = keysRead.failure;
  const bool reachable = co_await ping;
  if (keysError) std::rethrow_exception(keysError);
  if (!self || !self->_alive(epoch)) co_return;

  // 7. No keys or no slot.
  const std::optional<QString> userId = session.userId();
  // Missing keys do not rule out a session: a token with a loaded user may still be confirmed by
  // `verifyToken`. `reachable` is not asked on this path, so there is no offline start without
  // keys.
  if (!session.hasKeys() || !userId || userId->isEmpty()) {
    _addLog(QStringLiteral("🔑 Криптоключи не найдены или User ID отсутствует"), LogType::info);
    if (session.token() && session.hasCurrentUser()) {
      _addLog(QStringLiteral("🔐 Найдена сессия — проверяем токен..."), LogType::info);
      const bool valid = co_await session.verifyToken();
      if (!self || !self->_alive(epoch)) co_return;
      if (valid) {
        _addLog(QStringLiteral("✅ Сессия подтверждена"), LogType::success);
        _navigateToHome(epoch);
      } else {
        _addLog(QStringLiteral("⚠️ Сессия недействительна"), LogType::warning);
        auto navigating = _navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("invalid_session"));
        co_await navigating;
      }
      co_return;
    }
    _addLog(QStringLiteral("➡️ Переход к входу по QR..."), LogType::info);
    auto navigating = _navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("session_missing"));
    co_await navigating;
    co_return;
  }

  const QString slot = *userId;
  _addLog(QStringLiteral("✅ Ключи найдены: ") + slot, LogType::success);

  // 9. The saved state of the slot.
  const std::optional<QString> state = co_await _resolveAccountState(slot);
  if (!self || !self->_alive(epoch)) co_return;
  // This comes before the offline start and the stored session on purpose: otherwise a revoked
  // slot with a token would get home just because the server does not answer. A revoked slot gives
  // the reason `device_revoked`, any other inactive one `session_missing`.
  if (state && *state != QLatin1String(AccountProfileState::active)) {
    _addLog(QStringLiteral("ℹ️ Текущий слот ") + slot + QStringLiteral(" имеет состояние ") + *state +
                QStringLiteral(", ищем другой активный аккаунт..."),
            LogType::info);
    const QString reason = *state == QLatin1String(AccountProfileState::revoked) ? QStringLiteral("device_revoked")
                                                                                 : QStringLiteral("session_missing");
    const bool switched = co_await _trySwitchToAnotherAccount(epoch, slot, reason);
    // `switched` means that the way home is already decided, so there is nothing left to do.
    if (!self || !self->_alive(epoch) || switched) co_return;
    co_await self->_navigateToEntryPointOrAccountAccess(epoch, reason, slot);
    co_return;
  }

  // 10. Offline start.
  if (!reachable) {
    _addLog(QStringLiteral("⚠️ Сервер недоступен — запускаем оффлайн"),
            LogType::warning);
    _setStatus(QStringLiteral("splash_offline_mode"));
    // Offline, holding a token is enough; it is not verified on this path.
    if (_hasUsableSession()) {
      _navigateToHome(epoch);
    } else {
      _addLog(QStringLiteral("🔑 Активная сессия отсутствует — нужен вход для синхронизации данных"), LogType::warning);
      auto navigating = _navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("session_missing"));
      co_await navigating;
    }
    co_return;
  }
  _addLog(QStringLiteral("✅ Сервер доступен"), LogType::success);

  // 12. The stored session.
  if (session.token() && session.hasCurrentUser()) {
    _addLog(QStringLiteral("🔐 Найдена локальная сессия — проверяем /auth/me..."), LogType::info);
    const bool valid = co_await session.verifyToken();
    if (!self || !self->_alive(epoch)) co_return;
    if (valid) {
      _addLog(QStringLiteral("✅ Локальная сессия валидна, вход без повторной авторизации"), LogType::success);
      _navigateToHome(epoch);
      co_return;
    }
    // A refused token does not lead to the login yet: the keys are there, so the check goes on to
    // `_signIn`.
    _addLog(
        QStringLiteral(
            "⚠️ Локальная сессия недействительна, выполняем вход по "
            "подписи"),
        LogType::warning);
  }

  co_await _signIn(epoch, slot);
}

// Signs in with the slot's keys. Success goes home; a refusal or a rate limit goes home only if a
// token is held. Other errors are sorted by their text: an unlinked device first, then a passing
// network fault, then a reason for the account access page.
QCoro::Task<void> SplashCheckController::_signIn(int epoch, QString slot) {
  QPointer<SplashCheckController> self(this);
  SplashSession& session = _session;
  _setStatus(QStringLiteral("splash_authorizing"));
  _addLog(QStringLiteral("🔐 Авторизация через подпись..."), LogType::info);

  try {
    // A failed move of the old tokens does not end the sign-in; the exception is dropped and the
    // signature login goes ahead.
    co_await session.migrateOldTokens();
  } catch (...) {
  }
  if (!self || !self->_alive(epoch)) co_return;

  std::exception_ptr failure;
  bool ok = false;
  try {
    auto signIn = awaitWithin<bool>(_clock, std::chrono::milliseconds(kSignInLimitMs),
                                    [s = &session] { return s->loginWithSignature(); });
    const std::optional<bool> result = co_await signIn;
    // An empty result counts as a refused sign-in and takes the same branch as `false`.
    ok = result.value_or(false);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !self->_alive(epoch)) co_return;

  if (!failure) {
    if (ok) {
      _addLog(QStringLiteral("✅ Добро пожаловать!"), LogType::success);
      _addLog(QStringLiteral("🏠 Переход на главный экран..."), LogType::info);
      _busy = false;
      Q_EMIT changed();
      _navigateToHome(epoch);
    } else if (_hasUsableSession()) {
      _addLog(QStringLiteral("⚠️ Не удалось подтвердить сессию, продолжаем с "
                             "локальными "
                             "данными"),
              LogType::warning);
      _navigateToHome(epoch);
    } else {
      _addLog(QStringLiteral("❌ Сессия не создана. Откроем вход/доступ к аккаунтам."), LogType::warning);
      auto navigating = _navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("session_missing"), slot);
      co_await navigating;
    }
    co_return;
  }

  // Declared outside the `if`: GCC 12 does not keep a variable declared in a condition alive
  // across a suspension.
  const std::optional<QString> limited = session.rateLimitMessage(failure);
  if (limited) {
    _addLog(QStringLiteral("⏳ ") + *limited, LogType::warning);
    if (_hasUsableSession()) {
      _navigateToHome(epoch);
    } else {
      auto navigating = _navigateToEntryPointOrAccountAccess(epoch, QStringLiteral("session_missing"), slot);
      co_await navigating;
    }
    co_return;
  }

  const QString text = errorText(failure);
  _addLog(QStringLiteral("⚠️ Ошибка входа: ") + text, LogType::warning);
  // Log lines reach the screen through the flush timer. Without this pause the next destination
  // could replace the screen before the error is seen.
  co_await _clock.sleep(std::chrono::milliseconds(kErrorPauseMs));
  if (!self || !self->_alive(epoch)) co_return;

  const QString lower = text.toLower();
  const bool notLinked =
      text.contains(QStringLiteral("Устройство не привязано")) ||
      text.contains(QStringLiteral("Подключите устройство")) || text.contains(QStringLiteral("Устройство отозвано")) ||
      lower.contains(QStringLiteral("device not linked")) || lower.contains(QStringLiteral("device revoked"));
  // Tested before the offline fallback, so a device that is reported as not linked does not get
  // home on a token it still holds.
  if (notLinked) {
    _addLog(QStringLiteral("🔗 Это устройство не привязано к аккаунту. Подключите его по QR."), LogType::warning);
    auto switching = _trySwitchToAnotherAccount(epoch, slot, QStringLiteral("device_link_required"));
    const bool switched = co_await switching;
    if (!self || !self->_alive(epoch) || switched) co_return;
    co_await self->_navigateToDeviceLinkOrAccountAccess(epoch, slot);
    co_return;
  }
  // Both are needed: a token alone does not excuse a lasting error, and a passing error without a
  // token leaves no session to go on with.
  if (_hasUsableSession() && isTransientAuthError(text)) {
    _addLog(QStringLiteral("ℹ️ Используем существующую локальную сессию в "
                           "оффлайн-режиме"),
            LogType::info);
    _navigateToHome(epoch);
    co_return;
  }
  const QString reason = resolveAuthFailureReason(text);
  _addLog(QStringLiteral("🔐 Автовход не завершён (") + reason + QStringLiteral("), нужен явный вход"),
          LogType::warning);
  co_await _navigateToEntryPointOrAccountAccess(epoch, reason, slot);
}

// ---- the health ping ----

QCoro::Task<bool> SplashCheckController::_pingServer(int epoch) {
  QPointer<SplashCheckController> self(this);
  // The server the user selected comes before the public one. Trailing slashes are cut in the loop
  // below, so a base ending in `//` still gives a single slash before `health`.
  QString base = _servers.selectedServerUrl().value_or(_servers.publicBaseUrl());
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  const QString url = base + QStringLiteral("/health");
  _addLog(QStringLiteral("   Отправка запроса..."), LogType::debug);
  HealthProbe& health = _health;
  QCoro::Task<HealthProbeResult> request = health.probe(url, std::chrono::milliseconds(kPingLimitMs));
  _addLog(QStringLiteral("   Ожидание ответа..."), LogType::debug);
  const HealthProbeResult result = co_await request;
  // A ping of an overtaken run still answers, but writes nothing.
  const bool log = self && self->_alive(epoch);
  switch (result.outcome) {
    case HealthProbeResult::Outcome::answered:
      if (log) self->_addLog(QStringLiteral("   HTTP ") + QString::number(result.status), LogType::debug);
      // A 404 counts as reachable: something answered, even if it has no such page. Other codes do
      // not, among them a redirect such as 302, which `HttpHealthProbe` does not follow.
      if (result.status == 200 || result.status == 404) co_return true;
      if (log) self->_addLog(QStringLiteral("   Неожиданный код: ") + QString::number(result.status), LogType::warning);
      co_return false;
    case HealthProbeResult::Outcome::networkError:
      if (log) self->_addLog(QStringLiteral("❌ Ошибка сети: ") + result.message, LogType::error);
      co_return false;
    case HealthProbeResult::Outcome::timedOut:
      if (log) self->_addLog(QStringLiteral("❌ Таймаут подключения (3 сек)"), LogType::error);
      co_return false;
    case HealthProbeResult::Outcome::otherError:
      break;
  }
  if (log) self->_addLog(QStringLiteral("❌ Ошибка: ") + result.message, LogType::error);
  co_return false;
}

// ---- saved accounts ----

QCoro::Task<std::optional<QString>> SplashCheckController::_resolveAccountState(QString slot) {
  // Slots are compared in upper case, and the wanted one is trimmed: ` ab1 ` finds a profile saved
  // as `AB1`. An empty slot or an unknown one has no state, which the callers treat as active.
  const QString wanted = slot.trimmed().toUpper();
  if (wanted.isEmpty()) co_return std::nullopt;
  const QList<AccountProfileMeta> accounts = co_await _accounts.getAccounts();
  for (const AccountProfileMeta& account : accounts)
    if (account.slotId.toUpper() == wanted) co_return account.state;
  co_return std::nullopt;
}

QCoro::Task<QList<QString>> SplashCheckController::_loadAlternativeActiveAccounts(QString excludedSlot) {
  const QString excluded = excludedSlot.trimmed().toUpper();
  const QList<AccountProfileMeta> active = co_await _accounts.getActiveAccounts();
  QList<QString> slots;
  // With an empty excluded slot, all active accounts are alternatives; otherwise the case of the
  // letters does not matter.
  for (const AccountProfileMeta& account : active)
    if (excluded.isEmpty() || account.slotId.toUpper() != excluded) slots.append(account.slotId);
  co_return slots;
}

// Tries the other active accounts one after another and goes home with the first that accepts.
// True means the destination is settled. False may also mean that the run was overtaken, so a
// caller has to test `_alive` before it navigates.
QCoro::Task<bool> SplashCheckController::_trySwitchToAnotherAccount(int epoch, std::optional<QString> excludedSlot,
                                                                    QString reason) {
  QPointer<SplashCheckController> self(this);
  SplashAccounts& accounts = _accounts;
  // Without a named slot the current user's own is left out, since a switch to it would change
  // nothing.
  const QString excluded = excludedSlot.value_or(_session.userId().value_or(QString()));
  const QList<QString> alternatives = co_await _loadAlternativeActiveAccounts(excluded);
  if (!self || !self->_alive(epoch) || alternatives.isEmpty()) co_return false;

  _addLog(QStringLiteral("🔄 Найдено ") + QString::number(alternatives.size()) +
              QStringLiteral(" активных аккаунтов, пробуем автопереключение..."),
          LogType::info);
  for (const QString& slot : alternatives) {
    // A run the watchdog overtook starts no further switch behind the screen that replaced it.
    if (!self || !self->_alive(epoch)) co_return false;
    self->_addLog(QStringLiteral("↔️ Переключение на ") + slot + QStringLiteral("..."),
                  LogType::info);
    const bool switched = co_await accounts.switchToAccount(slot);
    if (!self || !self->_alive(epoch)) co_return false;
    if (switched) {
      self->_addLog(QStringLiteral("✅ Переключено на ") + slot, LogType::success);
      self->_navigateToHome(epoch);
      co_return true;
    }
    self->_addLog(QStringLiteral("⚠️ Не удалось переключиться на ") + slot,
                  LogType::warning);
  }
  self->_addLog(
      QStringLiteral(
          "⚠️ Автопереключение не удалось, откроем выбор аккаунта (") +
          reason + QStringLiteral(")"),
      LogType::warning);
  co_return false;
}

// ---- navigation ----

void SplashCheckController::_go(int epoch, const QString& location) {
  Q_UNUSED(epoch);
  if ((!_shown && !_detached) || _navigated) return;
  _navigated = true;
  // Set before the signal: a home navigation that `_showHomeAhead` has queued for the next frame
  // reads it and gives way.
  _wentElsewhere = true;
  _stopWatchdog();
  Q_EMIT navigateRequested(location);
}

// Makes home the verdict of the run. `_alive` is false from here on, so callers return right after
// it. For a list that already shows, this just closes the check.
void SplashCheckController::_navigateToHome(int epoch) {
  if (!_alive(epoch)) return;
  // Decided now, carried out after the frame: nothing else may navigate in between.
  _navigated = true;
  _stopWatchdog();
  // The list was shown ahead of the check: the check's verdict is that it stays.
  if (_homeShown) return;
  QPointer<SplashCheckController> self(this);
  SplashSession* switchedSession = _accountSwitch ? &_session : nullptr;
  _postFrame([self, switchedSession] {
    // The screen may have closed before the frame came; then neither the navigation nor the mark
    // of the account switch happens.
    if (!self || !self->_shown) return;
    Q_EMIT self->navigateRequested(QStringLiteral("/"));
    if (switchedSession) switchedSession->markAccountSwitched();
  });
}

// Picks the page for a start that cannot go home. With no other active account there is nothing to
// choose from, so it is `/login` and the reason is dropped; with at least one, the account access
// page opens and gets the reason.
QCoro::Task<void> SplashCheckController::_navigateToEntryPointOrAccountAccess(int epoch, QString reason,
                                                                              std::optional<QString> excludedSlot) {
  QPointer<SplashCheckController> self(this);
  const QString excluded = excludedSlot.value_or(_session.userId().value_or(QString()));
  const QList<QString> alternatives = co_await _loadAlternativeActiveAccounts(excluded);
  if (!self || !self->_alive(epoch)) co_return;
  self->_go(epoch, alternatives.isEmpty() ? QStringLiteral("/login") : accountAccessRoute(reason));
}

// The same choice for a device that is not linked: without another account it leads to linking and
// not to the login.
QCoro::Task<void> SplashCheckController::_navigateToDeviceLinkOrAccountAccess(int epoch,
                                                                              std::optional<QString> excludedSlot) {
  QPointer<SplashCheckController> self(this);
  const QString excluded = excludedSlot.value_or(_session.userId().value_or(QString()));
  const QList<QString> alternatives = co_await _loadAlternativeActiveAccounts(excluded);
  if (!self || !self->_alive(epoch)) co_return;
  self->_go(epoch, alternatives.isEmpty() ? QStringLiteral("/device-link/new")
                                          : accountAccessRoute(QStringLiteral("device_link_required")));
}

// ---- the dot log ----

void SplashCheckController::_addLog(const QString& message, LogType level) {
  // Once the screen has closed, a check that goes on behind the list writes nothing here.
  if (!_shown) return;
  _pendingLog.push_back({message, level});
  _scheduleFlushLogs();
}

void SplashCheckController::_scheduleFlushLogs() {
  // A timer already running takes the new line along. It is not restarted, so a steady stream of
  // lines cannot put the flush off, and lines that come close together cause one `changed`.
  if (_flushTimer) return;
  _flushTimer = _clock.createTimer(this);
  _flushTimer->setSingleShot(true);
  connect(_flushTimer, &ClockTimer::timeout, this, [this] {
    // The timer is inside its own signal, so it is deleted later. The pointer is cleared before
    // `changed`, so a line added by a listener arms a new timer.
    _flushTimer->deleteLater();
    _flushTimer = nullptr;
    // A retry may have emptied the list while the timer ran; there is then nothing to show and no
    // signal.
    if (!_shown || _pendingLog.empty()) return;
    _shownLog.insert(_shownLog.end(), _pendingLog.begin(), _pendingLog.end());
    _pendingLog.clear();
    Q_EMIT changed();
  });
  _flushTimer->start(std::chrono::milliseconds(kFlushDelayMs));
}

}  // namespace tamrix

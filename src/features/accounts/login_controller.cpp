/*
 * Signs this device in by QR code: it opens a session on the server, shows its code, polls for the
 * approval and then builds the local session. createQrSession resets everything and starts
 * _createRun, which stores the new session and starts the poll timer. Each tick may start one
 * _pollRun, which on approval applies either an encrypted account package or a plain token and
 * navigates to "/". Runs carry the epoch they began in and check it after their waits, so a result
 * from an earlier QR session does not reach the present state.
 */
#include "features/accounts/login_controller.h"

#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "features/accounts/data/qr_session_api.h"
#include "features/accounts/qr_sign_in_session.h"
#include "features/accounts/saved_accounts.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/device_link_service.h"
#include "strings/tr.h"
#include "utils/tmx_identity_scope.h"

namespace tamrix {
namespace {

// Rethrows to look at the exception's type, so the pointer must not be null.
bool isRateLimit(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRateLimitException&) {
    return true;
  } catch (...) {
    return false;
  }
}

QString rawText(const std::exception_ptr& error) { return exceptionString(error, QStringLiteral("unknown error")); }

std::optional<QString> slotOfPackage(const Json& package) {
  if (!package.is_object() || !package.contains("secure_storage") || !package["secure_storage"].is_object())
    return std::nullopt;
  const std::optional<QString> raw =
      QrSessionReply::pick(package["secure_storage"], {"user_slot_id", "slot_id", "slotId"});
  // The slot is normalized, so the result can be none even when the package holds some text for
  // it.
  return raw ? TmxIdentityScope::normalizeSlotId(*raw) : std::nullopt;
}

// The package's slot replaces any slot_id the user map already has. Without a slot the user passes
// through untouched, and a user that is absent or no object starts from an empty one.
std::optional<Json> mergeSlot(const std::optional<Json>& user, const std::optional<QString>& slot) {
  if (!slot || slot->isEmpty()) return user;
  Json merged = user && user->is_object() ? *user : Json::object();
  merged["slot_id"] = slot->toStdString();
  return TmxIdentityScope::normalizeUserPayload(merged);
}

}  // namespace

LoginController::LoginController(Deps deps, QObject* parent) : QObject(parent), _deps(std::move(deps)) {
  _pollTimer = _deps.clock.createTimer(this);
  // Repeating, because one QR session is polled until it is approved, fails or expires.
  _pollTimer->setSingleShot(false);
  connect(_pollTimer, &ClockTimer::timeout, this, &LoginController::_onTick);
}

// Moves the epoch on, as createQrSession and _finish do, so that runs still waiting are left
// behind.
LoginController::~LoginController() { _epoch.advance(); }

bool LoginController::isPolling() const { return _pollTimer->isActive(); }

void LoginController::start() {
  _refreshSavedAccounts();
  createQrSession();
}

void LoginController::_refreshSavedAccounts() {
  // The guard is a parameter and not a capture: parameters are copied into the coroutine's frame,
  // while captures live in the closure, which is gone once this method returns.
  auto task = [](QPointer<LoginController> self) -> QCoro::Task<void> {
    SavedAccounts& accounts = self->_deps.accounts;
    QList<AccountProfileMeta> active;
    try {
      QList<AccountProfileMeta> fetched = co_await accounts.getActiveAccounts();
      active = std::move(fetched);
    } catch (...) {
      // The count is a side matter of the login page, so a failed read keeps the old value and
      // shows no error.
      co_return;
    }
    if (!self) co_return;
    self->_state.savedAccountCount = static_cast<int>(active.size());
    Q_EMIT self->changed();
  };
  task(this);
}

QString LoginController::buildQrPayload(const QString& sessionId, const QString& secret, const QString& server,
                                        const QString& deviceName) {
  return QrSessionReply::buildPayload(sessionId, secret, server, deviceName);
}

void LoginController::createQrSession() {
  _stopPolling();
  _epoch.advance();
  // A poll left behind by the new epoch returns without clearing this flag. If it stayed true,
  // _onTick would skip all polls of the new session.
  _pollInFlight = false;
  _approvalSeen = false;
  _sessionId.reset();
  _secret.reset();
  _server.reset();
  _expiry.reset();
  _state.loading = true;
  _state.errorText.reset();
  _state.qrPayload.reset();
  _state.legacyBackend = false;
  // Listeners see the cleared state first: loading, with no code and no error. The run below takes
  // the epoch as advanced above.
  Q_EMIT changed();
  _createRun(GuardedRun<LoginController>(this, _epoch));
}

QCoro::Task<void> LoginController::_createRun(GuardedRun<LoginController> run) {
  const QString noData = tamrix::tr(QStringLiteral("login_qr_no_session_data"));
  const QString createFailed = tamrix::tr(QStringLiteral("login_qr_create_failed"));
  QrSessionApi& sessions = run->_deps.qrSessions;
  std::exception_ptr failure;
  try {
    QString label = QStringLiteral("Desktop");
    if (run->_deps.deviceName) {
      // A local copy keeps the function alive while its coroutine waits, even if the controller
      // goes.
      std::function<QCoro::Task<QString>()> deviceName = run->_deps.deviceName;
      label = co_await deviceName();
      if (!run) co_return;
    }
    auto starting = sessions.open(label);
    const QrSessionReply::Opened opened = co_await starting;
    if (!run) co_return;
    // Without both id and secret no poll could be made, so such a reply counts as a failure and no
    // code is shown.
    if (opened.sessionId.isEmpty() || opened.secret.isEmpty()) throw AppException(noData);

    LoginController* self = run.get();
    self->_sessionId = opened.sessionId;
    self->_secret = opened.secret;
    self->_server = opened.server;
    self->_expiry = opened.expiry;
    self->_state.qrPayload = opened.payload;
    self->_state.legacyBackend = opened.legacyBackend;
    self->_state.loading = false;
    Q_EMIT self->changed();
    // Polling starts last, since a tick does nothing until the id and secret are in place.
    self->_startPolling();
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  LoginController* self = run.get();
  if (!self) co_return;
  QString text;
  const QString raw = exceptionMessage(failure, QStringLiteral("unknown error"));
  if (isRateLimit(failure)) {
    // The rate-limit text is shown as it came, without the "create failed" prefix that other
    // errors get.
    text = raw;
  } else if (raw.contains(QLatin1String("FormatException")) || raw.contains(QLatin1String("Unexpected character"))) {
    // readOpened puts "FormatException" in its message when the reply is no JSON object, which is
    // how that case gets here.
    text = QStringLiteral("Сервер вернул не\u2011JSON (возможно, backend ещё не обновлён).");
  } else {
    text = createFailed + QStringLiteral(": ") + raw;
  }
  self->_state.loading = false;
  self->_state.errorText = text;
  Q_EMIT self->changed();
}

void LoginController::_startPolling() {
  _pollTimer->stop();
  // No poll is made at once; the first comes with the first tick.
  _pollTimer->start(kPollInterval);
}

void LoginController::_stopPolling() { _pollTimer->stop(); }

void LoginController::_onTick() {
  // A tick never overlaps a running poll: a slow answer just skips the ticks in between.
  if (_pollInFlight || !_sessionId || !_secret) return;
  // Strictly later: a tick at exactly the expiry time still polls. A session without an expiry is
  // polled until the server's answer ends it.
  if (_expiry && _deps.clock.nowUtc() > *_expiry) {
    _fail(tamrix::tr(QStringLiteral("login_qr_expired")));
    return;
  }
  _pollInFlight = true;
  ++_pollsStarted;
  _pollRun(GuardedRun<LoginController>(this, _epoch));
}

// Stops the ticks but leaves the epoch alone, so a poll that reports its failure here can still
// finish its own cleanup. The QR payload also stays in the state beside the error.
void LoginController::_fail(const QString& text) {
  _stopPolling();
  _state.errorText = text;
  Q_EMIT changed();
}

void LoginController::_finish() {
  _stopPolling();
  // The epoch advances before the signal, as listeners may react to it by closing the page. The
  // signal comes last, and _pollRun returns right after this call.
  _epoch.advance();
  Q_EMIT navigateRequested(QStringLiteral("/"));
}

// Expects id and secret to be set and _pollInFlight to be true, both seen to by _onTick. The id
// and secret are copied because createQrSession may reset the members during a wait.
QCoro::Task<void> LoginController::_pollRun(GuardedRun<LoginController> run) {
  QrSessionApi& sessions = run->_deps.qrSessions;
  QrSignInSession& session = run->_deps.session;
  const QString id = *run->_sessionId;
  const QString secret = *run->_secret;
  std::exception_ptr failure;
  try {
    auto polling = sessions.poll(id, secret, run->_server);
    const QrSessionReply::Polled polled = co_await polling;
    if (!run) co_return;
    const QString& status = polled.status;
    if (status == QLatin1String("approved")) {
      // Set before the steps that can fail, so that later messages can say the approval did
      // arrive.
      run->_approvalSeen = true;
      const QString token = polled.token;
      const std::optional<Json> user = polled.user;
      const QString package = polled.encryptedPackage;
      // A package takes precedence over a token; the token goes along as a fallback for when the
      // signature login fails.
      if (!package.isEmpty() && !secret.isEmpty()) {
        AppLogger::instance().w(QStringLiteral("QR_LOGIN_POLL: encrypted package received"),
                                Json{{"encryptedPackageLen", package.size()}, {"hasToken", !token.isEmpty()}});
        co_await _applyPackage(run, package, secret, token, user);
        if (!run) co_return;
      } else {
        // humanizePollingError looks for "token/encrypted_package" in this text, so the two must
        // change together.
        if (token.isEmpty()) throw AppException(QStringLiteral("Сервер не вернул token/encrypted_package"));
        std::exception_ptr applyFailure;
        try {
          co_await session.applyJwtSession(token, user);
        } catch (...) {
          // The failure is kept and handled after the handler, because the wait for the session
          // setup below uses co_await, which C++ does not allow inside a catch block.
          applyFailure = std::current_exception();
        }
        if (!run) co_return;
        if (applyFailure) {
          // No token means that no session came about, so the error goes to the outer handler like
          // any other poll failure.
          if (!session.token()) std::rethrow_exception(applyFailure);
          // The session is in place although a later step of it failed: "/" opens once its
          // deferred setup ran, so that the main screen never starts on a half-built session.
          AppLogger::instance().w(QStringLiteral("QR_LOGIN_POLL: applyJwtSession failed, token set"),
                                  Json{{"error", exceptionMessage(applyFailure, {}).toStdString()}});
          run->_stopPolling();
          // The wait returns at the limit as well as when the session is ready, and the login goes
          // on in both cases.
          co_await session.waitForSessionSetup(kSetupLimit);
          if (!run) co_return;
        }
      }
      run->_pollInFlight = false;
      run->_finish();
      co_return;
    }
    // Any status other than "approved" and "used" changes nothing, and the next tick polls again.
    if (status == QLatin1String("used")) {
      run->_fail(run->_approvalSeen
                     ? QStringLiteral("Подтверждение получено, но вход не завершён. Обновите QR и попробуйте снова.")
                     : QStringLiteral("QR-код уже использован. Сгенерируйте новый."));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  LoginController* self = run.get();
  if (!self) co_return;
  self->_pollInFlight = false;
  if (!failure) co_return;
  // Must come before the transient test, which also accepts a rate limit. In the other order the
  // polls would simply go on instead of stopping with the message.
  if (isRateLimit(failure)) {
    self->_fail(exceptionMessage(failure, {}));
  } else if (!isTransientPollingError(failure)) {
    self->_fail(humanizePollingError(failure, self->_approvalSeen, self->_state.legacyBackend));
  }
}

// Imports the approved account's keys, then signs in with them, and falls back to the server's
// token if that fails. Errors that leave no way to sign in are thrown to _pollRun, which words
// them for the page.
QCoro::Task<void> LoginController::_applyPackage(GuardedRun<LoginController> run, QString encryptedPackage,
                                                 QString secret, QString token, std::optional<Json> user) {
  DeviceLinkService& links = run->_deps.deviceLink;
  QrSignInSession& session = run->_deps.session;
  platform::Preferences& preferences = run->_deps.preferences;
  const Json package = links.decryptAccountPackage(encryptedPackage, secret);
  std::exception_ptr importFailure;
  try {
    co_await links.importAccountPackage(package);
  } catch (...) {
    importFailure = std::current_exception();
  }
  if (!run) co_return;
  if (importFailure) {
    // A keychain refusal is tolerated, since the signature login or the server's token may still
    // succeed. Other import errors end the attempt.
    if (!DeviceLinkService::isKeychainRefusal(importFailure)) std::rethrow_exception(importFailure);
    AppLogger::instance().w(QStringLiteral("QR_LOGIN_POLL: package import refused by the keychain, continuing"),
                            Json{{"error", exceptionMessage(importFailure, {}).toStdString()}});
  }
  const std::optional<QString> slot = slotOfPackage(package);

  std::exception_ptr loginFailure;
  bool signedIn = false;
  try {
    // The session restarts with its keys kept before the signature login is tried.
    co_await session.restartSessionKeepingKeys();
    if (!run) co_return;
    signedIn = co_await session.loginWithSignature();
  } catch (...) {
    loginFailure = std::current_exception();
  }
  if (!run) co_return;
  if (!signedIn) {
    // Without a token there is nothing to fall back on. The login's own error is preferred, and
    // the text thrown otherwise contains "loginWithSignature", which humanizePollingError
    // recognizes.
    if (token.isEmpty()) {
      if (loginFailure) std::rethrow_exception(loginFailure);
      throw AppException(QStringLiteral("Не удалось выполнить loginWithSignature после импорта"));
    }
    if (loginFailure) {
      AppLogger::instance().w(
          QStringLiteral("QR_LOGIN_POLL: crypto login after package import failed, falling back to server token"),
          Json{{"error", exceptionMessage(loginFailure, {}).toStdString()}});
    }
    // The package's slot is added to the user, so the token session is tied to the imported
    // account.
    auto applying = session.applyJwtSession(token, mergeSlot(user, slot));
    co_await applying;
    if (!run) co_return;
  }
  // Reached only after one of the two sign-ins went through, so a failed login does not mark
  // onboarding as done.
  preferences.setBool(QStringLiteral("onboarding_completed"), true);
}

void LoginController::copyQrPayload() {
  // Nothing is copied or announced while there is no code to show.
  if (!_state.qrPayload || _state.qrPayload->isEmpty()) return;
  if (_deps.copyText) _deps.copyText(*_state.qrPayload);
  if (_deps.showSuccess) _deps.showSuccess(tamrix::tr(QStringLiteral("login_qr_copied")));
}

bool LoginController::isTransientPollingError(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRateLimitException&) {
    return true;
  } catch (const ApiServiceOfflineException&) {
    return true;
  } catch (const ApiNetworkException& network) {
    // Other kinds of network error are not settled here and go on to the text check below.
    if (network.kind == ApiNetworkException::Kind::timeout) return true;
  } catch (...) {
  }
  const QString raw = rawText(error);
  // These catch gateway and connection errors that are known just by their text, such as one
  // containing "[503]". The polls then continue without an error on the page.
  for (const char* needle : {"[502]", "[503]", "[504]", "Сервер недоступен", "SocketException", "Failed host lookup",
                             "Connection reset", "Connection closed", "TimeoutException"}) {
    if (raw.contains(QString::fromUtf8(needle))) return true;
  }
  return false;
}

// The first matching rule wins, so narrow cases stand before broad ones. Several rules match texts
// thrown elsewhere in this class.
QString LoginController::humanizePollingError(const std::exception_ptr& error, bool approvalSeen, bool legacyBackend) {
  if (isRateLimit(error)) return exceptionMessage(error, {});
  const QString raw = rawText(error);
  const QString lower = raw.toLower();
  const QString closed = QStringLiteral("Подтверждение получено, но сессия уже закрыта. Обновите QR и повторите вход.");
  // Searches the lowercased text, so the needles passed in must be lower case themselves.
  auto has = [&lower](const char* text) { return lower.contains(QString::fromUtf8(text)); };
  if (raw.contains(QLatin1String("-34018")) || has("required entitlement") || has("unexpected security result code"))
    return QStringLiteral(
        "Хранилище секретов (Secret Service) отказало в доступе к ключам. Разблокируйте связку ключей "
        "рабочего стола и повторите вход.");
  // A 404 counts only when the text also names the QR session. For "[404] QR session not found"
  // the person is told that the code is outdated, or that the session has closed if approval was
  // seen or the backend is a legacy one.
  if (raw.contains(QLatin1String("[404]")) && (has("pairing session") || has("qr сессия") || has("qr session")))
    return approvalSeen || legacyBackend ? closed
                                         : QStringLiteral("QR-код устарел или истёк. Обновите QR и попробуйте снова.");
  if (raw.contains(QLatin1String("[403]")) || has("pairing_secret"))
    return QStringLiteral("Неверный QR-код (секрет не совпадает). Обновите QR и попробуйте снова.");
  if (raw.contains(QLatin1String("[409]")) && has("уже использ"))
    return approvalSeen ? closed : QStringLiteral("QR-код уже использован. Сгенерируйте новый и повторите вход.");
  if (raw.contains(QLatin1String("[409]")) && (has("некорректном состоянии") || has("invalid state")))
    return QStringLiteral("QR-сессия в некорректном состоянии. Обновите QR и попробуйте снова.");
  // Catches the 409 answers that neither of the two rules above explains; placed earlier, it would
  // hide them.
  if (raw.contains(QLatin1String("[409]")))
    return QStringLiteral("Конфликт QR-сессии (409). Обновите QR и повторите попытку.");
  if (raw.contains(QLatin1String("loginWithSignature")))
    return QStringLiteral("Подтверждение получено, но не удалось завершить криптографический вход.");
  if (raw.contains(QLatin1String("token/encrypted_package")))
    return QStringLiteral("Сервер вернул неполный ответ для QR-входа.");
  if (has("неверная подпись") || (raw.contains(QLatin1String("[401]")) && has("подпись")))
    return QStringLiteral(
        "Сервер отклонил подпись аккаунта. Проверьте, что восстановлены корректные ключи, или "
        "выполните вход через QR заново.");
  QString rest = raw.trimmed();
  // "Exception:" is 10 characters long, so "Exception: boom" leaves "boom" after the trim.
  if (rest.startsWith(QLatin1String("Exception:"))) rest = rest.mid(10).trimmed();
  return QStringLiteral("Ошибка входа по QR: ") + rest;
}

}  // namespace tamrix

/*
 * Runs the permission audit as one coroutine chain on the injected clock: the first-frame timer
 * leads to the run-once latch, and that starts the audit, which talks to the platform through the
 * gateway and to the window through the hooks. The object or its root view may go away during any
 * wait, so a QPointer guard is tested after each wait before members are touched again. Where
 * something is to be shown or asked, the root view is tested too.
 */
#include "app_shell/startup/startup_permission_audit.h"

#include "app_shell/startup/startup_permission_gateway.h"
#include "core/clock.h"
#include "logging/logger.h"

#include <QPointer>

namespace tamrix {

StartupPermissionAudit::StartupPermissionAudit(StartupPermissionGateway& gateway, Clock& clock, Hooks hooks,
                                               QObject* parent)
    : QObject(parent), _gateway(gateway), _clock(clock), _hooks(std::move(hooks)) {}

QString StartupPermissionAudit::listText(const QStringList& names) {
  return QLatin1Char('[') + names.join(QStringLiteral(", ")) + QLatin1Char(']');
}

bool StartupPermissionAudit::_navigatorFor(const QString& label) const {
  // An unset hook counts as no navigator, whereas an unset rootShown hook counts as shown.
  if (_hooks.hasNavigator && _hooks.hasNavigator()) return true;
  AppLogger::instance().w(QStringLiteral("⚠️ MAIN: skipping ") + label +
                          QStringLiteral(" — no navigator context yet"));
  return false;
}

QCoro::Task<void> StartupPermissionAudit::_untilQuiet() {
  if (!_hooks.sinceLastInput) co_return;
  QPointer<StartupPermissionAudit> guard(this);
  // The clock pointer and a copy of the hook live in the coroutine frame, so the loop holds what
  // it needs without going through the object.
  Clock* clock = &_clock;
  auto quietFor = _hooks.sinceLastInput;
  for (std::chrono::milliseconds since = quietFor(); since < kQuietBeforeShowing; since = quietFor()) {
    // Sleeps only for the rest of the quiet time, then measures again, because input may have come
    // meanwhile. With the last key 400 ms ago it sleeps 1100 ms; if a click came 300 ms before it
    // wakes, it sleeps another 1200 ms.
    co_await clock->sleep(kQuietBeforeShowing - since);
    if (!guard) co_return;
  }
}

void StartupPermissionAudit::onFirstFrame() {
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    timer->deleteLater();
    if (_rootShown()) schedule();
  });
  timer->start(kFirstFrameDelay);
}

void StartupPermissionAudit::schedule() {
  // The latch is never reset, so a second first-frame timer or a direct call cannot start a
  // parallel audit.
  if (_scheduled) return;
  _scheduled = true;
  requestPermissionsIfNeeded();
}

QCoro::Task<void> StartupPermissionAudit::requestPermissionsIfNeeded() {
  QPointer<StartupPermissionAudit> guard(this);
  Clock* clock = &_clock;
  co_await clock->sleep(kAuditDelay);
  if (!guard || !_rootShown()) co_return;

  const bool requested = co_await _gateway.hasRequestedPermissions();
  if (!guard) co_return;
  if (!requested) {
    if (!_rootShown()) co_return;
    // The sheet explains only what will be asked: nothing granted already, no device that is not
    // there.
    const std::map<QString, PermissionStatus> before = co_await _gateway.permissionStatuses();
    if (!guard) co_return;
    QStringList asked;
    for (const auto& [name, status] : before) {
      if (!needsNoPermissionRequest(status)) asked.push_back(name);
    }
    // The order of the tests matters: the navigator is asked about, and its absence logged, only
    // when there is something to explain.
    if (!asked.isEmpty() && _navigatorFor(QStringLiteral("Android permission rationale")) && _hooks.showRationale) {
      co_await _untilQuiet();
      if (!guard || !_rootShown()) co_return;
      co_await _hooks.showRationale(asked);
      if (!guard) co_return;
    }
    if (!_rootShown()) co_return;
    // Called only for its warning: the result is dropped and the request below goes out with or
    // without a navigator.
    _navigatorFor(QStringLiteral("Android permission request"));
    const bool granted = co_await _gateway.requestAllNecessaryPermissions();
    if (!guard || !_rootShown()) co_return;
    if (!granted && _navigatorFor(QStringLiteral("Android permission missing banner")) && _hooks.enqueueMissingBanner) {
      _hooks.enqueueMissingBanner();
    }
  }

  const PermissionAuditResult result = co_await _gateway.requestMissingPermissionsForAudit();
  if (!guard) co_return;
  QStringList needsSettings = result.needsSettings;
  const QStringList special = co_await _gateway.missingSpecialAccesses();
  if (!guard) co_return;
  for (const QString& name : special) {
    // A name that both gateway calls report is listed once in the dialog.
    if (!needsSettings.contains(name)) needsSettings.push_back(name);
  }

  QStringList critical;
  for (const QString& name : {QStringLiteral("microphone"), QStringLiteral("notification")}) {
    const auto it = result.statuses.find(name);
    // A permission the audit result does not mention is treated as denied, so it is not passed
    // over in silence.
    const PermissionStatus status = it == result.statuses.end() ? PermissionStatus::denied : it->second;
    if (!needsNoPermissionRequest(status)) critical.push_back(name);
  }
  if (!critical.isEmpty()) {
    AppLogger::instance().w(QStringLiteral("⚠️ MAIN: Critical permissions missing after re-check: ") +
                            listText(critical));
  }

  if (!needsSettings.isEmpty()) {
    AppLogger::instance().w(QStringLiteral("⚠️ MAIN: Settings-required permissions/special-access missing: ") +
                            listText(needsSettings));
    if (_rootShown()) {
      if (!_hooks.hasNavigator || !_hooks.hasNavigator()) {
        AppLogger::instance().w(
            QStringLiteral("⚠️ MAIN: skipping permissions dialog — no navigator context yet"));
      } else if (_hooks.showMissingPermissionsDialog) {
        co_await _untilQuiet();
        if (!guard) co_return;
        if (_rootShown()) co_await _hooks.showMissingPermissionsDialog(needsSettings);
        if (!guard) co_return;
      }
    }
  }
  // Reached also when the dialog was skipped, but not after an early return, so isFinished stays
  // false for an audit that was cut short.
  _finished = true;
}

}  // namespace tamrix

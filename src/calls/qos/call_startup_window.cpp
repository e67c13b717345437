/*
 * Tracks the timed start-up phase of a call: its mode, its deadline, its first-time metrics and
 * one held-back policy. startStartupWindow resets all of these and arms a single-shot timer; the
 * timeout ends the phase and emits completed(), while stopStartupWindow clears everything without
 * that signal. Facts about the call are read through optional callbacks, so an unset one has a
 * default.
 */
#include "calls/qos/call_startup_window.h"

#include "core/clock.h"

namespace tamrix {

CallStartupWindow::CallStartupWindow(Clock& clock, Ports ports, QObject* parent)
    : QObject(parent), _clock(clock), _p(std::move(ports)) {}

int CallStartupWindow::_kindIndex(const QString& kind) {
  for (size_t i = 0; i < kMetricKinds.size(); ++i)
    if (kind == QLatin1String(kMetricKinds[i])) return int(i);
  return -1;
}

void CallStartupWindow::_clearMetrics() { _metrics.fill(std::nullopt); }

void CallStartupWindow::refreshStartupMode(const QString& reason) {
  const auto flag = [](const std::function<bool()>& read) { return read && read(); };
  // An unset directCall counts as a direct call, while the other unset flags count as false.
  const CallStartupModeSnapshot next = resolveCallStartupMode(
      flag(_p.vpnPresent), !_p.directCall || _p.directCall(), _p.networkType ? _p.networkType() : QString(),
      flag(_p.forceRelay), flag(_p.withVideo));
  // Comparing the names is enough to notice a relay change too, since resolveCallStartupMode pairs
  // each mode name with one relay value.
  const bool changed = next.mode != _mode.mode;
  _mode = next;
  if (changed && _p.log)
    _p.log(QStringLiteral("🧭 startup_mode[%1]: %2 relay=%3")
               .arg(reason, _mode.mode, _mode.relayBiased ? QStringLiteral("true") : QStringLiteral("false")));
}

void CallStartupWindow::startStartupWindow(const QString& entry) {
  const QDateTime now = _clock.nowUtc();
  _startedAt = now;
  _endsAt = now.addMSecs(kWindow.count());
  _requestId = QStringLiteral("startup-") + QString::number(now.toMSecsSinceEpoch() * 1000);
  _clearMetrics();
  _deferred.reset();
  if (_p.resetTokenState) _p.resetTokenState();
  refreshStartupMode(QStringLiteral("begin_") + entry);
  if (_timer) {
    _timer->stop();
    _timer->deleteLater();
  }
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(true);
  ClockTimer* timer = _timer;
  // Capturing the timer lets a timeout of a replaced timer be told apart, so it cannot end the
  // window that followed.
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    if (_timer != timer) return;
    _onTimeout();
  });
  _timer->start(kWindow);
  if (_p.log)
    _p.log(QStringLiteral("🚀 startup_window_started entry=%1 mode=%2 freeze_ms=%3")
               .arg(entry, _mode.mode)
               .arg(kWindow.count()));
}

void CallStartupWindow::_onTimeout() {
  _timer->deleteLater();
  _timer = nullptr;
  // Only the deadline is cleared. The start time, metrics, mode and deferred policy survive, so a
  // listener of completed() can still call takeDeferred.
  _endsAt.reset();
  if (_p.log) _p.log(QStringLiteral("ℹ️ startup_window_completed mode=") + _mode.mode);
  Q_EMIT completed();
}

void CallStartupWindow::stopStartupWindow() {
  // After a timeout the timer is already null, so the start time is what shows that a window had
  // existed.
  const bool existed = _timer || _startedAt;
  if (_timer) {
    _timer->stop();
    _timer->deleteLater();
    _timer = nullptr;
  }
  _startedAt.reset();
  _endsAt.reset();
  _requestId.reset();
  _clearMetrics();
  _deferred.reset();
  _mode = CallStartupModeSnapshot{};
  if (_p.resetTokenState) _p.resetTokenState();
  if (existed && _p.log) _p.log(QStringLiteral("ℹ️ startup_window_stopped reason=full_reset"));
}

// Decided by the clock, not the timer: it turns false at the deadline even if the timeout has not
// run yet.
bool CallStartupWindow::isStartupWindowActive() const { return _endsAt && _clock.nowUtc() < *_endsAt; }

void CallStartupWindow::markStartupMetric(int64_t elapsedMs, const QString& kind) {
  const int64_t elapsed = elapsedMs < 0 ? 0 : elapsedMs;
  const int index = _kindIndex(kind);
  if (index < 0) return;
  // The probe's first inbound packet and first audible frame are also the start-up's first RTP
  // and first audio, filled quietly.
  const auto fillAlso = [this, elapsed](const char* other) {
    // The name given must be listed in kMetricKinds, because the index is used here without a
    // check for -1.
    auto& slot = _metrics[size_t(_kindIndex(QLatin1String(other)))];
    if (!slot) slot = elapsed;
  };
  if (kind == QLatin1String("first_inbound_rtp")) fillAlso("first_rtp");
  if (kind == QLatin1String("first_non_zero_audio")) fillAlso("first_audio");
  auto& slot = _metrics[size_t(index)];
  // The first value wins, and only an equal one passes again. If first_inbound_rtp at 420 filled
  // first_rtp quietly, a later first_rtp of 420 is logged and reported, while one of 450 is
  // ignored.
  if (!slot)
    slot = elapsed;
  else if (*slot != elapsed)
    return;
  if (_p.log) _p.log(QStringLiteral("📊 CALL_DIAG %1_ms=%2").arg(kind).arg(elapsed));
  if (_p.reportMetric) _p.reportMetric(kind, elapsed);
}

std::optional<int64_t> CallStartupWindow::metric(const QString& kind) const {
  const int index = _kindIndex(kind);
  return index < 0 ? std::nullopt : _metrics[size_t(index)];
}

// Measures from the probe's start, else from the start of connecting, else from the window's
// start, and gives 0 with none of them. The result is negative when at lies before the reference;
// markStartupMetric raises such a value to 0.
int64_t CallStartupWindow::startupElapsedMsNow(std::optional<QDateTime> at) const {
  const QDateTime now = at.value_or(_clock.nowUtc());
  std::optional<QDateTime> reference = _p.probeStartedAt ? _p.probeStartedAt() : std::nullopt;
  if (!reference && _p.connectingSince) reference = _p.connectingSince();
  if (!reference) reference = _startedAt;
  if (!reference) return 0;
  return reference->msecsTo(now);
}

void CallStartupWindow::deferPolicy(const CallQosPolicy& policy, const QString& source) {
  // Only the latest policy is kept; an earlier deferred one is overwritten.
  _deferred = Deferred{policy, source};
}

std::optional<CallStartupWindow::Deferred> CallStartupWindow::takeDeferred() {
  std::optional<Deferred> taken = std::move(_deferred);
  // Moving from an optional leaves it engaged, so without this reset a second call would return a
  // moved-from policy.
  _deferred.reset();
  return taken;
}

}  // namespace tamrix

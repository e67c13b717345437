/*
 * Keeps track of whether the call screen is shown and drives the native overlay, reaching the rest
 * of the app through a set of callbacks, the ports. A visibility change is pushed outward in a
 * fixed order and yields a generation number, which a screen hands back later to clear only its
 * own visibility. Overlay requests may overlap: the latest one is stored, and a single running
 * loop shows or hides the overlay until it matches.
 */
#include "calls/surfaces/call_surfaces.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"

#include <QPointer>

namespace tamrix {

CallSurfaces::CallSurfaces(Ports ports, Clock& clock, QObject* parent)
    : QObject(parent), _p(std::move(ports)), _clock(clock) {
  _overlay = std::make_unique<NativeCallOverlayManager>(_p.host, _p.overlayPermission,
                                                        [this](const QString& line) { _log(line); });
  connect(_overlay.get(), &NativeCallOverlayManager::changed, this, &CallSurfaces::changed);
}

CallSurfaces::~CallSurfaces() = default;

// The generation grows on every call, hiding included. If screen A got 4 and screen B then got 5,
// A's late clear with 4 is ignored and B stays visible; a clear with 5 succeeds and moves the
// number to 6.
int CallSurfaces::setCallScreenVisible(bool visible, const QString& reason) {
  ++_callScreenVisibilityGeneration;
  _isCallScreenVisible = visible;
  if (visible && _p.clearMinimized) _p.clearMinimized();
  const bool active = _p.hasActiveCall && _p.hasActiveCall();
  if (_p.runVoiceActivityMonitor) _p.runVoiceActivityMonitor(visible && active);
  if (_p.syncPanel) _p.syncPanel();
  Q_EMIT changed();
  if (_p.notify) _p.notify();
  const QString why = !reason.isEmpty() ? reason
                      : visible         ? QStringLiteral("call_screen_visible")
                                        : QStringLiteral("call_screen_hidden");
  if (_p.syncProximityAndWakeLock) _p.syncProximityAndWakeLock(why);
  if (_p.syncOverlay) _p.syncOverlay(why);
  return _callScreenVisibilityGeneration;
}

bool CallSurfaces::clearCallScreenVisibleIfGeneration(std::optional<int> generation) {
  if (!generation) return false;
  if (*generation == _callScreenVisibilityGeneration) {
    setCallScreenVisible(false);
    return true;
  }
  _log(QStringLiteral("🧷 CallScreen visible reset skipped: newer generation is mounted"));
  return false;
}

void CallSurfaces::openVideoCallSurface(const QString& reason) {
  if (!(_p.offersVideo && _p.offersVideo())) return;
  try {
    // Three outcomes: empty means nothing could navigate, true that the screen was opened, false
    // that it was already open.
    const std::optional<bool> navigated =
        _p.navigateToCall ? _p.navigateToCall(Json{{"macosOpenExistingCall", true}}) : std::nullopt;
    if (!navigated) {
      _log(QStringLiteral("⚠️ openVideoCall: navigation context отсутствует"));
      return;
    }
    if (*navigated)
      _log(QStringLiteral("📹 Открыт экран видеозвонка (") + reason + QLatin1Char(')'));
    else
      _log(QStringLiteral("📹 Экран видеозвонка уже открыт (") + reason + QLatin1Char(')'));
  } catch (...) {
    _log(QStringLiteral("⚠️ openVideoCall navigation failed: ") +
         exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

QCoro::Task<bool> CallSurfaces::setOverlayVisibility(bool visible, bool force) {
  if (_disposed()) co_return false;
  const int64_t now = _clock.monotonicMs();
  // An unforced repeat of the last requested value is dropped inside the repeat window; a
  // different value always passes.
  const bool accepted = force || !_overlayRequestedVisible || *_overlayRequestedVisible != visible ||
                        !_overlayRequestedAtMs || now - *_overlayRequestedAtMs >= kOverlayRepeatWindow.count();
  if (!accepted) co_return _overlay->isShowing();
  _overlayRequestedVisible = visible;
  _overlayRequestedAtMs = now;
  // A running loop picks the new request up.
  if (_overlayApplyInFlight) co_return _overlay->isShowing();
  // Only one loop runs at a time. If a hide arrives while show() is awaited, that call just stores
  // false and returns the current state; this loop then sees the mismatch and runs hide().
  _overlayApplyInFlight = true;
  QPointer<CallSurfaces> self(this);
  bool target = visible;
  try {
    while (self && !_disposed()) {
      if (_overlay->isShowing() == target) {
        if (_overlayRequestedVisible == target) break;
        target = *_overlayRequestedVisible;
        continue;
      }
      auto applying = target ? _overlay->show() : _overlay->hide();
      const bool done = co_await applying;
      // The object may be destroyed during the await, so self is tested before any member is
      // touched. A refused show or hide ends the loop without a retry.
      if (!self || !done) break;
      if (_overlayRequestedVisible == target) break;
      target = *_overlayRequestedVisible;
    }
  } catch (...) {
    // Left set, the flag would make every later request return early without being applied.
    if (self) _overlayApplyInFlight = false;
    throw;
  }
  if (!self) co_return false;
  _overlayApplyInFlight = false;
  co_return _overlayRequestedVisible && _overlay->isShowing() == *_overlayRequestedVisible;
}

// Forgetting the last request lets the next call's first one through even inside the repeat
// window; the overlay itself is not hidden here.
void CallSurfaces::resetCall() {
  _overlayRequestedVisible.reset();
  _overlayRequestedAtMs.reset();
}

void CallSurfaces::_log(const QString& line) const {
  if (_p.log) _p.log(line);
}

bool CallSurfaces::_disposed() const { return _p.disposed && _p.disposed(); }

}  // namespace tamrix

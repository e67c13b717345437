// The opening and leaving of the call screen on behalf of host call events and notification taps.

#include "app_shell/notification_router/call_screen_navigator.h"

#include "app_shell/notification_router/call_event_gates.h"
#include "core/frame_scheduler.h"
#include "services/call_events/call_service_port.h"

#include <QUrl>
#include <QUrlQuery>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

constexpr auto kNavigationRepeatWindow = 3s;
constexpr auto kNavigationPruneAge = 30s;
// A threshold for pruning, not a hard cap: entries younger than the prune age stay even when there
// are more than this.
constexpr std::size_t kNavigationTargetsKept = 64;

QString navigatorTrimmedText(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

}  // namespace

CallScreenNavigator::CallScreenNavigator(Parts parts, HostCallNavigation intents, QObject* parent)
    : QObject(parent), _clock(parts.clock), _callService(parts.calls), _callNavigation(std::move(intents)) {}

bool CallScreenNavigator::isLiveCallPhaseForNativeEndLeave(CallPhase phase) {
  return phase == CallPhase::preparing || phase == CallPhase::ringingOut || phase == CallPhase::connecting ||
         phase == CallPhase::connected || phase == CallPhase::reconnecting;
}

// Matches the path alone or with a query, so "/call?id=1" counts while "/calls" and "/call/1"
// don't.
bool CallScreenNavigator::isCallScreenLocation(const QString& location) {
  const QString trimmed = location.trimmed();
  return trimmed == QLatin1String("/call") || trimmed.startsWith(QLatin1String("/call?"));
}

// Asking also records the target, so call this only when about to navigate. A repeat doesn't renew
// the time: after a use at 0 s, one at 2 s is a repeat, and one at 3 s counts as new.
bool CallScreenNavigator::isDuplicateNavigationTarget(const QString& target) {
  const QDateTime now = _clock.nowUtc();
  const auto it = _recentNavigationTargets.find(target);
  if (it != _recentNavigationTargets.end() &&
      it->second.msecsTo(now) < std::chrono::milliseconds(kNavigationRepeatWindow).count())
    return true;
  _recentNavigationTargets[target] = now;
  if (_recentNavigationTargets.size() > kNavigationTargetsKept) {
    for (auto entry = _recentNavigationTargets.begin(); entry != _recentNavigationTargets.end();) {
      if (entry->second.msecsTo(now) > std::chrono::milliseconds(kNavigationPruneAge).count())
        entry = _recentNavigationTargets.erase(entry);
      else
        ++entry;
    }
  }
  return false;
}

// None means that no location callback is wired; an empty string is a location the callback did
// report.
std::optional<QString> CallScreenNavigator::currentLocation() const {
  if (!_callNavigation.location) return std::nullopt;
  return _callNavigation.location();
}

bool CallScreenNavigator::navigateToCallScreenIfNeeded(const QString& source) {
  const std::optional<QString> location = currentLocation();
  if (!location) return false;
  if (isCallScreenLocation(*location)) return false;
  // Checked after the location tests because it records "/call": a request made while the call
  // screen is already shown must not use up the 3 s window.
  if (isDuplicateNavigationTarget(QStringLiteral("/call"))) return false;
  if (_callService) {
    // The return path is taken from the location read before navigating; afterwards the location
    // would be the call screen itself. An empty location leaves the stored path as it was.
    if (!location->isEmpty() && _callNavigation.normalizeStoredCallReturnPath)
      _callService->setReturnPath(_callNavigation.normalizeStoredCallReturnPath(*location));
    _callService->setUserMinimizedCallScreen(false, source);
  }
  return _callNavigation.navigateToCall && _callNavigation.navigateToCall();
}

// True when the call service has an active call with an id in one of the live phases. The ended id
// is only logged, not compared with the active one, so a live call keeps its screen whichever call
// the host reports as ended.
bool CallScreenNavigator::_shouldSuppressNativeEndLeave(const QString& endedCallId, const QString& source) const {
  if (!_callService || !_callService->hasActiveCall()) return false;
  const CallPhase phase = _callService->phase();
  const QString activeCallId = navigatorTrimmedText(_callService->callId());
  if (!isLiveCallPhaseForNativeEndLeave(phase) || activeCallId.isEmpty()) return false;
  Json extra = Json::object();
  extra["active_call_id"] = toStd(activeCallId);
  if (!endedCallId.trimmed().isEmpty()) extra["ended_call_id"] = toStd(endedCallId.trimmed());
  extra["phase"] = toStd(callPhaseName(phase));
  CallEventGates::logCallDiag(endedCallId.trimmed().isEmpty() ? activeCallId : endedCallId.trimmed(),
                              QStringLiteral("native_end_leave_suppressed"), extra, source,
                              QStringLiteral("live_call_phase"));
  return true;
}

QString CallScreenNavigator::_resolveNativeCallEndReturnTarget(const std::optional<QString>& returnPath) const {
  const QString fallback = QStringLiteral("/?tab=0");
  const QString path = navigatorTrimmedText(returnPath);
  // A return path that is itself the call screen would lead straight back to it, so it is replaced
  // by the fallback, as a blank one is.
  if (path.isEmpty() || isCallScreenLocation(path)) return fallback;
  const QString resolved =
      _callNavigation.resolveReturnPathForLayout ? _callNavigation.resolveReturnPathForLayout(path) : path;
  const QUrl url(resolved);
  if (!url.isValid()) return fallback;
  const QUrlQuery query(url);
  const auto blank = [&query](const char* key) {
    return query.queryItemValue(QString::fromLatin1(key), QUrl::FullyDecoded).trimmed().isEmpty();
  };
  // A root link with a chat id but neither title nor type isn't used: "/?chatId=5" becomes
  // "/?tab=0", while "/?chatId=5&title=Ann" is kept.
  if (url.path() == QLatin1String("/") && query.hasQueryItem(QStringLiteral("chatId")) && blank("title") &&
      blank("type"))
    return fallback;
  return resolved;
}

void CallScreenNavigator::navigateAwayFromCallAfterNativeEnd(std::optional<QString> returnPath, QString endedCallId,
                                                             QString decision) {
  const std::optional<QString> location = currentLocation();
  if (!location || !isCallScreenLocation(*location)) return;
  // The suffix added to `decision` tells in the log which of the two checks kept the screen, this
  // one or the one after the frame.
  if (_shouldSuppressNativeEndLeave(endedCallId, decision + QStringLiteral(":before_schedule"))) return;
  // Resolved now and captured by value, so the target doesn't depend on what the call service
  // holds by the next frame.
  const QString target = _resolveNativeCallEndReturnTarget(returnPath);
  // The callback can outlive this object; the QPointer turns null on destruction and the callback
  // then does nothing.
  QPointer<CallScreenNavigator> self(this);
  // Decided again after the next frame: a call that became live meanwhile keeps the screen.
  FrameScheduler::instance().addPostFrameCallback([self, target, endedCallId, decision] {
    if (!self) return;
    const std::optional<QString> now = self->currentLocation();
    // The user or another handler may have left the call screen during the frame; going to the
    // target then would pull them off the screen they chose.
    if (!now || !isCallScreenLocation(*now)) return;
    if (self->_shouldSuppressNativeEndLeave(endedCallId, decision + QStringLiteral(":post_frame"))) return;
    if (self->_callNavigation.go) self->_callNavigation.go(target);
  });
}

}  // namespace tamrix

#pragma once

#include "app_shell/notification_router/host_call_navigation.h"
#include "core/clock.h"
#include "services/call_events/call_phase.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>

#include <map>
#include <optional>

namespace tamrix {

class CallServicePort;

// How the router opens and leaves screens on behalf of host call events and notification taps: the
// navigation intents the window wired, the call screen opened unless already shown, left for the
// call's return path after the host ended a call (unless a call is live), and the navigation
// targets used within 3 s, which count as repeats.
class CallScreenNavigator : public QObject {
  Q_OBJECT
public:
  struct Parts {
    Clock& clock;
    // The call service as the router holds it now; none at start-up.
    const QPointer<CallServicePort>& calls;
  };

  CallScreenNavigator(Parts parts, HostCallNavigation intents, QObject* parent = nullptr);

  // The phases in which a host's end leaves the call screen alone.
  static bool isLiveCallPhaseForNativeEndLeave(CallPhase phase);
  static bool isCallScreenLocation(const QString& location);

  const HostCallNavigation& intents() const { return _callNavigation; }
  // The router's current location; none without a navigator.
  std::optional<QString> currentLocation() const;
  // Whether `target` was used within the last 3 s; otherwise it counts as used now.
  bool isDuplicateNavigationTarget(const QString& target);
  // Opens "/call" (keeping where the user was as the call's return path) unless it is shown, there
  // is no navigator, or it was opened within 3 s.
  bool navigateToCallScreenIfNeeded(const QString& source);
  // After the host ended a call from the call screen: its return path, after the next frame, unless
  // a call is live by then.
  void navigateAwayFromCallAfterNativeEnd(std::optional<QString> returnPath, QString endedCallId, QString decision);

private:
  QString _resolveNativeCallEndReturnTarget(const std::optional<QString>& returnPath) const;
  bool _shouldSuppressNativeEndLeave(const QString& endedCallId, const QString& source) const;

  Clock& _clock;
  const QPointer<CallServicePort>& _callService;
  HostCallNavigation _callNavigation;
  std::map<QString, QDateTime> _recentNavigationTargets;
};

}  // namespace tamrix

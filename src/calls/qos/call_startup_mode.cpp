/*
 * Pure decision rules for a call's start: one picks the mode and relay bias, the other tells
 * whether a policy update has to wait. The order of the tests in the first is its priority.
 */
#include "calls/qos/call_startup_mode.h"

namespace tamrix {

CallStartupModeSnapshot resolveCallStartupMode(bool vpnPresent, bool directCall, const QString& networkType,
                                               bool forceRelay, bool withVideo) {
  const QString network = networkType.trimmed().toLower();
  if (!directCall || withVideo)
    return {forceRelay ? QStringLiteral("group_relay_biased") : QStringLiteral("group_standard"), forceRelay};
  // A VPN outranks both forced relay and a cellular network, but has no effect on group or video
  // calls, which returned above.
  if (vpnPresent) return {QStringLiteral("direct_vpn_guarded"), true};
  if (forceRelay || network == QLatin1String("cellular")) return {QStringLiteral("direct_relay_biased"), true};
  return {QStringLiteral("standard"), false};
}

bool shouldFreezeAdaptiveQosUpdate(bool hasAppliedPolicy, const QString& source, bool startupWindowActive) {
  if (!startupWindowActive || !hasAppliedPolicy) return false;
  // " Refresh " matches after trimming and lower-casing; a source outside this list is not held
  // back.
  const QString s = source.trimmed().toLower();
  return s == QLatin1String("refresh") || s == QLatin1String("telemetry") || s == QLatin1String("qos-policy-update") ||
         s == QLatin1String("policy-update");
}

}  // namespace tamrix

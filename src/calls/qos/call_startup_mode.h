#pragma once

#include <QString>

namespace tamrix {

// How the first seconds of a call are treated: its start-up mode and whether start-up prefers
// relayed ICE paths. "standard" with no relay bias at construction and after every reset.
struct CallStartupModeSnapshot {
  QString mode = QStringLiteral("standard");
  bool relayBiased = false;
  bool operator==(const CallStartupModeSnapshot&) const = default;
};

// The mode of a call from its type, its network and the QoS policy's forced relay; a video call
// is classed with the group calls.
CallStartupModeSnapshot resolveCallStartupMode(bool vpnPresent, bool directCall, const QString& networkType,
                                               bool forceRelay, bool withVideo);

// Whether an adaptive policy change waits for the end of the start-up window: only once a
// policy is applied, only while the window runs, and only for the adaptive sources.
bool shouldFreezeAdaptiveQosUpdate(bool hasAppliedPolicy, const QString& source, bool startupWindowActive);

}  // namespace tamrix

#pragma once

#include "core/json.h"

#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// Whether the current call may carry its media over QUIC at all: never a video call, by default
// only a direct audio call, and with a VPN on the path only when its switch allows it. With the
// state of the signaling channel this gives the one value every transport decision of the call
// reads. It also words why QUIC is refused, for the QUIC settings screen, and logs the VPN
// decision once per change. Everything is read afresh on each question.
class CallQuicPermission {
public:
  struct Facts {
    std::function<bool()> withVideo;
    std::function<bool()> isGroupCall;
    std::function<bool()> hasVpnInPath;
    // The call's signaling channel is the QUIC one and it is connected.
    std::function<bool()> quicSignalingConnected;
    std::function<QString()> callIdForLogs;
    std::function<QString()> phaseName;
    std::function<std::optional<QString>()> startupMode;
    // A transport-state event of the call (its tag and the decision's fields).
    std::function<void(QString tag, Json fields)> emitTransportState;
  };

  struct Switches {
    bool directAudioOnly = true;
    bool disableForVideo = false;
    bool disableForGroup = true;
    bool allowOverVpn = false;
  };

  explicit CallQuicPermission(Facts facts) : _f(std::move(facts)) {}

  // Reads the four switches; a missing key keeps its default.
  void load(const platform::Preferences& preferences);
  const Switches& switches() const { return _switches; }
  void setSwitches(Switches switches) { _switches = switches; }

  bool isQuicAllowedForCurrentCall();
  bool hasQuicSignalingForMedia() const { return _f.quicSignalingConnected && _f.quicSignalingConnected(); }
  bool isQuicMediaNegotiationEnabledForCurrentCall() {
    return isQuicAllowedForCurrentCall() && hasQuicSignalingForMedia();
  }
  bool shouldForceLegacyTransportForCurrentCall() { return !isQuicAllowedForCurrentCall(); }
  QString currentTransportSelection() {
    return isQuicMediaNegotiationEnabledForCurrentCall() ? QStringLiteral("quic") : QStringLiteral("webrtc");
  }
  std::optional<QString> quicTransportRestrictionReasonForCurrentCall() const;
  QString quicMediaUnsupportedReasonForCurrentCall();
  // The call ended: the next VPN decision is logged again.
  void resetCall() { _lastVpnSignature.clear(); }

private:
  bool _evaluate(bool withVideo, bool group, bool vpn) const;
  QString _vpnDecisionReason(bool allowed, bool withVideo, bool group) const;
  void _emitVpnDecision(bool allowed, bool withVideo, bool group);

  Facts _f;
  Switches _switches;
  QString _lastVpnSignature;
};

}  // namespace tamrix

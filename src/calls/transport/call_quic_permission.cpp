/*
 * Decides from live call facts and four stored switches whether a call's media may use QUIC, and
 * words the refusals. Once load has filled the switches, a question reads the fact callbacks, runs
 * them through _evaluate and, with a VPN on the path, hands the verdict to _emitVpnDecision.
 * Asking therefore has a side effect: it can emit an event and update _lastVpnSignature, which
 * holds back repeats. The restriction texts come from a separate chain of checks, so a new rule in
 * _evaluate needs its own text there.
 */
#include "calls/transport/call_quic_permission.h"

#include "platform/preferences.h"

namespace tamrix {

namespace {

bool flagOr(const platform::Preferences& prefs, const QString& key, bool fallback) {
  return prefs.getBool(key).value_or(fallback);
}

}  // namespace

void CallQuicPermission::load(const platform::Preferences& preferences) {
  // The fallbacks come from a fresh Switches, not from _switches, so loading again after a key has
  // gone returns that switch to its default instead of keeping the earlier value.
  const Switches defaults;
  _switches.directAudioOnly =
      flagOr(preferences, QStringLiteral("calls_media_direct_audio_only"), defaults.directAudioOnly);
  _switches.disableForVideo =
      flagOr(preferences, QStringLiteral("calls_disable_quic_for_video_calls"), defaults.disableForVideo);
  _switches.disableForGroup =
      flagOr(preferences, QStringLiteral("calls_disable_quic_for_group_calls"), defaults.disableForGroup);
  _switches.allowOverVpn =
      flagOr(preferences, QStringLiteral("calls_allow_quic_media_over_vpn"), defaults.allowOverVpn);
}

bool CallQuicPermission::_evaluate(bool withVideo, bool group, bool vpn) const {
  if (withVideo) return false;
  // Over a VPN the switch must be on and the call must not be a group. With allowOverVpn true and
  // group true the inner test is false, so QUIC is refused even when directAudioOnly and
  // disableForGroup are both off.
  if (vpn && !(_switches.allowOverVpn && !group)) return false;
  if (_switches.directAudioOnly && group) return false;
  if (_switches.disableForGroup && group) return false;
  if (_switches.disableForVideo && withVideo) return false;
  return true;
}

bool CallQuicPermission::isQuicAllowedForCurrentCall() {
  const bool withVideo = _f.withVideo && _f.withVideo();
  // A video call never gets QUIC media, and nothing about it is logged.
  if (withVideo) return false;
  const bool group = _f.isGroupCall && _f.isGroupCall();
  const bool vpn = _f.hasVpnInPath && _f.hasVpnInPath();
  const bool allowed = _evaluate(withVideo, group, vpn);
  if (vpn) _emitVpnDecision(allowed, withVideo, group);
  return allowed;
}

// The first match wins, so a group call over a VPN with allowOverVpn off reports policy_disabled,
// not the group reason.
QString CallQuicPermission::_vpnDecisionReason(bool allowed, bool withVideo, bool group) const {
  if (allowed) return QStringLiteral("allowed_direct_audio_policy");
  if (!_switches.allowOverVpn) return QStringLiteral("policy_disabled");
  if (withVideo) return QStringLiteral("video_not_allowed_over_vpn");
  if (group) return QStringLiteral("group_not_allowed_over_vpn");
  return QStringLiteral("quic_constraints");
}

void CallQuicPermission::_emitVpnDecision(bool allowed, bool withVideo, bool group) {
  const QString decision = allowed ? QStringLiteral("quic_candidate") : QStringLiteral("force_webrtc");
  const QString reason = _vpnDecisionReason(allowed, withVideo, group);
  const auto flag = [](bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); };
  // Call id and phase are part of the key, so the same decision is emitted again in a new phase.
  // For call 42 in phase p, a direct audio call with the switch off gives
  // 42|p|force_webrtc|policy_disabled|false|false|false|true.
  const QString signature = QStringList{_f.callIdForLogs ? _f.callIdForLogs() : QString(),
                                        _f.phaseName ? _f.phaseName() : QString(),
                                        decision,
                                        reason,
                                        flag(_switches.allowOverVpn),
                                        flag(group),
                                        flag(withVideo),
                                        flag(true)}
                                .join(QLatin1Char('|'));
  if (signature == _lastVpnSignature) return;
  // Stored before the callback is checked, so a decision made while emitTransportState is unset
  // counts as reported and is not sent later under the same signature.
  _lastVpnSignature = signature;
  if (!_f.emitTransportState) return;
  const std::optional<QString> mode = _f.startupMode ? _f.startupMode() : std::nullopt;
  _f.emitTransportState(QStringLiteral("CALL_QUIC_VPN_POLICY"),
                        Json{{"has_vpn", true},
                             {"allow_quic_media_over_vpn", _switches.allowOverVpn},
                             {"decision", decision.toStdString()},
                             {"reason", reason.toStdString()},
                             {"startup_mode", mode ? Json(mode->toStdString()) : Json()},
                             {"direct_audio_only", !group && !withVideo},
                             {"calls_media_direct_audio_only", _switches.directAudioOnly},
                             {"disable_quic_for_video_calls", _switches.disableForVideo},
                             {"disable_quic_for_group_calls", _switches.disableForGroup}});
}

std::optional<QString> CallQuicPermission::quicTransportRestrictionReasonForCurrentCall() const {
  const bool withVideo = _f.withVideo && _f.withVideo();
  const bool group = _f.isGroupCall && _f.isGroupCall();
  const bool vpn = _f.hasVpnInPath && _f.hasVpnInPath();
  if (vpn && !_switches.allowOverVpn)
    return QStringLiteral("QUIC media over VPN отключён remote policy: текущий звонок остаётся на WebRTC.");
  if (vpn && group)
    return QStringLiteral("QUIC media over VPN разрешён только для direct audio: group call остаётся на WebRTC.");
  if (vpn && withVideo)
    return QStringLiteral("QUIC media over VPN разрешён только для direct audio: video call остаётся на WebRTC.");
  if (_switches.directAudioOnly && group)
    return QStringLiteral("QUIC ограничен direct-audio-only policy: group call переведён на WebRTC.");
  if (_switches.directAudioOnly && withVideo)
    return QStringLiteral("QUIC ограничен direct-audio-only policy: video call переведён на WebRTC.");
  if (_switches.disableForGroup && group) return QStringLiteral("QUIC для групповых звонков отключён remote policy.");
  if (_switches.disableForVideo && withVideo) return QStringLiteral("QUIC для видеозвонков отключён remote policy.");
  // No text does not mean QUIC is allowed: a direct video call without a VPN, with directAudioOnly
  // and disableForVideo off, ends here although _evaluate refuses video. Callers need a fallback
  // text.
  return std::nullopt;
}

QString CallQuicPermission::quicMediaUnsupportedReasonForCurrentCall() {
  // When QUIC is allowed the policy cannot be the reason, so the text depends on the signaling
  // channel instead.
  if (isQuicAllowedForCurrentCall()) {
    return hasQuicSignalingForMedia()
               ? QStringLiteral("QUIC media для текущего режима звонка недоступен.")
               : QStringLiteral("QUIC media требует активный QUIC signaling; текущий signaling остаётся на WebSocket.");
  }
  return quicTransportRestrictionReasonForCurrentCall().value_or(
      QStringLiteral("QUIC transport не включён или платформа не поддерживается."));
}

}  // namespace tamrix

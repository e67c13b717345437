/*
 * Loads the call security settings, works out which switches may move and writes each change to
 * the preferences. Values of its own (enforcement, transport, codec choices) live in _state, which
 * load() fills, while the protections are read from the call service on demand. Most setters
 * refuse through a guard, then build a Save with just the changed field and pass it to save(),
 * which writes it and has the call service reload. The codec setters instead write through
 * OpusCodecService without that reload. The service's own changed signal is forwarded, so a reload
 * reaches the view along the same path as a local edit.
 */
#include "features/settings/call_security_settings_controller.h"

#include "config/quic_routing_config.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/notifications/app_notification_service.h"
#include "services/policy/opus_codec_service.h"

#include <QPointer>

namespace tamrix {

CallSecuritySettingsController::CallSecuritySettingsController(CallSecurityControl& calls,
                                                               platform::Preferences& preferences, QObject* parent)
    : QObject(parent), _calls(calls), _preferences(preferences) {
  // Every reload of the call service and every start or end of a call redraws the screen.
  connect(&_calls, &CallSecurityControl::changed, this, &CallSecuritySettingsController::changed);
}

void CallSecuritySettingsController::load() {
  _state.loading = true;
  // Runs before the snapshot, which is taken from the same preferences and so sees the synced
  // values.
  QuicRoutingConfig::syncLegacyCallTransportPref(_preferences);
  // The transport the routing reports in effect for calls, which may differ from the stored one.
  const QuicRoutingSnapshot snapshot = QuicRoutingConfig::snapshotFromPrefs(_preferences);
  bool quic = false;
  // One service on QUIC is enough: signaling on QUIC with media on another transport still gives
  // "quic". A service absent from the runtime map counts as not QUIC.
  for (QuicServiceKind service : {QuicServiceKind::callsSignaling, QuicServiceKind::callsMedia}) {
    auto it = snapshot.runtime.find(service);
    if (it != snapshot.runtime.end() && it->second.transport == QuicTransportKind::quic) quic = true;
  }
  _state.enforceStateMachine = _preferences.getBool(QLatin1String(kEnforceKey)).value_or(false);
  _state.enforceStateMachineStrict = _preferences.getBool(QLatin1String(kEnforceStrictKey)).value_or(false);
  _state.transportMode = quic ? QStringLiteral("quic") : QStringLiteral("webrtc");
  _state.opusEnabled = OpusCodecService::opusEnabled(_preferences);
  _state.jitterBufferEnabled = OpusCodecService::jitterBufferEnabled(_preferences);
  _state.loading = false;
  Q_EMIT changed();
}

// Leaves _state alone, so a caller that wants its own value shown at once sets it before calling.
void CallSecuritySettingsController::save(const Save& save) {
  const std::pair<const char*, const std::optional<bool>*> flags[] = {
      {CallSecurityControl::preferenceKey(CallProtection::mediaFrameE2ee), &save.enableMediaFrameE2ee},
      {CallSecurityControl::preferenceKey(CallProtection::e2eSignaling), &save.enableE2eSignaling},
      {CallSecurityControl::preferenceKey(CallProtection::strictE2eSignaling), &save.strictE2eSignaling},
      {CallSecurityControl::preferenceKey(CallProtection::pfs), &save.enablePfs},
      {CallSecurityControl::preferenceKey(CallProtection::strictE2eeCalls), &save.strictE2eeCalls},
      {CallSecurityControl::preferenceKey(CallProtection::quicFrameE2ee), &save.quicFrameE2ee},
      {kEnforceKey, &save.enforceStateMachine},
      {kEnforceStrictKey, &save.enforceStateMachineStrict},
  };
  // The first dereference asks whether the field was given, the second reads its value. A given
  // false is therefore written, while an empty field keeps what is stored.
  for (const auto& [key, value] : flags)
    if (*value) _preferences.setBool(QLatin1String(key), **value);
  if (save.transportMode) _preferences.setString(QuicRoutingConfig::kCallsTransportModeKey, *save.transportMode);
  _calls.reloadCallSecurityPrefs();
}

void CallSecuritySettingsController::setProtection(CallProtection protection, bool on) {
  // Refused during a call or while policy decides the value; nothing is written then.
  if (!protectionEnabled(protection)) return;
  Save one;
  switch (protection) {
    case CallProtection::mediaFrameE2ee:
      one.enableMediaFrameE2ee = on;
      break;
    case CallProtection::e2eSignaling:
      one.enableE2eSignaling = on;
      break;
    case CallProtection::strictE2eSignaling:
      one.strictE2eSignaling = on;
      break;
    case CallProtection::pfs:
      one.enablePfs = on;
      break;
    case CallProtection::strictE2eeCalls:
      one.strictE2eeCalls = on;
      break;
    case CallProtection::quicFrameE2ee:
      one.quicFrameE2ee = on;
      break;
  }
  // The switch follows when the call service has reloaded and notified.
  save(one);
}

void CallSecuritySettingsController::setOpusEnabled(bool on) {
  if (!codecSwitchesEnabled()) return;
  // The state changes and is announced before the preference is written, so a listener should read
  // state() rather than the stored value.
  _state.opusEnabled = on;
  Q_EMIT changed();
  OpusCodecService::setOpusEnabledInPrefs(_preferences, on);
}

void CallSecuritySettingsController::setJitterBufferEnabled(bool on) {
  if (!codecSwitchesEnabled()) return;
  _state.jitterBufferEnabled = on;
  Q_EMIT changed();
  OpusCodecService::setJitterBufferEnabledInPrefs(_preferences, on);
}

void CallSecuritySettingsController::setEnforceStateMachine(bool on) {
  if (!enforceSwitchEnabled()) return;
  _state.enforceStateMachine = on;
  Save change;
  change.enforceStateMachine = on;
  // Switching on leaves the strict field empty, so its stored value stays as it was.
  if (!on) {
    // Strict enforcement needs the soft one: both go off in one save.
    _state.enforceStateMachineStrict = false;
    change.enforceStateMachineStrict = false;
  }
  Q_EMIT changed();
  save(change);
}

void CallSecuritySettingsController::setEnforceStateMachineStrict(bool on) {
  if (!strictEnforceSwitchEnabled()) return;
  _state.enforceStateMachineStrict = on;
  Q_EMIT changed();
  Save change;
  change.enforceStateMachineStrict = on;
  save(change);
}

void CallSecuritySettingsController::selectTransport(const QString& mode) {
  if (!transportSelectorEnabled()) return;
  // save() writes any string it is given, so the two accepted modes are enforced here.
  if (mode != QLatin1String("quic") && mode != QLatin1String("webrtc")) return;
  // Choosing the current mode again causes no write, reload or message.
  if (mode == _state.transportMode) return;
  // Listeners of changed() and the reloads run foreign code that may delete this controller, so
  // the pointer tells whether it still exists.
  QPointer<CallSecuritySettingsController> self(this);
  _state.transportMode = mode;
  Q_EMIT changed();
  Save change;
  change.transportMode = mode;
  save(change);
  const QuicServiceRouteMode route = mode == QLatin1String("quic") ? QuicServiceRouteMode::quic : QuicServiceRouteMode::legacy;
  // An exception from the signaling route skips the media route. It is logged, and the mode saved
  // above stays stored.
  try {
    QuicRoutingConfig::setServiceMode(QuicServiceKind::callsSignaling, route);
    QuicRoutingConfig::setServiceMode(QuicServiceKind::callsMedia, route);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Call transport route not stored: ") + QString::fromUtf8(error.what()));
  }
  // _calls is a member, so it may be reached only while the controller lives.
  if (!self) return;
  // The reload inside save() ran before the routes were set; this one follows them.
  _calls.reloadCallSecurityPrefs();
  if (!self) return;
  AppNotificationService::info(mode == QLatin1String("quic")
                                   ? QStringLiteral("Транспорт переключён на QUIC. Применится к следующему звонку.")
                                   : QStringLiteral("Транспорт переключён на WebRTC. Применится к следующему звонку."));
}

QString CallSecuritySettingsController::modeLabel() const {
  return _calls.effectiveValue(CallProtection::mediaFrameE2ee) ? QStringLiteral("Advanced") : kBasicModeLabel;
}

bool CallSecuritySettingsController::advancedSectionShown() const {
  return _calls.effectiveValue(CallProtection::mediaFrameE2ee);
}

// Any policy mode other than useLocal locks the switch, whichever value it imposes.
bool CallSecuritySettingsController::locked(CallProtection protection) const {
  return _calls.policyMode(protection) != CallConstraintPolicyMode::useLocal;
}

bool CallSecuritySettingsController::protectionEnabled(CallProtection protection) const {
  return !_calls.hasActiveCall() && !locked(protection);
}

// When locked, the caller's text is dropped and the notice takes its place before the label.
QString CallSecuritySettingsController::subtitle(CallProtection protection, const QString& text) const {
  const QString label = _calls.policyLabel(protection);
  if (locked(protection)) return QStringLiteral("Свитч заблокирован: ") + label;
  return text + label;
}

// Reads the soft switch from _state, so turning that off disables this one at once, before any
// reload.
bool CallSecuritySettingsController::strictEnforceSwitchEnabled() const {
  return !_calls.hasActiveCall() && _state.enforceStateMachine && _calls.canUseStrictCallStateMachine();
}

}  // namespace tamrix

#include "calls/core/state/call_security_prefs.h"

#include "platform/preferences.h"

namespace tamrix {

namespace {

constexpr CallProtection kProtections[] = {CallProtection::mediaFrameE2ee,     CallProtection::e2eSignaling,
                                           CallProtection::strictE2eSignaling, CallProtection::pfs,
                                           CallProtection::strictE2eeCalls,    CallProtection::quicFrameE2ee};

}  // namespace

std::array<bool, 6> CallSecurityPrefs::_defaults() {
  std::array<bool, 6> values{};
  for (CallProtection protection : kProtections)
    values[_index(protection)] = CallSecurityControl::defaultValue(protection);
  return values;
}

CallConstraintPolicyMode CallSecurityPrefs::parseMode(const std::optional<QString>& text) {
  const QString trimmed = text.value_or(QString()).trimmed();
  // The network policy never forces a protection off (it stores local control instead), so a
  // stored "forceDisabled" cannot switch one off either.
  if (trimmed == QLatin1String("forceEnabled")) return CallConstraintPolicyMode::forceEnabled;
  return CallConstraintPolicyMode::useLocal;
}

bool CallSecurityPrefs::slotAllowedForStrict(const std::optional<QString>& slotId, const QStringList& allowList) {
  const QString slot = slotId.value_or(QString()).trimmed().toUpper();
  if (slot.isEmpty()) return false;
  for (const QString& allowed : allowList) {
    if (allowed.trimmed().toUpper() == slot) return true;
  }
  return false;
}

bool CallSecurityPrefs::load(platform::Preferences& prefs, bool strictAllowed) {
  const auto flag = [&prefs](const QString& key, bool fallback) { return prefs.getBool(key).value_or(fallback); };
  _enforce = flag(kEnforceKey, false);
  _enforceStrict = flag(kEnforceStrictKey, false);
  for (CallProtection protection : kProtections) {
    const bool local = flag(QLatin1String(CallSecurityControl::preferenceKey(protection)),
                            CallSecurityControl::defaultValue(protection));
    const CallConstraintPolicyMode mode =
        parseMode(prefs.getString(QLatin1String(CallSecurityControl::policyModeKey(protection))));
    _modes[_index(protection)] = mode;
    _values[_index(protection)] = mode == CallConstraintPolicyMode::forceEnabled || local;
  }
  _directAudioOnly = flag(QStringLiteral("calls_media_direct_audio_only"), true);
  _noQuicVideo = flag(QStringLiteral("calls_disable_quic_for_video_calls"), false);
  _noQuicGroup = flag(QStringLiteral("calls_disable_quic_for_group_calls"), true);
  _quicOverVpn = flag(QStringLiteral("calls_allow_quic_media_over_vpn"), false);
  if (_enforceStrict && !strictAllowed) {
    _enforceStrict = false;
    prefs.setBool(kEnforceStrictKey, false);
    return true;
  }
  return false;
}

}  // namespace tamrix

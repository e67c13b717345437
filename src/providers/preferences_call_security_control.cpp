/*
 * Answers questions about call protection from an in-memory table filled out of the preferences.
 * The constructor and each reload run the same read, which pairs a local switch with a stored
 * policy mode per protection; later queries combine the two without touching the store. A
 * preference changed elsewhere therefore stays unseen until reloadCallSecurityPrefs runs.
 * Eligibility for strict enforcement is worked out on each request from the slot callback and the
 * allow-list.
 */
#include "providers/preferences_call_security_control.h"

#include "platform/preferences.h"
#include "services/logging/logger.h"

namespace tamrix {

namespace {

// _read fills table slots only for the protections listed here; one left out would keep the Entry
// defaults, off and under local control, whatever the store holds.
constexpr CallProtection kAll[] = {CallProtection::mediaFrameE2ee, CallProtection::e2eSignaling,
                                   CallProtection::strictE2eSignaling, CallProtection::pfs,
                                   CallProtection::strictE2eeCalls, CallProtection::quicFrameE2ee};

}  // namespace

PreferencesCallSecurityControl::PreferencesCallSecurityControl(platform::Preferences& preferences,
                                                               std::function<std::optional<QString>()> slotId,
                                                               QStringList strictAllowList, QObject* parent)
    : CallSecurityControl(parent),
      _preferences(preferences),
      _slotId(std::move(slotId)),
      _strictAllowList(std::move(strictAllowList)) {
  // Entries take the same form as the slot id at lookup, so " ab1 " in the list matches a slot
  // reported as "Ab1".
  for (QString& slot : _strictAllowList) slot = slot.trimmed().toUpper();
  _read();
}

void PreferencesCallSecurityControl::_read() {
  for (CallProtection protection : kAll) {
    _entries[_index(protection)].local =
        _preferences.getBool(QLatin1String(preferenceKey(protection))).value_or(defaultValue(protection));
    _entries[_index(protection)].mode =
        readStoredMode(_preferences.getString(QLatin1String(policyModeKey(protection))));
  }
}

CallConstraintPolicyMode PreferencesCallSecurityControl::readStoredMode(const std::optional<QString>& text) {
  if (text && text->trimmed() == QLatin1String("forceEnabled")) return CallConstraintPolicyMode::forceEnabled;
  return CallConstraintPolicyMode::useLocal;
}

// A forced mode outranks the user's switch: local false with forceEnabled gives true. The local
// value is kept beside the mode, so it counts again once a reload finds useLocal.
bool PreferencesCallSecurityControl::effectiveValue(CallProtection protection) const {
  const Entry& entry = _entries[_index(protection)];
  switch (entry.mode) {
    case CallConstraintPolicyMode::forceEnabled:
      return true;
    case CallConstraintPolicyMode::forceDisabled:
      return false;
    case CallConstraintPolicyMode::useLocal:
      break;
  }
  return entry.local;
}

CallConstraintPolicyMode PreferencesCallSecurityControl::policyMode(CallProtection protection) const {
  return _entries[_index(protection)].mode;
}

bool PreferencesCallSecurityControl::canUseStrictCallStateMachine() const {
  const std::optional<QString> slot = _slotId ? _slotId() : std::nullopt;
  // An absent callback, no slot or a blank slot is refused before the lookup, so a blank
  // allow-list entry cannot match a device without an id.
  if (!slot || slot->trimmed().isEmpty()) return false;
  return _strictAllowList.contains(slot->trimmed().toUpper());
}

QString PreferencesCallSecurityControl::encryptionStatusDescription() const {
  // Without a call there is no call key state: the sentence describes what the next call uses.
  if (effectiveValue(CallProtection::mediaFrameE2ee)) return QStringLiteral("Устанавливаем защищённое соединение...");
  const bool e2e = effectiveValue(CallProtection::e2eSignaling);
  const bool strict = effectiveValue(CallProtection::strictE2eSignaling);
  // Strict counts only together with E2E signaling; strict alone falls through to the plain TLS
  // sentence.
  if (e2e && strict) return QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (strict, без plaintext fallback).");
  if (e2e) return QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: E2E (возможен plaintext fallback).");
  return QStringLiteral("Медиа: DTLS-SRTP (WebRTC). Signaling: обычный (TLS).");
}

void PreferencesCallSecurityControl::reloadCallSecurityPrefs() {
  _read();
  // Strict enforcement set for an account that may not use it is switched off again.
  if (_preferences.getBool(QStringLiteral("calls_enforce_state_machine_strict")).value_or(false) &&
      !canUseStrictCallStateMachine()) {
    _preferences.setBool(QStringLiteral("calls_enforce_state_machine_strict"), false);
    AppLogger::instance().d(
        QStringLiteral("ℹ️ Enforce state machine (строгий) отключён: устройство не в allowlist"));
  }
  Q_EMIT changed();
}

}  // namespace tamrix

#pragma once

#include "providers/call_security_control.h"

#include <QString>
#include <QStringList>

#include <array>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The call security and transport switches as the preferences hold them, with the network
// policy's forced values over the six protections, and the two switches of the phase rules. They
// are loaded at start and on every reload and are not reset between calls.
class CallSecurityPrefs {
public:
  static inline const QString kEnforceKey = QStringLiteral("calls_enforce_state_machine");
  static inline const QString kEnforceStrictKey = QStringLiteral("calls_enforce_state_machine_strict");

  // Exactly "forceEnabled" after trimming (letter case counts) forces a protection on; anything
  // else, none and "forceDisabled" included, leaves the person in charge.
  static CallConstraintPolicyMode parseMode(const std::optional<QString>& text);
  // Whether `slotId` (trimmed, upper-cased) is on the strict allow-list; an empty list is nobody.
  static bool slotAllowedForStrict(const std::optional<QString>& slotId, const QStringList& allowList);

  // Reads every switch. When strict enforcement is on for an account that may not use it, it is
  // stored off again and true is returned (the caller says so in the call's log).
  bool load(platform::Preferences& prefs, bool strictAllowed);

  bool value(CallProtection protection) const { return _values[_index(protection)]; }
  CallConstraintPolicyMode mode(CallProtection protection) const { return _modes[_index(protection)]; }

  bool enforceStateMachine() const { return _enforce; }
  bool enforceStateMachineStrict() const { return _enforceStrict; }
  bool mediaDirectAudioOnly() const { return _directAudioOnly; }
  bool disableQuicForVideoCalls() const { return _noQuicVideo; }
  bool disableQuicForGroupCalls() const { return _noQuicGroup; }
  bool allowQuicMediaOverVpn() const { return _quicOverVpn; }

private:
  static size_t _index(CallProtection protection) { return static_cast<size_t>(protection); }
  static std::array<bool, 6> _defaults();

  std::array<bool, 6> _values = _defaults();
  std::array<CallConstraintPolicyMode, 6> _modes{};
  bool _enforce = false;
  bool _enforceStrict = false;
  bool _directAudioOnly = true;
  bool _noQuicVideo = false;
  bool _noQuicGroup = true;
  bool _quicOverVpn = false;
};

}  // namespace tamrix

#pragma once

#include "providers/call_settings_reloader.h"

#include <QObject>
#include <QString>

namespace tamrix {

// Who decides a call protection: the person, or the server's policy forcing it on or off.
enum class CallConstraintPolicyMode { useLocal, forceEnabled, forceDisabled };

// The six call protections the server's policy can force.
enum class CallProtection { mediaFrameE2ee, e2eSignaling, strictE2eSignaling, pfs, strictE2eeCalls, quicFrameE2ee };

// What the call security screen reads of the call service and asks of it: each protection's
// effective value and policy mode, whether a call is under way, whether strict phase enforcement
// is allowed for the account, a sentence on the current protection, and a reload after the
// preferences changed. `changed()` follows every reload and every start and end of a call.
class CallSecurityControl : public QObject, public CallSettingsReloader {
  Q_OBJECT
public:
  using QObject::QObject;

  virtual bool effectiveValue(CallProtection protection) const = 0;
  virtual CallConstraintPolicyMode policyMode(CallProtection protection) const = 0;
  virtual bool hasActiveCall() const = 0;
  virtual bool canUseStrictCallStateMachine() const = 0;
  virtual QString encryptionStatusDescription() const = 0;

  // "локальное управление", "принудительно включено на backend", "принудительно выключено на backend".
  static QString policyLabel(CallConstraintPolicyMode mode);
  QString policyLabel(CallProtection protection) const { return policyLabel(policyMode(protection)); }

  // The preference of a protection, its value when unset, and the preference of its policy mode.
  static const char* preferenceKey(CallProtection protection);
  static bool defaultValue(CallProtection protection);
  static const char* policyModeKey(CallProtection protection);

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix

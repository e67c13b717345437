#pragma once

#include "providers/call_security_control.h"

#include <QStringList>

#include <array>
#include <functional>
#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The call security the preferences hold, for as long as no call service reads them: the six
// protections with their stored policy modes, no call ever under way, strict phase enforcement
// for the slots of an allow-list (empty: nobody). A reload re-reads the store and notifies.
class PreferencesCallSecurityControl : public CallSecurityControl {
  Q_OBJECT
public:
  PreferencesCallSecurityControl(platform::Preferences& preferences, std::function<std::optional<QString>()> slotId,
                                 QStringList strictAllowList = {}, QObject* parent = nullptr);

  bool effectiveValue(CallProtection protection) const override;
  CallConstraintPolicyMode policyMode(CallProtection protection) const override;
  bool hasActiveCall() const override { return false; }
  bool canUseStrictCallStateMachine() const override;
  QString encryptionStatusDescription() const override;
  void reloadCallSecurityPrefs() override;

  // A stored mode as the network policy writes it: "forceEnabled" after trimming forces the
  // protection on; the policy never forces one of these off (it stores local control instead),
  // so any other text is local control.
  static CallConstraintPolicyMode readStoredMode(const std::optional<QString>& text);

private:
  struct Entry {
    bool local = false;
    CallConstraintPolicyMode mode = CallConstraintPolicyMode::useLocal;
  };
  void _read();
  static size_t _index(CallProtection protection) { return static_cast<size_t>(protection); }

  platform::Preferences& _preferences;
  std::function<std::optional<QString>()> _slotId;
  QStringList _strictAllowList;
  std::array<Entry, 6> _entries{};
};

}  // namespace tamrix

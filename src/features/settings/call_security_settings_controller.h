#pragma once

#include "providers/call_security_control.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

namespace platform {
class Preferences;
}

// The call security settings without their window. The six protections show what the call
// service makes of the preferences and the server's policy; the screen's own values are the two
// phase-enforcement switches, the call transport and the two codec choices of QUIC audio. Each
// control writes its preference; the call service re-reads them for the next call.
class CallSecuritySettingsController : public QObject {
  Q_OBJECT
public:
  // The named settings of one save; only the given ones are written.
  struct Save {
    std::optional<bool> enableMediaFrameE2ee;
    std::optional<bool> enableE2eSignaling;
    std::optional<bool> strictE2eSignaling;
    std::optional<bool> enablePfs;
    std::optional<bool> strictE2eeCalls;
    std::optional<bool> quicFrameE2ee;
    std::optional<bool> enforceStateMachine;
    std::optional<bool> enforceStateMachineStrict;
    std::optional<QString> transportMode;
  };

  struct State {
    bool loading = true;
    bool enforceStateMachine = false;
    bool enforceStateMachineStrict = false;
    QString transportMode = QStringLiteral("webrtc");
    bool opusEnabled = true;
    bool jitterBufferEnabled = true;
  };

  static constexpr const char* kEnforceKey = "calls_enforce_state_machine";
  static constexpr const char* kEnforceStrictKey = "calls_enforce_state_machine_strict";
  static inline const QString kBasicModeLabel = QStringLiteral("Базовый");

  CallSecuritySettingsController(CallSecurityControl& calls, platform::Preferences& preferences,
                                 QObject* parent = nullptr);

  const State& state() const { return _state; }
  CallSecurityControl& calls() const { return _calls; }

  void load();
  void save(const Save& save);

  void setProtection(CallProtection protection, bool on);
  void setOpusEnabled(bool on);
  void setJitterBufferEnabled(bool on);
  void setEnforceStateMachine(bool on);
  void setEnforceStateMachineStrict(bool on);
  void selectTransport(const QString& mode);

  // "Advanced" while media frame encryption is effectively on, else the basic mode.
  QString modeLabel() const;
  bool advancedSectionShown() const;
  bool locked(CallProtection protection) const;
  bool protectionEnabled(CallProtection protection) const;
  // `text` followed by the policy label; "Свитч заблокирован: " + the label when locked.
  QString subtitle(CallProtection protection, const QString& text) const;
  bool codecSwitchesEnabled() const { return !_calls.hasActiveCall(); }
  bool enforceSwitchEnabled() const { return !_calls.hasActiveCall(); }
  bool strictEnforceSwitchEnabled() const;
  bool transportSelectorEnabled() const { return !_calls.hasActiveCall(); }

Q_SIGNALS:
  void changed();
  // The person asked for the QUIC settings screen.
  void quicSettingsRequested();

private:
  CallSecurityControl& _calls;
  platform::Preferences& _preferences;
  State _state;
};

}  // namespace tamrix

#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <optional>

namespace tamrix {

// What the call screen shows of the voice persona: none, one applied, or one selected whose effect
// failed so frames go out as captured.
enum class VoicePersonaUiMode { off, active, fallback };

// The one voice persona selection of the process: chosen through a mini app's "voice:persona:set"
// answer, switched off from the call screen's banner, and reset when a call is cleaned up. The
// process services own it; the capture path reads it through `VoicePcmProcessor`.
class VoicePersonaService : public QObject {
  Q_OBJECT
public:
  explicit VoicePersonaService(QObject* parent = nullptr);

  // "ai" only when the engine is exactly "ai", else "dsp"; the label falls back to the id.
  void applySelection(const std::optional<QString>& engine, const std::optional<QString>& label,
                      const QString& personaId);
  // Reads {"data": {"persona_id", "label", "engine"}}; a missing or empty id changes nothing.
  void applyFromHostCapabilityResponse(const Json& answer);
  void clearToOff();
  void setFallbackMode();
  // The call clean-up: no persona, nothing shown.
  void resetForCallEnd();

  // A persona is selected (also one the effects do not know).
  bool shouldProcess() const;

  const std::optional<QString>& personaId() const { return _personaId; }
  const std::optional<QString>& label() const { return _label; }
  const QString& engine() const { return _engine; }
  VoicePersonaUiMode uiMode() const { return _uiMode; }

Q_SIGNALS:
  void changed();

private:
  std::optional<QString> _personaId;
  std::optional<QString> _label;
  QString _engine = QStringLiteral("dsp");
  VoicePersonaUiMode _uiMode = VoicePersonaUiMode::off;
};

}  // namespace tamrix

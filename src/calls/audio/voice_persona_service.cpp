/*
 * Holds the selected persona id, label, engine and display mode, and emits `changed` after each
 * update so listeners can read the new values. Selections, whether direct, from a host answer or
 * the switch to off, pass through `applySelection`; the fallback and the call-end reset set the
 * fields themselves.
 */
#include "calls/audio/voice_persona_service.h"

#include "utils/map_readers.h"

namespace tamrix {

VoicePersonaService::VoicePersonaService(QObject* parent) : QObject(parent) {}

bool VoicePersonaService::shouldProcess() const {
  return _personaId && !_personaId->isEmpty() && *_personaId != QLatin1String("off");
}

void VoicePersonaService::applySelection(const std::optional<QString>& engine, const std::optional<QString>& label,
                                         const QString& personaId) {
  _personaId = personaId;
  _engine = engine && *engine == QLatin1String("ai") ? QStringLiteral("ai") : QStringLiteral("dsp");
  if (personaId == QLatin1String("off")) {
    _label.reset();
    _uiMode = VoicePersonaUiMode::off;
  } else {
    _label = label && !label->isEmpty() ? *label : personaId;
    _uiMode = VoicePersonaUiMode::active;
  }
  Q_EMIT changed();
}

void VoicePersonaService::applyFromHostCapabilityResponse(const Json& answer) {
  if (!answer.is_object()) return;
  auto data = answer.find("data");
  if (data == answer.end() || !data->is_object()) return;
  const std::optional<QString> personaId = mapread::textAt(*data, "persona_id");
  if (!personaId || personaId->isEmpty()) return;
  applySelection(mapread::textAt(*data, "engine"), mapread::textAt(*data, "label"), *personaId);
}

void VoicePersonaService::clearToOff() { applySelection(QStringLiteral("dsp"), std::nullopt, QStringLiteral("off")); }

void VoicePersonaService::setFallbackMode() {
  // A fallback queued from another thread may arrive after the persona was switched off; it must
  // not show one again.
  if (_uiMode == VoicePersonaUiMode::off) return;
  _uiMode = VoicePersonaUiMode::fallback;
  Q_EMIT changed();
}

void VoicePersonaService::resetForCallEnd() {
  // Cleared to no id at all, where `clearToOff` stores "off"; `shouldProcess` is false for both.
  _personaId.reset();
  _label.reset();
  _engine = QStringLiteral("dsp");
  _uiMode = VoicePersonaUiMode::off;
  Q_EMIT changed();
}

}  // namespace tamrix

#include "calls/audio/voice_persona_service.h"

namespace tamrix {

namespace {

std::optional<QString> textAt(const Json& map, const char* key) {
  auto it = map.find(key);
  if (it == map.end() || it->is_null()) return std::nullopt;
  if (it->is_string()) return QString::fromStdString(it->get<std::string>());
  // Any other value is taken as its text, as the mini app host interface hands it over.
  return QString::fromStdString(it->dump());
}

}  // namespace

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
  const std::optional<QString> personaId = textAt(*data, "persona_id");
  if (!personaId || personaId->isEmpty()) return;
  applySelection(textAt(*data, "engine"), textAt(*data, "label"), *personaId);
}

void VoicePersonaService::clearToOff() { applySelection(QStringLiteral("dsp"), std::nullopt, QStringLiteral("off")); }

void VoicePersonaService::setFallbackMode() {
  if (_uiMode == VoicePersonaUiMode::off) return;
  _uiMode = VoicePersonaUiMode::fallback;
  Q_EMIT changed();
}

void VoicePersonaService::resetForCallEnd() {
  _personaId.reset();
  _label.reset();
  _engine = QStringLiteral("dsp");
  _uiMode = VoicePersonaUiMode::off;
  Q_EMIT changed();
}

}  // namespace tamrix

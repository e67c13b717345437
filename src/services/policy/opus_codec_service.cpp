#include "services/policy/opus_codec_service.h"

#include "platform/preferences.h"

namespace tamrix {

void OpusCodecService::setOpusEnabledInPrefs(platform::Preferences& preferences, bool enabled) {
  preferences.setBool(QLatin1String(kOpusEnabledKey), enabled);
}

void OpusCodecService::setJitterBufferEnabledInPrefs(platform::Preferences& preferences, bool enabled) {
  preferences.setBool(QLatin1String(kJitterBufferEnabledKey), enabled);
}

bool OpusCodecService::opusEnabled(const platform::Preferences& preferences) {
  return preferences.getBool(QLatin1String(kOpusEnabledKey)).value_or(true);
}

bool OpusCodecService::jitterBufferEnabled(const platform::Preferences& preferences) {
  return preferences.getBool(QLatin1String(kJitterBufferEnabledKey)).value_or(true);
}

}  // namespace tamrix

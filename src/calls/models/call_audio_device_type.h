#pragma once

#include <QString>

namespace tamrix {

// What kind of audio device a call shows: the order is the one names and snapshots use.
enum class CallAudioDeviceType { speaker, earpiece, bluetooth, wired, microphone, unknown };

inline QString callAudioDeviceTypeName(CallAudioDeviceType type) {
  switch (type) {
    case CallAudioDeviceType::speaker:
      return QStringLiteral("speaker");
    case CallAudioDeviceType::earpiece:
      return QStringLiteral("earpiece");
    case CallAudioDeviceType::bluetooth:
      return QStringLiteral("bluetooth");
    case CallAudioDeviceType::wired:
      return QStringLiteral("wired");
    case CallAudioDeviceType::microphone:
      return QStringLiteral("microphone");
    case CallAudioDeviceType::unknown:
      break;
  }
  return QStringLiteral("unknown");
}

}  // namespace tamrix

#pragma once

#include <QString>

namespace tamrix {

// Where a call's sound goes: a wired headset counts as the earpiece route.
enum class CallAudioRoute { earpiece, speaker, bluetooth };

inline QString callAudioRouteName(CallAudioRoute route) {
  switch (route) {
    case CallAudioRoute::speaker:
      return QStringLiteral("speaker");
    case CallAudioRoute::bluetooth:
      return QStringLiteral("bluetooth");
    case CallAudioRoute::earpiece:
      break;
  }
  return QStringLiteral("earpiece");
}

}  // namespace tamrix

/*
 * Builds the audio device values that the call screens show, either as constant options or by
 * classifying an enumerated media entry. For an enumerated entry the kind gives the direction
 * flags, words in the label and id give the type, and prettyLabel then picks the text from all of
 * these. The type also decides the route, so a wrong classification changes both the default label
 * and where the sound is said to go.
 */
#include "calls/models/call_audio_device.h"

#include "platform/linux/linux_sound_server.h"

namespace tamrix {

// The static local is built on the first call and lives until the program ends, so callers may
// keep the reference.
const CallAudioDevice& CallAudioDevice::defaultEarpiece() {
  // A desktop has no earpiece: the route stands for the system's own output.
  static const CallAudioDevice device{QStringLiteral("earpiece"),
                                      QString::fromUtf8(platform::LinuxSoundServer::kSystemOutput),
                                      true,
                                      false,
                                      CallAudioDeviceType::earpiece,
                                      std::nullopt};
  return device;
}

const CallAudioDevice& CallAudioDevice::defaultSpeaker() {
  static const CallAudioDevice device{QStringLiteral("speaker"),
                                      QStringLiteral("Громкая связь"),
                                      true,
                                      false,
                                      CallAudioDeviceType::speaker,
                                      std::nullopt};
  return device;
}

const CallAudioDevice& CallAudioDevice::bluetoothFallback() {
  static const CallAudioDevice device{QStringLiteral("bluetooth"),
                                      QStringLiteral("Bluetooth"),
                                      true,
                                      false,
                                      CallAudioDeviceType::bluetooth,
                                      std::nullopt};
  return device;
}

// Wired, microphone and unknown devices fall through to the earpiece route along with the earpiece
// itself.
CallAudioRoute CallAudioDevice::route() const {
  if (type == CallAudioDeviceType::speaker) return CallAudioRoute::speaker;
  if (type == CallAudioDeviceType::bluetooth) return CallAudioRoute::bluetooth;
  return CallAudioRoute::earpiece;
}

QString CallAudioDevice::prettyLabel(const QString& label, CallAudioDeviceType type, bool isOutput, bool isInput) {
  const QString trimmed = label.trimmed();
  if (!trimmed.isEmpty()) return trimmed;
  switch (type) {
    case CallAudioDeviceType::speaker:
      return QStringLiteral("Громкая связь");
    case CallAudioDeviceType::earpiece:
      return QString::fromUtf8(platform::LinuxSoundServer::kSystemOutput);
    case CallAudioDeviceType::bluetooth:
      return QStringLiteral("Bluetooth устройство");
    case CallAudioDeviceType::wired:
      return QStringLiteral("Проводная гарнитура");
    case CallAudioDeviceType::microphone:
      return QStringLiteral("Микрофон устройства");
    case CallAudioDeviceType::unknown:
      // An unknown type leaves the switch so that the direction flags choose the text; both flags
      // set, or neither, gives the generic one.
      break;
  }
  if (isOutput && !isInput) return QStringLiteral("Аудиовыход");
  if (isInput && !isOutput) return QStringLiteral("Микрофон");
  return QStringLiteral("Аудиоустройство");
}

CallAudioDevice CallAudioDevice::fromMediaDevice(const CallMediaDeviceInfo& entry) {
  const QString label = entry.label.trimmed();
  const QString l = label.toLower();
  const QString d = entry.deviceId.toLower();
  // The kind must match exactly, so a "videoinput" entry has both flags false and can end up as
  // unknown.
  const bool output = entry.kind == QLatin1String("audiooutput");
  const bool input = entry.kind == QLatin1String("audioinput");
  auto has = [](const QString& text, std::initializer_list<const char*> words) {
    for (const char* word : words)
      if (text.contains(QLatin1String(word))) return true;
    return false;
  };
  const bool bluetoothLike = l.contains(QLatin1String("bluetooth")) || d.contains(QLatin1String("bluetooth")) ||
                             d.startsWith(QLatin1String("bt")) ||
                             has(l, {"airpods", "earbuds", "galaxy buds", "buds pro", "tws"}) ||
                             (l.contains(QLatin1String("headset")) &&
                              (l.contains(QLatin1String("wireless")) || d.contains(QLatin1String("bt"))));
  // "headset" counts as wired here even when the label also says wireless, so the type choice
  // below has to rule out Bluetooth as well.
  const bool wiredLike =
      has(l, {"wired", "aux", "3.5mm", "jack", "headset", "headphone"}) || d.contains(QLatin1String("wired"));

  CallAudioDeviceType type;
  // The first match wins. An output labelled "Bluetooth Speaker" is bluetooth, not speaker,
  // because this test comes first. "USB Headset" is wired as an output and microphone as an input,
  // and an "AirPods" input falls to the last branch as a microphone.
  if (bluetoothLike && output)
    type = CallAudioDeviceType::bluetooth;
  else if (l.contains(QLatin1String("speaker")))
    type = CallAudioDeviceType::speaker;
  else if (l.contains(QLatin1String("earpiece")) || l.contains(QLatin1String("receiver")))
    type = CallAudioDeviceType::earpiece;
  else if (wiredLike && !bluetoothLike)
    type = output ? CallAudioDeviceType::wired : CallAudioDeviceType::microphone;
  else
    type = input ? CallAudioDeviceType::microphone : CallAudioDeviceType::unknown;

  // The id keeps its original case; the lower-cased copies serve the matching alone.
  return CallAudioDevice{entry.deviceId, prettyLabel(label, type, output, input), output, input, type, entry};
}

}  // namespace tamrix

#pragma once

#include "calls/models/call_audio_device_type.h"
#include "calls/models/call_audio_route.h"
#include "calls/models/call_media_device_info.h"

#include <QString>

#include <optional>

namespace tamrix {

// One input or output device as the call screens show it: a host device, an enumerated media
// device, or one of the three constant options.
struct CallAudioDevice {
  QString id;
  QString label;
  bool isOutput = false;
  bool isInput = false;
  CallAudioDeviceType type = CallAudioDeviceType::unknown;
  std::optional<CallMediaDeviceInfo> mediaDevice{};

  bool operator==(const CallAudioDevice&) const = default;

  static const CallAudioDevice& defaultEarpiece();
  static const CallAudioDevice& defaultSpeaker();
  static const CallAudioDevice& bluetoothFallback();

  // Classifies an enumerated entry by its label and id (the enumeration says nothing of types).
  static CallAudioDevice fromMediaDevice(const CallMediaDeviceInfo& entry);
  // The label shown for `label` (trimmed) of a device of that kind; a default text when empty.
  static QString prettyLabel(const QString& label, CallAudioDeviceType type, bool isOutput, bool isInput);

  CallAudioRoute route() const;
};

}  // namespace tamrix

// What an enumerated audio device is taken for: its type by label and id, and the label shown.
#include "calls/models/call_audio_device.h"

#include <gtest/gtest.h>

using tamrix::CallAudioDevice;
using tamrix::CallAudioDeviceType;
using tamrix::CallAudioRoute;
using tamrix::CallMediaDeviceInfo;

namespace {

// Matching ignores case and falls back to the id when the label is empty, so bt_sink_3 is
// bluetooth. Wireless hints win over headset: "Headset (wireless)" is bluetooth, "USB Headset" is
// wired. An audioinput is a microphone whatever its label says.
TEST(CallAudioDevice, EnumeratedDevicesAreClassifiedByLabelAndId) {
  // Each entry gives id, label and kind in this order. The expected label is the trimmed one, or a
  // general text when the device has none.
  const struct {
    CallMediaDeviceInfo entry;
    CallAudioDeviceType type;
    QString label;
  } cases[] = {
      {{"a1", "Galaxy EARBUDS Pro", "audiooutput"}, CallAudioDeviceType::bluetooth, "Galaxy EARBUDS Pro"},
      {{"a1", "Galaxy EARBUDS Pro", "audioinput"}, CallAudioDeviceType::microphone, "Galaxy EARBUDS Pro"},
      {{"bt_sink_3", "", "audiooutput"}, CallAudioDeviceType::bluetooth, "Bluetooth устройство"},
      {{"x", "Headset (wireless)", "audiooutput"}, CallAudioDeviceType::bluetooth, "Headset (wireless)"},
      {{"x", "USB Headset", "audiooutput"}, CallAudioDeviceType::wired, "USB Headset"},
      {{"x", "USB Headset", "audioinput"}, CallAudioDeviceType::microphone, "USB Headset"},
      {{"x", "  Built-in Loudspeaker ", "audiooutput"}, CallAudioDeviceType::speaker, "Built-in Loudspeaker"},
      {{"x", "Receiver", "audiooutput"}, CallAudioDeviceType::earpiece, "Receiver"},
      {{"hdmi-0", "", "audiooutput"}, CallAudioDeviceType::unknown, "Аудиовыход"},
      {{"mic-0", "", "audioinput"}, CallAudioDeviceType::microphone, "Микрофон устройства"},
      {{"cam", "", "videoinput"}, CallAudioDeviceType::unknown, "Аудиоустройство"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.entry.label + "/" + c.entry.kind).toStdString());
    const CallAudioDevice device = CallAudioDevice::fromMediaDevice(c.entry);
    EXPECT_EQ(device.type, c.type);
    EXPECT_EQ(device.label, c.label);
    EXPECT_EQ(device.id, c.entry.deviceId);
    EXPECT_EQ(device.isOutput, c.entry.kind == "audiooutput");
    // The entry is kept untouched, so its label still has the blanks that were trimmed from the
    // shown one.
    EXPECT_EQ(device.mediaDevice, c.entry);
  }
}

// There is no route for wired devices, and an unknown type also falls back to the earpiece, so
// sound does not go to the loudspeaker unasked.
TEST(CallAudioDevice, AWiredHeadsetTakesTheEarpieceRoute) {
  const struct {
    CallAudioDeviceType type;
    CallAudioRoute route;
  } cases[] = {{CallAudioDeviceType::speaker, CallAudioRoute::speaker},
               {CallAudioDeviceType::bluetooth, CallAudioRoute::bluetooth},
               {CallAudioDeviceType::wired, CallAudioRoute::earpiece},
               {CallAudioDeviceType::unknown, CallAudioRoute::earpiece}};
  for (const auto& c : cases)
    EXPECT_EQ((CallAudioDevice{"d", "D", true, false, c.type, std::nullopt}.route()), c.route);
}

}  // namespace

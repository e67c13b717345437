/*
 * Turns Qt Multimedia's view of the system's audio devices into the call's own records. Each call
 * asks Qt afresh and keeps nothing, and the default enumeration finishes without suspending.
 */
#include "calls/audio/call_audio_media_port.h"

#include <QAudioDevice>
#include <QMediaDevices>

namespace tamrix {

std::vector<CallMediaDeviceInfo> CallAudioMediaPort::systemAudioDevices() {
  std::vector<CallMediaDeviceInfo> out;
  // Inputs come before outputs, and the kind string is what tells them apart in the joined list.
  for (const QAudioDevice& device : QMediaDevices::audioInputs())
    out.push_back({QString::fromUtf8(device.id()), device.description(), QStringLiteral("audioinput")});
  for (const QAudioDevice& device : QMediaDevices::audioOutputs())
    out.push_back({QString::fromUtf8(device.id()), device.description(), QStringLiteral("audiooutput")});
  return out;
}

QString CallAudioMediaPort::systemDefaultOutputName() {
  const QAudioDevice device = QMediaDevices::defaultAudioOutput();
  return device.isNull() ? QString() : device.description().trimmed();
}

QCoro::Task<std::vector<CallMediaDeviceInfo>> CallAudioMediaPort::enumerateAudioDevices() {
  std::vector<CallMediaDeviceInfo> devices = systemAudioDevices();
  co_return devices;
}

}  // namespace tamrix

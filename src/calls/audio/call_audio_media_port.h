#pragma once

#include "calls/models/call_audio_device.h"
#include "calls/models/call_media_device_info.h"

#include <QCoroTask>
#include <QString>

#include <vector>

namespace tamrix {

// What the call audio manager needs of the media path that plays and records a call: the
// device enumeration when the host has no answer, the local and remote audio tracks that a
// recovery turns back on, and the media path's own sinks that follow a route switch.
class CallAudioMediaPort {
public:
  struct Track {
    QString id;
    bool enabled = true;
    bool muted = false;
  };

  virtual ~CallAudioMediaPort() = default;

  // The system's audio inputs and outputs by default (the multimedia devices).
  virtual QCoro::Task<std::vector<CallMediaDeviceInfo>> enumerateAudioDevices();
  virtual bool hasLocalStream() const = 0;
  virtual std::vector<Track> localAudioTracks() const = 0;
  virtual void setLocalAudioTrackEnabled(const QString& trackId, bool enabled) = 0;
  // The audio tracks of every remote stream of the call.
  virtual std::vector<Track> remoteAudioTracks() const = 0;
  virtual void setRemoteAudioTrackEnabled(const QString& trackId, bool enabled) = 0;
  // Moves the media path's playback to `output`.
  virtual void setAudioOutput(const CallAudioDevice& output) = 0;

  static std::vector<CallMediaDeviceInfo> systemAudioDevices();
  // The name of the output the system plays to by default; empty when it has none (no sound
  // server, no card).
  static QString systemDefaultOutputName();
};

}  // namespace tamrix

#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QString>

#include <cstddef>
#include <optional>

namespace tamrix {

// The value the active-call view rebuilds its tiles on: media flags and three signatures that
// make a change of participants, remote tracks or audio outputs visible without holding them.
// What ticks faster (phase, running time) is read by the status widgets alone.
struct ActiveCallVm {
  bool isVideoCall = false;
  bool isGroupCall = false;
  bool isMicEnabled = false;
  bool isLocalVideoOn = false;
  bool hasLocalStream = false;
  bool hasLocalVideo = false;
  bool canSwitchCamera = false;
  size_t participantsSignature = 0;
  size_t remoteStreamsSignature = 0;
  size_t audioRoutesSignature = 0;
  std::optional<QString> selectedAudioDeviceId;
  std::optional<QString> peerName;
  std::optional<QString> peerAvatarUrl;
  std::optional<QString> pendingInviteCallId;

  static ActiveCallVm fromMedia(const CallScreenMedia& media);
  size_t hash() const;
  bool operator==(const ActiveCallVm&) const = default;
};

}  // namespace tamrix

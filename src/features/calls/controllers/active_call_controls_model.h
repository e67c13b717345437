#pragma once

#include "calls/models/call_audio_device.h"

#include <QString>

#include <optional>
#include <vector>

namespace tamrix {

// The buttons of the control rows, in order, with their captions and states, and the audio
// route control's look and cycle. The view draws what this says; taps come back by `Kind`.
class ActiveCallControlsModel {
public:
  enum class Kind { mic, camera, switchCamera, audioRoute, hangup, decline, message, accept };
  enum class RouteIcon { volumeUp, hearing, bluetooth, headphones, microphone, voiceSettings };

  struct Inputs {
    bool isMicEnabled = true;
    bool isVideoEnabled = false;
    bool canSwitchCamera = false;
    bool isMediaReady = false;
    bool isOutgoingPending = false;
    bool isMicBusy = false;
    bool isVideoBusy = false;
    bool isSwitchBusy = false;
    bool isRouteBusy = false;
    bool isHangupBusy = false;
    std::optional<CallAudioDevice> selectedOutput;
    CallAudioRoute route = CallAudioRoute::earpiece;
  };

  struct Item {
    Kind kind;
    QString caption;
    bool active = true;
    bool loading = false;
    bool operator==(const Item&) const = default;
  };

  static std::vector<Item> activeRow(const Inputs& inputs);
  static std::vector<Item> incomingRow(bool declineBusy, bool acceptBusy);

  struct RouteLook {
    RouteIcon icon;
    QString caption;
  };
  static RouteLook routeLook(const std::optional<CallAudioDevice>& selected, CallAudioRoute route);
  // The output a tap on the route control moves to; none without options.
  static std::optional<CallAudioDevice> nextRoute(const std::vector<CallAudioDevice>& options,
                                                  const std::optional<CallAudioDevice>& selected);
  // More than two outputs open the menu instead of cycling.
  static bool routeOpensMenu(const std::vector<CallAudioDevice>& options) { return options.size() > 2; }
};

}  // namespace tamrix

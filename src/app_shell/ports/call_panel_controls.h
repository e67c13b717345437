#pragma once

#include "navigation/navigation_context.h"

#include <functional>

namespace tamrix {

namespace platform {
class LinuxSoundServer;
}
class CallScreenPort;
class CallService;
class ChatApiService;
class WebRTCService;

// The call panel's controls that reach past the call service itself: the quick reply (and the
// call summary) through the chat service's send, which encrypts the text wherever the chat can be
// encrypted and refuses the clear text wherever the chat's policy forbids it, unless the sender
// asks for plain text as the call summary does; the call screen over the call (opened from the
// window's encryption line, and with its add-participants sheet from the add control); the
// encryption chips as the call screen's header draws them; the line quality WebRTC and the QUIC
// media measure; the sound server's output the call plays to; and whether the call screen shows
// the call (the window steps aside then). The microphone, speaker and output are the call's own serialised
// controls.
struct CallPanelReach {
  CallService& calls;
  ChatApiService& chats;
  CallScreenPort& screen;
  WebRTCService* webrtc = nullptr;
  std::function<NavigationContext()> navigation;
  // The sound server whose default output the window names; none: the generic word.
  platform::LinuxSoundServer* soundServer = nullptr;
};
void fillCallPanelControls(const CallPanelReach& reach);

}  // namespace tamrix

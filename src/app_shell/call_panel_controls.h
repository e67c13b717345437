#pragma once

namespace tamrix {

class CallAudioManager;
class CallService;
class ChatApiService;

// The call panel's controls that reach past the call service itself: the microphone through the
// call's local audio tracks, the speaker and the output through the call audio manager, and the
// quick reply through the chat service's send, which encrypts the text wherever the chat can be
// encrypted and refuses the clear text wherever the chat's policy forbids it. Each control that
// changes the call tells the service's listeners; the panel follows the lines it writes.
void fillCallPanelControls(CallService& calls, CallAudioManager& audio, ChatApiService& chats);

}  // namespace tamrix

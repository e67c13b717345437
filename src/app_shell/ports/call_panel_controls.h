#pragma once

namespace tamrix {

class CallAudioManager;
class CallService;
class ChatApiService;

// The call panel's control that reaches past the call service itself: the quick reply (and the
// call summary) through the chat service's send, which encrypts the text wherever the chat can be
// encrypted and refuses the clear text wherever the chat's policy forbids it, unless the sender
// asks for plain text as the call summary does. The microphone, speaker and output are the call's
// own serialised controls.
void fillCallPanelControls(CallService& calls, CallAudioManager& audio, ChatApiService& chats);

}  // namespace tamrix

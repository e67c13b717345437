#include "app_shell/ports/call_panel_controls.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/core/call_service.h"
#include "services/chat/chat_api_service.h"

namespace tamrix {

void fillCallPanelControls(CallService& calls, CallAudioManager&, ChatApiService& chats) {
  // The microphone, speaker and output go through the call's own serialised controls; the graph
  // hands the panel only the chat service its quick reply and the call summary send through.
  CallPanelSync::Controls& controls = calls.panel().controls();
  // The chat service outlives the call service in the graph.
  ChatApiService* chatApi = &chats;
  controls.sendMessage = [chatApi](int64_t chatId, QString text, ChatSendOptions options) {
    return chatApi->sendMessage(chatId, std::move(text), std::move(options));
  };
}

}  // namespace tamrix

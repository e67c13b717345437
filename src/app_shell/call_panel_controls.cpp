/*
 * Fills the call panel's control slots with lambdas that start the coroutines below or pass a
 * message on to the chat service. The lambdas hold the call service and the audio manager through
 * QPointers, so a slot used after either is gone ends early or skips that part. The audio
 * coroutines switch first and then notify the call service's listeners.
 */
#include "app_shell/call_panel_controls.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/core/call_service.h"
#include "services/chat/chat_api_service.h"

#include <QPointer>

#include <optional>

namespace tamrix {

namespace {

// `enabled` none: the other state than the present one.
QCoro::Task<void> setMicrophone(QPointer<CallService> calls, std::optional<bool> enabled, QString reason) {
  if (!calls) co_return;
  const bool target = enabled.value_or(!calls->state().microphoneEnabled);
  // Listeners are told only when the call returns true; otherwise nothing is announced.
  if (calls->mediaAccess().applyMicrophoneEnabled(target, reason)) calls->notifyListeners();
}

// `on` none: the other side than the output in use. The manager logs its own failures.
QCoro::Task<void> setSpeaker(QPointer<CallService> calls, QPointer<CallAudioManager> audio, std::optional<bool> on) {
  if (!audio) co_return;
  const bool target = on.value_or(!audio->isSpeakerOn());
  auto switching = audio->setSpeakerphoneOn(target);
  co_await switching;
  // The service is checked again here because it may have been destroyed while the switch was
  // awaited. Without a service the output is still switched, just not announced.
  if (calls) calls->notifyListeners();
}

QCoro::Task<void> selectOutput(QPointer<CallService> calls, QPointer<CallAudioManager> audio, CallAudioDevice output) {
  if (!audio) co_return;
  auto switching = audio->setAudioRouteOption(std::move(output));
  co_await switching;
  if (calls) calls->notifyListeners();
}

}  // namespace

void fillCallPanelControls(CallService& calls, CallAudioManager& audio, ChatApiService& chats) {
  QPointer<CallService> service(&calls);
  QPointer<CallAudioManager> manager(&audio);
  CallPanelSync::Controls& controls = calls.panel().controls();
  // The panel speaks of muted and the service of enabled, hence the inversion: muted true asks for
  // enabled false.
  controls.setMicrophoneMuted = [service](bool muted) {
    return setMicrophone(service, !muted, QStringLiteral("set_microphone_muted"));
  };
  controls.toggleMute = [service] { return setMicrophone(service, std::nullopt, QStringLiteral("toggle_audio")); };
  controls.setSpeakerphoneOn = [service, manager](bool on) { return setSpeaker(service, manager, on); };
  controls.toggleSpeaker = [service, manager] { return setSpeaker(service, manager, std::nullopt); };
  controls.setAudioRouteOption = [service, manager](CallAudioDevice output) {
    return selectOutput(service, manager, std::move(output));
  };
  // The chat service outlives the call service in the graph.
  ChatApiService* chatApi = &chats;
  controls.sendMessage = [chatApi](int64_t chatId, QString text, ChatSendOptions options) {
    return chatApi->sendMessage(chatId, std::move(text), std::move(options));
  };
}

}  // namespace tamrix

#include "app_shell/ports/call_panel_controls.h"

#include "calls/audio/call_audio_media_port.h"
#include "calls/core/call_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "features/calls/controllers/call_badges_model.h"
#include "features/calls/controllers/call_screen_port.h"
#include "navigation/navigation_intent_layer.h"
#include "services/chat/chat_api_service.h"

#include <QPointer>

namespace tamrix {

namespace {

// The MOS of each WebRTC peer, as the panel averages them; none without peers.
QCoro::Task<std::vector<double>> panelWebRtcScores(QPointer<WebRTCService> webrtc) {
  std::vector<double> out;
  if (!webrtc) co_return out;
  auto asking = webrtc->getCallQualityScores();
  const std::map<int, double> scores = co_await asking;
  for (const auto& [peer, score] : scores) out.push_back(score);
  co_return out;
}

// The call screen over the running call, pushed so that closing it comes back where the user was.
bool openPanelCallScreen(const std::function<NavigationContext()>& navigation) {
  if (!navigation) return false;
  return NavigationIntentLayer::navigateToCall(navigation(), Json{{"macosOpenExistingCall", true}},
                                               NavigationIntentMode::stack);
}

}  // namespace

void fillCallPanelControls(const CallPanelReach& reach) {
  CallPanelSync::Controls& controls = reach.calls.panel().controls();
  // The chat service, the screen port and the call media outlive the call service's panel in the
  // graph.
  ChatApiService* chatApi = &reach.chats;
  controls.sendMessage = [chatApi](int64_t chatId, QString text, ChatSendOptions options) {
    return chatApi->sendMessage(chatId, std::move(text), std::move(options));
  };
  QPointer<CallScreenPort> screen(&reach.screen);
  controls.securityChips = [screen] {
    Json chips = Json::array();
    if (!screen) return chips;
    const CallScreenMedia media = screen->media();
    chips.push_back(CallBadgesModel::chipJson(CallBadgesModel::encryption(media)));
    chips.push_back(CallBadgesModel::chipJson(CallBadgesModel::mediaProtection(media)));
    return chips;
  };
  const std::function<NavigationContext()> navigation = reach.navigation;
  controls.openCallScreen = [navigation] { openPanelCallScreen(navigation); };
  CallService* calls = &reach.calls;
  controls.showInviteSheet = [navigation, screen, calls] {
    calls->log().add(QStringLiteral("➕ Запрос: показать sheet добавления участников"));
    // The sheet belongs to the call screen: a voice call shows only this window, so the screen
    // comes up first and takes the request when it is built.
    if (screen && openPanelCallScreen(navigation)) screen->requestInviteParticipants();
  };
  QPointer<WebRTCService> webrtc(reach.webrtc);
  controls.qualityScores = [webrtc] { return panelWebRtcScores(webrtc); };
  controls.systemOutputName = [] { return CallAudioMediaPort::systemDefaultOutputName(); };
}

}  // namespace tamrix

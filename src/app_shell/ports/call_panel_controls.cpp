#include "app_shell/ports/call_panel_controls.h"

#include "calls/core/call_service.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/transport/call_quic_media_pipeline.h"
#include "calls/transport/call_transport.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc/webrtc_stats_analyzer.h"
#include "features/calls/controllers/call_badges_model.h"
#include "features/calls/controllers/call_screen_port.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/linux/linux_sound_server.h"
#include "services/chat/chat_api_service.h"

#include <QPointer>

namespace tamrix {

namespace {

// The MOS of the call's QUIC media from the loss and jitter its receiver keeps and the relay
// connection's round trip (100 ms while it has none, as for a WebRTC peer without a succeeded
// pair); none before anything was received, when the counters say nothing of the line.
std::optional<double> panelQuicScore(const QuicMediaService& media) {
  const QuicMediaStats stats = media.stats();
  if (stats.rxCount <= 0) return std::nullopt;
  const qint64 rtt = media.connectionRttMs();
  return WebRtcStatsAnalyzer::mos(stats.rxLossPct, stats.rxJitterMs, rtt > 0 ? double(rtt) : 100.0);
}

// The MOS of each WebRTC peer and of the QUIC media, as the panel averages them; none without
// either.
QCoro::Task<std::vector<double>> panelQualityScores(QPointer<WebRTCService> webrtc, QPointer<CallService> calls) {
  std::vector<double> out;
  if (webrtc) {
    auto asking = webrtc->getCallQualityScores();
    const std::map<int, double> scores = co_await asking;
    for (const auto& [peer, score] : scores) out.push_back(score);
  }
  if (calls && calls->isQuicMediaActive()) {
    if (const QuicMediaService* media = calls->transport().pipeline().media()) {
      if (const std::optional<double> score = panelQuicScore(*media)) out.push_back(*score);
    }
  }
  co_return out;
}

// The call screen over the running call, pushed so that closing it comes back where the user was.
bool openPanelCallScreen(const std::function<NavigationContext()>& navigation) {
  if (!navigation) return false;
  return NavigationIntentLayer::showCallOnRequest(navigation(), Json{{"macosOpenExistingCall", true}},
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
  QPointer<CallService> service(calls);
  controls.qualityScores = [webrtc, service] { return panelQualityScores(webrtc, service); };
  // The sound server is asked as each call begins; its answer, once it came, names the output.
  QPointer<platform::LinuxSoundServer> sound(reach.soundServer);
  controls.systemOutputName = [sound]() -> std::optional<QString> {
    return sound ? sound->defaultOutput() : std::nullopt;
  };
  controls.refreshSystemOutput = [sound] {
    if (sound) sound->refresh();
  };
  if (reach.soundServer) {
    QObject::connect(reach.soundServer, &platform::LinuxSoundServer::changed, calls, [service] {
      if (service && service->panel().shown()) service->panel().sync(service->state().phase);
    });
  }
  controls.callScreenShown = [screen] { return screen && screen->isCallScreenVisible(); };
}

}  // namespace tamrix

#pragma once

#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_start_flow.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "config/quic_routing_config.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "services/call_events/call_invite.h"
#include "services/host/permission_service.h"
#include "support/fake_host.h"
#include "support/fake_turn_credentials.h"
#include "support/time_scale.h"

#include <memory>

namespace tamrix::testing {

// Anna and Boris, each with a whole call service of their own over the loopback call server:
// a WebRTC service capturing a sine of its own pitch, a signaling channel, the system clock (the
// media runs in real time). Anna places a direct audio call; Boris accepts the invite.
class CallTwoPartyFixture : public CallCoreFixture {
protected:
  struct Side {
    CallParty* party = nullptr;
    platform::HostChannel channel;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<PermissionService> permissions;
    std::unique_ptr<WebRTCService> webrtc;
    std::unique_ptr<CallSignalingService> signaling;
    std::unique_ptr<CallService> calls;
    // Whether the side had a remote stream with an audio track when it reached connected.
    std::optional<bool> audioAtConnected;
    int trackSignals = 0;
  };

  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    turn.install(service, [](const RecordedRequest&) { return QStringLiteral("1"); });
    build(anna, addParty(0), 440);
    build(boris, addParty(1), 660, borisSpeaker);
  }
  void TearDown() override {
    for (Side* side : {&anna, &boris}) {
      side->calls.reset();
      side->signaling.reset();
      if (side->webrtc) side->webrtc->dispose();
      side->webrtc.reset();
    }
    CallCoreFixture::TearDown();
  }

  void build(Side& side, CallParty& party, int pitch, const QString& speaker = QStringLiteral("fakesink sync=false")) {
    side.party = &party;
    side.host = std::make_unique<FakeHost>(side.channel, Clock::system());
    side.host->answer("macos_permissions", "requestMediaPermissions", QVariantMap{{"microphone", "granted"}});
    side.permissions = std::make_unique<PermissionService>(side.channel, *party.prefs, Clock::system());
    side.webrtc = std::make_unique<WebRTCService>(
        CallMediaSources{QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.3").arg(pitch),
                         QStringLiteral("videotestsrc is-live=true"), speaker},
        Clock::system(), remoteLogger());
    side.signaling = std::make_unique<CallSignalingService>(*party.api, Clock::system());
    WebRTCService* webrtc = side.webrtc.get();
    CallMediaPorts media;
    media.stopWebRtcStats = [webrtc] { webrtc->enableStatsLogging(false); };
    media.disposeWebRtc = [webrtc]() -> QCoro::Task<void> {
      webrtc->dispose();
      co_return;
    };
    ApiService* api = party.api.get();
    CallParty* p = &party;
    CallService::Collaborators c{*party.api,
                                 *party.deviceIds,
                                 probe,
                                 Clock::system(),
                                 *side.signaling,
                                 nullptr,
                                 &remoteLogger(),
                                 CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                       [p] { return std::optional<QString>(p->slot); }},
                                 [api] { return api->token(); },
                                 media,
                                 CallSignalingSender::Transport{},
                                 [] { return false; },
                                 [] { return false; },
                                 party.prefs.get(),
                                 {},
                                 CallMediaAccess::webRtcPorts(*webrtc, *side.permissions, nullptr),
                                 nullptr};
    c.webrtc = webrtc;
    side.calls = std::make_unique<CallService>(std::move(c));
    // The sanitized build runs the program several times slower than the media it carries: the
    // DTLS start alone may outlast the bound on a peer's first RTP, whose recovery these tests
    // count as a fault.
    if (kTimeScale > 1)
      side.calls->webrtcPath().probe()->setNoRtpThreshold(scaled(CallStartupAudioProbe::kNoRtpThreshold));
    Side* s = &side;
    QObject::connect(side.calls.get(), &CallService::remoteTracksChanged, [s] { ++s->trackSignals; });
    QObject::connect(side.calls.get(), &CallService::statusChanged, [s](const CallStatusUi& status) {
      if (status.phase != CallPhase::connected || s->audioAtConnected) return;
      bool audio = false;
      for (const auto& [peer, stream] : s->calls->remoteStreams()) audio = audio || !stream.audioTracks.empty();
      s->audioAtConnected = audio;
    });
  }

  // Anna calls Boris in their direct chat; Boris accepts the invite the server sent him.
  QString callAndAccept() {
    const int64_t chat = chats.createChat(anna.party->slot, {boris.party->slot}, QStringLiteral("direct"));
    const Json members = Json::array(
        {Json{{"user_id", anna.party->userId}, {"slot_id", toStd(anna.party->slot)}, {"display_name", "Anna"}},
         Json{{"user_id", boris.party->userId}, {"slot_id", toStd(boris.party->slot)}, {"display_name", "Boris"}}});
    runTask(anna.calls->starts().startCallFromChat(chat, QStringLiteral("Boris"), members, false,
                                                   QStringLiteral("direct")),
            20s);
    const QString callId = anna.calls->state().currentCallId();
    if (callId.isEmpty()) return {};
    const Json payload{{"call_id", toStd(callId)},     {"chat_id", chat},
                       {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                       {"caller_name", "Anna"},        {"call_type", "direct"},
                       {"owner_host", "127.0.0.1"}};
    const std::optional<CallInvite> invite = parseCallInvitePayload(payload, QString(), QDateTime::currentDateTimeUtc());
    if (!invite) return {};
    runTask(boris.calls->acceptInvite(*invite, false), 20s);
    return callId;
  }

  static bool connected(const Side& side) { return side.calls->state().phase == CallPhase::connected; }
  // The inbound audio of `side` from `peer` as its statistics report it.
  std::optional<InboundAudioMetrics> inbound(Side& side, int64_t peer) {
    return runTask(side.webrtc->getInboundAudioMetricsForPeer(int(peer)), 5s);
  }

  FakeTurnCredentials turn;
  // What Boris's call plays into; set before `SetUp` to record it.
  QString borisSpeaker = QStringLiteral("fakesink sync=false");
  Side anna;
  Side boris;
};

}  // namespace tamrix::testing

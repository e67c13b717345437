// Whole call services calling each other over the loopback QUIC relay: the call's route is QUIC,
// so every side signals on the relay's QUIC channel, negotiates QUIC media with the others and
// carries its audio as datagrams through the relay (one-to-one, or mixed in a group call's
// conference). Each side captures a GStreamer test tone and plays into a sink, in real time.
#include "calls/audio/native_audio_bridge.h"
#include "calls/call_log_tally.h"
#include "calls/core/call_core_fixture.h"
#include "calls/core/call_quic_signaling_channel.h"
#include "calls/core/call_service.h"
#include "calls/core/call_webrtc_path.h"
#include "calls/core/flows/call_phase_watchdog.h"
#include "calls/core/flows/call_start_flow.h"
#include "calls/qos/call_qos_controller.h"
#include "calls/qos/call_startup_window.h"
#include "calls/quic_call/quic_media_service.h"
#include "calls/quic_media/media_datagram_format.h"
#include "calls/quic_p2p/quic_p2p_service.h"
#include "calls/recovery/call_network_handover.h"
#include "calls/recovery/call_quality_watch.h"
#include "calls/signaling/call_signaling_service.h"
#include "calls/transport/call_quic_media_pipeline.h"
#include "calls/transport/call_transport.h"
#include "calls/webrtc/webrtc_service.h"
#include "calls/webrtc/webrtc_stats_report.h"
#include "calls/webrtc_session/call_startup_audio_probe.h"
#include "config/app_config.h"
#include "config/quic_routing_config.h"
#include "logging/remote_logger_service.h"
#include "platform/app_lifecycle.h"
#include "platform/host_channel.h"
#include "platform/linux/linux_call_audio_host.h"
#include "platform/preferences.h"
#include "providers/connectivity_provider.h"
#include "providers/network_link_source.h"
#include "services/call_events/call_invite.h"
#include "services/host/permission_service.h"
#include "services/network/dns_resolver_cache.h"
#include "services/policy/opus_codec_service.h"
#include "support/coturn_relay.h"
#include "support/fake_host.h"
#include "support/fake_quic_service.h"
#include "support/fake_turn_credentials.h"
#include "support/log_capture.h"
#include "support/time_scale.h"

#include <gtest/gtest.h>

#include <memory>

using namespace std::chrono_literals;
using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Reports ethernet at every check and returns an empty connection from watch, so the signaling
// service never hears of a link change. The hand-over test brings its change in through a
// ConnectivityProvider instead.
QuicCallSignalingService::Connectivity wiredLinks() {
  QuicCallSignalingService::Connectivity links;
  links.checkLinks = []() -> QCoro::Task<NetworkLinks> { co_return NetworkLinks{NetworkType::ethernet}; };
  links.watch = [](QObject*, std::function<void(const NetworkLinks&)>) { return QMetaObject::Connection(); };
  return links;
}

// Counts the transport selections this side sent, by walking its event log. Selections it received
// have another direction and are left out, so a side that was merely told to change counts 0. An
// event lacking one of the fields reads as an empty string and does not match.
int selectionsSent(CallService& calls, const std::string& value) {
  int count = 0;
  for (const CallLog::Event& event : calls.log().events())
    if (event.name == QLatin1String("CALL_TRANSPORT_SELECTED") && event.fields.value("direction", "") == "outbound" &&
        event.fields.value("selected", "") == value)
      ++count;
  return count;
}

// Gives each test two complete sides, Anna and Boris. A test that needs a third builds it as a
// local, and has to take it down itself because TearDown knows just these two.
class CallQuicRelayTest : public CallCoreFixture {
protected:
  // One participant with everything its call service uses. The parts refer to one another by raw
  // pointer or reference, and callbacks made in build keep the address of the Side, so it must not
  // move and calls has to go before the parts it uses.
  struct Side {
    CallParty* party = nullptr;
    platform::HostChannel channel;
    std::unique_ptr<FakeHost> host;
    std::unique_ptr<platform::LinuxCallAudioHost> audioHost;
    std::unique_ptr<NativeAudioBridge> bridge;
    std::unique_ptr<PermissionService> permissions;
    std::unique_ptr<WebRTCService> webrtc;
    std::unique_ptr<CallSignalingService> signaling;
    std::unique_ptr<CallService> calls;
    // Raised each time the call asks for a QUIC media pipeline, so an unchanged count shows that a
    // running pipeline was kept.
    int pipelinesMade = 0;
    std::optional<uint16_t> senderId;      // of the last pipeline made
    // Read when a pipeline is made, so a test may replace it after build but must do so before the
    // call starts its media.
    Clock* mediaClock = &Clock::system();  // the clock its QUIC media runs on
    // The reason of the first move to connected; later ones do not overwrite it. It stays empty
    // for a call that never connected.
    std::optional<QString> connectedReason;
  };

  void SetUp() override {
    CallCoreFixture::SetUp();
    ApiConfig::setPinnedToBaseUrl(true);
    turn.install(service, [](const RecordedRequest&) { return QStringLiteral("1"); });
    // The relay has to be listening before the sides are built, because build reads its port for
    // the signaling channel.
    ASSERT_TRUE(quic.start());
    callsHere.gateQuicRelay(quic.callRelay());
    build(anna, addParty(0), 440);
    build(boris, addParty(1), 660);
  }
  // Calls go first, since they hold plain pointers to the other parts, and WebRTC is disposed
  // before it is destroyed. The base fixture comes last because the sides borrow their parties
  // from it. The check for a null webrtc covers a SetUp that stopped before build.
  void TearDown() override {
    for (Side* side : {&anna, &boris}) {
      side->calls.reset();
      side->signaling.reset();
      if (side->webrtc) side->webrtc->dispose();
      side->webrtc.reset();
      side->bridge.reset();
      side->audioHost.reset();
    }
    CallCoreFixture::TearDown();
  }

  // Assembles a side from the bottom up: preferences and host answers, then the media services,
  // the signaling, and finally the call service that is handed pointers to them all. The pitch
  // gives each side a tone of its own.
  void build(Side& side, CallParty& party, int pitch) {
    side.party = &party;
    // This preference is what puts the call's route on QUIC, so it is written before the call
    // service exists.
    party.prefs->setString(QuicRoutingConfig::routeModeKey(QuicServiceKind::callsSignaling), QStringLiteral("quic"));
    side.host = std::make_unique<FakeHost>(side.channel, Clock::system());
    side.host->answer("macos_permissions", "requestMediaPermissions", QVariantMap{{"microphone", "granted"}});
    side.permissions = std::make_unique<PermissionService>(side.channel, *party.prefs, Clock::system());
    // A live source delivers its samples at the pace of real time, as a microphone does. The
    // volume is well above silence, which the mesh test relies on when it asks for an audio level
    // of at least 0.02.
    const QString tone = QStringLiteral("audiotestsrc is-live=true wave=sine freq=%1 volume=0.3").arg(pitch);
    side.webrtc = std::make_unique<WebRTCService>(
        CallMediaSources{tone, QStringLiteral("videotestsrc is-live=true"), QStringLiteral("fakesink sync=false")},
        Clock::system(), remoteLogger());
    side.audioHost =
        std::make_unique<platform::LinuxCallAudioHost>(side.channel, tone, QStringLiteral("fakesink sync=false"));
    side.bridge = std::make_unique<NativeAudioBridge>(side.channel, Clock::system());
    side.signaling = std::make_unique<CallSignalingService>(*party.api, Clock::system());
    WebRTCService* webrtc = side.webrtc.get();
    CallMediaPorts media;
    media.stopWebRtcStats = [webrtc] { webrtc->enableStatsLogging(false); };
    // The captured pointer is used before the coroutine could suspend, so the task does not depend
    // on the lambda living on.
    media.disposeWebRtc = [webrtc]() -> QCoro::Task<void> {
      webrtc->dispose();
      co_return;
    };
    ApiService* api = party.api.get();
    const quint16 port = quic.port();
    CallSignalingSender::Transport transport;
    // The factory makes a new signaling service for each channel, pointed at the loopback relay's
    // port.
    transport.quic = CallQuicSignalingChannel::factory([api, port]() {
      return std::make_shared<QuicCallSignalingService>(
          QuicCallSignalingService::Collaborators{*api, Clock::system(), DnsResolverCache::instance(), wiredLinks(),
                                                  AppLifecycle::instance(), remoteLogger()},
          FakeQuicService::trustingClientConfig(), port);
    });
    CallParty* p = &party;
    // The values are given by position, so their order has to follow the declaration in
    // Collaborators. The two callbacks returning false look alike and are easily swapped without
    // an error from the compiler. The rest is set by name below.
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
                                 std::move(transport),
                                 [] { return false; },
                                 [] { return false; },
                                 party.prefs.get(),
                                 {},
                                 CallMediaAccess::webRtcPorts(*webrtc, *side.permissions, nullptr),
                                 nullptr};
    c.webrtc = webrtc;
    NativeAudioBridge* bridge = side.bridge.get();
    platform::Preferences* prefs = party.prefs.get();
    Side* s = &side;
    c.quicAudioBridge = bridge;
    // Called by the call's pipeline whenever it needs media, with the mode and sender id it chose.
    // The count and the id are noted before the service is made. The last value of Services is
    // true just when the media runs on the system clock, so it is false for a test with a clock of
    // its own.
    c.makeQuicMedia = [s, bridge, prefs, this](bool conference, uint16_t senderId) {
      ++s->pipelinesMade;
      s->senderId = senderId;
      return std::make_unique<QuicMediaService>(
          QuicMediaService::Services{*bridge, *s->mediaClock, remoteLogger(), *prefs, opus, nullptr,
                                     s->mediaClock == &Clock::system()},
          conference, senderId);
    };
    side.calls = std::make_unique<CallService>(std::move(c));
    // The sanitized build runs the program several times slower than the media it carries: the
    // DTLS start alone may outlast the bound on a peer's first RTP, whose recovery these tests
    // count as a fault.
    if (kTimeScale > 1)
      side.calls->webrtcPath().probe()->setNoRtpThreshold(scaled(CallStartupAudioProbe::kNoRtpThreshold));
    // Connected before any call is placed, so the first connected status cannot be missed. The
    // reason is read from the state, as the handler takes only the phase from the status.
    QObject::connect(side.calls.get(), &CallService::statusChanged, [s](const CallStatusUi& status) {
      if (status.phase == CallPhase::connected && !s->connectedReason)
        s->connectedReason = s->calls->state().lastPhaseReason;
    });
  }

  // Anna calls `callee` (Boris unless named) in their direct chat; the callee accepts.
  QString callAndAccept(Side* callee = nullptr) {
    // Returns an empty id if no call was started or the invite could not be parsed, so tests
    // assert on the id before they wait for media.
    Side& to = callee ? *callee : boris;
    const int64_t chat = chats.createChat(anna.party->slot, {to.party->slot}, QStringLiteral("direct"));
    const Json members = Json::array(
        {Json{{"user_id", anna.party->userId}, {"slot_id", toStd(anna.party->slot)}, {"display_name", "Anna"}},
         Json{{"user_id", to.party->userId}, {"slot_id", toStd(to.party->slot)}, {"display_name", "Boris"}}});
    runTask(
        anna.calls->starts().startCallFromChat(chat, QStringLiteral("Boris"), members, false, QStringLiteral("direct")),
        20s);
    const QString callId = anna.calls->state().currentCallId();
    if (callId.isEmpty()) return {};
    // The invite is written by hand from the id of Anna's running call and passed through the real
    // parser, so the callee accepts what it would read from a delivered payload.
    const Json payload{{"call_id", toStd(callId)},        {"chat_id", chat},
                       {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                       {"caller_name", "Anna"},           {"call_type", "direct"},
                       {"owner_host", "127.0.0.1"}};
    const std::optional<CallInvite> invite =
        parseCallInvitePayload(payload, QString(), QDateTime::currentDateTimeUtc());
    if (!invite) return {};
    runTask(to.calls->acceptInvite(*invite, false), 20s);
    return callId;
  }

  // Anna places a group audio call in the chat of the three; Boris and Vera accept it.
  QString placeGroupCall(Side& vera) {
    const int64_t chat =
        chats.createChat(anna.party->slot, {boris.party->slot, vera.party->slot}, QStringLiteral("group"));
    Json members = Json::array();
    for (Side* side : {&anna, &boris, &vera})
      members.push_back(
          Json{{"user_id", side->party->userId}, {"slot_id", toStd(side->party->slot)}, {"display_name", "x"}});
    runTask(
        anna.calls->starts().startCallFromChat(chat, QStringLiteral("Team"), members, false, QStringLiteral("group")),
        20s);
    const QString callId = anna.calls->state().currentCallId();
    if (callId.isEmpty()) return {};
    // The guests accept one after the other: Vera's turn comes when Boris's accept has finished or
    // its 20 s are over.
    for (Side* side : {&boris, &vera}) {
      const Json payload{{"call_id", toStd(callId)},        {"chat_id", chat},
                         {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                         {"caller_name", "Anna"},           {"call_type", "group"},
                         {"owner_host", "127.0.0.1"}};
      const std::optional<CallInvite> invite =
          parseCallInvitePayload(payload, QString(), QDateTime::currentDateTimeUtc());
      if (!invite) return {};
      runTask(side->calls->acceptInvite(*invite, false), 20s);
    }
    return callId;
  }

  // The metrics come from a task, which is run here for at most 5 s. An empty result means there
  // are none for that peer, so callers test it before reading a field.
  std::optional<InboundAudioMetrics> inbound(Side& side, int64_t peer) {
    return runTask(side.webrtc->getInboundAudioMetricsForPeer(int(peer)), 5s);
  }
  // Null before the pipeline is made and again once it has been stopped, so callers check the
  // pointer.
  static QuicMediaService* media(Side& side) { return side.calls->transport().pipeline().media(); }
  // True when active media has passed both limits, each strictly. Datagrams received show that the
  // network path works, and playback writes show that the audio was also handed on to be played.
  // Small fixed numbers ask for a start; counters taken earlier ask for growth since then.
  static bool flowing(Side& side, int rx, int writes) {
    QuicMediaService* m = media(side);
    return m && m->isActive() && m->counters().rxCount > rx && m->counters().playbackWrites > writes;
  }

  FakeTurnCredentials turn;
  FakeQuicService quic;
  std::shared_ptr<OpusCodecService::Library> opus = std::make_shared<OpusCodecService::Library>();
  Side anna;
  Side boris;
};

TEST_F(CallQuicRelayTest, BothSidesCarryOpusAudioThroughTheRelayAfterOneQuicSelectionEach) {
  // The tally is made before the call, so no line can be written ahead of it.
  const CallLogTally annaLog(anna.calls->log());
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  // More than 20 received on each side means at least 21 + 21 = 42 datagrams through the relay,
  // which the later check for more than 40 builds on. On a timeout both logs are printed, since
  // the cause may lie at either end.
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 20, 20) && flowing(boris, 20, 20); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString() << "\n---\n"
      << boris.calls->log().lines().join('\n').toStdString();
  for (Side* side : {&anna, &boris}) {
    CallService& calls = *side->calls;
    EXPECT_TRUE(calls.isQuicMediaActive());
    EXPECT_EQ(calls.state().phase, CallPhase::connected);
    // The first connected status came from the start of the QUIC media, not from a WebRTC
    // connection.
    EXPECT_EQ(side->connectedReason.value_or(QString()), QStringLiteral("quic_media_started"));
    EXPECT_EQ(side->pipelinesMade, 1);
    EXPECT_EQ(selectionsSent(calls, "quic"), 1);
    EXPECT_EQ(selectionsSent(calls, "webrtc"), 0);
    EXPECT_TRUE(media(*side)->opusEnabled());
    EXPECT_TRUE(calls.remoteStreams().empty()) << "no WebRTC media for a QUIC peer";
    // Asking for the running pipeline again returns at once and builds nothing.
    EXPECT_TRUE(runTask(calls.transport().pipeline().startQuicMediaPipeline()));
    EXPECT_EQ(side->pipelinesMade, 1);
    EXPECT_GT(media(*side)->counters().txCount, 0);
  }
  // The datagrams went through the relay, and keep going both ways.
  EXPECT_GT(quic.callRelay().datagramsRelayed(), 40);
  // The counters are noted so that the next wait asks for new datagrams and new writes in both
  // directions, not for those already counted.
  const int annaRx = media(anna)->counters().rxCount;
  const int borisRx = media(boris)->counters().rxCount;
  const int annaWrites = media(anna)->counters().playbackWrites;
  const int borisWrites = media(boris)->counters().playbackWrites;
  EXPECT_TRUE(
      waitUntil([&] { return flowing(anna, annaRx, annaWrites) && flowing(boris, borisRx, borisWrites); }, 10s));

  // The microphone that stopped recovering leaves one hint for the call screen; two playback
  // failures at once are rearmed once.
  int hints = 0;
  QObject::connect(anna.calls.get(), &CallService::micRecoveryUserHintChanged, [&hints] { ++hints; });
  // The bridge's signals are raised by hand, which gives the call a device failure without any
  // device.
  Q_EMIT anna.bridge->captureDied(QStringLiteral("mic_recovery_exhausted"));
  EXPECT_EQ(anna.calls->micRecoveryUserHint(),
            QStringLiteral("Микрофон не отвечает. Выключите и снова включите микрофон на экране звонка."));
  EXPECT_EQ(hints, 1);
  Q_EMIT anna.bridge->playbackFailed(QStringLiteral("start_failed"));
  // The second failure follows with no turn of the event loop in between, so it finds the first
  // one's rearm still outstanding and must not start another.
  Q_EMIT anna.bridge->playbackFailed(QStringLiteral("start_failed"));
  EXPECT_EQ(annaLog.count(QStringLiteral("🔊 Native playback failed (start_failed) — rearm попытка")), 1);
  EXPECT_TRUE(waitUntil([&] { return annaLog.has(QStringLiteral("🔊 Native playback rearm")); }, 10s));

  runTask(anna.calls->hangup(), 20s);
  // The pipeline may still be stopping when the hang-up returns, so the end of the media is waited
  // for.
  EXPECT_TRUE(waitUntil([&] { return !anna.calls->isQuicMediaActive() && media(anna) == nullptr; }, 10s));
  EXPECT_FALSE(anna.calls->micRecoveryUserHint()) << "stopping the media clears the hint";
}

TEST_F(CallQuicRelayTest, APeerFallingBackMidCallMovesBothSidesToWebRtcAndTheAudioGoesOn) {
  const CallLogTally annaLog(anna.calls->log());
  const CallLogTally borisLog(boris.calls->log());
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s));
  const int64_t annaId = anna.party->userId;
  const int64_t borisId = boris.party->userId;

  // Boris switches his camera on: a QUIC call's media moves to WebRTC.
  const std::set<int64_t> moved = runTask(
      boris.calls->transport().negotiator().migrateQuicPeersToWebRtcForCurrentCall(QStringLiteral("video_enabled")),
      10s);
  // The result names the peers that were moved, here Anna alone.
  EXPECT_EQ(moved, (std::set<int64_t>{annaId}));

  // Anna hears of it, falls back without an answer, stops her pipeline and, as the call's host,
  // makes the one fallback offer; the audio comes back over WebRTC both ways.
  ASSERT_TRUE(waitUntil(
      [&] {
        // All four conditions are needed: a remote stream at each end shows that WebRTC has taken
        // over, and inactive QUIC media at each end shows that the old path is closed and not
        // running beside it.
        return anna.calls->remoteStreams().count(borisId) && boris.calls->remoteStreams().count(annaId) &&
               !anna.calls->isQuicMediaActive() && !boris.calls->isQuicMediaActive();
      },
      30s))
      << anna.calls->log().lines().join('\n').toStdString() << "\n---\n"
      << boris.calls->log().lines().join('\n').toStdString();
  for (const auto& ends : {std::pair{&anna, borisId}, std::pair{&boris, annaId}}) {
    auto* const side = ends.first;
    const auto peer = ends.second;
    // A first reading is taken and a later one must be higher, so packets have to be arriving now;
    // a count left from the start of the connection would not do.
    const auto first = inbound(*side, peer);
    ASSERT_TRUE(first);
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto now = inbound(*side, peer);
          return now && now->packetsReceived > first->packetsReceived;
        },
        10s));
    EXPECT_EQ(side->calls->state().phase, CallPhase::connected);
    EXPECT_EQ(side->calls->transport().negotiator().peers().fallback, (std::set<int64_t>{peer}));
  }
  // Anna was told once and said nothing back; Boris told her once.
  EXPECT_EQ(selectionsSent(*anna.calls, "webrtc"), 0);
  EXPECT_EQ(selectionsSent(*boris.calls, "webrtc"), 1);
  EXPECT_TRUE(anna.calls->transport().negotiator().peers().pinned.count(borisId));
  EXPECT_EQ(annaLog.count(QStringLiteral("📤 QUIC→WebRTC fallback offer для")), 1);
  EXPECT_EQ(borisLog.count(QStringLiteral("📤 QUIC→WebRTC fallback offer для")), 0);
}

TEST_F(CallQuicRelayTest, AStartWhileActiveReturnsAtOnceAndAHangUpDuringTheStartAbandonsIt) {
  // Boris's media waits for its datagram bootstrap on a clock that does not move by itself.
  ManualClock frozen;
  // The side is already built, but its pipeline is not, and the clock is read when the pipeline is
  // made.
  boris.mediaClock = &frozen;
  ASSERT_FALSE(callAndAccept().isEmpty());
  // A timer on the frozen clock shows that the media start is inside its wait. Hanging up before
  // that would test a call that had not begun to start its media.
  ASSERT_TRUE(waitUntil([&] { return media(boris) != nullptr && frozen.activeTimerCount() > 0; }, 20s));
  runTask(boris.calls->hangup(), 20s);
  // With the call already over, this ends the wait and lets the start continue, so it has to
  // notice by itself that its call is gone.
  frozen.advance(1s);
  ASSERT_TRUE(waitUntil(
      [&] { return boris.calls->log().eventsNamed(QStringLiteral("CALL_QUIC_MEDIA_START_ABANDONED")) > 0; }, 10s))
      << boris.calls->log().lines().join('\n').toStdString();
  // The abandoned start names the stage it had reached. The events are filtered by it because the
  // wait above accepts an abandonment at any stage, while this test means the one during the media
  // start.
  int mediaStart = 0;
  for (const CallLog::Event& event : boris.calls->log().events())
    if (event.name == QLatin1String("CALL_QUIC_MEDIA_START_ABANDONED") &&
        event.fields.value("stage", "") == "media_start")
      ++mediaStart;
  EXPECT_EQ(mediaStart, 1);
  // The start was given up before it could report the call as connected, and it left no pipeline
  // behind.
  EXPECT_FALSE(boris.connectedReason);
  EXPECT_EQ(media(boris), nullptr);
}

TEST_F(CallQuicRelayTest, AThreePartyGroupCallWithTheGroupSwitchOffRunsTheQuicConference) {
  Side vera;
  build(vera, addParty(2), 880);
  for (Side* side : {&anna, &boris, &vera})
    side->calls->transport().permission().setSwitches({false, false, false, false});
  ASSERT_FALSE(placeGroupCall(vera).isEmpty());
  // Each side mixes the two others' audio in its conference path.
  const auto mixing = [&](Side& side) {
    // A side counts as mixing when its active media is in conference mode, knows at least two
    // remote senders and has written more than 20 times to playback. The sender count is what
    // shows that both of the others are heard, as one of them alone could drive the writes.
    QuicMediaService* m = media(side);
    return m && side.calls->isQuicMediaActive() && m->conferenceMode() && m->remoteSenderCount() >= 2 &&
           m->counters().playbackWrites > 20;
  };
  ASSERT_TRUE(waitUntil([&] { return mixing(anna) && mixing(boris) && mixing(vera); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString() << "\n---\n"
      << vera.calls->log().lines().join('\n').toStdString();
  for (Side* side : {&anna, &boris, &vera}) {
    EXPECT_EQ(side->pipelinesMade, 1);
    // Each side has agreed on QUIC with both others, and no WebRTC stream was opened next to it.
    EXPECT_EQ(side->calls->transport().negotiator().peers().negotiated.size(), 2u);
    EXPECT_TRUE(side->calls->remoteStreams().empty());
  }
  // The call service goes while the rest of vera still stands. Its status handler writes
  // connectedReason, which is declared after calls and would otherwise be destroyed before it.
  vera.calls.reset();
}

TEST_F(CallQuicRelayTest, AThreePartyGroupCallWithTheGroupSwitchOnRunsTheWebRtcMeshOverQuicSignaling) {
  Side vera;
  // No switches are set here, so the default ones apply, which keep a group call's media on WebRTC
  // whatever its signaling runs on.
  build(vera, addParty(2), 880);
  const std::vector<Side*> all{&anna, &boris, &vera};
  // One tally watches all three logs, and starts before the call so that an early rescue would be
  // seen as well.
  CallLogTally written;
  for (Side* side : all) written.watch(side->calls->log());
  ASSERT_FALSE(placeGroupCall(vera).isEmpty());
  // Signaling runs on the relay's QUIC channel; the media of every pair, the two guests' included,
  // on WebRTC, each pair up on its first offer.
  const auto meshed = [&] {
    // Goes through every ordered pair, 3 × 2 = 6 streams, so the link between the two guests
    // counts as much as those with the host.
    for (Side* side : all) {
      if (side->calls->state().phase != CallPhase::connected) return false;
      for (Side* other : all)
        if (other != side && !side->calls->remoteStreams().count(other->party->userId)) return false;
    }
    return true;
  };
  ASSERT_TRUE(waitUntil(meshed, 40s)) << boris.calls->log().lines().join('\n').toStdString() << "\n---\n"
                                      << vera.calls->log().lines().join('\n').toStdString();
  // A failed offer or an ICE restart could also lead to a complete mesh in the end. Neither kind
  // of line may appear, which shows that the first offers were enough.
  const QStringList rescues = written.with(QStringLiteral("❌ Offer[")) + written.with(QStringLiteral("ICE restart["));
  EXPECT_TRUE(rescues.isEmpty()) << rescues.join('\n').toStdString();
  for (Side* side : all) {
    EXPECT_FALSE(side->calls->isQuicMediaActive());
    EXPECT_EQ(side->pipelinesMade, 0);
    for (Side* other : all) {
      if (other == side) continue;
      const auto first = inbound(*side, other->party->userId);
      ASSERT_TRUE(first);
      EXPECT_TRUE(waitUntil(
          [&] {
            // Growing packet counts could still carry silence, so the level must reach 0.02 too. A
            // missing level counts as 0 and keeps the wait going.
            const auto now = inbound(*side, other->party->userId);
            return now && now->packetsReceived > first->packetsReceived && now->audioLevel.value_or(0) >= 0.02;
          },
          10s))
          << side->party->userId << " does not hear " << other->party->userId;
    }
  }
  for (Side* side : all) runTask(side->calls->hangup(), 10s);
  for (Side* side : all) EXPECT_EQ(side->calls->state().phase, CallPhase::ended);
  vera.calls.reset();
  // TearDown disposes the WebRTC services of Anna and Boris; this one belongs to a local side and
  // is disposed here, after the calls that use it.
  vera.webrtc->dispose();
}

TEST_F(CallQuicRelayTest, APeerWhoseSenderIdCollidesIsCarriedOverWebRtc) {
  // Vera's user id has Anna's low 16 bits: their datagrams would carry the same sender id.
  auth.setNextUserId(anna.party->userId + 0x10000);
  Side vera;
  build(vera, addParty(2), 880);
  ASSERT_EQ(vera.party->userId & 0xFFFF, anna.party->userId & 0xFFFF);
  ASSERT_FALSE(callAndAccept(&vera).isEmpty());
  const int64_t annaId = anna.party->userId;
  const int64_t veraId = vera.party->userId;
  // The call must not fail over the collision. It is expected to settle on WebRTC, with a stream
  // at each end and no active QUIC media.
  ASSERT_TRUE(waitUntil(
      [&] {
        return anna.calls->remoteStreams().count(veraId) && vera.calls->remoteStreams().count(annaId) &&
               !anna.calls->isQuicMediaActive() && !vera.calls->isQuicMediaActive();
      },
      30s))
      << anna.calls->log().lines().join('\n').toStdString() << "\n---\n"
      << vera.calls->log().lines().join('\n').toStdString();
  for (const auto& ends : {std::pair{&anna, veraId}, std::pair{&vera, annaId}}) {
    auto* const side = ends.first;
    const auto peer = ends.second;
    // Both ends have to record the other as a fallback peer, since an end still expecting QUIC
    // would wait for datagrams that do not come.
    EXPECT_TRUE(side->calls->transport().negotiator().peers().fallback.count(peer));
    const auto first = inbound(*side, peer);
    ASSERT_TRUE(first);
    EXPECT_TRUE(waitUntil(
        [&] {
          const auto now = inbound(*side, peer);
          return now && now->packetsReceived > first->packetsReceived;
        },
        10s));
  }
  runTask(anna.calls->hangup(), 20s);
  vera.calls.reset();
  vera.webrtc->dispose();
}

// A user id of 65536 fills the datagrams' 16-bit sender field with 0, as no id does; the
// warning says which it is, and the call is heard both ways.
TEST_F(CallQuicRelayTest, AUserIdOf65536SendsAsSenderZeroAndIsNoMissingId) {
  // 65536 is 0x10000, so its low 16 bits are 0 and the sender id becomes 0.
  auth.setNextUserId(65536);
  Side vera;
  build(vera, addParty(2), 880);
  // The capture is in place before the call, because the warning belongs to the start of the
  // media.
  LogCapture remote;
  const QString callId = callAndAccept(&vera);
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(vera, 10, 10); }, 30s));
  // Zero is used as an ordinary sender id here: the audio above already flows both ways with it.
  // Anna's id is likewise the low 16 bits of her user id.
  EXPECT_EQ(vera.senderId, uint16_t(0));
  EXPECT_EQ(anna.senderId, uint16_t(anna.party->userId));
  // The whole list is compared, so there is exactly one warning: Vera's pipeline gives it and
  // Anna's does not.
  EXPECT_EQ(
      remote.warningsWith(QStringLiteral("QUIC_MEDIA_SENDER_ID_FALLBACK")),
      QStringList{QStringLiteral("QUIC_MEDIA_SENDER_ID_FALLBACK call_id=%1 reason=user_id_low_bits_zero").arg(callId)});
  runTask(anna.calls->hangup(), 20s);
  vera.calls.reset();
  vera.webrtc->dispose();
}

TEST_F(CallQuicRelayTest, AStartWhileActiveInTheOtherModeRebuildsThePipeline) {
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s));
  // Vera never accepts in this test. She is built so that there is a real user to invite, which is
  // enough to turn Anna's call into a group call.
  Side vera;
  build(vera, addParty(2), 880);
  for (Side* side : {&anna, &boris, &vera})
    side->calls->transport().permission().setSwitches({false, false, false, false});
  // Inviting Vera makes Anna's call a group call while her media still runs one-to-one.
  runTask(anna.calls->inviteParticipantsToCall({vera.party->userId}), 20s);
  ASSERT_TRUE(anna.calls->state().isGroupCall);
  // This has to hold before the next step: the call is a group already while the media is still in
  // one-to-one mode, so the start below finds a pipeline of the other mode.
  ASSERT_FALSE(media(anna)->conferenceMode());
  const int made = anna.pipelinesMade;
  // For a pipeline of the right mode the same request returns at once and builds nothing. Here the
  // mode differs, so the count must go up by one and the new media must be in conference mode.
  EXPECT_TRUE(runTask(anna.calls->transport().pipeline().startQuicMediaPipeline(), 20s));
  EXPECT_EQ(anna.pipelinesMade, made + 1);
  ASSERT_NE(media(anna), nullptr);
  EXPECT_TRUE(media(anna)->conferenceMode());
  EXPECT_TRUE(anna.calls->isQuicMediaActive());
  vera.calls.reset();
  vera.webrtc->dispose();
}

TEST_F(CallQuicRelayTest, ADirectQuicCallPromotedToAGroupHotSwitchesToTheConference) {
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s));
  Side vera;
  build(vera, addParty(2), 880);
  // The switches are changed while the direct call runs. A one-to-one audio call is allowed either
  // way, so the running media is not disturbed, and the group that follows may stay on QUIC.
  for (Side* side : {&anna, &boris, &vera})
    side->calls->transport().permission().setSwitches({false, false, false, false});
  const CallLogTally borisLog(boris.calls->log());
  const QString callId = anna.calls->state().currentCallId();
  runTask(anna.calls->inviteParticipantsToCall({vera.party->userId}), 20s);
  ASSERT_TRUE(anna.calls->state().isGroupCall);
  // The media running since the call was direct knows the invited member as a sender at once.
  EXPECT_TRUE(media(anna)->isKnownRemoteSender(quic_media::senderIdOfUser(vera.party->userId), QString()));
  // The payload carries the id and chat of the running call with the type group, so Vera joins
  // that call and does not open another.
  const Json payload{{"call_id", toStd(callId)},        {"chat_id", *anna.calls->state().chatId},
                     {"caller_id", anna.party->userId}, {"caller_slot_id", toStd(anna.party->slot)},
                     {"caller_name", "Anna"},           {"call_type", "group"},
                     {"owner_host", "127.0.0.1"}};
  const std::optional<CallInvite> invite = parseCallInvitePayload(payload, QString(), QDateTime::currentDateTimeUtc());
  ASSERT_TRUE(invite);
  runTask(vera.calls->acceptInvite(*invite, false), 20s);
  const auto mixing = [&](Side& side) {
    QuicMediaService* m = media(side);
    return m && side.calls->isQuicMediaActive() && m->conferenceMode() && m->remoteSenderCount() >= 2;
  };
  // Boris is included in the wait: he was in the direct call and has to change mode as well,
  // without any invite of his own.
  ASSERT_TRUE(waitUntil([&] { return mixing(anna) && mixing(boris) && mixing(vera); }, 30s)) << borisLog.text();
  // Still the pipeline of the direct call. A restart in the new mode would have made this 2 and
  // interrupted the audio.
  EXPECT_EQ(anna.pipelinesMade, 1) << "switched without restarting its media";
  EXPECT_GE(anna.calls->log().eventsNamed(QStringLiteral("CALL_QUIC_MEDIA_CONFERENCE_HOT_SWITCH")), 1);
  EXPECT_EQ(anna.calls->log().eventsNamed(QStringLiteral("CALL_GROUP_PROMOTION_QUIC_MEDIA_CONFERENCE_READY")), 1);
  // The window is closed by the conference being ready, so its deadline can no longer move the
  // group to WebRTC.
  EXPECT_FALSE(anna.calls->transport().promotion().pending());
  vera.calls.reset();
}

// The machine's links as the hand-over test moves them.
class ScriptedNetwork : public NetworkLinkSource {
public:
  NetworkLinks current{NetworkType::wifi};
  QCoro::Task<NetworkLinks> checkLinks() override { return answer(current); }
  void startWatching() override {}
  void stopWatching() override {}
  // The new links are stored before the signal goes out, so a receiver that calls checkLinks in
  // response already reads the new value.
  void change(NetworkLinks links) {
    current = links;
    Q_EMIT linksChanged(links);
  }

private:
  // Takes the links by value, so the coroutine frame has its own copy and does not refer to the
  // object.
  static QCoro::Task<NetworkLinks> answer(NetworkLinks links) { co_return links; }
};

TEST_F(CallQuicRelayTest, ANetworkSwitchOnQuicMediaOpensAnEpochArmsTheFallbacksAndRestartsNoIce) {
  ScriptedNetwork links;
  ConnectivityProvider provider(Clock::system(), &links);
  provider.setServerRecovery([]() -> QCoro::Task<void> { return []() -> QCoro::Task<void> { co_return; }(); });
  runTask(provider.initialize());
  // Anna alone gets the provider, so the switch happens at her end, and Boris notices at most its
  // effect on the media.
  anna.calls->webrtcPath().attachConnectivity(&provider);
  const CallLogTally annaLog(anna.calls->log());
  CallLogTally bothLogs;
  for (Side* side : {&anna, &boris}) bothLogs.watch(side->calls->log());

  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s))
      << anna.calls->log().lines().join('\n').toStdString();
  // Taken before the switch, so that the growth waited for below includes what arrives after it.
  const int annaRx = media(anna)->counters().rxCount;
  const int borisRx = media(boris)->counters().rxCount;
  const int annaWrites = media(anna)->counters().playbackWrites;
  const int borisWrites = media(boris)->counters().playbackWrites;

  // The signal is raised within this call and the checks follow without a wait, so the epoch and
  // both fallbacks must be set up while the signal is handled.
  links.change({NetworkType::mobile});
  CallNetworkHandover* handover = anna.calls->webrtcPath().handover();
  EXPECT_EQ(handover->handoverEpoch(), 1);
  EXPECT_TRUE(handover->signalingFallbackArmed());
  EXPECT_TRUE(handover->rebuildFallbackArmed());
  EXPECT_GE(annaLog.count(QStringLiteral("🌐 Network switch detected: wifi -> mobile")), 1);

  // The audio keeps coming at both ends on the same pipelines, and nothing turned to WebRTC.
  EXPECT_TRUE(
      waitUntil([&] { return flowing(anna, annaRx, annaWrites) && flowing(boris, borisRx, borisWrites); }, 10s));
  for (Side* side : {&anna, &boris}) {
    EXPECT_EQ(side->calls->state().phase, CallPhase::connected);
    EXPECT_TRUE(side->calls->isQuicMediaActive());
    // The audio went on over the pipeline made at the start of the call; a rebuilt one would count
    // 2.
    EXPECT_EQ(side->pipelinesMade, 1);
    EXPECT_TRUE(side->calls->remoteStreams().empty());
  }
  // Both logs are searched, as a restart could have been begun from either end.
  EXPECT_EQ(bothLogs.count(QStringLiteral("ICE restart")), 0) << bothLogs.text();
  // Still the first epoch: one change of links opens one, and the time spent waiting for audio has
  // not added another.
  EXPECT_EQ(handover->handoverEpoch(), 1);

  runTask(anna.calls->hangup(), 20s);
  EXPECT_TRUE(waitUntil([&] { return boris.calls->state().phase == CallPhase::ended; }, 10s));
}

TEST_F(CallQuicRelayTest, ACallWhoseDatagramsStopEndsAsFailedAtBothEndsOnTheThirdUnhealthyHeartbeat) {
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s));
  // One end of the call as the test follows it. The failure is noted from the status signal at the
  // moment it happens, since the phase might have moved on by the time the test looks.
  struct Watched {
    Side* side;
    CallQualityWatch* watch;
    const CallLogTally& log;
    bool failed = false;
  };
  const CallLogTally annaLog(anna.calls->log());
  const CallLogTally borisLog(boris.calls->log());
  std::vector<Watched> ends{{&anna, anna.calls->webrtcPath().qualityWatch(), annaLog},
                            {&boris, boris.calls->webrtcPath().qualityWatch(), borisLog}};
  // The context object of the connections below. It is declared after ends and so destroyed before
  // it, which disconnects the handlers while the elements they refer to still exist.
  QObject counting;
  for (Watched& end : ends) {
    // The ticks below are made by hand, but the heartbeat must already be running, as its being
    // stopped is one of the results checked at the end.
    ASSERT_TRUE(waitUntil([&] { return end.watch->heartbeatRunning(); }, 5s));
    QObject::connect(end.side->calls.get(), &CallService::statusChanged, &counting, [&end](const CallStatusUi& status) {
      if (status.phase == CallPhase::failed) end.failed = true;
    });
  }
  // The heartbeat's ticks come one after another here, as its timer brings them 15 s apart.
  const auto tick = [](Watched& end) { runTask(end.watch->connectedHeartbeatTick(), 10s); };
  for (Watched& end : ends) {
    const QuicMediaService::Counters before = media(*end.side)->counters();
    // The counters must have grown before the tick, because a tick judges the media by whether
    // they moved.
    ASSERT_TRUE(waitUntil([&] { return flowing(*end.side, before.rxCount, before.playbackWrites); }, 5s));
    tick(end);
    EXPECT_EQ(end.watch->heartbeatFailures(), 0) << "datagrams pass: the counters grew since the start";
  }

  quic.callRelay().setHoldingDatagramsOfCall(callId);
  const int dropped = quic.callRelay().datagramsDropped();
  // More than 20 datagrams held back show that the block is working and that both ends have had
  // time to take in what was already on its way.
  ASSERT_TRUE(waitUntil([&] { return quic.callRelay().datagramsDropped() > dropped + 20; }, 5s));
  // Frames still in flight at the stop may move the counters once more; after that they stand.
  for (Watched& end : ends) {
    // Three unhealthy ticks are needed. Five are allowed, because late frames can make an early
    // tick look healthy, and the loop ends with the failure so that no tick follows the cleanup.
    for (int i = 0; i < 5 && !end.failed; ++i) tick(end);
    EXPECT_EQ(end.log.count(QStringLiteral("💓 Connected heartbeat: media unhealthy")), 3) << end.log.text();
    EXPECT_EQ(end.log.count(QStringLiteral("💓 Connected heartbeat: forced cleanup after 3 failures")), 1)
        << end.log.text();
    EXPECT_TRUE(end.failed);
    EXPECT_FALSE(end.watch->heartbeatRunning());
    EXPECT_TRUE(waitUntil([&] { return !end.side->calls->isQuicMediaActive(); }, 10s));
  }
}

// A QUIC call in reconnecting whose datagrams still arrive is restored by its watchdog, although
// the start-up probe and the quality watch looked at the same counters a moment before; once the
// datagrams stop, the watchdog sees dead media.
TEST_F(CallQuicRelayTest, AReconnectingQuicCallWithLiveDatagramsIsRestoredByItsWatchdog) {
  const QString callId = callAndAccept();
  ASSERT_FALSE(callId.isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s));
  // The phase is set by hand while the datagrams go on, which gives the watchdog a reconnecting
  // call whose media is alive.
  anna.calls->setPhase(CallPhase::reconnecting, QStringLiteral("test"));
  CallStartupAudioProbe* probe = anna.calls->webrtcPath().probe();
  using Reader = CallStartupAudioProbe::QuicLivenessReader;
  ASSERT_TRUE(waitUntil([&] { return probe->hasLiveQuicInboundMedia(Reader::startupProbe); }, 5s));
  // The answer is not used. The call makes the quality watch take its reading too, just before the
  // watchdog's; with a record shared between readers, the watchdog would then find no growth and
  // judge the media dead.
  probe->hasLiveQuicInboundMedia(Reader::qualityWatch);
  EXPECT_TRUE(runTask(anna.calls->watchdog().shouldRestoreConnectedFromReconnecting()));

  quic.callRelay().setHoldingDatagramsOfCall(callId);
  const int dropped = quic.callRelay().datagramsDropped();
  ASSERT_TRUE(waitUntil([&] { return quic.callRelay().datagramsDropped() > dropped + 20; }, 5s));
  // Frames still in flight at the stop may move the counters once more; after that they stand.
  EXPECT_TRUE(waitUntil([&] { return !runTask(anna.calls->watchdog().shouldRestoreConnectedFromReconnecting()); }, 5s));
}

// The proactive pass of a QUIC-only call reads the call's own figures, its QUIC media's: with
// every fifth datagram lost, the pass on entering reconnecting reports the loss (and, the
// datagrams still coming for less than 2 s, restores nothing yet).
TEST_F(CallQuicRelayTest, TheProactivePassOfAQuicCallReadsItsQuicFigures) {
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s));
  // One datagram in five is a loss of 20 percent. The wait asks for just 8, because the figure
  // also covers the time before the losses began and rises step by step.
  quic.callRelay().setDropEveryNthDatagram(5);
  ASSERT_TRUE(waitUntil(
      [&] {
        // The same summary the pass will read is polled first, so the loss is known to be in the
        // figures before the phase changes.
        const Json summary = runTask(anna.calls->qos().collectTransportTelemetrySummary());
        return CallQualityWatch::summaryDouble(summary, "packet_loss_pct") >= 8;
      },
      10s));
  // The start-up window holds the pass back while it is open.
  ASSERT_TRUE(waitUntil([&] { return !anna.calls->qos().window().isStartupWindowActive(); }, 20s));
  // Made right before the change of phase, so the counts of 1 below belong to the pass that this
  // change sets off.
  const CallLogTally annaLog(anna.calls->log());
  anna.calls->setPhase(CallPhase::reconnecting, QStringLiteral("test"));
  EXPECT_TRUE(waitUntil(
      [&] { return annaLog.count(QStringLiteral("📊 proactive_probe (reconnecting, telemetry only)")) == 1; }, 5s))
      << annaLog.text();
  // The pass saw the QUIC media as receiving. The phase nevertheless stays reconnecting, as the
  // pass reports here and does not restore.
  EXPECT_EQ(annaLog.count(QStringLiteral("quic_rx=true")), 1) << annaLog.text();
  EXPECT_EQ(anna.calls->state().phase, CallPhase::reconnecting);
}

// The P2P upgrade of a one-to-one QUIC call under a policy that allows it: each side learns its
// address from coturn's STUN and offers it over the call's signaling. When both sides take part
// they meet directly, and the relay carries their media no more while the audio goes on; when the
// peer takes no part, the attempt runs out and the media stays on the relay.
class CallQuicP2PTest : public CallQuicRelayTest {
protected:
  // The base comes first, so both sides exist when coturn is looked for. Where it is not installed
  // the tests are skipped rather than failed.
  void SetUp() override {
    CallQuicRelayTest::SetUp();
    if (!CoturnRelay::available()) GTEST_SKIP() << "turnserver is not installed (scripts/install-deps)";
    ASSERT_TRUE(stun.start()) << stun.output().toStdString();
  }
  // Writes the policy into the preferences of one side, before the call is placed. Each side has
  // its own, so a test can leave one out and get a peer that takes no part. The timeouts of 1500
  // and 500 ms are short, which lets an attempt without an answer end well within the 15 s a test
  // waits for it.
  void allowP2P(Side& side) {
    const Json policy{{"constraints",
                       {{"p2p",
                         {{"enabled", true},
                          {"stunServers", Json::array({toStd(QStringLiteral("stun:127.0.0.1:%1").arg(stun.port()))})},
                          {"holePunchTimeoutMs", 1500},
                          {"qualityProbeMs", 500},
                          {"requireE2EE", false}}}}}};
    side.party->prefs->setString(QStringLiteral("client_network_policy_cache_v1"),
                                 QString::fromStdString(policy.dump()));
  }
  // Null on a side whose policy does not allow P2P, which is why inState checks the pointer before
  // asking for the state.
  static QuicP2PService* p2p(Side& side) { return side.calls->transport().pipeline().p2p(); }
  static bool inState(Side& side, QuicP2PService::State state) { return p2p(side) && p2p(side)->state() == state; }
  std::string logs() {
    return anna.calls->log().lines().join('\n').toStdString() + "\n---\n" +
           boris.calls->log().lines().join('\n').toStdString();
  }

  CoturnRelay stun;
};

TEST_F(CallQuicP2PTest, BothSidesMeetDirectlyAndTheRelayCarriesTheirMediaNoMore) {
  allowP2P(anna);
  allowP2P(boris);
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s)) << logs();
  ASSERT_TRUE(waitUntil(
      [&] { return inState(anna, QuicP2PService::State::active) && inState(boris, QuicP2PService::State::active); },
      20s))
      << logs();
  // Datagrams sent before the move may still pass the relay; once both sides heard a while over
  // the direct connection, the relay's count stands while the audio goes on.
  int rx[2] = {media(anna)->counters().rxCount, media(boris)->counters().rxCount};
  int writes[2] = {media(anna)->counters().playbackWrites, media(boris)->counters().playbackWrites};
  // More than 25 further datagrams at each end give those sent over the relay before the move time
  // to arrive, so the relay's count can be taken as a fixed mark after this.
  ASSERT_TRUE(
      waitUntil([&] { return flowing(anna, rx[0] + 25, writes[0]) && flowing(boris, rx[1] + 25, writes[1]); }, 10s));
  const int relayed = quic.callRelay().datagramsRelayed();
  rx[0] = media(anna)->counters().rxCount;
  rx[1] = media(boris)->counters().rxCount;
  // Each end receives at least 51 more. Had they gone through the relay, its count would have
  // risen by at least 102, but it must be the same as before.
  EXPECT_TRUE(waitUntil([&] { return flowing(anna, rx[0] + 50, 0) && flowing(boris, rx[1] + 50, 0); }, 10s));
  EXPECT_EQ(quic.callRelay().datagramsRelayed(), relayed);
  for (Side* side : {&anna, &boris}) {
    EXPECT_EQ(side->calls->state().phase, CallPhase::connected);
    EXPECT_FALSE(p2p(*side)->directConnection().isNull());
  }
  runTask(anna.calls->hangup(), 20s);
}

TEST_F(CallQuicP2PTest, APeerThatTakesNoPartLeavesTheMediaOnTheRelay) {
  // Boris gets no policy, so Anna's offer of her address meets no answer.
  allowP2P(anna);
  ASSERT_FALSE(callAndAccept().isEmpty());
  ASSERT_TRUE(waitUntil([&] { return flowing(anna, 10, 10) && flowing(boris, 10, 10); }, 30s)) << logs();
  EXPECT_EQ(p2p(boris), nullptr);
  // The attempt must reach its end by itself; while it was still going on, media on the relay
  // would prove nothing about the outcome.
  ASSERT_TRUE(waitUntil([&] { return inState(anna, QuicP2PService::State::failed); }, 15s)) << logs();
  const int relayed = quic.callRelay().datagramsRelayed();
  const int rx[2] = {media(anna)->counters().rxCount, media(boris)->counters().rxCount};
  // At least 26 + 26 = 52 more datagrams arrive. The relay must have carried more than 40 of them,
  // which leaves room for a few that had passed it before the count was taken.
  EXPECT_TRUE(waitUntil([&] { return flowing(anna, rx[0] + 25, 0) && flowing(boris, rx[1] + 25, 0); }, 10s));
  EXPECT_GT(quic.callRelay().datagramsRelayed(), relayed + 40);
  EXPECT_EQ(anna.calls->state().phase, CallPhase::connected);
  runTask(anna.calls->hangup(), 20s);
}

}  // namespace

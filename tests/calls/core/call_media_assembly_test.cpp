/*
 * Drives a call service through its phases and checks what its media does in answer: ringtone,
 * ringback, the routing gate, the voice persona and the audio restored after a return to the
 * foreground. The fixture scripts the host's answers, builds the assembly, then the service over
 * the assembly's ports, and last binds the service back to the assembly. Tests set phases by hand
 * and read the outcome from the audio manager, the tone state, the host's recorded calls and the
 * call log. What the manager changes at once is asserted directly, while requests to the host and
 * tone changes are waited for.
 */
#include "calls/core/call_media_assembly.h"

#include "calls/audio/call_audio_manager.h"
#include "calls/audio/tone_path_fsm.h"
#include "calls/audio/voice_persona_service.h"
#include "calls/core/call_core_fixture.h"
#include "calls/core/call_service.h"
#include "calls/core/flows/call_incoming_poller.h"
#include "calls/signaling/call_signaling_service.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "services/host/native_audio_route_service.h"
#include "support/clock_waits.h"
#include "support/fake_host.h"

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Plays nothing; counts its starts and stops.
class SilentPlayer : public CallTonePlayer {
public:
  // The counter belongs to the fixture and is shared by every player the factory makes, so `plays`
  // is the sum over all sounds. Only `play` adds to it.
  explicit SilentPlayer(int* plays) : _plays(plays) {}
  void load(const QString&, const QByteArray&) override {}
  void setVolume(double) override {}
  void setLooping(bool) override {}
  // A QCoro task starts running when it is called, so the count goes up even if nobody awaits the
  // result.
  QCoro::Task<void> play() override {
    ++*_plays;
    co_return;
  }
  void stop() override {}

private:
  int* _plays;
};

// The call service with its media built the way the window builds it, over a scriptable host
// (its audio routes) and players that make no sound: a phase change reaches the one audio
// manager, its gate, the ringtone and the tone machine.
class CallMediaAssemblyTest : public CallCoreFixture {
protected:
  void SetUp() override {
    CallCoreFixture::SetUp();
    // The answers are scripted before the assembly exists, so its first read of the devices
    // already finds them: one connected speaker and no Bluetooth.
    host.answer(
        "audio_route", "getAudioDevices",
        QVariantList{QVariantMap{{"id", "speaker"}, {"name", "Динамики"}, {"type", "speaker"}, {"isConnected", true}}});
    host.answer("audio_route", "refreshDevices", QVariant());
    host.answer("audio_route", "isBluetoothConnected", false);
    host.answer("audio_route", "setCallAudioRoutingEnabled", QVariant());
    CallParty* p = &addParty(0);
    media = std::make_unique<CallMediaAssembly>(CallMediaAssembly::Services{
        channel, routes, remoteLogger(), clock, CallMediaSources{},
        [this] { return std::unique_ptr<CallTonePlayer>(std::make_unique<SilentPlayer>(&plays)); }, personas});
    // `signaling`, `party` and `media` must all be set before buildCalls, which dereferences each
    // of them.
    signaling = std::make_unique<CallSignalingService>(*p->api, clock);
    party = p;
    buildCalls(false);
  }
  // `asTheWindow`: the call also holds the assembly's WebRTC service and audio manager, and a
  // local stream stands for the call's capture, as the window's graph gives them.
  void buildCalls(bool asTheWindow) {
    // The old service goes first, since it was built over the same signaling channel and ports
    // that the new one is about to take.
    calls.reset();
    CallParty* p = party;
    ApiService* api = p->api.get();
    CallService::Collaborators c{*p->api,
                                 *p->deviceIds,
                                 probe,
                                 clock,
                                 *signaling,
                                 nullptr,
                                 nullptr,
                                 CallJoinFlow::Account{[p] { return std::optional<int64_t>(p->userId); },
                                                       [p] { return std::optional<QString>(p->slot); }},
                                 [api] { return api->token(); },
                                 media->ports(),
                                 CallSignalingSender::Transport{},
                                 {},
                                 {},
                                 p->prefs.get(),
                                 {},
                                 {}};
    if (asTheWindow) {
      c.webrtc = &media->webrtc();
      c.audio = &media->audioManager();
      // A fixed stream with a single audio track is enough to stand for the capture; no device is
      // opened for it.
      c.localMedia.currentStream = [] {
        return std::optional<WebRtcLocalStream>(
            WebRtcLocalStream{QStringLiteral("local"), {{QStringLiteral("mic"), QStringLiteral("audio"), true}}});
      };
    }
    calls = std::make_unique<CallService>(std::move(c));
    // The two need each other: the service takes the assembly's ports when constructed, so the
    // assembly can learn of the service only afterwards, by raw pointer.
    media->bindCall(calls.get());
  }
  // Reverse order of building: the service first, then the channel and the assembly it was built
  // over, then the base.
  void TearDown() override {
    calls.reset();
    signaling.reset();
    media.reset();
    CallCoreFixture::TearDown();
  }
  // Counts the gate requests the host received with this value. A request without `enabled` would
  // read as false and count as a closing one.
  int gateCalls(bool enabled) const {
    int count = 0;
    for (const FakeHost::Call& call : host.callsTo("audio_route", "setCallAudioRoutingEnabled"))
      count += call.arguments.toMap().value("enabled").toBool() == enabled ? 1 : 0;
    return count;
  }

  // `channel` comes before the host and the routes, which are constructed on it and so must be
  // destroyed before it.
  platform::HostChannel channel;
  FakeHost host{channel, clock};
  NativeAudioRouteService routes{channel};
  int plays = 0;
  VoicePersonaService personas;
  CallParty* party = nullptr;
  std::unique_ptr<CallMediaAssembly> media;
  std::unique_ptr<CallSignalingService> signaling;
  std::unique_ptr<CallService> calls;
};

TEST_F(CallMediaAssemblyTest, AnIncomingCallRingsUntilItIsTakenThenTheGateOpens) {
  calls->beginAcceptedCall(QStringLiteral("c1"), 7, false, 555);
  calls->setPhase(CallPhase::ringingIn);
  CallAudioManager& manager = media->audioManager();
  // The ringtone starts some time after the phase change, but below it has to be silent as soon as
  // `connecting` is set.
  ASSERT_TRUE(waitUntil([&] { return manager.ringtonePlaying(); }));
  EXPECT_FALSE(manager.callAudioRoutingAllowed()) << "a ringing invite does not touch the output";
  // The devices are read once, for the first phase that needs them.
  ASSERT_TRUE(waitUntil([&] { return host.callsTo("audio_route", "getAudioDevices").size() >= 1; }));

  calls->setPhase(CallPhase::connecting);
  EXPECT_FALSE(manager.ringtonePlaying());
  EXPECT_EQ(calls->log().linesWith("🔔 Incoming ringtone: stopped (phase_connecting)"), 1);
  EXPECT_TRUE(manager.callAudioRoutingAllowed());
  EXPECT_EQ(calls->log().linesWith("🔐 Call audio routing gate: OPEN (phase=connecting)"), 1);
  // The manager's own gate is open at once, while the matching request reaches the host later.
  // Exactly one is expected for the whole opening.
  ASSERT_TRUE(waitUntil([&] { return gateCalls(true) == 1; }));

  // A voice persona chosen for this call does not carry over into the next one.
  personas.applySelection(QStringLiteral("dsp"), QStringLiteral("Робот"), QStringLiteral("dsp_robot"));
  // Makes sure the persona really was active, so the check after the cleanup cannot pass for lack
  // of a selection.
  ASSERT_TRUE(personas.shouldProcess());
  runTask(calls->cleanupInternal(CallPhase::ended));
  EXPECT_FALSE(manager.callAudioRoutingAllowed());
  // At least one closing request is asked for, since this test does not fix how many the cleanup
  // sends.
  ASSERT_TRUE(waitUntil([&] { return gateCalls(false) >= 1; }));
  EXPECT_FALSE(personas.shouldProcess());
  EXPECT_EQ(personas.uiMode(), VoicePersonaUiMode::off);
}

TEST_F(CallMediaAssemblyTest, AnOutgoingCallHearsRingbackUntilTheOtherSideAnswers) {
  calls->beginOutgoingCall(QStringLiteral("c2"), 7, false);
  calls->setPhase(CallPhase::preparing);
  calls->setPhase(CallPhase::ringingOut);
  ASSERT_TRUE(waitUntil([&] { return media->tones().state() == TonePathState::ringback; }));
  EXPECT_TRUE(media->audioManager().ringbackPlaying());
  // Taken once ringback is under way, so that only sounds started afterwards, such as the
  // connection cue, can raise the count above it.
  const int ringbackPlays = plays;

  calls->setPhase(CallPhase::connecting);
  calls->setPhase(CallPhase::connected);
  ASSERT_TRUE(waitUntil([&] { return media->tones().state() == TonePathState::inCall; }));
  EXPECT_FALSE(media->audioManager().ringbackPlaying());
  EXPECT_GT(plays, ringbackPlays) << "the connection cue plays once the call connects";
}

// Back in the foreground after the window was hidden, a running call's audio session and tracks
// are applied again by the audio manager; coming back from a mere loss of focus does nothing.
TEST_F(CallMediaAssemblyTest, ACallComingBackToTheForegroundHasItsAudioAppliedAgain) {
  // Replaces the service from SetUp with one that also holds the WebRTC service, the audio manager
  // and a local stream, which the restoring works on. The assembly stays the same.
  buildCalls(true);
  calls->beginOutgoingCall(QStringLiteral("c3"), 7, false);
  calls->setPhase(CallPhase::connecting);
  calls->setPhase(CallPhase::connected);
  const QString applied = QStringLiteral("✅ Проверка аудио завершена");
  CallIncomingPoller& lifecycle = calls->incomingPoll();
  // Going only as far as `inactive` is a loss of focus, so the resume must leave no restore line
  // in the log.
  lifecycle.didChangeAppLifecycleState(AppLifecycleState::inactive);
  lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(calls->log().linesWith(QStringLiteral("🔊 Восстановление аудио после возврата в приложение...")), 0);

  // Passing through `hidden` is what makes the next resume restore the audio.
  lifecycle.didChangeAppLifecycleState(AppLifecycleState::hidden);
  lifecycle.didChangeAppLifecycleState(AppLifecycleState::resumed);
  EXPECT_EQ(calls->log().linesWith(QStringLiteral("🔊 Восстановление аудио после возврата в приложение...")), 1);
  // The restore waits 500 ms on the test clock. The timer has to be armed before the clock moves,
  // or the advance would pass without firing it.
  ASSERT_TRUE(advanceWhenArmedFor(clock, std::chrono::milliseconds(500)));
  // This line closes the restore, so waiting for it also covers the session line checked below. On
  // failure the whole call log is printed.
  EXPECT_TRUE(waitUntil([&] { return calls->log().linesWith(applied) == 1; }))
      << calls->log().lines().join('\n').toStdString();
  EXPECT_EQ(calls->log().linesWith(QStringLiteral("🔊 Восстановление AudioSession (default route)...")), 1);
}

}  // namespace

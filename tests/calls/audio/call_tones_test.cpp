// The call's sounds: the generated PCM (frequency and cadence of the ring, the rising cue), the
// manager's players for ringback, ringtone and cues, and the tone path's phase steps.
#include "calls/audio/call_audio_fixture.h"
#include "calls/audio/call_tone_synth.h"
#include "calls/audio/tone_path_fsm.h"
#include "support/clock_waits.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

using namespace std::chrono_literals;
using tamrix::CallPhase;
using tamrix::CallToneSynth;
using tamrix::TonePathFsm;
using tamrix::TonePathState;
using tamrix::testing::runTask;

namespace {

// Cuts out the samples from fromMs up to, but not including, toMs. The PCM is read as 16-bit
// little-endian at 48 samples per millisecond, so 10 to 990 gives indexes 480 to 47,519, which is
// 47,040 values. A range past the end of the data comes back shorter, or empty, instead of
// failing.
std::vector<double> samples(const QByteArray& pcm, int fromMs, int toMs) {
  std::vector<double> out;
  for (int i = fromMs * 48; i < toMs * 48 && 2 * i + 1 < pcm.size(); ++i)
    out.push_back(qFromLittleEndian<qint16>(pcm.constData() + 2 * i));
  return out;
}

// Largest distance from zero, in raw 16-bit units. An empty stretch also gives 0, so a silence
// check means something only once the length of the PCM has been asserted.
double peak(const std::vector<double>& s) {
  double p = 0;
  for (double v : s) p = std::max(p, std::abs(v));
  return p;
}

// Frequency from the rising zero crossings of a stretch of PCM.
double frequency(const std::vector<double>& s) {
  // Each full cycle adds one crossing, so the result moves in steps of 48,000 / size: about 1 Hz
  // over 980 ms, but about 22 Hz over 45 ms. The tolerances in the tests have to be wider than
  // that step. An empty stretch would divide zero by zero and give NaN.
  int crossings = 0;
  for (size_t i = 1; i < s.size(); ++i)
    if (s[i - 1] < 0 && s[i] >= 0) ++crossings;
  return crossings * 48000.0 / static_cast<double>(s.size());
}

TEST(CallToneSynth, TheRingIs425HertzForOneSecondThenFourSilent) {
  const QByteArray ring = CallToneSynth::ringCycle();
  // Five seconds of two-byte samples, 480,000 bytes. It is an ASSERT because the checks below
  // index into the samples and would read an empty vector if the PCM were missing.
  ASSERT_EQ(ring.size(), 5 * 48000 * 2);
  // The stretch stays 10 ms clear of both faded edges. 980 ms at 425 Hz holds 416.5 cycles, so 416
  // or 417 crossings are counted, which reads as 424.5 or 425.5 Hz.
  EXPECT_NEAR(frequency(samples(ring, 10, 990)), 425.0, 3.0);
  EXPECT_GT(peak(samples(ring, 10, 990)), 15000.0);
  EXPECT_EQ(peak(samples(ring, 1000, 5000)), 0.0);
  // Faded edges: the first and last samples of the tone are near silence.
  EXPECT_LT(std::abs(samples(ring, 0, 1)[0]), 100.0);
  // The last millisecond stays under 5,000 where the middle of the tone exceeds 15,000, so the
  // tone ramps down instead of being cut off at full level.
  EXPECT_LT(peak(samples(ring, 999, 1000)), 5000.0);
}

TEST(CallToneSynth, TheConnectionCueIsAShortRisingChirp) {
  const QByteArray cue = CallToneSynth::connectionCue();
  ASSERT_EQ(cue.size(), 150 * 48 * 2);
  // The pitch moves during the cue, so each 45 ms window yields an average. With 2,160 samples in
  // a window one crossing is worth 22.2 Hz, and the 80 Hz tolerance allows for roughly three of
  // them.
  const double early = frequency(samples(cue, 5, 50));
  const double late = frequency(samples(cue, 100, 145));
  EXPECT_NEAR(early, 750.0, 80.0);
  EXPECT_NEAR(late, 1050.0, 80.0);
  EXPECT_GT(late, early);
}

// The tests read the manager's effects through the fixture: players lists the players in the order
// they were made, lists refused and released ones too, and lines holds the log. An entry in
// players may therefore point at a player that is already deleted.
class CallTonesTest : public tamrix::testing::CallAudioFixture {};

TEST_F(CallTonesTest, RingbackAndRingtoneLoopOnTheirOwnPlayersAndStopOnce) {
  runTask(manager->playRingback());
  // Asking again while the ringback runs must change nothing: there is still one player, and it
  // was played once.
  runTask(manager->playRingback());
  ASSERT_EQ(players.size(), 1u);
  tamrix::testing::RecordingPlayer* ringback = players[0];
  EXPECT_EQ(ringback->asset, "assets/audio/ringback_tone.m4a");
  EXPECT_EQ(ringback->pcm, CallToneSynth::ringCycle());
  EXPECT_DOUBLE_EQ(ringback->volume, 0.42);
  EXPECT_TRUE(ringback->looping);
  EXPECT_EQ(ringback->plays, 1);
  // The output gave up on the loop: it is started again while the ringback still runs.
  Q_EMIT ringback->completed();
  // The restart reuses the same player, so plays goes from 1 to 2 while players keeps its size.
  EXPECT_EQ(ringback->plays, 2);

  // The ringtone starts while the ringback is still running and gets a second player, so stopping
  // one below can't silence the other.
  runTask(manager->playIncomingRingtone());
  ASSERT_EQ(players.size(), 2u);
  EXPECT_DOUBLE_EQ(players[1]->volume, 0.68);
  EXPECT_TRUE(lines.contains("🔔 Incoming ringtone: started (macos, phase_ringingIn)"));

  runTask(manager->stopRingback());
  EXPECT_FALSE(manager->ringbackPlaying());
  EXPECT_TRUE(manager->ringtonePlaying());
  // Emptied so that the exact comparison below sees only what the two stops log.
  lines.clear();
  // The reason is trimmed before it is logged. The second stop finds nothing playing and stays
  // silent, so phase_connected never shows up in the log.
  runTask(manager->stopIncomingRingtone("  phase_connecting "));
  runTask(manager->stopIncomingRingtone("phase_connected"));
  EXPECT_EQ(lines, QStringList{"🔔 Incoming ringtone: stopped (phase_connecting)"});
}

TEST_F(CallTonesTest, AFailedStartIsLoggedAndTriedAgainNextTime) {
  refusePlayers = true;
  // The refusal does not reach the caller: the task finishes normally and the failure is visible
  // only in the log and in ringbackPlaying().
  runTask(manager->playRingback());
  EXPECT_FALSE(manager->ringbackPlaying());
  EXPECT_EQ(lines, QStringList{"⚠️ Ошибка воспроизведения ringback: output refused"});
  // A cue the output refuses is released at once and logs nothing.
  runTask(manager->playConnectingChirp());
  EXPECT_EQ(lines.size(), 1);

  refusePlayers = false;
  runTask(manager->playRingback());
  EXPECT_TRUE(manager->ringbackPlaying());
  // The refused ringback, the refused cue and the new ringback make three: a player that failed to
  // start is not used again.
  EXPECT_EQ(players.size(), 3u);
  EXPECT_EQ(players.back()->plays, 1);
}

TEST_F(CallTonesTest, TheCueUsesAFreshPlayerReleasedLaterAndTheReconnectCuePlaysOncePerLoss) {
  runTask(manager->playConnectingChirp());
  ASSERT_EQ(players.size(), 1u);
  EXPECT_EQ(players[0]->asset, "assets/audio/connecting_chirp.m4a");
  EXPECT_DOUBLE_EQ(players[0]->volume, 0.45);
  EXPECT_FALSE(players[0]->looping);
  // A QPointer turns null when its object is deleted, so the release can be observed without
  // touching the raw pointer in players.
  QPointer<tamrix::CallTonePlayer> first(players[0]);
  // The player outlives the call that started the cue; its release hangs on a 400 ms timer of the
  // manual clock.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmedFor(clock, 400ms));
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return first.isNull(); }));

  runTask(manager->playConnectionLost());
  runTask(manager->playConnectionLost());
  // One player from the chirp and one from the first loss. The second loss arrives while the
  // reconnect cue is still active, so it adds neither a player nor a log line.
  EXPECT_EQ(players.size(), 2u);
  EXPECT_EQ(lines.count("🔔 Звук: reconnect cue"), 1);
  // Stopping ends the current loss, which is why the next playConnectionLost() sounds again and
  // makes the third player. The reason is trimmed here as well.
  manager->stopReconnectingTone(" ice_restored_peer ");
  EXPECT_TRUE(lines.contains("🔕 Reconnect cue: остановка (ice_restored_peer)"));
  runTask(manager->playConnectionLost());
  EXPECT_EQ(players.size(), 3u);
  runTask(manager->playConnectionRestored());
  EXPECT_FALSE(manager->reconnectCueActive());
  EXPECT_EQ(lines.last(), "🔕 Reconnect cue: соединение восстановлено");
}

class TonePathTest : public ::testing::Test {
protected:
  // Builds a machine whose three tone callbacks only write their names to tones, in the positional
  // order of Tones: ringback, stop, cue. The callbacks capture the fixture, so the machine must
  // not outlive it.
  std::unique_ptr<TonePathFsm> fsm(std::function<QString()> callId = [] { return QStringLiteral("call-9"); }) {
    return std::make_unique<TonePathFsm>(TonePathFsm::Tones{[this]() -> QCoro::Task<void> {
                                                              tones << "ringback";
                                                              co_return;
                                                            },
                                                            [this]() -> QCoro::Task<void> {
                                                              tones << "stop";
                                                              co_return;
                                                            },
                                                            [this]() -> QCoro::Task<void> {
                                                              tones << "cue";
                                                              co_return;
                                                            },
                                                            std::move(callId)},
                                         remote, clock);
  }
  QStringList events() const {
    QStringList out;
    // The prefix "CALL_TONE event=" is 16 characters long, hence mid(16); the two have to change
    // together. Entries without the prefix are left out.
    for (const auto& entry : remote.queuedEntries())
      if (entry.message.startsWith("CALL_TONE event=")) out << entry.message.mid(16);
    return out;
  }
  // Returns the payload of the newest entry for the event, since later matches overwrite earlier
  // ones. Without a match the result is a default-constructed Json. A matching entry must carry
  // extra, as it is dereferenced unchecked.
  tamrix::Json last(const QString& event) const {
    tamrix::Json found;
    for (const auto& entry : remote.queuedEntries())
      if (entry.message == "CALL_TONE event=" + event) found = *entry.extra;
    return found;
  }

  // Members are initialised in declaration order, and remote uses both clock and dir, so those two
  // must stay above it.
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  tamrix::RemoteLoggerService remote{clock, dir.path() + "/tamrix_data",
                                     std::make_shared<tamrix::StaticRemoteLoggerContext>()};
  QStringList tones;
};

TEST_F(TonePathTest, PhaseChangesStepTheTonesOfOutgoingIncomingAndDirectCalls) {
  // The ringback keeps sounding through connecting and stops only on connected or ended. The cue
  // needs a connecting or reconnecting phase just before connected, so a jump from preparing plays
  // nothing. An incoming call leaves this machine idle until the cue.
  const struct {
    const char* name;
    std::vector<std::pair<CallPhase, CallPhase>> steps;
    QStringList events;
    QStringList tones;
  } cases[] = {
      {"outgoing",
       {{CallPhase::preparing, CallPhase::ringingOut},
        {CallPhase::ringingOut, CallPhase::connecting},
        {CallPhase::connecting, CallPhase::connected}},
       {"ringback_started", "phase_idempotent_skip", "ringback_stopped", "connection_cue_played", "state_entered"},
       {"ringback", "stop", "cue"}},
      {"incoming",
       {{CallPhase::idle, CallPhase::ringingIn},
        {CallPhase::ringingIn, CallPhase::connecting},
        {CallPhase::connecting, CallPhase::connected}},
       {"phase_idempotent_skip", "phase_idempotent_skip", "connection_cue_played", "state_entered"},
       {"cue"}},
      {"straight to connected", {{CallPhase::preparing, CallPhase::connected}}, {"state_entered"}, {}},
      {"reconnect",
       {{CallPhase::preparing, CallPhase::connected},
        {CallPhase::connected, CallPhase::reconnecting},
        {CallPhase::reconnecting, CallPhase::connected}},
       {"state_entered", "state_entered", "connection_cue_played", "state_entered"},
       {"cue"}},
      {"ended while ringing",
       {{CallPhase::preparing, CallPhase::ringingOut}, {CallPhase::ringingOut, CallPhase::ended}},
       {"ringback_started", "ringback_stopped", "state_entered"},
       {"ringback", "stop"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own logger and directory, so its queue holds that case's events alone.
    // logs is declared first and therefore outlives the logger that uses it.
    tamrix::testing::TempDir logs;
    tamrix::RemoteLoggerService fresh{clock, logs.path() + "/tamrix_data",
                                      std::make_shared<tamrix::StaticRemoteLoggerContext>()};
    tones.clear();
    // Built by hand because fsm() would log to the shared remote instead of fresh.
    auto machine = std::make_unique<TonePathFsm>(TonePathFsm::Tones{[this]() -> QCoro::Task<void> {
                                                                      tones << "ringback";
                                                                      co_return;
                                                                    },
                                                                    [this]() -> QCoro::Task<void> {
                                                                      tones << "stop";
                                                                      co_return;
                                                                    },
                                                                    [this]() -> QCoro::Task<void> {
                                                                      tones << "cue";
                                                                      co_return;
                                                                    },
                                                                    [] { return QStringLiteral("call-9"); }},
                                                 fresh, clock);
    for (const auto& [from, to] : c.steps) runTask(machine->applyPhase(from, to));
    QStringList seen;
    // Unlike events(), this cuts 16 characters off every entry without looking at the prefix, so
    // any other message in the queue would make the comparison fail.
    for (const auto& entry : fresh.queuedEntries()) seen << entry.message.mid(16);
    EXPECT_EQ(seen, c.events);
    EXPECT_EQ(tones, c.tones);
  }
}

TEST_F(TonePathTest, EventsCarryTheTransitionAndTheRingbackDuration) {
  auto machine = fsm();
  runTask(machine->applyPhase(CallPhase::preparing, CallPhase::ringingOut));
  // The only time that passes between the start and the stop of the ringback, so duration_ms must
  // be exactly 3200.
  clock.advance(3200ms);
  runTask(machine->applyPhase(CallPhase::ringingOut, CallPhase::connecting));
  const tamrix::Json skip = last("phase_idempotent_skip");
  EXPECT_EQ(skip["state"], "ringback");
  EXPECT_EQ(skip.begin().key(), "event");
  runTask(machine->applyPhase(CallPhase::connecting, CallPhase::connected));
  const tamrix::Json stopped = last("ringback_stopped");
  EXPECT_EQ(stopped["duration_ms"], 3200);
  // from_state and to_state name states of the tone machine, phase_from a phase of the call. They
  // differ here: the machine was still in ringback although the call had already moved to
  // connecting.
  EXPECT_EQ(stopped["from_state"], "ringback");
  EXPECT_EQ(stopped["to_state"], "inCall");
  EXPECT_EQ(stopped["phase_from"], "connecting");
  EXPECT_EQ(stopped["call_id"], "call-9");
  EXPECT_EQ(machine->state(), TonePathState::inCall);

  runTask(machine->reset());
  EXPECT_EQ(last("state_entered")["reason"], "cleanup_internal");
  // The first reset leaves inCall and logs it. The second has nothing left to leave, so the number
  // of events must stay the same.
  const int count = static_cast<int>(events().size());
  runTask(machine->reset());
  EXPECT_EQ(events().size(), count);
}

TEST_F(TonePathTest, TheCallIdIsNullWhenItCannotBeReadAndEmptyWithoutACall) {
  const struct {
    std::function<QString()> callId;
    tamrix::Json expected;
  } cases[] = {
      {[]() -> QString { throw tamrix::AppException("no call service"); }, nullptr},
      {[] { return QString(); }, ""},
  };
  // Both cases log to the same remote, and last() picks the newest entry, so the second case is
  // not answered by the first one's event. A throwing callId must not break the phase step.
  for (const auto& c : cases) {
    auto machine = fsm(c.callId);
    runTask(machine->applyPhase(CallPhase::preparing, CallPhase::connected));
    EXPECT_EQ(last("state_entered")["call_id"], c.expected);
  }
}

}  // namespace

// The call audio manager: its gate, route choice and switching, device changes reported by the
// host, the three recoveries and the native QUIC audio flag, over the scriptable host.
#include "calls/audio/call_audio_manager.h"

#include "calls/audio/call_audio_fixture.h"
#include "calls/audio/native_audio_bridge.h"
#include "platform/linux/linux_audio_route_host.h"
#include "support/clock_waits.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::CallAudioDevice;
using tamrix::CallAudioDeviceType;
using tamrix::CallAudioManager;
using tamrix::CallAudioRoute;
using tamrix::CallPhase;
using tamrix::testing::advanceWhenArmedFor;
using tamrix::testing::hostDevice;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

class CallAudioManagerTest : public tamrix::testing::CallAudioFixture {};

// SetUp never opens the gate, so it is closed from the start. The cases share one manager, and
// each must leave it unselected for the next.
TEST_F(CallAudioManagerTest, AClosedGateLeavesTheOutputAloneAndSaysWhy) {
  // The lists are compared whole and in order, so an extra line fails too. The speaker toggle
  // still ends with its "ВКЛ" line although the switch was skipped: that line tells what was asked
  // for, not what is playing.
  const struct {
    const char* name;
    std::function<void(CallAudioManager&)> run;
    QStringList expected;
  } cases[] = {
      {"speaker toggle",
       [](CallAudioManager& m) { runTask(m.setSpeakerphoneOn(true)); },
       {"🔇 Skip audio route switch (speaker_toggle_on): call audio gate is closed", "🔊 Спикерфон: ВКЛ"}},
      {"user's choice",
       [](CallAudioManager& m) { runTask(m.setAudioRouteOption(CallAudioDevice::defaultSpeaker())); },
       {"🔊 Ручное переключение аудио: Громкая связь (CallAudioDeviceType.speaker)",
        "🔇 Skip audio route switch (manual_select): call audio gate is closed"}},
      {"default route",
       [](CallAudioManager& m) { runTask(m.enableSpeakerForRemoteAudio(true)); },
       {"🔇 Skip enableSpeakerForRemoteAudio: call audio gate is closed"}},
      {"reconnect recovery",
       [](CallAudioManager& m) { runTask(m.recoverAfterReconnect(true, false)); },
       {"🔇 Skip recoverAfterReconnect: call audio gate is closed"}},
      {"playout prime",
       [](CallAudioManager& m) { EXPECT_FALSE(runTask(m.primeRemoteAudioPlayout("peer_7", false))); },
       {"🔇 Skip remote audio playout prime (peer_7): gate is closed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a case would also be compared with the lines of the cases before it.
    lines.clear();
    c.run(*manager);
    EXPECT_EQ(lines, c.expected);
    EXPECT_FALSE(manager->isSpeakerOn());
    EXPECT_FALSE(manager->selectedDevice());
    EXPECT_FALSE(manager->userSelectedRoute());
  }
  // Checked after the loop, so the zeros cover all the cases together: no switch reached the host
  // and the session was not configured.
  EXPECT_EQ(host.countOf("audio_route", "setAudioDevice"), 0);
  EXPECT_EQ(session.configures, 0);
}

TEST_F(CallAudioManagerTest, ARouteAskedForFallsBackToTheDefaultOptions) {
  // Nothing has been refreshed yet, so the options are the built-in earpiece and speaker, in that
  // order.
  EXPECT_EQ(manager->audioRouteOptions(),
            (std::vector<CallAudioDevice>{CallAudioDevice::defaultEarpiece(), CallAudioDevice::defaultSpeaker()}));
  const CallAudioDevice wired{"usb-1", "USB", true, false, CallAudioDeviceType::wired, std::nullopt};
  const CallAudioDevice speaker{"hdmi", "HDMI", true, false, CallAudioDeviceType::speaker, std::nullopt};
  // A wired output does not stand in for a missing bluetooth or earpiece: both give the default
  // earpiece. The speaker route finds "hdmi" by its type, not its id, and with an empty list it
  // gives the default speaker.
  const struct {
    std::vector<CallAudioDevice> outputs;
    CallAudioRoute route;
    CallAudioDevice expected;
  } cases[] = {
      {{wired, speaker}, CallAudioRoute::bluetooth, CallAudioDevice::defaultEarpiece()},
      {{wired, speaker}, CallAudioRoute::speaker, speaker},
      {{wired, speaker}, CallAudioRoute::earpiece, CallAudioDevice::defaultEarpiece()},
      {{}, CallAudioRoute::speaker, CallAudioDevice::defaultSpeaker()},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CallAudioManager::preferredRouteOptionFrom(c.outputs, c.route), c.expected)
        << tamrix::callAudioRouteName(c.route).toStdString();
}

TEST_F(CallAudioManagerTest, SwitchesCommitOnlyWhatTheHostConfirmed) {
  openGate();
  runTask(manager->refreshAudioDevices());
  ASSERT_EQ(manager->outputs().size(), 2u);
  EXPECT_TRUE(lines.contains("🔊 Аудиоустройств: 2 выходов, 0 входов"));

  // Position 1 is the fixture's USB headset.
  runTask(manager->setAudioRouteOption(manager->outputs()[1]));
  EXPECT_EQ(manager->selectedDevice()->id, "usb-1");
  // A wired output counts as the earpiece route, so route() alone does not tell a headset from the
  // earpiece; the selected device does.
  EXPECT_EQ(manager->route(), CallAudioRoute::earpiece);
  EXPECT_FALSE(manager->isSpeakerOn());
  EXPECT_TRUE(manager->userSelectedRoute());
  // The whole list is compared: one switch makes one commit, written as reason and device id.
  EXPECT_EQ(commits, QStringList{"manual_select:usb-1"});
  EXPECT_EQ(media.outputs, QStringList{"usb-1"});

  // The host now answers false. The headset must stay selected and the speaker off, even though
  // the closing log line still says "ВКЛ".
  confirmSwitches = false;
  lines.clear();
  runTask(manager->setSpeakerphoneOn(true));
  EXPECT_EQ(manager->selectedDevice()->id, "usb-1");
  EXPECT_FALSE(manager->isSpeakerOn());
  EXPECT_TRUE(lines.contains("🔇 Audio route state unchanged: native did not confirm speaker_toggle_on"));
  EXPECT_EQ(lines.last(), "🔊 Спикерфон: ВКЛ");

  confirmSwitches = true;
  // The host's list has no "speakerphone", so the manager has to find the speaker the host does
  // know before it switches.
  CallAudioDevice legacy = CallAudioDevice::defaultSpeaker();
  legacy.id = "speakerphone";
  runTask(manager->setAudioRouteOption(legacy));
  // The fake host says true to unknown ids as well, so the id that was sent is checked and not
  // just the result.
  EXPECT_EQ(host.callsTo("audio_route", "setAudioDevice").back().arguments.toMap()["deviceId"], "speaker");
  EXPECT_TRUE(manager->isSpeakerOn());
}

TEST_F(CallAudioManagerTest, ResetWritesNothingWhenCleanAndClearsTheCallOtherwise) {
  // A manager that has not been used yet has nothing to clear, and its reset writes no log line.
  manager->resetState();
  EXPECT_TRUE(lines.isEmpty());

  // Three kinds of state are set up for the reset to clear: an open gate, a chosen output and a
  // playing ringback.
  openGate();
  runTask(manager->setSpeakerphoneOn(true));
  runTask(manager->playRingback());
  lines.clear();
  manager->resetState();
  EXPECT_TRUE(lines.contains("🔊 AudioManager: состояние сброшено"));
  EXPECT_FALSE(manager->selectedDevice());
  EXPECT_FALSE(manager->userSelectedRoute());
  // The reset closes the gate too, so routing has to be allowed again before the next switch.
  EXPECT_FALSE(manager->callAudioRoutingAllowed());
  EXPECT_FALSE(manager->ringbackPlaying());
  EXPECT_TRUE(manager->outputs().empty());
}

TEST_F(CallAudioManagerTest, TheSessionIsConfiguredOnceWithinItsQuietTime) {
  openGate();
  runTask(manager->enableSpeakerForRemoteAudio(false));
  // The manual clock has not moved since the first call, so this one falls within the quiet time
  // and the count stays at 1.
  runTask(manager->enableSpeakerForRemoteAudio(false));
  EXPECT_EQ(session.configures, 1);
  EXPECT_EQ(lines.count("🔊 AudioSession active & focused"), 1);
  // Moves just past the quiet time, so the next call configures the session again and the count
  // goes from 1 to 2.
  clock.advance(1201ms);
  runTask(manager->enableSpeakerForRemoteAudio(false));
  EXPECT_EQ(session.configures, 2);
}

TEST_F(CallAudioManagerTest, BluetoothAppearingWhileDiallingIsDeferredOnceAndAppliedAtConnecting) {
  openGate();
  manager->setCurrentCallPhase(CallPhase::ringingOut);
  // The device joins the list before the report, because the event carries the list as it stands.
  hostDevices << hostDevice("bt-1", "bluetooth", "Наушники");
  hostReports("system");
  hostReports("system");
  // The second report brings the same headset while the switch is already waiting, so it adds no
  // second entry.
  EXPECT_EQ(remoteEvents("CALL_TONE event=bt_switch_deferred").size(), 1u);
  EXPECT_TRUE(lines.contains("🎧 BT появился в фазе ringingOut — switch отложен до connecting"));
  EXPECT_EQ(host.countOf("audio_route", "setAudioDevice"), 0);

  // The wait is counted from the report to the connecting phase: the clock moves 2500 ms between
  // them, and deferred_ms must be exactly 2500.
  clock.advance(2500ms);
  manager->setCurrentCallPhase(CallPhase::connecting);
  const auto applied = remoteEvents("CALL_TONE event=bt_switch_apply_deferred");
  ASSERT_EQ(applied.size(), 1u);
  EXPECT_EQ((*applied[0].extra)["deferred_ms"], 2500);
  EXPECT_EQ((*applied[0].extra)["phase_from"], "ringingOut");
  // Setting the phase returns no task to await, so the test waits for the switch it started to
  // show in the route.
  ASSERT_TRUE(waitUntil([&] { return manager->route() == CallAudioRoute::bluetooth; }));
  EXPECT_EQ(host.callsTo("audio_route", "setAudioDevice").back().arguments.toMap()["deviceId"], "bt-1");
  EXPECT_TRUE(commits.contains("bluetooth_auto_switch:bt-1"));
  // An automatic switch must not count as the user's choice, or recovery would later restore it as
  // a manual one.
  EXPECT_FALSE(manager->userSelectedRoute());
}

TEST_F(CallAudioManagerTest, ALostOutputFallsBackOnceAndClearsTheManualMark) {
  openGate();
  videoCall = true;
  // The outputs keep the host's order, so position 2 below is the bluetooth headset.
  hostDevices = {hostDevice("earpiece", "earpiece"), hostDevice("speaker", "speaker"),
                 hostDevice("bt-1", "bluetooth", "Наушники")};
  runTask(manager->refreshAudioDevices());
  runTask(manager->setAudioRouteOption(manager->outputs()[2]));
  ASSERT_TRUE(manager->userSelectedRoute());
  hostDevices.removeAt(2);
  // The confirmed switch made bt-1 the fake host's current device; left there, the event would
  // still name the headset that has just gone.
  current.clear();
  hostReports("system");
  // The report returns no task, so the fallback is waited for through its result.
  ASSERT_TRUE(waitUntil([&] { return manager->isSpeakerOn(); }));
  EXPECT_FALSE(manager->userSelectedRoute());
  EXPECT_TRUE(commits.contains("selected_device_unplugged:speaker"));
  const auto lost = remoteEvents("CALL_AUDIO_DIAG");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ((*lost[0].extra)["previous_device_id"], "bt-1");
  EXPECT_EQ((*lost[0].extra)["previous_manual"], true);
  EXPECT_EQ((*lost[0].extra)["with_video"], true);

  // A wired headset comes before the speaker, and a second loss within 650 ms is not handled.
  hostDevices << hostDevice("usb-1", "usb");
  // Position 0 is the earpiece. It is selected and then removed at once, which leaves the speaker
  // and the USB headset to choose from.
  runTask(manager->setAudioRouteOption(manager->outputs()[0]));
  hostDevices.removeAt(0);
  hostReports("system");
  EXPECT_EQ(remoteEvents("CALL_AUDIO_DIAG").size(), 1u);
  // The clock has stood still since the first loss, so the report above came 0 ms after it and was
  // passed over. At 651 ms the same loss, reported again, is handled and gives the second entry.
  clock.advance(651ms);
  hostReports("system");
  ASSERT_EQ(remoteEvents("CALL_AUDIO_DIAG").size(), 2u);
  EXPECT_TRUE(commits.contains("selected_device_unplugged:usb-1"));
}

TEST_F(CallAudioManagerTest, AManualSwitchByTheHostIsWhatReconnectRecoveryRestores) {
  openGate();
  runTask(manager->refreshAudioDevices());
  // The host moves to the headset by itself, without a call from the manager. The reason "manual"
  // in the event is what marks the selection as the user's.
  current = hostDevices[1].toMap();
  hostReports("manual");
  ASSERT_TRUE(manager->selectedDevice());
  EXPECT_EQ(manager->selectedDevice()->id, "usb-1");
  EXPECT_TRUE(manager->userSelectedRoute());

  // Switches are counted from here, so the checks below see what recovery adds and not what came
  // before.
  const int switches = host.countOf("audio_route", "setAudioDevice");
  bool done = false;
  // Recovery waits on the manual clock, which the test must advance meanwhile. So the task is
  // started and kept, and done tells when it has finished.
  auto recover = [&]() -> QCoro::Task<void> {
    co_await manager->recoverAfterReconnect(true, false);
    done = true;
  };
  auto first = recover();
  // Advances once the 500 ms wait is armed; moving the clock before that would not release a wait
  // that starts later.
  ASSERT_TRUE(advanceWhenArmedFor(clock, 500ms));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_TRUE(lines.contains("🔊 Восстановление РУЧНОГО выбора: USB гарнитура"));
  EXPECT_TRUE(lines.contains("✅ Ручной выбор аудио восстановлен"));
  ASSERT_EQ(host.countOf("audio_route", "setAudioDevice"), switches + 1);
  EXPECT_EQ(host.callsTo("audio_route", "setAudioDevice").back().arguments.toMap()["deviceId"], "usb-1");
  EXPECT_TRUE(commits.contains("restore_manual_selection:usb-1"));

  // Within its quiet time a second recovery returns at once.
  done = false;
  // Neither the clock nor the event loop runs between this call and the check, so done can be true
  // only if recovery finished without waiting.
  auto second = recover();
  EXPECT_TRUE(done);
  EXPECT_EQ(host.countOf("audio_route", "setAudioDevice"), switches + 1);
}

TEST_F(CallAudioManagerTest, EachRecoveryTurnsADisabledRemoteTrackBackOn) {
  openGate();
  const struct {
    const char* name;
    std::function<void(CallAudioManager&, tamrix::ManualClock&)> run;
    QString line;
  } cases[] = {
      {"reconnect",
       [](CallAudioManager& m, tamrix::ManualClock& clock) {
         // This recovery waits 500 ms on the manual clock, so it is started by hand and released
         // by advancing the clock. A failed ASSERT here leaves this lambda only; the checks in the
         // loop still run.
         bool done = false;
         auto run = [&]() -> QCoro::Task<void> {
           co_await m.recoverAfterReconnect(false, false);
           done = true;
         };
         auto task = run();
         ASSERT_TRUE(advanceWhenArmedFor(clock, 500ms));
         ASSERT_TRUE(waitUntil([&] { return done; }));
       },
       "🎧 Force enabled remote audio after reconnect: %1"},
      {"silent playout",
       [](CallAudioManager& m, tamrix::ManualClock&) {
         EXPECT_TRUE(runTask(m.recoverSilentPlayout(false, "rx", false)));
       },
       "🎧 Force enabled remote audio during playout recovery: %1"},
      {"prime",
       [](CallAudioManager& m, tamrix::ManualClock&) {
         EXPECT_TRUE(runTask(m.primeRemoteAudioPlayout("start", false)));
       },
       "🎧 Force enabled remote audio during startup prime: %1"},
  };
  // The log lines are kept from case to case, so each case gets its own track id (remote-1,
  // remote-2, remote-3) and cannot pass on an earlier line.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const QString id = QStringLiteral("remote-%1").arg(++n);
    // One track is off and one is on. Only the first may be reported as turned on, so "live" must
    // not appear in the log.
    media.remote = {{id, false, false}, {"live", true, false}};
    c.run(*manager, clock);
    EXPECT_TRUE(media.remote[0].enabled);
    EXPECT_TRUE(lines.contains(c.line.arg(id)));
    EXPECT_FALSE(lines.contains(c.line.arg("live")));
  }
  EXPECT_TRUE(lines.contains("✅ Проверка аудио завершена (local: false, remote: true)"));
  // The silent playout recovery keeps its cool-down.
  lines.clear();
  // The clock has not moved since the silent playout case above returned true, so the same call is
  // now refused with false and a single line.
  EXPECT_FALSE(runTask(manager->recoverSilentPlayout(false, "rx", false)));
  EXPECT_EQ(lines, QStringList{"ℹ️ Silent playout recovery cooldown active (rx)"});
}

TEST_F(CallAudioManagerTest, TheNativeQuicStateSetsThePipeFlagOnChangesOnly) {
  tamrix::NativeAudioBridge bridge(channel, clock);
  // Capture is started through the host, so its answer is scripted before startCapture runs.
  host.answer("quic_audio", "startCapture", QVariant());
  runTask(bridge.startCapture());
  manager->wireNativeQuicStateListener(bridge);
  // Calls the channel the way the host would, so the state comes in through the bridge's own
  // handler.
  auto state = [&](int value) {
    runTask(channel.invoke("quic_audio", "onNativeQuicStateChange", QVariantMap{{"state", value}}));
  };
  // Drops what was logged before, since the lines are counted below.
  lines.clear();
  state(2);
  EXPECT_TRUE(manager->nativePipeActive());
  state(1);
  EXPECT_FALSE(manager->nativePipeActive());
  // The flag is already off, so neither this 1 nor the 4 after it changes anything: four states
  // give two lines, one for 2 and one for the first 1.
  state(1);
  state(4);
  EXPECT_EQ(lines.size(), 2);
  EXPECT_TRUE(lines[0].startsWith("🟦 nativePipeActive=true"));
  EXPECT_TRUE(lines[1].startsWith("🟦 nativePipeActive=false"));
}

TEST_F(CallAudioManagerTest, TheDiagnosticSnapshotNamesRouteSelectionAndHostState) {
  openGate();
  runTask(manager->refreshAudioDevices());
  // The confirmed switch also sets the fake host's current device, which is where
  // native_current_device_id gets "speaker".
  runTask(manager->setSpeakerphoneOn(true));
  const tamrix::Json snapshot = runTask(manager->collectDebugSnapshot(true));
  EXPECT_EQ(snapshot["selected_output_id"], "speaker");
  EXPECT_EQ(snapshot["audio_route"], "speaker");
  EXPECT_EQ(snapshot["speaker_on"], true);
  // The manager's own types are listed here, so the USB headset appears as "wired"; native_devices
  // keeps the host's word "usb", as id:type pairs.
  EXPECT_EQ(snapshot["available_outputs"], "speaker,wired");
  EXPECT_EQ(snapshot["native_audio_mode"], "call");
  EXPECT_EQ(snapshot["native_current_device_id"], "speaker");
  EXPECT_EQ(snapshot["native_devices"], "speaker:speaker,usb-1:usb");
  // The fake host's snapshot names no input device, and the key is then present with null.
  EXPECT_TRUE(snapshot["native_current_input_device_id"].is_null());
  // Sorted keys would put audio_route first, so this holds only while the keys keep the order they
  // were written in.
  EXPECT_EQ(snapshot.begin().key(), "selected_output_id");
}

}  // namespace

namespace {

// Over the desktop's own route host, which reports every switch it makes as "manual": the output
// the desktop plays to is kept as no one's choice, and the user's pick moves the call's sinks.
TEST(CallAudioManagerOnTheDesktopHost, TheDesktopOutputIsKeptAndTheUsersPickIsManual) {
  tamrix::ManualClock clock;
  tamrix::testing::TempDir dir;
  tamrix::RemoteLoggerService remote{clock, dir.path() + "/tamrix_data",
                                     std::make_shared<tamrix::StaticRemoteLoggerContext>()};
  tamrix::platform::HostChannel channel;
  // The true marks the output the desktop plays to now; the USB headset is there but not in use.
  tamrix::platform::LinuxAudioRouteHost routeHost(channel, [] {
    return std::vector<tamrix::platform::LinuxAudioRouteHost::Output>{
        {"alsa_output.speakers", "Built-in Speakers", true}, {"alsa_output.usb", "USB Headset", false}};
  });
  tamrix::NativeAudioRouteService routes(channel);
  tamrix::testing::TestMediaPort media;
  tamrix::testing::CountingSession session;
  QStringList lines;
  // The player factory is left empty because nothing in this test starts a tone.
  CallAudioManager manager(CallAudioManager::Services{routes, media, session, remote, clock, {}},
                           CallAudioManager::Callbacks{[] { return true; }, [] { return false; },
                                                       [](CallAudioDevice, QString) -> QCoro::Task<void> { co_return; },
                                                       [&lines](const QString& line) { lines << line; }});
  // The gate comes first: with it closed, the default route below would be skipped and no device
  // selected.
  manager.setCallAudioRoutingAllowed(true, "connecting");
  runTask(manager.refreshAudioDevices());
  runTask(manager.enableSpeakerForRemoteAudio(false));
  // The output the desktop already plays to is kept.
  ASSERT_TRUE(manager.selectedDevice());
  EXPECT_EQ(manager.selectedDevice()->id, "alsa_output.speakers");
  // The host calls its own switches "manual", so taking that word as it comes would turn the
  // desktop's output into a user's choice. The log lines are printed if this fails.
  EXPECT_FALSE(manager.userSelectedRoute()) << lines.join('\n').toStdString();

  // Position 1 is the USB headset. The pick must show in three places: the selection, the media
  // path's output and the manual mark.
  runTask(manager.setAudioRouteOption(manager.outputs()[1]));
  EXPECT_EQ(manager.selectedDevice()->id, "alsa_output.usb") << lines.join(QLatin1Char(10)).toStdString();
  EXPECT_EQ(media.outputs.last(), "alsa_output.usb");
  EXPECT_TRUE(manager.userSelectedRoute());
}

}  // namespace

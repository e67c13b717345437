/*
 * Plays the native host against the call bridge: the fake host answers method calls on
 * call_notifications and pushes events on call_events, and the tests read what the bridge passed
 * to its callbacks. init() starts the listener and drains the events the host had stored; later
 * ones arrive by push. Events that come before the callbacks are set wait in a bounded queue until
 * flushEventsWaitingForCallbacks(). The repeat filter depends on the manual clock, which the tests
 * advance themselves.
 */
#include "app_shell/notification_router/native_call_notification_service.h"

#include "platform/host_channel.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/log_capture.h"

#include <QVariantMap>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::NativeCallNotificationService;
using namespace tamrix::testing;

// type and callId are inserted last, so they replace entries of the same name in extra.
QVariantMap event(const QString& type, const QString& callId, QVariantMap extra = {}) {
  extra.insert("type", type);
  extra.insert("callId", callId);
  return extra;
}

// The callbacks are not installed in SetUp, so a test can choose whether events arrive before or
// after them.
class HostCallBridge : public ::testing::Test {
protected:
  // Records every dispatched event as "<type>:<call id>".
  void installCallbacks() {
    auto record = [this](const char* type) {
      return [this, type](const QString& callId) { seen.append(QString(type) + ":" + callId); };
    };
    auto recordEvent = [this](const char* type) {
      return [this, type](const QString& callId, const Json&) { seen.append(QString(type) + ":" + callId); };
    };
    // An answered event overwrites the flag and payload of the one before, so they have to be
    // checked before the next is pushed.
    bridge.onCallAnswered = [this](const QString& callId, bool withVideo, const Json& data) {
      seen.append("answered:" + callId);
      answeredWithVideo = withVideo;
      answeredData = data;
    };
    bridge.onCallbackRequested = recordEvent("callback");
    bridge.onOpenCallScreen = recordEvent("open_call_screen");
    bridge.onCallDeclined = record("declined");
    bridge.onMuteToggled = record("mute_toggled");
    bridge.onSpeakerToggled = record("speaker_toggled");
    bridge.onCallHangup = record("hangup");
    bridge.onCallkitEndRequested = recordEvent("callkit_end_requested");
    bridge.onCallkitMuteRequested = [this](const QString& callId, bool muted, const Json&) {
      seen.append(QString("mute:%1:%2").arg(callId, muted ? "on" : "off"));
    };
    bridge.onAudioSessionActivated = recordEvent("audio_session_activated");
    bridge.onAudioSessionDeactivated = recordEvent("audio_session_deactivated");
  }

  // The order matters: host and bridge are built from channel and clock, which therefore come
  // first and are destroyed later.
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  FakeHost host{channel, clock};
  NativeCallNotificationService bridge{channel, clock};
  QStringList seen;
  bool answeredWithVideo = false;
  Json answeredData;
};

// The second "hangup A" passes because "declined B" came between. The third follows it directly
// after 1999 ms and is dropped. The fourth comes another 2000 ms later, outside the window, and is
// the fourth entry in seen.
TEST_F(HostCallBridge, AnImmediateRepeatIsDroppedAndAnEventBetweenLetsItThrough) {
  // A null answer means that nothing is stored and ends the drain.
  host.answer("call_notifications", "getPendingCallEvent", QVariant());
  runTask(bridge.init());
  ASSERT_TRUE(bridge.listenerStarted());
  installCallbacks();
  LogCapture logs;
  host.push("call_events", event("hangup", "A"));
  host.push("call_events", event("declined", "B"));
  host.push("call_events", event("hangup", "A"));
  clock.advance(1999ms);
  host.push("call_events", event("hangup", "A"));
  EXPECT_EQ(seen, (QStringList{"hangup:A", "declined:B", "hangup:A"}));
  EXPECT_EQ(logs.warningsWith("Duplicate event ignored: hangup, callId=A").size(), 1);
  clock.advance(2000ms);
  host.push("call_events", event("hangup", "A"));
  EXPECT_EQ(seen.size(), 4);
  EXPECT_EQ(bridge.lifecycleStateLabel(), "terminal");
}

TEST_F(HostCallBridge, StoredEventsAreDrainedUpTo32AndWaitForTheirCallbacks) {
  int stored = 40;
  host.answerWith("call_notifications", "getPendingCallEvent", [&](const QVariant&) -> QVariant {
    if (stored == 0) return QVariant();
    // The first call computes 40 - 40 and names c0, the 32nd names c31, which leaves 8 stored.
    // With room for 16, the queue loses c0 to c15 and keeps c16 to c31.
    return event("mute_toggled", QString("c%1").arg(40 - stored--));
  });
  runTask(bridge.init());
  EXPECT_EQ(host.countOf("call_notifications", "getPendingCallEvent"), 32);
  EXPECT_EQ(stored, 8) << "the rest come only if the host pushes them";
  EXPECT_EQ(bridge.queuedEventCount(), 16) << "the newest 16 wait for the callbacks";
  installCallbacks();
  bridge.flushEventsWaitingForCallbacks();
  ASSERT_EQ(seen.size(), 16);
  EXPECT_EQ(seen.front(), "mute_toggled:c16");
  EXPECT_EQ(seen.back(), "mute_toggled:c31");
  EXPECT_EQ(bridge.queuedEventCount(), 0);
  runTask(bridge.init());
  EXPECT_EQ(host.countOf("call_notifications", "getPendingCallEvent"), 32) << "a started bridge drains once";
}

TEST_F(HostCallBridge, AHostWithoutTheDrainStillDeliversItsEvents) {
  // A host that does not know the drain method must not keep init() from starting the listener.
  host.missing("call_notifications", "getPendingCallEvent");
  runTask(bridge.init());
  EXPECT_TRUE(bridge.listenerStarted());
  // Queued equal events replay without the repeat filter.
  host.push("call_events", event("speaker_toggled", "X"));
  // Three seconds put the second push outside the repeat window, so both are queued. The flush
  // then replays them at one and the same clock time, where the filter would drop the second.
  clock.advance(3s);
  host.push("call_events", event("speaker_toggled", "X"));
  installCallbacks();
  bridge.flushEventsWaitingForCallbacks();
  EXPECT_EQ(seen, (QStringList{"speaker_toggled:X", "speaker_toggled:X"}));
}

TEST_F(HostCallBridge, EventArgumentsAreReadAsTheHostSendsThem) {
  host.answer("call_notifications", "getPendingCallEvent", QVariant());
  runTask(bridge.init());
  installCallbacks();
  LogCapture logs;
  // callData cannot be parsed, so the payload is built from the separate arguments alone.
  // withVideo goes to the callback as its own argument and is not part of the payload.
  host.push(
      "call_events",
      event("answered", "c1",
            {{"callData", "not json"}, {"callerName", "Анна"}, {"callerId", 4}, {"chatId", "9"}, {"withVideo", true}}));
  EXPECT_EQ(answeredData, (Json{{"callerName", "Анна"}, {"callerId", 4}, {"chatId", "9"}}));
  EXPECT_TRUE(answeredWithVideo);
  EXPECT_EQ(bridge.lifecycleStateLabel(), "answering");

  // callData is the base here and the three caller fields are written over it. The event has none
  // of them, so "old" gives way to null while chat_title stays.
  host.push("call_events", event("answered", "c2", {{"callData", R"({"callerName":"old","chat_title":"T"})"}}));
  EXPECT_EQ(answeredData,
            (Json{{"callerName", nullptr}, {"chat_title", "T"}, {"callerId", nullptr}, {"chatId", nullptr}}));

  // The failure is logged and ends this event alone: c3 is missing from seen, yet the events after
  // it are still dispatched.
  host.push("call_events", event("answered", "c3", {{"withVideo", "true"}}));
  EXPECT_EQ(logs.errors().filter("Event handling failed").size(), 1) << "a text is no boolean here";
  // Without a flag the request means unmuted, hence "c4:off". Where both spellings are present,
  // "muted" wins over "is_muted", hence "c5:on".
  host.push("call_events", event("callkit_mute_requested", "c4"));
  host.push("call_events", event("callkit_mute_requested", "c5", {{"muted", true}, {"is_muted", false}}));
  host.push("call_events", QVariantMap{{"callId", "c6"}});
  EXPECT_EQ(logs.warningsWith("Unknown event type: null").size(), 1);
  EXPECT_EQ(seen, (QStringList{"answered:c1", "answered:c2", "mute:c4:off", "mute:c5:on"}));
}

}  // namespace

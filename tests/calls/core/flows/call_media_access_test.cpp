// A call's microphone and camera over the real capture path (GStreamer test sources, and an
// element that does not exist standing in for a device that cannot be opened) and the host's
// permission answers through the scriptable host.
#include "calls/core/flows/call_media_access.h"

#include "calls/core/state/call_log.h"
#include "logging/remote_logger_service.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

// Live test sources: a 440 Hz tone at low volume here and a test picture below, so capture runs
// without any device.
const QString kMicrophone = QStringLiteral("audiotestsrc is-live=true wave=sine freq=440 volume=0.2");
const QString kCamera = QStringLiteral("videotestsrc is-live=true");
// A source the pipeline cannot open, as a camera held by another program or a missing microphone.
const QString kUnavailable = QStringLiteral("tamrixnosuchsrc");

// One call's media side over its own host and capture path.
struct Rig {
  // Swaps both capture sources on the service already built; the output stays a `fakesink`, so
  // playback needs no sound card. Call it before the step under test, since that step is what
  // opens the sources.
  void use(const QString& microphone, const QString& camera) {
    webrtc.setMediaSources(CallMediaSources{microphone, camera, QStringLiteral("fakesink sync=false")});
  }
  // Scripts both permission calls on the host. Where the map is empty the test expects zero
  // requests, so that scripted answer goes unused.
  void hostAnswers(QVariantMap statuses) {
    host.answer("macos_permissions", "requestMediaPermissions", statuses);
    // Answered here only so the test sees which pane was asked for; this desktop has none.
    host.answer("macos_permissions", "openSystemSettings", QVariant());
  }
  bool logged(const QString& part) const { return log.linesWith(part) > 0; }
  QStringList panesOpened() const {
    QStringList panes;
    for (const auto& call : host.callsTo("macos_permissions", "openSystemSettings")) panes << call.arguments.toString();
    return panes;
  }
  // Looks at the first track. A service with no track also gives false, so a test that expects
  // false checks first that a stream was made.
  bool audioEnabled() const {
    const Json tracks = webrtc.getAudioTrackState()["tracks"];
    return !tracks.empty() && tracks[0]["enabled"].get<bool>();
  }

  // Members are built from the top down and torn down in reverse, so the order matters: `prefs`
  // opens inside `dir`, `host` and `permissions` take `channel` and `clock`, and `access` comes
  // last because it is given the state, the log and ports over the two services.
  TempDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  ManualClock clock;
  platform::HostChannel channel;
  FakeHost host{channel, clock};
  PermissionService permissions{channel, *prefs, clock};
  WebRTCService webrtc{CallMediaSources{kMicrophone, kCamera, QStringLiteral("fakesink sync=false")}, clock,
                       remoteLogger()};
  CallLog log{clock, nullptr};
  CallSessionState state;
  CallMediaAccess access{state, log, CallMediaAccess::webRtcPorts(webrtc, permissions, nullptr)};
};

// Fixture tests get one `Rig` as their own members. The table tests use plain `TEST` and build a
// `Rig` per row; they carry another suite name because GoogleTest does not allow `TEST` and
// `TEST_F` in one suite.
class CallMediaAccessTest : public ::testing::Test, public Rig {};

// Walks the check from probe to verdict. Sources that open end it before the host is asked; when
// the microphone probe fails, the host's word decides, so `granted` passes even with a source that
// cannot open, while `denied` and `restricted` raise. A missing camera costs a log line and a
// pane, not the call.
TEST(CallMediaAccess, ThePermissionCheckProbesFirstAndTheHostsAnswerWins) {
  struct Case {
    const char* name;
    QString microphone;
    QString camera;
    bool withVideo;
    QVariantMap host;
    bool raises;
    QStringList panes;
    bool cameraLine;
  };
  const Case cases[] = {
      {"devices open: the host is not asked", kMicrophone, kCamera, true, {}, false, {}, false},
      {"probe fails, host grants", kUnavailable, kCamera, false, {{"microphone", "granted"}}, false, {}, false},
      {"microphone refused", kUnavailable, kCamera, false, {{"microphone", "denied"}}, true, {"Microphone"}, false},
      {"no microphone at all",
       kUnavailable,
       kCamera,
       false,
       {{"microphone", "restricted"}},
       true,
       {"Microphone"},
       false},
      {"camera refused: the call goes on",
       kMicrophone,
       kUnavailable,
       true,
       {{"microphone", "granted"}},
       false,
       {"Camera"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig per row keeps log lines and host call counts of an earlier row out of this one's
    // exact comparisons.
    Rig fresh;
    fresh.use(c.microphone, c.camera);
    fresh.hostAnswers(c.host);
    if (c.raises) {
      try {
        runTask(fresh.access.ensurePermissions(c.withVideo));
        // Reached when nothing was thrown. The failure is not fatal, so the counts below are still
        // compared for the row.
        ADD_FAILURE() << "the check passed";
      } catch (const std::exception& error) {
        // The device looked for is named, and the person is sent to the desktop's sound settings.
        const QString text = QString::fromUtf8(error.what());
        EXPECT_EQ(text, CallMediaAccess::microphoneMissingText(kUnavailable));
        EXPECT_TRUE(text.startsWith(QStringLiteral("Микрофон не найден: программа искала «tamrixnosuchsrc»")));
        EXPECT_TRUE(text.contains(QStringLiteral("Настройки → Звук")));
      }
    } else {
      EXPECT_NO_THROW(runTask(fresh.access.ensurePermissions(c.withVideo)));
    }
    // An empty `host` map marks the row that must not reach the host; the other rows expect
    // exactly one request, even the video row with its missing camera.
    EXPECT_EQ(fresh.host.countOf("macos_permissions", "requestMediaPermissions"), c.host.isEmpty() ? 0 : 1);
    EXPECT_EQ(fresh.panesOpened(), c.panes);
    const QString cameraLine = QStringLiteral(
        "⚠️ Камера не найдена: программа искала «tamrixnosuchsrc». Звонок продолжится без "
        "видео.");
    // Compared both ways: the line must appear in the camera row and be absent from the others.
    EXPECT_EQ(fresh.logged(cameraLine), c.cameraLine);
  }
}

// The Linux host has no privacy pane to open: the user is told where to look instead, in the
// call's log and in a toast, and the check decides as it would have anyway.
TEST(CallMediaAccess, APaneThisDesktopCannotOpenIsALogLineAndAToast) {
  struct Case {
    const char* name;
    QString microphone;
    QString camera;
    bool withVideo;
    QVariantMap host;
    QString pane;
    bool raises;
  };
  const Case cases[] = {
      {"no microphone",
       kUnavailable,
       kCamera,
       false,
       {{"microphone", "restricted"}},
       QStringLiteral("Microphone"),
       true},
      {"no camera", kMicrophone, kUnavailable, true, {{"microphone", "granted"}}, QStringLiteral("Camera"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig fresh;
    fresh.use(c.microphone, c.camera);
    fresh.host.answer("macos_permissions", "requestMediaPermissions", c.host);
    // Makes the pane call itself unavailable, unlike `hostAnswers`, which gives it a reply.
    fresh.host.missing("macos_permissions", "openSystemSettings");
    AppNotificationService toasts(fresh.clock);
    // The toast service is reached through a global pointer, while `toasts` lives for one
    // iteration.
    AppNotificationService::setInstance(&toasts);
    bool raised = false;
    try {
      runTask(fresh.access.ensurePermissions(c.withVideo));
    } catch (const std::exception&) {
      raised = true;
    }
    // Cleared before the checks: a failing `ASSERT_TRUE` returns from the test at once and would
    // leave the global pointing at a destroyed object.
    AppNotificationService::setInstance(nullptr);
    EXPECT_EQ(raised, c.raises);
    EXPECT_TRUE(fresh.logged(
        QStringLiteral("ℹ️ Настройки конфиденциальности (%1) не открылись")
            .arg(c.pane)));
    ASSERT_TRUE(toasts.current());
    EXPECT_EQ(toasts.current()->type, AppNotifyType::warning);
    EXPECT_EQ(toasts.current()->message, PermissionService::settingsUnavailableNotice(c.pane));
    // One problem gives one toast, with nothing queued behind it.
    EXPECT_EQ(toasts.waitingCount(), 0);
  }
}

TEST_F(CallMediaAccessTest, ACameraThatCannotBeOpenedLeavesAnAudioCall) {
  use(kMicrophone, kUnavailable);
  // Video starts out wanted and on, so the false values below show that the fallback wrote to the
  // session state.
  state.withVideo = true;
  state.localVideoEnabled = true;
  const auto result = runTask(access.ensureWebRtcLocalStreamReady(QStringLiteral("outgoing"), true, true));
  EXPECT_FALSE(result.hasVideo);
  EXPECT_FALSE(state.withVideo);
  EXPECT_FALSE(state.localVideoEnabled);
  EXPECT_TRUE(logged(QStringLiteral("📹 Видео недоступно на устройстве, продолжаем аудиозвонок")));
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Не удалось включить видео (")));
  EXPECT_TRUE(logged(QStringLiteral("🎙️ Local stream created (outgoing): audio=1, video=0")));
  EXPECT_TRUE(audioEnabled());
}

TEST_F(CallMediaAccessTest, AStreamAlreadyHeldIsReusedAndAMutedUserStaysMuted) {
  // Muted before a stream exists: the new track has to take the flag from the state, as no mute
  // call follows.
  state.microphoneEnabled = false;
  const auto first = runTask(access.ensureWebRtcLocalStreamReady(QStringLiteral("first"), true, true));
  EXPECT_TRUE(first.hasVideo);
  EXPECT_FALSE(audioEnabled());
  // This request passes false where the first passed true and still gets the video stream back:
  // the same id, and one creation line in the log for two calls.
  const auto again = runTask(access.ensureWebRtcLocalStreamReady(QStringLiteral("again"), false, true));
  EXPECT_EQ(again.stream.id, first.stream.id);
  EXPECT_TRUE(again.hasVideo);
  EXPECT_EQ(log.linesWith(QStringLiteral("🎙️ Local stream created")), 1);
}

TEST_F(CallMediaAccessTest, NoMicrophoneFailsTheStreamWithTheCaptureReason) {
  use(kUnavailable, kUnavailable);
  try {
    // Called directly rather than through `runTask`, so the error comes straight out of the call.
    // With neither source available the video attempt fails and is logged, and falling back to
    // audio cannot help either; the error that comes out names the element.
    access.createLocalStreamWithFallback(true);
    ADD_FAILURE() << "a stream was made";
  } catch (const std::exception& error) {
    const QString text = QString::fromUtf8(error.what());
    EXPECT_TRUE(text.contains(kUnavailable)) << text.toStdString();
    EXPECT_FALSE(text.startsWith(QStringLiteral("Exception:")));
  }
  EXPECT_TRUE(logged(QStringLiteral("⚠️ Не удалось включить видео (")));
}

}  // namespace

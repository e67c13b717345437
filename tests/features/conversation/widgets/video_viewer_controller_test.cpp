// The video viewer's rules without a player: start positions against remembered ones, position
// hand-over to the store, the restart at the end, the controls on the test clock, the dismiss
// drag, titles, and saving a copy through the fake host's Downloads.
#include "features/conversation/widgets/video_viewer_controller.h"

#include "platform/host_channel.h"
#include "services/media/video/video_playback_position_store.h"
#include "services/notifications/app_notification_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/missing_ports.h"
#include "support/temp_dir.h"
#include "utils/display_file_name.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::VideoViewerController;
using tamrix::testing::runTask;

namespace {

class VideoViewerRules : public ::testing::Test {
protected:
  // The toast service is reached through one global pointer, so each test installs its own and
  // takes it away again before the fixture, and the service in it, is destroyed.
  void SetUp() override { tamrix::AppNotificationService::setInstance(&toasts); }
  void TearDown() override { tamrix::AppNotificationService::setInstance(nullptr); }
  // The viewer gets raw pointers to the fixture's store and clock. Held by the test body, it is
  // destroyed before both.
  std::unique_ptr<VideoViewerController> viewer(VideoViewerController::Options o) {
    return std::make_unique<VideoViewerController>(std::move(o), &store, &clock);
  }
  // The id in the file JSON decides the key under which the position is remembered; tests that
  // save one beforehand build the same key from the same id.
  VideoViewerController::Options clip(std::optional<std::chrono::milliseconds> startAt = std::nullopt) {
    VideoViewerController::Options o;
    o.url = "https://h/v.mp4";
    o.file = tamrix::Json{{"id", 77}};
    o.startAt = startAt;
    return o;
  }

  tamrix::testing::TempDir dir;
  // Declared before the store and the toasts, which are both constructed on it, so it also
  // outlives them.
  tamrix::ManualClock clock;
  tamrix::VideoPlaybackPositionStore store{nullptr, clock};
  tamrix::AppNotificationService toasts{clock};
};

TEST_F(VideoViewerRules, RefusesToBeBuiltWithoutThePositionsStore) {
  using Store = tamrix::VideoPlaybackPositionStore*;
  tamrix::testing::expectEachMissingPortNamed<Store>(
      {{"store", [](Store& s) { s = nullptr; }}}, [this] { return &store; },
      [this](Store s) { VideoViewerController built(clip(), s, &clock); });
}

TEST_F(VideoViewerRules, StartsAtStartAtOrTheRememberedPositionButNeverAtTheEnd) {
  const QString key = tamrix::VideoPlaybackPositionStore::keyFor(tamrix::Json{{"id", 77}}, "");
  // With a duration of zero there is no end to compare with, so the 20 s are kept as they are.
  runTask(store.save(key, 20s, 0us, true));
  struct Case {
    const char* label;
    std::optional<std::chrono::milliseconds> startAt;
    std::chrono::milliseconds duration;
    std::chrono::milliseconds expected;
  };
  // An absent startAt falls back to the stored 20 s, while 0 ms is a request of its own and beats
  // them. A position at or past the duration gives 0: 60 s of 60 s, or the stored 20 s in a 15 s
  // clip.
  const Case cases[] = {
      {"remembered", std::nullopt, 60s, 20s},
      {"startAt wins, even 0", 0ms, 60s, 0ms},
      {"startAt given", 5s, 60s, 5s},
      {"startAt at the end", 60s, 60s, 0ms},
      {"remembered past the end", std::nullopt, 15s, 0ms},
  };
  for (const auto& c : cases)
    EXPECT_EQ(runTask(viewer(clip(c.startAt))->startPosition(c.duration)), c.expected) << c.label;
  // Watched to the end: stored as 0, started from the beginning.
  runTask(store.save(key, 59'800ms, 60s, true));
  // With 200 ms left of 60 s the position counts as the end. Taken literally, 59.8 s is still
  // below the duration and the clip would open on its last moment.
  EXPECT_EQ(runTask(viewer(clip())->startPosition(60s)), 0ms);
}

// The spacing is measured between playback positions, not on the clock, which never moves in this
// test: 1900 is 900 ms after 1000 and is dropped, 2000 is a full second after it and is written,
// 2100 gets through only because it is forced.
TEST_F(VideoViewerRules, PositionsGoToTheStoreASecondApartUnlessForced) {
  auto v = viewer(clip());
  v->persistPosition(1000ms, 60s);
  v->persistPosition(1900ms, 60s);
  // A dropped position leaves this value alone. If it moved to 1900, the next call at 2000 would
  // be only 100 ms on and would be dropped too.
  EXPECT_EQ(v->lastPersisted(), 1000);
  EXPECT_EQ(store.getSync(v->positionKey()), 1000ms);
  v->persistPosition(2000ms, 60s);
  EXPECT_EQ(store.getSync(v->positionKey()), 2000ms);
  v->persistPosition(2100ms, 60s, true);
  EXPECT_EQ(store.getSync(v->positionKey()), 2100ms);

  // The end is reported many times: one restart, cleared once it plays again.
  EXPECT_TRUE(v->restartAtEnd(60s, 60s, false));
  // The first report at the end set the restarting state, so this one is ignored; the next call,
  // playing at 0 ms, clears it.
  EXPECT_FALSE(v->restartAtEnd(60s, 60s, false));
  EXPECT_FALSE(v->restartAtEnd(0ms, 60s, true));
  EXPECT_FALSE(v->isRestarting());
  // Position 0 equals duration 0 here, but a clip whose length is not known yet has not ended.
  EXPECT_FALSE(v->restartAtEnd(0ms, 0ms, false));
}

TEST_F(VideoViewerRules, ControlsHideThreeSecondsIntoPlayingAndStayWhilePaused) {
  auto v = viewer(clip());
  v->setPlaying(true);
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock));
  // The timer has to be armed before the clock moves, or the three seconds would be counted from a
  // later moment.
  clock.advance(2999ms);
  EXPECT_TRUE(v->controlsShown());
  clock.advance(1ms);
  EXPECT_FALSE(v->controlsShown());
  // A tap shows them and they go again after 3 s; a second tap hides them at once.
  v->toggleControls();
  EXPECT_TRUE(v->controlsShown());
  v->toggleControls();
  EXPECT_FALSE(v->controlsShown());
  v->toggleControls();
  // The tap just before showed the controls with a new hide pending; pausing has to drop it, or
  // the 10 s below would take them away.
  v->setPlaying(false);
  clock.advance(10s);
  EXPECT_TRUE(v->controlsShown());
}

TEST_F(VideoViewerRules, TheDismissDragScalesFadesAndClosesOnDistanceOrSpeed) {
  auto v = viewer(clip());
  v->dragStart();
  v->dragUpdate(-40);  // upwards first: nothing moves
  // The offset stops at 0 instead of going to -40, so the next 150 counts in full and not as 110.
  EXPECT_DOUBLE_EQ(v->dragOffset(), 0);
  v->dragUpdate(150);
  // At 150 the view has lost 0.15 of its scale and twice as much of the background's opacity.
  EXPECT_DOUBLE_EQ(v->scale(), 0.85);
  EXPECT_DOUBLE_EQ(v->backgroundOpacity(), 0.7);
  v->dragUpdate(-70);  // 80 left, released slowly: springs back
  EXPECT_FALSE(v->dragEnd(100));
  EXPECT_DOUBLE_EQ(v->dragOffset(), 0);
  EXPECT_DOUBLE_EQ(v->scale(), 1);
  v->dragStart();
  v->dragUpdate(20);
  // Either condition is enough: here 20 of distance with a speed of 650, below 101 of distance
  // with no speed at all. The 80 at speed 100 above met neither.
  EXPECT_TRUE(v->dragEnd(650));
  v->dragStart();
  v->dragUpdate(101);
  EXPECT_TRUE(v->dragEnd(0));
}

TEST_F(VideoViewerRules, TitlesDurationsAndCopyNames) {
  EXPECT_EQ(VideoViewerController::fmtDuration(247s), "04:07");
  // 3847 s is 3600 + 4 * 60 + 7; the hours appear only once there is one, while minutes and
  // seconds always keep two digits.
  EXPECT_EQ(VideoViewerController::fmtDuration(3847s), "01:04:07");
  EXPECT_EQ(VideoViewerController::fmtDuration(0ms), "00:00");
  const QString longName = "a very long video file name.mp4";
  EXPECT_EQ(VideoViewerController::shownTitle(longName, longName), tamrix::compactDisplayFileName(longName));
  // A title of spaces is empty once trimmed, so the file name takes its place, shortened the same
  // way.
  EXPECT_EQ(VideoViewerController::shownTitle(QString("  "), longName), tamrix::compactDisplayFileName(longName));
  EXPECT_EQ(VideoViewerController::shownTitle(QString(" Отпуск "), longName), "Отпуск");
  EXPECT_EQ(VideoViewerController::shownTitle(std::nullopt, std::nullopt), "");
  EXPECT_EQ(VideoViewerController::copyExtension(QString("movie.final.MP4")), "MP4");
  // Without a dot the whole name is taken as the extension; only an absent name gives mp4. The
  // case above shows that the last dot counts and that capitals are kept.
  EXPECT_EQ(VideoViewerController::copyExtension(QString("clip")), "clip");
  EXPECT_EQ(VideoViewerController::copyExtension(std::nullopt), "mp4");
}

TEST_F(VideoViewerRules, SavingGoesToDownloadsAndToastsWhereItWent) {
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  host.answer("file_handler", "saveToDownloads", QString("/home/u/Downloads/tamrix_x.MP4"));
  auto o = clip();
  // The capitals differ from the playable file's own mp4, which shows that the copy's extension
  // comes from this name.
  o.fileName = QString("movie.final.MP4");
  auto v = viewer(o);
  // Before the file is ready.
  runTask(v->save(channel));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, "Ошибка: Exception: Video file is not ready");
  // The refusal comes before the host is asked for anything.
  EXPECT_EQ(host.countOf("file_handler", "saveToDownloads"), 0);
  // Cleared so that the later check cannot be met by this first toast.
  tamrix::AppNotificationService::dismiss();

  const QString playable = dir.file("ready.mp4");
  QFile f(playable);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write("frames");
  f.close();
  v->setPlayableFile(playable);
  runTask(v->save(channel));
  const auto call = host.callsTo("file_handler", "saveToDownloads").front();
  // The clock stands still after the save, so the milliseconds in the name can be computed again
  // here.
  EXPECT_EQ(call.arguments.toMap().value("fileName").toString(),
            "tamrix_" + QString::number(clock.nowUtc().toMSecsSinceEpoch()) + ".MP4");
  EXPECT_EQ(call.arguments.toMap().value("data").toByteArray(), "frames");
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, "Сохранено: /home/u/Downloads/tamrix_x.MP4");
  EXPECT_FALSE(v->isSaving());
}

}  // namespace

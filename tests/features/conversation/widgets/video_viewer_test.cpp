// The video viewer over a window on its "fullscreen-media" route: the preparation stages, the
// time limit on the test clock, the error view and "Повторить", playback of an H.264 file made
// here (skipped when no multimedia backend loads), resuming, closing, and screenshots.
#include "features/conversation/widgets/video_viewer.h"

#include "core/errors/app_exception.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "platform/host_channel.h"
#include "router/router.h"
#include "services/media/video/video_playback_position_store.h"
#include "services/media/video_fixture.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_router_auth.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QMediaPlayer>
#include <QTest>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::ChatVideoPlaybackStatus;
using tamrix::VideoViewer;
using tamrix::VideoViewerController;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Tells whether a view closed with deleteLater is really destroyed. Its delete event can stay
// queued while a test pumps events, so it is delivered here first; the QPointer turns null only
// when the object goes.
template <typename T>
bool gone(const QPointer<T>& view) {
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  return !view;
}

class VideoViewerTest : public ::testing::Test {
protected:
  void SetUp() override {
    auth.set(tamrix::testing::FakeRouterAuth::signedIn());
    router = std::make_unique<tamrix::Router>(auth, "/");
    window(true);
  }
  // Replaces the window of the round before, so a viewer shown over that one has to be closed and
  // gone first, as the loops below see to.
  void window(bool dark) {
    tamrix::GlassStyle style = tamrix::GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = std::make_unique<tamrix::GlassThemeHost>(style);
    host->resize(800, 520);
    host->show();
  }
  VideoViewerController::Options clip() {
    VideoViewerController::Options o;
    o.url = "https://h/api/v1/files/9/download";
    o.title = QString("Отпуск");
    o.fileName = QString("clip.mp4");
    o.file = tamrix::Json{{"id", 9}};
    return o;
  }
  VideoViewer* open(VideoViewer::Resolver resolve) {
    // The last service, the host channel, stays null: tests that open this way never save. The
    // busy screenshots build their own services with a channel.
    VideoViewer::Services services{std::move(resolve), &positions, &clock, nullptr};
    auto* viewer = VideoViewer::present(host.get(), router.get(), clip(), services);
    // The guard follows the viewer's life; the raw pointer returned must not be used once the
    // guard is null.
    guard = viewer;
    return viewer;
  }
  // A resolver that reports a download under way and then waits for the test.
  VideoViewer::Resolver held(QString file) {
    // A coroutine lambda reads its captures from the closure object, not from its own frame, so
    // the resolver has to stay alive while it is suspended on the latch.
    return [this, file](VideoViewerController::Options,
                        std::function<void(const ChatVideoPlaybackStatus&)> onStatus) -> QCoro::Task<QString> {
      ++resolves;
      // 378 of 1000 is 37.8 %, which the viewer shows rounded down as 37 %.
      onStatus(ChatVideoPlaybackStatus::downloading(378, 1000));
      // The latch is looked up when the resolver gets here, so a test puts a new one in place
      // before the resolve that should wait on it. One already released lets the resolver straight
      // through.
      co_await latch->wait();
      // An empty file name is how a test asks for a failed download.
      if (file.isEmpty()) throw tamrix::AppException("Не удалось загрузить видео");
      auto copied = file;
      co_return copied;
    };
  }
  QString makeVideo() {
    const QString path = dir.file("v.mp4");
    // 320 by 240 is the frame size the playback test expects back from the player.
    EXPECT_TRUE((tamrix::testing::VideoFixture{320, 240, 25, 2.0, false}.write(path)));
    return path;
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::VideoPlaybackPositionStore positions{nullptr, clock};
  tamrix::testing::FakeRouterAuth auth;
  std::unique_ptr<tamrix::Router> router;
  // Declared after the store, the clock and the router, so the window and what is still shown on
  // it are destroyed before them.
  std::unique_ptr<tamrix::GlassThemeHost> host;
  QPointer<VideoViewer> guard;
  std::unique_ptr<tamrix::OneShotLatch<void>> latch = std::make_unique<tamrix::OneShotLatch<void>>();
  int resolves = 0;
};

TEST_F(VideoViewerTest, PreparationShowsItsStagesAndFailsToTheErrorViewWithRetry) {
  auto* viewer = open(held(QString()));
  EXPECT_EQ(router->top().name, "fullscreen-media");
  EXPECT_EQ(viewer->status().text, "Скачивание 37%");
  EXPECT_FALSE(viewer->isInitialised());
  latch->release();
  ASSERT_TRUE(waitUntil([&] { return viewer->isFailed(); }));
  // The text is the viewer's own; the message of the exception thrown by the resolver is not shown
  // here.
  EXPECT_EQ(viewer->status().text, "Не удалось подготовить видео");
  EXPECT_FALSE(viewer->controlRect(VideoViewer::Control::retry).isEmpty());
  // "Повторить" prepares again from the start.
  latch = std::make_unique<tamrix::OneShotLatch<void>>();
  // The click runs the resolver at once as far as its latch, so the second attempt and its 37 %
  // are there without waiting. On the old, released latch it would fail again straight away.
  QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->controlRect(VideoViewer::Control::retry).center());
  EXPECT_EQ(resolves, 2);
  EXPECT_FALSE(viewer->isFailed());
  EXPECT_EQ(viewer->status().text, "Скачивание 37%");

  // Nothing comes within 45 s of the clock: the error view.
  ASSERT_TRUE(tamrix::testing::waitForArmedTimer(clock));
  clock.advance(44'999ms);
  // The preparation still waits on its latch; only the time limit, with its last millisecond
  // left, turns it into the error view.
  EXPECT_TRUE(tamrix::testing::waitForTimerArmedFor(clock, 1ms));
  EXPECT_FALSE(viewer->isFailed());
  // 44,999 ms and this one make the full 45 s.
  clock.advance(1ms);
  ASSERT_TRUE(waitUntil([&] { return viewer->isFailed(); }));
  // The close button takes the route away.
  QTest::mouseClick(viewer, Qt::LeftButton, {}, viewer->controlRect(VideoViewer::Control::close).center());
  ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  EXPECT_NE(router->top().name, "fullscreen-media");
  // The preparation that ran out of time was waiting on this latch; it is let go only now, so its
  // late failure arrives with no viewer left.
  latch->release();
}

TEST_F(VideoViewerTest, PlaysResumesAndRemembersWhereItWasClosed) {
  const QString file = makeVideo();
  const QString key = tamrix::VideoPlaybackPositionStore::keyFor(tamrix::Json{{"id", 9}}, "");
  // Saved before the viewer opens, under the key of the file id used by clip(), so playback starts
  // from it.
  runTask(positions.save(key, 1200ms, 0us, true));
  // Released beforehand, so the resolver does not stop at its latch.
  latch->release();
  auto* viewer = open(held(file));
  // Waiting for either outcome lets a machine without a backend skip the test soon instead of
  // using up the 15 s and failing.
  ASSERT_TRUE(waitUntil([&] { return viewer->isInitialised() || viewer->isFailed(); }, 15s));
  if (viewer->isFailed()) GTEST_SKIP() << "no multimedia backend plays H.264 here";
  EXPECT_EQ(viewer->playableFile(), file);
  ASSERT_TRUE(waitUntil([&] { return !viewer->currentFrame().isNull(); }, 15s));
  EXPECT_EQ(viewer->currentFrame().size(), QSize(320, 240));
  // The bound lies 200 ms under the stored 1200 ms, which leaves room for a seek that lands a
  // little early.
  EXPECT_GE(viewer->position(), 1000ms);
  // A pause writes the position at once.
  viewer->togglePlay();
  EXPECT_FALSE(viewer->isPlaying());
  // This write must not wait for the usual second between positions, or the store would lag behind
  // the paused picture.
  EXPECT_EQ(positions.getSync(key), viewer->position());
  EXPECT_TRUE(viewer->controller().controlsShown());
  EXPECT_FALSE(tamrix::testing::saveScreenshot(host.get(), "video_viewer_paused").isEmpty());
  viewer->closeViewer();
  ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  // Closing must not lose the position; its exact value is left open.
  EXPECT_TRUE(positions.getSync(key));
}

TEST_F(VideoViewerTest, ScreenshotsInBothThemes) {
  for (bool dark : {true, false}) {
    window(dark);
    const QString theme = dark ? "_dark" : "_light";
    // A fresh latch holds each round at the download stage. The one released in the round before
    // would let the resolver fail before the loading picture is taken.
    latch = std::make_unique<tamrix::OneShotLatch<void>>();
    auto* viewer = open(held(QString()));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(host.get(), "video_viewer_loading" + theme).isEmpty());
    latch->release();
    ASSERT_TRUE(waitUntil([&] { return viewer->isFailed(); }));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(host.get(), "video_viewer_failed" + theme).isEmpty());
    viewer->closeViewer();
    ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  }
}

TEST_F(VideoViewerTest, PlayingAndBusyScreenshotsInBothThemes) {
  const QString file = makeVideo();
  // One release serves both rounds, since nothing here replaces the latch.
  latch->release();
  for (bool dark : {true, false}) {
    window(dark);
    const QString theme = dark ? "_dark" : "_light";
    // The host answers the save only when the test lets it: the busy overlay stays meanwhile.
    tamrix::platform::HostChannel hostChannel;
    tamrix::OneShotLatch<void> answer;
    // The latch comes in as a parameter, which is copied into the coroutine's frame, so the
    // coroutine does not depend on the lambda object while it waits.
    auto answering = [](tamrix::OneShotLatch<void>* gate) -> QCoro::Task<QVariant> {
      co_await gate->wait();
      co_return QVariant(QString("/home/u/Downloads/tamrix_1.mp4"));
    };
    hostChannel.setHandler("file_handler", "saveToDownloads",
                           [&answer, answering](QVariant) { return answering(&answer); });
    VideoViewer::Services services{held(file), &positions, &clock, &hostChannel};
    auto* viewer = VideoViewer::present(host.get(), router.get(), clip(), services);
    guard = viewer;
    ASSERT_TRUE(waitUntil([&] { return viewer->isInitialised() || viewer->isFailed(); }, 15s));
    if (viewer->isFailed()) GTEST_SKIP() << "no multimedia backend plays H.264 here";
    ASSERT_TRUE(waitUntil([&] { return !viewer->currentFrame().isNull(); }, 15s));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(host.get(), "video_viewer_playing" + theme).isEmpty());
    // The task is kept and not awaited yet: it cannot finish until the host answers, and the busy
    // overlay is there only in between.
    auto saving = viewer->controller().save(hostChannel);
    ASSERT_TRUE(waitUntil([&] { return viewer->controller().isSaving(); }));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(host.get(), "video_viewer_busy" + theme).isEmpty());
    // Must come before the wait on the save, which would otherwise never end.
    answer.release();
    runTask(std::move(saving));
    EXPECT_FALSE(viewer->controller().isSaving());
    viewer->closeViewer();
    // The viewer has to be gone before the channel and the latch, locals of this round, are
    // destroyed.
    ASSERT_TRUE(waitUntil([&] { return gone(guard); }));
  }
}

}  // namespace

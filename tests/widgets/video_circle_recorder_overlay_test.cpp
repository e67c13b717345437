// The video circle recorder over a scripted camera on the test clock: the drag's thresholds and
// the circle's look, the circle's place in windows of every height, the 60 s limit, the finish
// that runs once, and a release or cancel that comes while the camera is still opening.
#include "widgets/video_circle_recorder_overlay.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/qt_video_circle_camera.h"

#include <QAbstractButton>
#include <QCameraDevice>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMediaDevices>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::waitUntil;

namespace {

// A camera that opens after `openDelay` of the test clock and writes a small file while it records.
class ScriptedCamera : public VideoCircleCamera {
public:
  // The clock is held by reference, so it must outlive the camera. The fixture keeps both in one
  // object and destroys the window before the clock.
  ScriptedCamera(ManualClock& clock, QString dir) : _clock(clock), _dir(std::move(dir)) {}
  ~ScriptedCamera() override {
    // Runs while the fields are still intact, so the callback can read the final counts before
    // they vanish.
    if (onGone) onGone(*this);
  }

  std::vector<Device> devices{{QStringLiteral("a"), QStringLiteral("Back"), false}};
  std::chrono::milliseconds openDelay{0};
  // Stays -1 until open() is entered. It is set ahead of the delay, so a value of 0 means that
  // opening has begun, not that the camera is ready.
  int opened = -1;
  int starts = 0;
  bool released = false;
  bool failStart = false;
  QString written;
  // Told what the camera saw when the overlay lets go of it.
  std::function<void(const ScriptedCamera&)> onGone;

  std::vector<Device> cameras() override { return devices; }
  QCoro::Task<void> open(int index) override {
    opened = index;
    // With no delay the coroutine skips the sleep, so a test with the default script reaches
    // recording without moving the clock.
    if (openDelay > 0ms) co_await _clock.sleep(openDelay);
    _ready = true;
  }
  // A release during the delay wins: open() still sets _ready when it resumes, but released keeps
  // this false.
  bool isInitialized() const override { return _ready && !released; }
  QSize previewSize() const override { return QSize(480, 640); }
  void startRecording() override {
    // Counted before the throw, so a refused start still shows as an attempt.
    ++starts;
    if (failStart) throw std::runtime_error("busy");
    written = QDir(_dir).filePath(QStringLiteral("camera_%1.mp4").arg(starts));
    QFile file(written);
    // The whole file exists as soon as recording starts, which lets stopRecording() answer without
    // waiting. The size of 4096 is what the send test looks for in the delivered file.
    if (file.open(QIODevice::WriteOnly)) file.write(QByteArray(4096, 'v'));
  }
  QCoro::Task<QString> stopRecording() override {
    const QString path = written;
    co_return path;
  }
  void release() override { released = true; }

private:
  ManualClock& _clock;
  QString _dir;
  bool _ready = false;
};

struct Overlay {
  explicit Overlay(std::function<void(ScriptedCamera&)> script = nullptr, bool dark = true, QSize window = {400, 900}) {
    GlassStyle style = GlassStyle::forDark(dark);
    // Set before the host is built, because the tests read the circle's place, scale and opacity
    // straight after a drag, without stepping any animation.
    style.reduceAnimations = true;
    host = std::make_unique<GlassThemeHost>(style);
    host->resize(window);
    host->show();
    VideoCircleRecorderOverlay::Params params;
    params.controller = &controller;
    // Each report is appended instead of overwriting the last, so a second finish shows up as a
    // size of 2.
    params.onFinished = [this](VideoCircleRecorderResult result) { results.push_back(result); };
    VideoCircleRecorderOverlay::Services services;
    services.clock = &clock;
    services.tempDir = out.path();
    services.camera = [this, script]() -> std::unique_ptr<VideoCircleCamera> {
      auto made = std::make_unique<ScriptedCamera>(clock, cameraDir.path());
      // The script runs before the overlay receives the camera, so device lists, delays and
      // failures are in place before it can be asked for anything.
      if (script) script(*made);
      // Copies the counts out and clears the raw pointer, so starts() and released() switch from
      // the live camera to the saved values instead of reading a destroyed object.
      made->onGone = [this](const ScriptedCamera& gone) {
        goneStarts = gone.starts;
        goneReleased = gone.released;
        camera = nullptr;
      };
      // Only an observing pointer: ownership leaves with the return, and onGone is what resets it.
      camera = made.get();
      return made;
    };
    overlay = new VideoCircleRecorderOverlay(params, services, host.get());
    overlay->show();
  }
  ~Overlay() {
    // The camera may go with the window, after the fields it reports into.
    if (camera) camera->onGone = nullptr;
  }
  bool recording() { return waitUntil([&] { return overlay->isRecording(); }); }
  // What the camera saw, also once the overlay let go of it.
  int starts() const { return camera ? camera->starts : goneStarts; }
  bool released() const { return camera ? camera->released : goneReleased; }

  tamrix::testing::TempDir out;
  tamrix::testing::TempDir cameraDir;
  ManualClock clock;
  VideoCircleRecorderController controller;
  // Declared after the directories, clock and controller, so it is destroyed before them, and the
  // overlay in its window never outlives what it was given pointers to.
  std::unique_ptr<GlassThemeHost> host;
  VideoCircleRecorderOverlay* overlay = nullptr;
  ScriptedCamera* camera = nullptr;
  int goneStarts = 0;
  bool goneReleased = false;
  std::vector<VideoCircleRecorderResult> results;
};

TEST(VideoCircleRecorderOverlay, DragThresholds) {
  struct Case {
    QPointF drag;
    bool locked;
    bool cancelled;
  };
  // The threshold is 80 on each axis and must be exceeded: -80 does nothing, -81 acts. Up locks
  // and left cancels. With both exceeded, as in (-100, -100), the lock wins; (-100, -50) passes
  // only the left one and cancels.
  for (const Case& c : std::vector<Case>{{{-100, -100}, true, false},
                                         {{-100, -50}, false, true},
                                         {{-80, -80}, false, false},
                                         {{0, -81}, true, false},
                                         {{-81, 0}, false, true}}) {
    Overlay o;
    ASSERT_TRUE(o.recording());
    o.controller.updateDragOffset(c.drag);
    // A cancel reports later, so it is waited for. For the other cases the condition is true at
    // once.
    ASSERT_TRUE(waitUntil([&] { return !c.cancelled || !o.results.empty(); }));
    EXPECT_EQ(o.overlay->isLocked(), c.locked) << c.drag.x() << "," << c.drag.y();
    EXPECT_EQ(o.controller.isLocked(), c.locked);
    EXPECT_EQ(o.overlay->isCancelled(), c.cancelled);
    if (c.cancelled) {
      ASSERT_EQ(o.results.size(), 1u);
      EXPECT_TRUE(o.results[0].cancelled);
      EXPECT_FALSE(o.results[0].file);
      EXPECT_FALSE(QFileInfo::exists(o.camera->written)) << "the cancelled recording is deleted";
    } else {
      EXPECT_TRUE(o.results.empty());
    }
  }
}

TEST(VideoCircleRecorderOverlay, LockedIgnoresDragsAndTheButtonsFinish) {
  Overlay o;
  ASSERT_TRUE(o.recording());
  // 120 up passes the lock threshold while 20 left stays far below the cancel one.
  o.controller.updateDragOffset(QPointF(-20, -120));
  ASSERT_TRUE(o.overlay->isLocked());
  // Locking drops the offset back to zero, so the rectangle taken next is the circle at rest.
  EXPECT_EQ(o.overlay->dragOffset(), QPointF());
  const QRectF still = o.overlay->circleRect();
  // Without the lock, 200 to the left would cancel.
  o.controller.updateDragOffset(QPointF(-200, 0));
  EXPECT_FALSE(o.overlay->isCancelled());
  EXPECT_EQ(o.overlay->circleRect(), still);
  ASSERT_TRUE(o.overlay->sendButton()->isVisible());
  EXPECT_FALSE(o.overlay->sendButton()->accessibleName().isEmpty());
  o.clock.advance(1'200ms);
  o.overlay->sendButton()->click();
  ASSERT_TRUE(waitUntil([&] { return o.results.size() == 1; }));
  // A reference into the vector, good only while no further result is appended.
  const VideoCircleRecorderResult& sent = o.results[0];
  EXPECT_FALSE(sent.cancelled);
  ASSERT_TRUE(sent.file);
  EXPECT_EQ(QFileInfo(*sent.file).dir().path(), QDir(o.out.path()).path());
  EXPECT_TRUE(QFileInfo(*sent.file).fileName().startsWith(QStringLiteral("videocircle_")));
  EXPECT_TRUE(sent.file->endsWith(QStringLiteral(".mp4")));
  // The delivered file carries all the bytes the camera wrote, not just a new name.
  EXPECT_EQ(QFileInfo(*sent.file).size(), 4096);
  EXPECT_FALSE(QFileInfo::exists(o.camera->written)) << "the camera's own file goes";
  EXPECT_EQ(sent.duration, 1'200ms);
}

TEST(VideoCircleRecorderOverlay, CircleFollowsTheCancelDrag) {
  Overlay o;
  ASSERT_TRUE(o.recording());
  const QRectF rest = o.overlay->circleRect();
  o.controller.updateDragOffset(QPointF(-40, 0));
  // 40 is half of the 80 needed to cancel. At that point the circle has lost a quarter of its
  // opacity and a tenth of its scale.
  EXPECT_DOUBLE_EQ(o.overlay->shownCircleOpacity(), 0.75);
  EXPECT_DOUBLE_EQ(o.overlay->shownCircleScale(), 0.9);
  // The rectangle moves with the finger but keeps its size: the scale is reported separately and
  // not applied here.
  EXPECT_EQ(o.overlay->circleRect(), rest.translated(-40, 0));
  EXPECT_DOUBLE_EQ(VideoCircleRecorderOverlay::lockProgress(QPointF(0, -40)), 0.5);
}

TEST(VideoCircleRecorderOverlay, CircleTopForWindowHeights) {
  struct Case {
    double height;
    double top;
  };
  // 900 and 2000 give 18% of the height. The same share would be 90 at 500 and 72 at 400, but the
  // top is held to 60 and 40 there. A height of 0 still yields 144 instead of 0.
  for (const Case& c : std::vector<Case>{{900, 162}, {500, 60}, {400, 40}, {0, 144}, {2000, 360}})
    EXPECT_DOUBLE_EQ(VideoCircleRecorderOverlay::circleTop(c.height), c.top) << c.height;
  // A window too low for both bounds still shows the overlay.
  Overlay low(nullptr, true, QSize(400, 400));
  ASSERT_TRUE(low.recording());
  EXPECT_DOUBLE_EQ(low.overlay->circleRect().top(), 40);
}

TEST(VideoCircleRecorderOverlay, TimeChipAndTheLimit) {
  EXPECT_EQ(VideoCircleRecorderOverlay::formatDuration(7'300ms), QStringLiteral("0:07.30"));
  // A negative time is shown as zero.
  EXPECT_EQ(VideoCircleRecorderOverlay::formatDuration(-3ms), QStringLiteral("0:00.00"));
  Overlay o;
  ASSERT_TRUE(o.recording());
  o.clock.advance(7'300ms);
  EXPECT_EQ(o.overlay->chipText(), QStringLiteral("0:07.30 / 1:00.00"));
  // 7,300 + 52,600 = 59,900 ms, one step of 100 ms below the limit, so nothing may have finished
  // yet.
  o.clock.advance(52'600ms);
  EXPECT_EQ(o.overlay->chipText(), QStringLiteral("0:59.90 / 1:00.00"));
  EXPECT_TRUE(o.results.empty());
  // Lands on exactly 60,000 ms: reaching the limit is enough, it need not be passed.
  o.clock.advance(100ms);
  ASSERT_TRUE(waitUntil([&] { return o.results.size() == 1; }));
  EXPECT_FALSE(o.results[0].cancelled);
  EXPECT_EQ(o.results[0].duration, 60'000ms);
  // The chip stays at the last value below the limit, and nothing finishes twice.
  EXPECT_EQ(o.overlay->chipText(), QStringLiteral("0:59.90 / 1:00.00"));
  o.clock.advance(1'000ms);
  o.controller.fingerReleased();
  // A second finish would start in the release itself; its report would be queued behind it.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_TRUE(o.overlay->isFinished());
  EXPECT_EQ(o.results.size(), 1u);
}

TEST(VideoCircleRecorderOverlay, ReleaseFinishesOnceAndTheLimitAddsNothing) {
  Overlay o;
  ASSERT_TRUE(o.recording());
  o.clock.advance(2'000ms);
  o.controller.fingerReleased();
  ASSERT_TRUE(waitUntil([&] { return o.results.size() == 1; }));
  EXPECT_FALSE(o.results[0].cancelled);
  // Goes well past 60 s counted from the start, so a limit still running after the release would
  // show as a second result.
  o.clock.advance(70'000ms);
  o.controller.fingerReleased();
  o.controller.updateDragOffset(QPointF(-200, 0));
  // That nothing happens cannot be waited for directly, so the queued calls are drained before
  // counting.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_TRUE(o.overlay->isFinished());
  EXPECT_FALSE(o.overlay->isRecording());
  EXPECT_EQ(o.results.size(), 1u);
}

// A circle let go or cancelled before the camera is ready records nothing and never sends: the
// cancel used to stay set while the camera went on to record, and the limit then sent it.
TEST(VideoCircleRecorderOverlay, EndBeforeTheCameraIsReadySendsNothing) {
  for (bool cancelByDrag : {false, true}) {
    Overlay o([](ScriptedCamera& c) { c.openDelay = 1'500ms; });
    // Holds the test at the point where open() has been entered but its 1.5 s have not passed.
    ASSERT_TRUE(waitUntil([&] { return o.camera && o.camera->opened == 0; }));
    EXPECT_TRUE(o.overlay->isInitializing());
    if (cancelByDrag) {
      o.controller.updateDragOffset(QPointF(-120, 0));
    } else {
      o.controller.fingerReleased();
    }
    // The sleep must be registered before the clock moves. Advancing earlier would count the 1.5 s
    // from a later moment, and the camera would never become ready.
    ASSERT_TRUE(tamrix::testing::waitForArmedTimer(o.clock));
    o.clock.advance(1'500ms);
    ASSERT_TRUE(waitUntil([&] { return o.results.size() == 1; })) << cancelByDrag;
    EXPECT_TRUE(o.results[0].cancelled);
    EXPECT_FALSE(o.results[0].file);
    EXPECT_EQ(o.results[0].duration, 0ms);
    // Asked through the fixture, because the overlay may already have destroyed the camera.
    EXPECT_EQ(o.starts(), 0) << "no recording starts";
    EXPECT_TRUE(o.released());
    // Passes the 60 s limit even if it were counted from the moment the camera became ready.
    o.clock.advance(61'000ms);
    ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
    EXPECT_EQ(o.results.size(), 1u) << "the limit sends nothing";
    EXPECT_FALSE(o.overlay->isRecording());
  }
}

TEST(VideoCircleRecorderOverlay, CameraChoiceAndFailures) {
  {
    Overlay o([](ScriptedCamera& c) {
      c.devices = {{"a", "Front 1", true}, {"b", "Back", false}, {"c", "Front 2", true}, {"d", "Back 2", false}};
    });
    ASSERT_TRUE(o.recording());
    // Front cameras sit at 0 and 2, and the later one is taken although a back camera follows it.
    EXPECT_EQ(o.camera->opened, 2) << "the last front camera";
  }
  {
    Overlay o([](ScriptedCamera& c) { c.devices = {{"a", "USB", false}, {"b", "USB 2", false}}; });
    ASSERT_TRUE(o.recording());
    EXPECT_EQ(o.camera->opened, 0) << "no side known: the first camera";
  }
  struct Failure {
    const char* name;
    std::function<void(ScriptedCamera&)> script;
  };
  // One failure comes before anything can be opened, the other is an exception out of
  // startRecording(). Both must reach the caller as one default result and not leave it waiting.
  for (const Failure& f : std::vector<Failure>{{"no camera", [](ScriptedCamera& c) { c.devices.clear(); }},
                                               {"start refused", [](ScriptedCamera& c) { c.failStart = true; }}}) {
    Overlay o(f.script);
    ASSERT_TRUE(waitUntil([&] { return o.results.size() == 1; })) << f.name;
    EXPECT_EQ(o.results[0], VideoCircleRecorderResult{}) << f.name;
  }
}

TEST(VideoCircleRecorderOverlay, RealCameraWhereOneIsListed) {
  if (QMediaDevices::videoInputs().isEmpty()) GTEST_SKIP() << "no camera on this machine";
  tamrix::testing::TempDir dir;
  // Only the listing is exercised; the device is never opened.
  QtVideoCircleCamera camera(dir.path());
  ASSERT_FALSE(camera.cameras().empty());
}

// Pictures for a person to look at, written by scripts/screenshots; nothing here is checked.
TEST(PicturesVideoCircleRecorderOverlay, Screenshots) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    {
      // The clock is never advanced here, so the 5 s never pass and the picture shows the opening
      // state.
      Overlay o([](ScriptedCamera& c) { c.openDelay = 5'000ms; }, dark);
      EXPECT_FALSE(tamrix::testing::saveScreenshot(o.host.get(), QStringLiteral("video_circle_recorder_opening_") + theme)
                       .isEmpty());
    }
    Overlay o(nullptr, dark);
    ASSERT_TRUE(o.recording());
    QImage frame(480, 640, QImage::Format_RGB32);
    frame.fill(dark ? Qt::darkCyan : Qt::darkYellow);
    // The scripted camera sends no frames itself, so one is emitted by hand, in the size
    // previewSize() gives.
    Q_EMIT o.camera->frame(frame);
    o.clock.advance(7'300ms);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(o.host.get(), QStringLiteral("video_circle_recorder_recording_") + theme)
                     .isEmpty());
    o.controller.updateDragOffset(QPointF(-40, -10));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(o.host.get(), QStringLiteral("video_circle_recorder_cancelling_") + theme)
                     .isEmpty());
    // The lock comes last because a locked overlay ignores further drags, and the cancelling
    // picture needs one.
    o.controller.updateDragOffset(QPointF(0, -100));
    EXPECT_FALSE(tamrix::testing::saveScreenshot(o.host.get(), QStringLiteral("video_circle_recorder_locked_") + theme)
                     .isEmpty());
  }
}

}  // namespace

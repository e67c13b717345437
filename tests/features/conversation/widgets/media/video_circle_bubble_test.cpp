// The video circle bubble over a scripted player on the test clock: what visibility starts and
// stops, the release after 6 s, the user's pause and the sound, a failed resolution tried again,
// the time left, the ring along the hexagon, and the looks in both themes.
#include "features/conversation/widgets/media/video_circle_bubble.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/media/hexagon_progress_painter.h"
#include "features/conversation/widgets/media/media_frame_painter.h"
#include "layout/avatar_shape_metrics.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/screenshot.h"

#include <QHBoxLayout>
#include <QLineF>
#include <QPainter>

#include <gtest/gtest.h>

#include <stdexcept>

namespace video_circle_bubble_test {

using namespace tamrix;
using namespace std::chrono_literals;
using tamrix::testing::waitUntil;

namespace {

// A player that does nothing by itself: it records what the bubble asks for, and its position
// moves only when a test writes `at`. This keeps playback independent of real time and of any
// decoder.
class ScriptedPlayer : public VideoCirclePlayer {
public:
  QString file;
  bool initialized = false;
  bool playing = false;
  bool looping = false;
  // Starts outside the 0 to 1 range, so a volume of 0.0 proves that the bubble muted the player
  // rather than never setting it.
  double volume = -1;
  std::chrono::milliseconds at{0};
  std::chrono::milliseconds length{65'000};
  QImage picture;

  // Finishes without suspending, so preparing never waits for a real file; the path is only kept
  // for comparison.
  QCoro::Task<void> initialize(QString path) override {
    file = path;
    initialized = true;
    co_return;
  }
  bool isInitialized() const override { return initialized; }
  bool isPlaying() const override { return playing; }
  void play() override { playing = true; }
  void pause() override { playing = false; }
  void setVolume(double v) override { volume = v; }
  void setLooping(bool l) override { looping = l; }
  std::chrono::milliseconds position() const override { return at; }
  std::chrono::milliseconds duration() const override { return length; }
  QImage frame() const override { return picture; }
  bool hasError() const override { return false; }
};

// One bubble with its clock and counted callbacks. Both lambdas hold `this`, so a Circle must stay
// where it was built.
struct Circle {
  Circle() {
    VideoCircleInputs inputs;
    inputs.source = QStringLiteral("https://example.test/files/7/download");
    inputs.size = 240;
    inputs.cornerRadius = 18;
    inputs.visibilityKey = QStringLiteral("video_circle_7");
    bubble = std::make_unique<VideoCircleBubble>(
        inputs,
        [this]() -> QCoro::Task<QString> {
          // Counted before the failure is thrown, so failed attempts are included.
          ++resolutions;
          const bool fail = failResolution;
          if (fail) throw std::runtime_error("Не удалось загрузить видео");
          co_return QStringLiteral("/tmp/circle.mp4");
        },
        [this]() -> std::unique_ptr<VideoCirclePlayer> {
          auto made = std::make_unique<ScriptedPlayer>();
          // The picture is handed over when the player is made. A test must set `picture` before
          // the bubble becomes visible; later changes go through live()->picture.
          made->picture = picture;
          player = made.get();
          ++players;
          return made;
        },
        clock);
  }
  // Asks the bubble each time, so after a release and a new start it gives the new player. The
  // unchecked cast holds because the factory makes nothing but ScriptedPlayer.
  ScriptedPlayer* live() const { return static_cast<ScriptedPlayer*>(bubble->player()); }

  // Declared before the bubble, which refers to it, so it is destroyed after the bubble.
  ManualClock clock;
  std::unique_ptr<VideoCircleBubble> bubble;
  ScriptedPlayer* player = nullptr;
  int resolutions = 0;
  int players = 0;
  bool failResolution = false;
  QImage picture;
};

TEST(VideoCircleBubble, PlaysMutedAndLoopingFromSixtyPercent) {
  Circle c;
  c.bubble->setVisibleFraction(0.59);
  // A start the fraction had asked for would come as a queued call.
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_FALSE(c.bubble->isVisible());
  EXPECT_EQ(c.resolutions, 0) << "59 % stays paused";
  c.bubble->setVisibleFraction(0.6);
  // Becoming ready takes turns of the event loop, as the start is queued; the test clock is not
  // moved here.
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  ASSERT_TRUE(c.live());
  EXPECT_TRUE(c.live()->playing);
  EXPECT_TRUE(c.live()->looping);
  EXPECT_EQ(c.live()->volume, 0.0);
  EXPECT_TRUE(c.bubble->isMuted());
  EXPECT_TRUE(c.bubble->coversBox());
  EXPECT_EQ(c.live()->file, QStringLiteral("/tmp/circle.mp4"));
}

TEST(VideoCircleBubble, HiddenPausesAtOnceAndReleasesAfterSixSeconds) {
  Circle c;
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  // Below the 60 % threshold. The pause is expected within the call itself, with no event loop
  // turn and no clock step.
  c.bubble->setVisibleFraction(0.2);
  EXPECT_FALSE(c.live()->playing);
  // One second short of the release, so the player must still be there when the bubble comes back.
  c.clock.advance(5'000ms);
  c.bubble->setVisibleFraction(0.9);
  ASSERT_TRUE(waitUntil([&] { return c.live()->playing; }));
  EXPECT_EQ(c.bubble->preparations(), 1) << "back within 6 s resumes without preparing again";
  c.bubble->setVisibleFraction(0);
  // Landing exactly on six seconds is enough to release the player.
  c.clock.advance(6'000ms);
  EXPECT_FALSE(c.bubble->hasPlayer());
  EXPECT_FALSE(c.bubble->isReady());
  EXPECT_FALSE(c.bubble->coversBox()) << "the still shows again";
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  EXPECT_EQ(c.bubble->preparations(), 2);
  EXPECT_EQ(c.players, 2);
}

TEST(VideoCircleBubble, UserPauseOutlastsScrollingAndDoubleTapUnmutes) {
  Circle c;
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  // The middle of the 240 box, away from the mute button, so this counts as a tap on the picture.
  c.bubble->tap(QPointF(120, 120));
  EXPECT_TRUE(c.live()->playing) << "a tap waits for a second one";
  c.clock.advance(VideoCircleBubble::kDoubleTapWindow);
  EXPECT_FALSE(c.live()->playing);
  EXPECT_TRUE(c.bubble->isPausedByUser());
  // Out of view and back without moving the clock: the six seconds never run, so the same player
  // is kept and only the pause rule is tested.
  c.bubble->setVisibleFraction(0);
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(tamrix::testing::waitForQueuedCalls());
  EXPECT_FALSE(c.live()->playing) << "scrolling back does not resume a video the user paused";
  c.bubble->tap(QPointF(120, 120));
  c.clock.advance(VideoCircleBubble::kDoubleTapWindow);
  EXPECT_TRUE(c.live()->playing);
  EXPECT_FALSE(c.bubble->isPausedByUser());

  // A double tap arrives as a tap followed by doubleTap. The second call has to cancel the pause
  // the first one left pending; running out the window afterwards shows that it did.
  c.bubble->tap(QPointF(100, 100));
  c.bubble->doubleTap(QPointF(100, 100));
  c.clock.advance(VideoCircleBubble::kDoubleTapWindow);
  EXPECT_TRUE(c.live()->playing) << "the double tap is no pause";
  EXPECT_FALSE(c.bubble->isMuted());
  EXPECT_EQ(c.live()->volume, 1.0);
  // The mute button switches it back; the choice survives a release.
  const QRectF mute = VideoCircleBubble::muteRect(QSizeF(240, 240));
  // Taps on the mute button act at once. The clock is not advanced between the tap and the check,
  // unlike taps on the picture.
  c.bubble->tap(mute.center());
  EXPECT_TRUE(c.bubble->isMuted());
  c.bubble->tap(mute.center());
  EXPECT_FALSE(c.bubble->isMuted());
  // The release destroys the player and the next one starts with volume -1, so the 1.0 found below
  // can only come from the sound choice kept in the bubble.
  c.bubble->setVisibleFraction(0);
  c.clock.advance(6'000ms);
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  EXPECT_EQ(c.live()->volume, 1.0);
}

TEST(VideoCircleBubble, FailedResolutionKeepsThePlaceholderAndRetries) {
  Circle c;
  c.failResolution = true;
  c.bubble->setVisibleFraction(1);
  // The count rises before the resolver throws, so it alone would not show that the bubble has
  // dealt with the failure. The start request must be cleared as well.
  ASSERT_TRUE(waitUntil([&] { return c.resolutions == 1 && !c.bubble->isStartRequested(); }));
  EXPECT_FALSE(c.bubble->isReady());
  EXPECT_FALSE(c.bubble->coversBox());
  c.failResolution = false;
  // Leaving the view and returning is what asks for the second attempt.
  c.bubble->setVisibleFraction(0);
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  EXPECT_EQ(c.resolutions, 2);
}

TEST(VideoCircleBubble, FirstFrameArmsTheStartTimer) {
  Circle c;
  c.bubble->setVisibleFraction(0.7);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  Circle late;
  QImage canvas(240, 240, QImage::Format_ARGB32);
  QPainter p(&canvas);
  // This bubble was never given a visible fraction; painting is the only thing that happens to it.
  late.bubble->paint(p, QRectF(0, 0, 240, 240));
  p.end();
  // Not visible yet: the 300 ms start finds nothing to do.
  late.clock.advance(VideoCircleBubble::kStartDelay);
  EXPECT_EQ(late.resolutions, 0);
}

TEST(VideoCircleBubble, TimeLeftAndPositionSteps) {
  struct Case {
    std::chrono::milliseconds left;
    const char* text;
  };
  // 65 s is one minute and five seconds, with seconds padded to two digits. A negative remainder,
  // from a position past the end, is shown as zero.
  for (const Case& k : std::vector<Case>{{65'000ms, "1:05"}, {5'000ms, "0:05"}, {0ms, "0:00"}, {-2'000ms, "0:00"}})
    EXPECT_EQ(VideoCircleBubble::formatRemaining(k.left), QString::fromLatin1(k.text)) << k.left.count();
  Circle c;
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  int repaints = 0;
  // Connected only once the bubble is ready, so repaints caused by the start are not counted.
  QObject::connect(c.bubble.get(), &RowMediaView::changed, [&] { ++repaints; });
  c.live()->at = 40ms;
  c.clock.advance(100ms);
  EXPECT_EQ(c.bubble->shownPosition(), 0ms) << "under 50 ms of change paints nothing";
  EXPECT_EQ(repaints, 0);
  // With a length of 65 s, a position of 60 s leaves 5 s, and the whole jump costs a single
  // repaint.
  c.live()->at = 60'000ms;
  c.clock.advance(100ms);
  EXPECT_EQ(c.bubble->shownPosition(), 60'000ms);
  EXPECT_EQ(c.bubble->remainingText(), QStringLiteral("0:05"));
  EXPECT_EQ(repaints, 1);
}

TEST(VideoCircleBubble, ScrollingRedrawsThePictureOnlyWhenItOrThePositionChanges) {
  Circle c;
  c.picture = QImage(320, 320, QImage::Format_RGB32);
  c.picture.fill(Qt::darkCyan);
  c.bubble->setVisibleFraction(1);
  ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
  QImage canvas(400, 400, QImage::Format_ARGB32_Premultiplied);
  // Clears the canvas, so nothing of an earlier position remains, and ends its painter on return,
  // before the pixels are read.
  auto paintAt = [&](double top) {
    canvas.fill(Qt::transparent);
    QPainter p(&canvas);
    c.bubble->paint(p, QRectF(20, top, 240, 240));
  };
  paintAt(0);
  paintAt(12);
  paintAt(24);
  EXPECT_EQ(c.bubble->composedPictures(), 1) << "a scroll only moves the kept picture";
  // The box was last painted at (20, 24), so its centre is (20 + 120, 24 + 120).
  EXPECT_EQ(QColor(canvas.pixel(140, 144)), QColor(Qt::darkCyan)) << "the picture is where the box went";
  c.live()->at = 30'000ms;
  c.clock.advance(100ms);
  paintAt(24);
  EXPECT_EQ(c.bubble->composedPictures(), 2) << "a new position moves the outline";
  // The position stays at 30 s, so the third composition can only be due to the new image.
  c.live()->picture = QImage(320, 320, QImage::Format_RGB32);
  c.live()->picture.fill(Qt::darkMagenta);
  paintAt(24);
  EXPECT_EQ(c.bubble->composedPictures(), 3) << "and so does a new picture";
  EXPECT_EQ(QColor(canvas.pixel(140, 144)), QColor(Qt::darkMagenta));
}

TEST(HexagonProgressPainter, HalfTheOutlineClockwiseFromTheLowerRightCorner) {
  const QSizeF box(240, 240);
  const QPainterPath outline = roundedHexagonPath(box, 18);
  const QPainterPath half = HexagonProgressPainter::progressPath(box, 18, 0.5);
  const QPointF start = half.elementAt(0);
  const QPointF end = half.elementAt(half.elementCount() - 1);
  const QPointF centre(120, 120);
  EXPECT_NEAR(QLineF(start, outline.pointAtPercent(0)).length(), 0, 1e-6);
  // Just before the lower right corner: on the right side, below the middle.
  EXPECT_GT(start.x(), centre.x() + 90);
  EXPECT_GT(start.y(), centre.y());
  // Half the way round a point-symmetric outline ends opposite the start.
  EXPECT_NEAR(end.x(), 2 * centre.x() - start.x(), 0.5);
  // 2 * centre - start is the start mirrored through the centre: a start at y = 170 would have to
  // end at y = 70.
  EXPECT_NEAR(end.y(), 2 * centre.y() - start.y(), 0.5);
  EXPECT_NEAR(half.length(), outline.length() / 2, 2);
  // Clockwise on screen: from the right side it goes down into the corner first.
  const QPointF next = HexagonProgressPainter::progressPath(box, 18, 0.02).elementAt(
      HexagonProgressPainter::progressPath(box, 18, 0.02).elementCount() - 1);
  // Screen y grows downwards, so a larger y after 2 % of the way means the path runs down.
  EXPECT_GT(next.y(), start.y());
  EXPECT_TRUE(HexagonProgressPainter::progressPath(box, 18, 0).isEmpty());
}

// Paints the circle as its row does: the still or placeholder until the player covers the box.
class CircleCanvas : public QWidget {
public:
  // Does not own the bubble, which must outlive the widget. The 272 circle leaves a margin of 4 on
  // each side of the 280 square.
  explicit CircleCanvas(VideoCircleBubble* bubble) : _bubble(bubble) { setFixedSize(280, 280); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), glassStyleOf(this).scheme.surface);
    MediaFramePainter::paintCircle(p, QRectF(4, 4, 272, 272), true, 18, [this](QPainter& q, const QRectF& circle) {
      // The tile goes first because the bubble paints over it; the bubble is painted in either
      // case, even before it has a picture.
      if (!_bubble->coversBox()) MediaFramePainter::paintVideoTile(q, circle);
      _bubble->paint(q, circle);
    });
  }

private:
  VideoCircleBubble* _bubble;
};

TEST(VideoCircleBubble, Screenshots) {
  for (bool dark : {false, true}) {
    const QString theme = dark ? QStringLiteral("dark") : QStringLiteral("light");
    // A fresh Circle for each theme, so sound and pause do not carry over. It is declared before
    // the host, so the canvas is destroyed before the bubble it points to.
    Circle c;
    c.picture = QImage(320, 320, QImage::Format_RGB32);
    c.picture.fill(dark ? Qt::darkCyan : Qt::darkMagenta);
    GlassThemeHost host(GlassStyle::forDark(dark));
    auto* layout = new QHBoxLayout(&host);
    layout->addWidget(new CircleCanvas(c.bubble.get()));
    host.show();
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&host, QStringLiteral("video_circle_placeholder_") + theme).isEmpty());
    c.bubble->setVisibleFraction(1);
    ASSERT_TRUE(waitUntil([&] { return c.bubble->isReady(); }));
    // The mute button fades in; waiting for full opacity keeps the saved picture the same from run
    // to run.
    ASSERT_TRUE(waitUntil([&] { return c.bubble->muteOpacity() >= 1; }));
    // 20 s of 65 s: about 31 % of the ring, with 0:45 left.
    c.live()->at = 20'000ms;
    c.clock.advance(100ms);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&host, QStringLiteral("video_circle_playing_muted_") + theme).isEmpty());
    c.bubble->doubleTap(QPointF());
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&host, QStringLiteral("video_circle_playing_sound_") + theme).isEmpty());
    c.bubble->tap(QPointF(120, 120));
    // Without running out the double tap window the picture would still show the video playing.
    c.clock.advance(VideoCircleBubble::kDoubleTapWindow);
    EXPECT_FALSE(tamrix::testing::saveScreenshot(&host, QStringLiteral("video_circle_paused_") + theme).isEmpty());
  }
}

}  // namespace

}  // namespace video_circle_bubble_test

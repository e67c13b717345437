// The inline video of a chat bubble on a test-made H.264 file (skipped when no multimedia backend
// loads): the 60 % rule and the first check on the test clock, a pause by a tap that outlasts
// scrolling out and in, the release 6 s after leaving view, the double tap that unmutes and swaps
// the speaker icon, and the full-screen button's shown position.
#include "features/conversation/widgets/media/inline_video_bubble.h"

#include "services/media/video_fixture.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QPainter>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace inline_video_bubble_test {

using namespace std::chrono_literals;
using tamrix::InlineVideoBubble;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::waitUntil;

namespace {

const QSizeF kBox(240, 180);

class InlineVideo : public ::testing::Test {
protected:
  void SetUp() override {
    file = dir.file("clip.mp4");
    ASSERT_TRUE((tamrix::testing::VideoFixture{320, 240, 25, 3.0, true}.write(file)));
    bubble = std::make_unique<InlineVideoBubble>(
        [this]() -> QCoro::Task<QString> {
          ++resolves;
          const QString path = file;  // a copy: `co_return` of the member would move it out
          co_return path;
        },
        clock);
  }
  // Waits for the preparation to end; false when no backend could load the file.
  bool prepared() {
    waitUntil([&] { return bubble->isReady() || !bubble->isInitStarted(); }, 15s);
    return bubble->isReady();
  }
  QImage drawn() const {
    QImage canvas(kBox.toSize(), QImage::Format_ARGB32);
    canvas.fill(Qt::black);
    QPainter p(&canvas);
    bubble->paint(p, QRectF(QPointF(), kBox), 16, [](QPainter& q, const QRectF& b) { q.fillRect(b, Qt::darkGray); });
    return canvas;
  }

  tamrix::testing::TempDir dir;
  QString file;
  tamrix::ManualClock clock;
  std::unique_ptr<InlineVideoBubble> bubble;
  int resolves = 0;
};

TEST_F(InlineVideo, PlaysMutedFromSixtyPercentAndAPauseByATapOutlastsScrollingOutAndIn) {
  bubble->firstFrameShown();
  bubble->setVisibleFraction(0.59);
  ASSERT_TRUE(advanceWhenArmed(clock, InlineVideoBubble::kFirstCheck));
  EXPECT_FALSE(bubble->isVisible());
  EXPECT_EQ(bubble->preparations(), 0);

  bubble->setVisibleFraction(0.6);
  EXPECT_TRUE(bubble->isVisible());
  if (!prepared()) GTEST_SKIP() << "no multimedia backend plays H.264 here";
  ASSERT_TRUE(waitUntil([&] { return bubble->isPlaying(); }, 10s));
  EXPECT_TRUE(bubble->isMuted());
  // Muted: no sound device is taken at all.
  EXPECT_EQ(bubble->player()->audioOutput(), nullptr);
  EXPECT_EQ(bubble->player()->loops(), QMediaPlayer::Infinite);

  // A tap pauses once the window for a second tap has passed.
  bubble->tap(QPointF(120, 90), kBox);
  EXPECT_TRUE(bubble->isPlaying());
  ASSERT_TRUE(advanceWhenArmed(clock, InlineVideoBubble::kDoubleTapWindow));
  EXPECT_TRUE(bubble->isPausedByUser());
  EXPECT_FALSE(bubble->isPlaying());

  // Out of view and back within 6 s: the same player, still paused.
  QMediaPlayer* player = bubble->player();
  bubble->setVisibleFraction(0.2);
  ASSERT_TRUE(advanceWhenArmed(clock, 5900ms));
  bubble->setVisibleFraction(1.0);
  QCoreApplication::processEvents();
  EXPECT_EQ(bubble->player(), player);
  EXPECT_EQ(bubble->preparations(), 1);
  EXPECT_FALSE(bubble->isPlaying());
  EXPECT_TRUE(bubble->isPausedByUser());

  // The next tap resumes.
  bubble->tap(QPointF(120, 90), kBox);
  ASSERT_TRUE(advanceWhenArmed(clock, InlineVideoBubble::kDoubleTapWindow));
  EXPECT_FALSE(bubble->isPausedByUser());
  EXPECT_TRUE(waitUntil([&] { return bubble->isPlaying(); }, 5s));

  // Away for more than 6 s: the player goes; the next view prepares it again.
  bubble->setVisibleFraction(0);
  ASSERT_TRUE(advanceWhenArmed(clock, InlineVideoBubble::kReleaseAfter));
  EXPECT_FALSE(bubble->hasPlayer());
  EXPECT_FALSE(bubble->isReady());
  bubble->setVisibleFraction(0.75);
  ASSERT_TRUE(prepared());
  EXPECT_EQ(bubble->preparations(), 2);
  EXPECT_EQ(resolves, 2);
}

TEST_F(InlineVideo, ADoubleTapUnmutesWithoutPausingAndSwapsTheSpeakerIcon) {
  bubble->setVisibleFraction(1.0);
  if (!prepared()) GTEST_SKIP() << "no multimedia backend plays H.264 here";
  ASSERT_TRUE(waitUntil([&] { return bubble->isPlaying(); }, 10s));
  // Both pictures are drawn without the event loop running between them: the same video frame
  // under the speaker, so only the icon can differ.
  const QRect speaker = InlineVideoBubble::speakerRect(kBox).toAlignedRect();
  const QImage mutedIcon = drawn().copy(speaker);

  // The first tap of a double tap does not pause.
  bubble->tap(QPointF(120, 90), kBox);
  bubble->doubleTap();
  EXPECT_FALSE(bubble->isMuted());
  EXPECT_EQ(bubble->player()->audioOutput()->volume(), 1.f);
  EXPECT_EQ(clock.activeTimerCount(), 1);  // the position timer alone
  EXPECT_FALSE(bubble->isPausedByUser());
  EXPECT_TRUE(bubble->isPlaying());
  EXPECT_NE(drawn().copy(speaker), mutedIcon);

  // The speaker button switches back at once.
  bubble->tap(speaker.center(), kBox);
  EXPECT_TRUE(bubble->isMuted());
  EXPECT_EQ(bubble->player()->audioOutput()->volume(), 0.f);
}

TEST_F(InlineVideo, TheFullScreenButtonPassesTheShownPositionNotAFreshReading) {
  bubble->setVisibleFraction(1.0);
  if (!prepared()) GTEST_SKIP() << "no multimedia backend plays H.264 here";
  ASSERT_TRUE(waitUntil([&] { return bubble->player()->position() >= 300; }, 10s));
  ASSERT_TRUE(advanceWhenArmed(clock, InlineVideoBubble::kPositionTick));
  const auto shown = bubble->shownPosition();
  EXPECT_GE(shown.count(), 300);
  ASSERT_TRUE(waitUntil([&] { return bubble->player()->position() >= shown.count() + 200; }, 10s));

  QSignalSpy opened(bubble.get(), &InlineVideoBubble::openRequested);
  bubble->tap(InlineVideoBubble::fullScreenRect(kBox).center(), kBox);
  ASSERT_EQ(opened.size(), 1);
  EXPECT_EQ(opened.at(0).at(0).value<std::chrono::milliseconds>(), shown);
  EXPECT_TRUE(bubble->isPlaying());
}

}  // namespace

}  // namespace inline_video_bubble_test

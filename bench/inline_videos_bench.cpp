// Fifty video messages scrolled through in a real message list at 12 px a frame (750 px/s), each row's
// inline video prepared and played as the list's visible fractions say: how many players are
// alive at once against what the rule allows (a bubble at least 60 % visible, or one that left
// view less than 6 s ago), and the time from a bubble becoming visible to its first picture
// (p50 and p95). Figures are printed at the end. Run by hand:
//   build/bench/inline_videos_bench
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/inline_video_bubble.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "services/media/image_load_stats.h"
#include "services/media/video_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

using namespace tamrix;

namespace {

// Scrolls a real list of alternating text and video messages from a timer and samples each video
// bubble once per tick. The sampling step repaints, lets the list report visibility, then compares
// live players with the rule and notes when bubbles appear or leave. The bubble's first-picture
// signal ends a measurement that the step began; both sides meet in maps keyed by the stable
// message id. When the end is reached, a last sample is taken after a pause, and the collected
// maxima and percentiles are printed.
constexpr int kVideos = 50;
constexpr QSize kViewSize(480, 760);
constexpr double kStep = 12;

// QApplication keeps references to argc and argv for its whole life, so they are static. The
// platform variable has to be set before the constructor reads it.
QApplication& app() {
  static int argc = 1;
  static char name[] = "inline_videos_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

// A video message after every text, oldest first.
class VideoMessages final : public MessageListSource {
public:
  VideoMessages() {
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);
    // Even indexes become texts and odd ones videos, so 100 messages hold the 50 videos.
    for (int i = 0; i < kVideos * 2; ++i) {
      Message m;
      m.id = i + 1;
      // A text and the video after it share a sender: indexes 0 and 1 are mine, 2 and 3 the other
      // person's, and so on.
      m.senderId = i % 4 < 2 ? 1 : 2;
      m.timestamp = start.addSecs(i * 20);
      if (i % 2) {
        m.type = MessageType::video;
        m.metadata = std::make_shared<const Json>(
            Json{{"file", Json{{"name", "clip.mp4"},
                               {"url", "https://h/api/v1/files/" + std::to_string(i) + "/download"},
                               {"width", 320},
                               {"height", 240}}}});
      } else {
        m.content = QStringLiteral("Смотри, что сняли");
      }
      _messages.push_back(std::move(m));
    }
  }
  // The messages are filled in the constructor and not touched afterwards, so references handed
  // out stay valid and a constant row revision is enough.
  int count() const override { return int(_messages.size()); }
  const Message& at(int k) const override { return _messages[size_t(k)]; }
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& message) const override { return message.senderId == 1; }
  bool needsDateSeparator(int) const override { return false; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }
  const std::vector<Message>& messages() const { return _messages; }

private:
  std::vector<Message> _messages;
};

// Nearest-rank percentile on a sorted copy, leaving the caller's order alone. For 50 values and p
// = 0.95, ceil(47.5) - 1 picks index 47. An empty list gives 0; p must be above 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t at = std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1));
  return values[at];
}

void BM_ScrollFiftyInlineVideos(benchmark::State& state) {
  app();
  QTemporaryDir dir;
  const QString file = dir.filePath("clip.mp4");
  if (!testing::VideoFixture{320, 240, 25, 2.0, false}.write(file)) {
    state.SkipWithError("no video fixture");
    return;
  }
  int maxLive = 0, maxAllowed = 0, outsideRule = 0;
  std::vector<double> firstFrameMs, readyMs;
  for (auto _ : state) {
    // Declared before the host, so it is destroyed after the host and the view that reads from it.
    VideoMessages source;
    GlassThemeHost host(GlassStyle::darkStyle());
    host.resize(kViewSize);
    auto* view = new MessageListView(Clock::system(), &host);
    view->setGeometry(host.rect());
    view->setSource(&source);
    ImageLoadStats stats;
    ConversationMediaContent::Services services;
    services.clock = &Clock::system();
    services.stats = &stats;
    // Each request resolves to the same local clip, whatever its URL, so no download time enters
    // the figures. Captures of a coroutine lambda live in the lambda object; the local copy puts
    // the path in the coroutine's own frame.
    services.resolve = [file](ChatVideoPlaybackService::Request) -> QCoro::Task<QString> {
      const QString path = file;
      co_return path;
    };
    ConversationMediaContent media(services);
    view->setMediaContent(&media);
    host.show();

    QElapsedTimer clock;
    clock.start();
    // When each bubble last left view (none while visible), and since when a fresh one is visible.
    std::map<QString, double> leftAt, visibleSince;
    std::map<QString, bool> wired, wasVisible, readied;
    auto step = [&] {
      // repaint() paints at once, where update() would only queue it, so the visibility report and
      // the samples below work on the position just scrolled to.
      view->viewport()->repaint();
      view->reportMediaVisibility();
      const double now = double(clock.nsecsElapsed()) / 1e6;
      int live = 0, allowed = 0;
      for (const Message& m : source.messages()) {
        if (m.type != MessageType::video) continue;
        const QString id = m.stableMessageId();
        InlineVideoBubble* bubble = media.inlineVideo(id);
        // No bubble exists for this message yet, so there is nothing to sample.
        if (!bubble) continue;
        if (!wired[id]) {
          wired[id] = true;
          // The id is copied because this loop's variable is gone by the time the signal fires.
          QObject::connect(bubble, &InlineVideoBubble::firstFrame, &media, [&, id] {
            const auto it = visibleSince.find(id);
            if (it == visibleSince.end()) return;
            firstFrameMs.push_back(double(clock.nsecsElapsed()) / 1e6 - it->second);
            // Erasing the entry lets one appearance give at most one sample; a later signal finds
            // nothing and is ignored.
            visibleSince.erase(it);
          });
        }
        // Readiness is polled, so it is accurate to about one tick, unlike the signal-timed first
        // picture. If that picture came before this sample, the entry is already gone and no ready
        // time is recorded.
        if (const auto since = visibleSince.find(id);
            since != visibleSince.end() && bubble->isReady() && !readied[id]) {
          readied[id] = true;
          readyMs.push_back(now - since->second);
        }
        if (bubble->isVisible()) {
          // Timing starts only for a visible bubble without a player. One that returns with its
          // player still alive needs no new preparation, and without this test a fresh entry would
          // start on the tick after the first picture erased the old one.
          if (!bubble->hasPlayer() && !visibleSince.count(id)) {
            visibleSince[id] = now;
            readied[id] = false;
          }
          leftAt.erase(id);
        } else if (wasVisible[id] && !leftAt.count(id)) {
          // Set only on the change from visible to not visible, so a bubble that was never seen
          // has no entry and gets no grace time.
          leftAt[id] = now;
        }
        wasVisible[id] = bubble->isVisible();
        // Left less than 6 s ago, by this sampling (one frame of it on top).
        const auto left = leftAt.find(id);
        // A bubble that left at 1000 ms may keep its player until just before 7016 ms.
        const bool inRule = bubble->isVisible() || (left != leftAt.end() && now - left->second < 6000 + 16);
        allowed += inRule ? 1 : 0;
        if (bubble->hasPlayer()) {
          ++live;
          // Counts samples rather than players: one player lingering for three ticks adds 3.
          if (!inRule) ++outsideRule;
        }
      }
      // The two maxima are kept separately and may come from different ticks.
      maxLive = std::max(maxLive, live);
      maxAllowed = std::max(maxAllowed, allowed);
    };
    QEventLoop loop;
    QTimer ticker;
    ticker.setInterval(16);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      step();
      if (view->pixels() >= view->maxExtent()) {
        // Stopped first, so the closing timer is set only once. Its 7 s exceed the 6 s grace time,
        // so a player left behind by the scroll and still alive at the last sample counts as
        // outside the rule.
        ticker.stop();
        // The last ones get their first pictures; then the players left behind go.
        QTimer::singleShot(7000, &loop, [&] {
          step();
          loop.quit();
        });
        return;
      }
      // Scrolling comes after the sample, so the next tick measures the new position.
      view->scrollToPixels(view->pixels() + kStep);
    });
    ticker.start();
    loop.exec();
  }
  std::printf(
      "%d inline videos scrolled at %.0f px a frame: at most %d live players (the rule allows up to %d at once), "
      "%d player-frames outside the rule; first picture after becoming visible p50 %.1f ms, p95 %.1f ms over %zu "
      "preparations (the player loaded: p50 %.1f ms, p95 %.1f ms)\n",
      kVideos, kStep, maxLive, maxAllowed, outsideRule, percentile(firstFrameMs, 0.5), percentile(firstFrameMs, 0.95),
      firstFrameMs.size(), percentile(readyMs, 0.5), percentile(readyMs, 0.95));
}
// One pass is the whole scroll plus the closing wait, so it is run once; the results are in the
// printed line, not in the Time column.
BENCHMARK(BM_ScrollFiftyInlineVideos)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

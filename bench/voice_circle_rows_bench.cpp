// 200 voice bubbles and 50 video circles (one voice note playing) scrolled through a real message
// list at 1280 × 900, 12 px a frame, against the same 250 rows as text lines (the floor): the
// frame time's p95 must stay within 2 × the floor's and under 16 ms, and the live circle players
// never above the circles at least 60 % visible plus those that left view less than 6 s ago.
// The same figures are also taken in the painting thread's own CPU time, which leaves out the time
// the thread waited for a core: on a machine busy with other work (or with the players' own decoder
// threads) the wall-clock figure mostly measures that wait. Figures are printed at the end. Run by
// hand:
//   build/bench/voice_circle_rows_bench
#include "core/background_pool.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/media/conversation_media_content.h"
#include "features/conversation/widgets/media/qt_video_circle_player.h"
#include "features/conversation/widgets/media/video_circle_bubble.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"
#include "services/media/image_load_stats.h"
#include "services/media/video_fixture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <map>
#include <memory>
#include <vector>

using namespace tamrix;

namespace {

// These counts must stay at four to one, because Rows makes every fifth row a circle: 250 / 5 =
// 50.
constexpr int kVoices = 200;
constexpr int kCircles = 50;
constexpr QSize kViewSize(1280, 900);
constexpr double kStep = 12;

// Filled in by the two benchmarks and printed by the text one. The two counters below only grow,
// over every frame of the circle run.
double gRowsP95 = 0, gFloorP95 = 0, gRowsCpuP95 = 0, gFloorCpuP95 = 0;
int gOverRule = 0, gMaxLive = 0;

QApplication& app() {
  // QApplication keeps references to argc and argv for its whole life, so they are static too. The
  // platform variable must be set before the construction, which reads it.
  static int argc = 1;
  static char name[] = "voice_circle_rows_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto created = std::make_unique<QApplication>(argc, argv);
    limitToolkitThreadPool();  // as the program runs: the figures are the program's
    return created;
  }();
  return *instance;
}

// Four voice notes, then a circle, oldest first; as text lines for the floor.
class Rows final : public MessageListSource {
public:
  explicit Rows(bool asText) : _text(asText) {
    // Ten hours back. The last row is 249 * 30 = 7,470 s later, so no message lies in the future.
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-36000);
    for (int i = 0; i < kVoices + kCircles; ++i) {
      Message m;
      m.id = i + 1;
      // Rows 0, 3, 6 and so on come from the other side; the rest have sender 1, which isMine()
      // takes as the user.
      m.senderId = i % 3 ? 1 : 2;
      m.timestamp = start.addSecs(i * 30);
      const bool circle = i % 5 == 4;
      if (asText) {
        m.content = circle ? QStringLiteral("Видеосообщение") : QStringLiteral("Голосовое сообщение");
      } else if (circle) {
        m.type = MessageType::video;
        // The address only fills the message: scroll() installs a resolver that ignores the
        // request and returns the local clip.
        m.metadata = std::make_shared<const Json>(Json{
            {"message_subtype", "video_circle"},
            {"file", Json{{"name", "videocircle_" + std::to_string(i) + ".mp4"},
                          {"url", "https://h/api/v1/files/" + std::to_string(i) + "/download"}}}});
      } else {
        m.type = MessageType::voice;
        VoiceBubbleState s;
        s.messageId = QString::number(m.id);
        // Lengths run from 3 s to 42 s and repeat every 40 rows.
        s.duration = std::chrono::milliseconds(3000 + 1000 * (i % 40));
        // The bars stay between 0.2 and 0.8, and adding i shifts the wave so that neighbouring
        // rows differ.
        for (int k = 0; k < 64; ++k) s.amplitudes.push_back(0.2 + 0.6 * std::abs(std::sin(0.3 * (k + i))));
        s.cached = s.availabilityKnown = true;
        s.createdAt = QStringLiteral("09:05");
        // Index 247, three from the newest end, where the scroll starts. 247 % 5 is 2, so it is a
        // voice row; an index with remainder 4 would never reach this branch and no note would be
        // playing.
        if (i == kVoices + kCircles - 3) {
          s.playback.status = VoicePlaybackStatus::playing;
          s.playback.messageId = s.messageId;
          s.playback.duration = s.duration;
          s.playback.progress = 0.4;
        }
        _voice.insert(m.stableMessageId(), s);
      }
      _messages.push_back(std::move(m));
    }
  }
  int count() const override { return int(_messages.size()); }
  const Message& at(int k) const override { return _messages[size_t(k)]; }
  // The rows do not change after construction, so one constant revision serves for all of them.
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& message) const override { return message.senderId == 1; }
  bool needsDateSeparator(int) const override { return false; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }
  void decorateBubble(MessageBubbleRow& row) const override {
    // Text rows and circles stay undecorated. The voice state is looked up by the same stable id
    // it was stored under.
    if (_text || row.message.type != MessageType::voice) return;
    row.hasVoicePlayer = true;
    row.voice = _voice.value(row.message.stableMessageId());
  }
  const std::vector<Message>& messages() const { return _messages; }

private:
  bool _text;
  std::vector<Message> _messages;
  QHash<QString, VoiceBubbleState> _voice;
};

// Counts only the calling thread, so it must be called on the thread that paints. Time used by
// decoder threads is left out.
double threadCpuMs() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

struct Frames {
  std::vector<double> wall, cpu;
};

// Nearest rank: for 250 values and p = 0.95, ceil(237.5) = 238 picks index 237 of the sorted list.
// The values are taken by copy because they are sorted here; an empty list gives 0, and p must be
// above 0.
double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, size_t(std::ceil(p * double(values.size())) - 1))];
}

// Scrolls from the newest end to the oldest one; every frame's paint time, on the wall clock and
// in the thread's CPU time.
Frames scroll(bool asText, const QString& clip) {
  Rows source(asText);
  GlassThemeHost host(GlassStyle::darkStyle());
  host.resize(kViewSize);
  auto* view = new MessageListView(Clock::system(), &host);
  view->setGeometry(host.rect());
  view->setSource(&source);
  // Players alive now, not bubbles: raised when a bubble asks for a player and lowered when that
  // player's QObject is destroyed, so one awaiting deferred deletion still counts.
  int live = 0;
  ImageLoadStats stats;
  ConversationMediaContent::Services services;
  services.clock = &Clock::system();
  services.stats = &stats;
  services.resolve = [clip](ChatVideoPlaybackService::Request) -> QCoro::Task<QString> {
    const QString path = clip;
    co_return path;
  };
  services.views.videoCircle = [clip, &live](const VideoCircleInputs& inputs) -> std::unique_ptr<RowMediaView> {
    return std::make_unique<VideoCircleBubble>(
        inputs,
        [clip]() -> QCoro::Task<QString> {
          const QString path = clip;
          co_return path;
        },
        [&live]() -> std::unique_ptr<VideoCirclePlayer> {
          auto player = std::make_unique<QtVideoCirclePlayer>(Clock::system());
          ++live;
          QObject::connect(player.get(), &QObject::destroyed, [&live] { --live; });
          return player;
        },
        Clock::system());
  };
  ConversationMediaContent media(services);
  view->setMediaContent(&media);
  host.show();
  QElapsedTimer clock;
  clock.start();
  std::map<QString, double> leftAt;
  std::map<QString, bool> shown;
  Frames frames;
  // One frame: move, paint under both clocks, then report visibility and let events run. The last
  // two come after the readings, so starting or dropping players is not charged to the paint.
  auto frame = [&](double pixels) {
    view->scrollToPixels(pixels);
    QElapsedTimer paint;
    const double cpu = threadCpuMs();
    paint.start();
    // repaint() paints before it returns, whereas update() would only queue the work and leave
    // nothing to time.
    view->viewport()->repaint();
    frames.wall.push_back(paint.nsecsElapsed() / 1e6);
    frames.cpu.push_back(threadCpuMs() - cpu);
    view->reportMediaVisibility();
    // Gives timers, players and deferred deletions up to about 4 ms a frame; without it the
    // players could not follow the visibility just reported.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 4);
    if (asText) return;
    const double now = clock.nsecsElapsed() / 1e6;
    int allowed = 0;
    for (const Message& m : source.messages()) {
      if (m.type != MessageType::video) continue;
      const QString id = m.stableMessageId();
      const QRectF box = view->mediaBoxInViewport(id);
      const QRectF seen = box.intersected(QRectF(view->viewport()->rect()));
      // An empty box has to be excluded first, since 0 >= 0.6 * 0 would make it visible. A 200 x
      // 200 circle needs 24,000 square pixels in view, which is 120 px of its height at full
      // width.
      const bool visible = !box.isEmpty() && seen.height() * seen.width() >= 0.6 * box.height() * box.width();
      // Only the change from visible to not visible is stamped, so a circle that has not yet been
      // seen has no entry.
      if (shown[id] && !visible) leftAt[id] = now;
      shown[id] = visible;
      // 50 ms of slack is added to the 6 s: a circle that left at 1,000 ms is allowed until just
      // before 7,050 ms. count() is asked first because operator[] would insert a time of 0 and
      // allow unseen circles during the first seconds.
      if (visible || (leftAt.count(id) && now - leftAt[id] < 6000 + 50)) ++allowed;
    }
    gMaxLive = std::max(gMaxLive, live);
    if (live > allowed) ++gOverRule;
  };
  // The first paint is done untimed, so its one-off cost stays out of the samples.
  view->viewport()->repaint();
  // The extent is asked for again at every step, so the loop follows it if it changes during the
  // scroll.
  for (double p = 0; p <= view->maxExtent(); p += kStep) frame(p);
  return frames;
}

void BM_ScrollVoiceAndCircleRows(benchmark::State& state) {
  app();
  QTemporaryDir dir;
  const QString clip = dir.filePath("circle.mp4");
  // The clip is written before the measured loop; without it there is nothing for the circles to
  // play, so the benchmark is skipped.
  if (!testing::VideoFixture{240, 240, 25, 2.0, false}.write(clip)) {
    state.SkipWithError("no video fixture");
    return;
  }
  for (auto _ : state) {
    const Frames frames = scroll(false, clip);
    gRowsP95 = percentile(frames.wall, 0.95);
    gRowsCpuP95 = percentile(frames.cpu, 0.95);
  }
}
BENCHMARK(BM_ScrollVoiceAndCircleRows)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ScrollTextRows(benchmark::State& state) {
  app();
  for (auto _ : state) {
    // No clip is needed: the text variant has no video messages, and the frame function returns
    // before the player check.
    const Frames frames = scroll(true, QString());
    gFloorP95 = percentile(frames.wall, 0.95);
    gFloorCpuP95 = percentile(frames.cpu, 0.95);
  }
  // Printed here because this benchmark is registered last and the row figures are ready by now. A
  // floor of 0 prints a ratio of 0 instead of dividing by it.
  std::printf(
      "250 rows (200 voice, 50 circles) scrolled at 1280 x 900: frame p95 %.2f ms; as text lines %.2f ms; "
      "ratio %.2f x the floor (target <= 2, and under 16 ms); most circle players alive %d, frames with more "
      "than the rule allows %d (target 0)\n",
      gRowsP95, gFloorP95, gFloorP95 > 0 ? gRowsP95 / gFloorP95 : 0.0, gMaxLive, gOverRule);
  std::printf("in the painting thread's CPU time: frame p95 %.2f ms; as text lines %.2f ms; ratio %.2f x the floor\n",
              gRowsCpuP95, gFloorCpuP95, gFloorCpuP95 > 0 ? gRowsCpuP95 / gFloorCpuP95 : 0.0);
}
BENCHMARK(BM_ScrollTextRows)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

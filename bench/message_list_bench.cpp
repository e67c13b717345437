// The conversation's painted message list over 2,000 cached messages spread over three days,
// against two floors: a view of the same rows whose painter does no per-row work (fixed heights, a
// plain box, no text; `*_vs_floor`), and the fair one, the same rows' text laid out once each with
// `QTextLayout` and drawn with a bare `QPainter`, no kit (`*_vs_text_floor`). (a) page creation to
// the first frame; (b) wheel steps of 120 px from the newest end to the oldest and back, one frame
// each, with the frame times' p50, p95 and max. The aim is within 2x of the fair floor, and a p95
// frame under 16.7 ms. Run by hand:
//   build/bench/message_list_bench
#include "bench_text_floor.h"
#include "core/background_pool.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/message_list_source.h"
#include "features/conversation/widgets/message_list_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace tamrix;

constexpr int kMessages = 2000;
constexpr QSize kViewSize(480, 760);
constexpr double kWheelStep = 120;

QApplication& app() {
  static int argc = 1;
  static char name[] = "message_list_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto created = std::make_unique<QApplication>(argc, argv);
    limitToolkitThreadPool();  // as the program runs: the figures are the program's
    return created;
  }();
  return *instance;
}

// Three days of a two-person chat, oldest first: texts of one to four lines, every third one ours.
class CachedMessages final : public MessageListSource {
public:
  CachedMessages() {
    const QDateTime start = QDateTime::currentDateTimeUtc().addDays(-2).addSecs(-3600 * 6);
    const QString words = QStringLiteral("Сообщение для проверки списка с переносом строк и разной длиной текста ");
    for (int i = 0; i < kMessages; ++i) {
      Message m;
      m.id = i + 1;
      m.uuid = QStringLiteral("m-%1").arg(i);
      m.senderId = i % 3 == 0 ? 1 : 2;
      m.isMine = i % 3 == 0;
      m.content = words.repeated(1 + i % 4).left(20 + (i * 37) % 200);
      m.timestamp = start.addSecs(i * 3 * 24 * 3600 / kMessages);
      m.isRead = true;
      _messages.push_back(std::move(m));
      _days.push_back(_messages.back().timestamp.toLocalTime().date());
    }
  }
  int count() const override { return int(_messages.size()); }
  const Message& at(int k) const override { return _messages[size_t(k)]; }
  int rowRevision(const QString&) const override { return 0; }
  bool isMine(const Message& message) const override { return message.senderId == 1; }
  bool needsDateSeparator(int k) const override { return k < 1 || _days[size_t(k)] != _days[size_t(k - 1)]; }
  std::optional<QString> firstUnreadId() override { return std::nullopt; }
  QString unreadDividerText() override { return {}; }

private:
  std::vector<Message> _messages;
  std::vector<QDate> _days;
};

// The floor: the same scroll area and rows, each a fixed-height box with nothing measured or drawn
// inside.
class FloorListView final : public QAbstractScrollArea {
public:
  explicit FloorListView(int rows, QWidget* parent = nullptr) : QAbstractScrollArea(parent), _rows(rows) {}
  double maxExtent() const { return std::max(0.0, _rows * kRow - viewport()->height()); }
  void scrollToPixels(double pixels) {
    _pixels = std::clamp(pixels, 0.0, maxExtent());
    viewport()->update();
  }
  double pixels() const { return _pixels; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(viewport());
    const int first = int(_pixels / kRow);
    const double h = viewport()->height();
    for (int row = first; row < _rows; ++row) {
      const double bottom = h - (row * kRow - _pixels);
      if (bottom < 0) break;
      painter.fillRect(QRectF(12, bottom - kRow + 4, 200, kRow - 4), Qt::darkGray);
    }
  }

private:
  static constexpr double kRow = 64;
  int _rows;
  double _pixels = 0;
};

template <typename View>
struct Page {
  GlassThemeHost host{GlassStyle::darkStyle()};
  View* view = nullptr;
  QImage frame{kViewSize, QImage::Format_ARGB32_Premultiplied};
  void paint() {
    QPainter painter(&frame);
    host.render(&painter);
  }
};

std::unique_ptr<Page<MessageListView>> makeListPage(CachedMessages& source) {
  auto page = std::make_unique<Page<MessageListView>>();
  page->host.resize(kViewSize);
  page->view = new MessageListView(Clock::system(), &page->host);
  page->view->setGeometry(page->host.rect());
  page->view->setContentInsets(96, 128);
  page->view->setSource(&source);
  return page;
}

std::unique_ptr<Page<FloorListView>> makeFloorPage() {
  auto page = std::make_unique<Page<FloorListView>>();
  page->host.resize(kViewSize);
  page->view = new FloorListView(kMessages, &page->host);
  page->view->setGeometry(page->host.rect());
  return page;
}

std::unique_ptr<Page<TextFloorListView>> makeTextFloorPage(const CachedMessages& source) {
  auto page = std::make_unique<Page<TextFloorListView>>();
  page->host.resize(kViewSize);
  page->view = new TextFloorListView(source, 300, &page->host);
  page->view->setGeometry(page->host.rect());
  return page;
}

template <typename Make>
double creationMs(Make make) {
  QElapsedTimer timer;
  timer.start();
  auto page = make();
  page->paint();
  return timer.nsecsElapsed() / 1e6;
}

struct FrameTimes {
  double p50 = 0, p95 = 0, max = 0;
};

template <typename PageT>
FrameTimes wheelToOldestAndBack(PageT& page) {
  std::vector<double> frames;
  auto step = [&](double to) {
    QElapsedTimer timer;
    timer.start();
    page.view->scrollToPixels(to);
    page.paint();
    frames.push_back(timer.nsecsElapsed() / 1e6);
  };
  while (page.view->pixels() < page.view->maxExtent()) step(page.view->pixels() + kWheelStep);
  while (page.view->pixels() > 0) step(page.view->pixels() - kWheelStep);
  std::sort(frames.begin(), frames.end());
  FrameTimes times;
  if (frames.empty()) return times;
  times.p50 = frames[frames.size() / 2];
  times.p95 = frames[std::min(frames.size() - 1, size_t(frames.size() * 0.95))];
  times.max = frames.back();
  return times;
}

void BM_PageCreationToFirstFrame(benchmark::State& state) {
  app();
  CachedMessages source;
  // The process's first text loads the font database, a one-off the program has paid before any
  // chat opens: each page is made once untimed, so no side is charged for it.
  creationMs([&] { return makeListPage(source); });
  creationMs([] { return makeFloorPage(); });
  creationMs([&] { return makeTextFloorPage(source); });
  double total = 0, floor = 0, textFloor = 0;
  for (auto _ : state) {
    const double ms = creationMs([&] { return makeListPage(source); });
    floor += creationMs([] { return makeFloorPage(); });
    textFloor += creationMs([&] { return makeTextFloorPage(source); });
    total += ms;
    state.SetIterationTime(ms / 1000);
  }
  if (floor > 0) state.counters["vs_floor"] = total / floor;
  if (textFloor > 0) state.counters["vs_text_floor"] = total / textFloor;
}

void BM_WheelToOldestAndBack(benchmark::State& state) {
  app();
  CachedMessages source;
  FrameTimes list, floor, textFloor;
  for (auto _ : state) {
    state.PauseTiming();
    auto listPage = makeListPage(source);
    auto floorPage = makeFloorPage();
    auto textFloorPage = makeTextFloorPage(source);
    listPage->paint();
    floorPage->paint();
    textFloorPage->paint();
    state.ResumeTiming();
    list = wheelToOldestAndBack(*listPage);
    state.PauseTiming();
    floor = wheelToOldestAndBack(*floorPage);
    textFloor = wheelToOldestAndBack(*textFloorPage);
    state.ResumeTiming();
  }
  state.counters["p50_ms"] = list.p50;
  state.counters["p95_ms"] = list.p95;
  state.counters["max_ms"] = list.max;
  state.counters["floor_p95_ms"] = floor.p95;
  if (floor.p95 > 0) state.counters["p95_vs_floor"] = list.p95 / floor.p95;
  state.counters["text_floor_p95_ms"] = textFloor.p95;
  if (textFloor.p95 > 0) state.counters["p95_vs_text_floor"] = list.p95 / textFloor.p95;
}

}  // namespace

BENCHMARK(BM_PageCreationToFirstFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);
BENCHMARK(BM_WheelToOldestAndBack)->Unit(benchmark::kMillisecond)->Iterations(2);

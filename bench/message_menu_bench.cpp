// The message menu opening and closing over a 1920 x 1080 conversation: the painted list of 300
// text rows under the glass menu with its quick reactions, the bubble preview and ten entries.
// Every 16 ms frame of the 200 ms opening and the 120 ms closing is drawn in full (window and
// menu); the floor is the same frames with the dim layer alone over the same list. Frame p50 and
// p95 of both and the p95 ratio; the backdrop blurs per opening (aim: one) and the time the opening
// itself takes before its first frame (the window's copy and that blur). Aim: p95 under 16 ms at
// high effects. Run by hand:
//   build/bench/message_menu_bench
#include "bench_message_rows.h"
#include "core/clock.h"
#include "design/backdrop_blur_cache.h"
#include "design/glass_theme_host.h"
#include "features/conversation/widgets/message_list_view.h"
#include "widgets/glass/surfaces/glass_context_menu.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace tamrix;
using namespace std::chrono_literals;

constexpr QSize kWindow(1920, 1080);
constexpr int kRuns = 20;

QApplication& app() {
  static int argc = 1;
  static char name[] = "message_menu_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

class Rows final : public bench::BenchMessageRows {
public:
  Rows() {
    const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-300 * 60);
    for (int i = 0; i < 300; ++i) {
      Message m;
      m.id = i + 1;
      m.senderId = i % 3 == 0 ? 1 : 2;
      m.senderName = QStringLiteral("Вера");
      m.timestamp = start.addSecs(i * 60);
      m.content = QStringLiteral("Сообщение под меню, строка за строкой ").repeated(1 + i % 4);
      messages.push_back(std::move(m));
    }
  }
};

// The floor: the dim layer alone, at the menu's eased progress.
class DimLayer final : public QWidget {
public:
  using QWidget::QWidget;
  double t = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.5 * t));
  }
};

struct Page {
  ManualClock clock;
  Rows rows;
  GlassThemeHost host{GlassStyle::darkStyle()};
  MessageListView* list = nullptr;
  QImage frame{kWindow, QImage::Format_ARGB32_Premultiplied};
  Page() {
    host.resize(kWindow);
    list = new MessageListView(clock, &host);
    list->setGeometry(host.rect());
    list->setSource(&rows);
    host.show();
    paint();
  }
  double paint() {
    QElapsedTimer timer;
    timer.start();
    QPainter painter(&frame);
    host.render(&painter);
    return timer.nsecsElapsed() / 1e6;
  }
};

struct Times {
  double p50 = 0, p95 = 0;
};
Times percentiles(std::vector<double> frames) {
  std::sort(frames.begin(), frames.end());
  if (frames.empty()) return {};
  return {frames[frames.size() / 2], frames[std::min(frames.size() - 1, size_t(frames.size() * 0.95))]};
}

std::vector<GlassMenuItem> items() {
  std::vector<GlassMenuItem> out;
  const char* labels[] = {"Ответить",  "Копировать",   "Переслать", "Открыть ссылку", "Копировать ссылку",
                          "Закрепить", "Пожаловаться", "Выбрать",   "Информация",     "Удалить"};
  for (const char* label : labels) out.push_back(GlassMenuItem{GlassIcon::info, QString::fromUtf8(label), [] {}});
  out.back().destructive = true;
  return out;
}

// One opening and closing, each frame drawn; the frame times are appended.
void openAndClose(Page& page, std::vector<double>& frames, std::vector<double>& openings, int& blurs) {
  GlassContextMenu::Options options;
  options.clock = &page.clock;
  options.quickReactions = {"👍", "❤", "😂", "😮", "😢", "🙏", "🔥", "👏", "➕"};
  options.onReactionSelected = [](const QString&) {};
  auto* preview = new QLabel(QStringLiteral("Сообщение под меню, строка за строкой"));
  preview->setFixedSize(300, 60);
  options.previewWidget = preview;
  const int before = BackdropBlurCache::backdropBlurCount();
  QElapsedTimer opening;
  opening.start();
  GlassContextMenu::show(QRectF(700, 600, 320, 60), &page.host, items(), std::move(options));
  openings.push_back(opening.nsecsElapsed() / 1e6);
  GlassContextMenu* menu = GlassContextMenu::shownOver(&page.host);
  for (int ms = 0; ms <= 200; ms += 16) {
    frames.push_back(page.paint());
    page.clock.advance(16ms);
  }
  menu->state().dismiss();
  for (int ms = 0; ms <= 120; ms += 16) {
    frames.push_back(page.paint());
    page.clock.advance(16ms);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  blurs = std::max(blurs, BackdropBlurCache::backdropBlurCount() - before);
}

void floorRun(Page& page, std::vector<double>& frames) {
  auto* dim = new DimLayer(&page.host);
  dim->setGeometry(page.host.rect());
  dim->show();
  for (int ms = 0; ms <= 200; ms += 16) {
    const double v = std::min(1.0, ms / 200.0);
    dim->t = 1 - std::pow(1 - v, 3);
    frames.push_back(page.paint());
  }
  for (int ms = 0; ms <= 120; ms += 16) {
    const double v = std::max(0.0, 1 - ms / 120.0);
    dim->t = v * v * v;
    frames.push_back(page.paint());
  }
  delete dim;
}

void BM_MessageMenuOpenClose(benchmark::State& state) {
  app();
  Page page;
  std::vector<double> menu, floor, openings;
  int blurs = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRuns; ++i) {
      openAndClose(page, menu, openings, blurs);
      floorRun(page, floor);
    }
  }
  const Times m = percentiles(menu), f = percentiles(floor);
  state.counters["menu_p50_ms"] = m.p50;
  state.counters["menu_p95_ms"] = m.p95;
  state.counters["dim_p50_ms"] = f.p50;
  state.counters["dim_p95_ms"] = f.p95;
  state.counters["p95_vs_dim"] = f.p95 > 0 ? m.p95 / f.p95 : 0;
  state.counters["blurs_per_opening"] = blurs;
  // Before the first frame: the window's copy and its one blur.
  state.counters["opening_p50_ms"] = percentiles(openings).p50;
  state.counters["menu_frames_over_16ms"] =
      double(std::count_if(menu.begin(), menu.end(), [](double t) { return t > 16; }));
  state.counters["menu_frames"] = double(menu.size());
}
BENCHMARK(BM_MessageMenuOpenClose)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

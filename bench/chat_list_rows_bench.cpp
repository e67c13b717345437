// The chat list's painted rows: 5,000 chats scrolled 1 px per frame through a 360 x 900 viewport,
// each frame painted offscreen, against the floor of the same rows painted as plain title and
// time text. Prints the frame times' p50, p95 and max and the p95 against the floor
// (`p95_vs_floor`); the aim is a p95 of 8 ms or less and within 3x the floor. Run by hand:
//   build/bench/chat_list_rows_bench
#include "core/clock.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace tamrix;

// One pass moves the offset from 0 to 1499, so with the 900 px viewport it reaches 2399 px down
// the list. The other rows are never painted, but they are still built and handed to both widgets.
constexpr int kChats = 5000;
constexpr QSize kViewport(360, 900);
constexpr int kFrames = 1500;

// Built at the first call and shared by later ones. `QApplication` keeps a reference to `argc`, so
// it and the argument array are static, and the platform is set first because the constructor
// reads it.
QApplication& app() {
  static int argc = 1;
  static char name[] = "chat_list_rows_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

// Each trait has its own modulus, so the traits meet in different mixes: row 0 gets all the
// conditional ones, while row 77 is pinned and muted but direct and with nothing unread.
ChatListRows makeRows() {
  auto rows = std::make_shared<std::vector<ChatListRow>>();
  rows->reserve(kChats);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < kChats; ++i) {
    ChatListItemVM vm;
    vm.chatId = i + 1;
    vm.type = i % 5 == 0 ? QStringLiteral("group") : QStringLiteral("direct");
    vm.title = QStringLiteral("Собеседник номер %1").arg(i);
    vm.preview = QStringLiteral("Последнее сообщение в чате, достаточно длинное, чтобы его обрезать %1").arg(i);
    // Both parts are padded to two digits: row 65 gives 17 and 5, shown as "17:05".
    vm.timeLabel = QStringLiteral("%1:%2").arg(i % 24, 2, 10, QChar('0')).arg(i % 60, 2, 10, QChar('0'));
    // Multiples of 3 count up to 147 and start again: row 147 has 147 unread, row 150 has none.
    vm.unreadCount = i % 3 == 0 ? i % 150 : 0;
    if (i % 7 == 0) vm.pinnedAt = now;
    if (i % 11 == 0) vm.mutedUntil = now.addDays(1);
    if (i % 4 == 0) vm.lastMessageStatus = MessageDisplayStatus::read;
    if (i % 6 == 0) vm.senderPrefix = QStringLiteral("Ира");
    vm.encryptionType = ChatEncryptionType(i % 5);
    // The item has moved into the row, so a placeholder from an empty item fills the options until
    // they can be worked out from `row.item`. The chips come after that, or the assignment would
    // drop them.
    ChatListRow row{std::move(vm), ChatListTile::optionsFor(ChatListItemVM{})};
    row.options = ChatListTile::optionsFor(row.item);
    if (i % 13 == 0) row.options.statusChips = {{GlassIcon::lock, QStringLiteral("Закреплён")}};
    rows->push_back(std::move(row));
  }
  return rows;
}

// The floor: the same rows as title and time text only.
class PlainRows : public QWidget {
public:
  PlainRows(ChatListRows rows, QWidget* parent) : QWidget(parent), _rows(std::move(rows)) {}
  double offset = 0;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const GlassStyle& s = glassStyleOf(this);
    p.setFont(glassFont(s, 15, 600));
    p.setPen(s.scheme.onSurface);
    // Truncation picks the row cut by the top edge: an offset of 1.5 rows starts at row 1, half a
    // row above the widget.
    const int first = int(offset / ChatListTile::kHeight);
    for (int i = first; i < int(_rows->size()); ++i) {
      const double top = i * ChatListTile::kHeight - offset;
      if (top > height()) break;
      const ChatListRow& r = (*_rows)[i];
      p.drawText(QRectF(74, top + 16, 220, 20), Qt::AlignLeft | Qt::AlignVCenter, r.item.title);
      p.drawText(QRectF(300, top + 16, 48, 20), Qt::AlignRight | Qt::AlignVCenter, r.item.timeLabel);
    }
  }

private:
  ChatListRows _rows;
};

struct Frames {
  double p50 = 0, p95 = 0, max = 0;
};

// Runs `scroll` before the timer starts, so only `render`, which paints at once into the reused
// image, is timed.
template <typename Scroll>
Frames scrollFrames(QWidget& widget, Scroll scroll) {
  QImage target(kViewport, QImage::Format_ARGB32_Premultiplied);
  std::vector<double> ms;
  ms.reserve(kFrames);
  QElapsedTimer t;
  for (int f = 0; f < kFrames; ++f) {
    scroll(double(f));
    t.start();
    widget.render(&target);
    ms.push_back(t.nsecsElapsed() / 1e6);
  }
  std::sort(ms.begin(), ms.end());
  // With 1,500 sorted samples these are elements 750, 1425 and 1499. At least one frame is needed.
  return {ms[ms.size() / 2], ms[size_t(ms.size() * 0.95)], ms.back()};
}

void BM_ChatListRowsScroll(benchmark::State& state) {
  app();
  const ChatListRows rows = makeRows();
  SystemClock clock;
  GlassThemeHost host(GlassStyle::darkStyle());
  host.resize(kViewport);
  // The host owns both widgets and is declared after the clock, so they are destroyed before the
  // clock the view was given.
  auto* view = new ChatListRowsView(clock, &host);
  view->setGeometry(QRect(QPoint(), kViewport));
  view->setRows(rows);
  auto* plain = new PlainRows(rows, &host);
  plain->setGeometry(QRect(QPoint(), kViewport));
  Frames painted, floor;
  for (auto _ : state) {
    painted = scrollFrames(*view, [&](double px) { view->setScrollOffset(px); });
    floor = scrollFrames(*plain, [&](double px) { plain->offset = px; });
  }
  state.counters["p50_ms"] = painted.p50;
  state.counters["p95_ms"] = painted.p95;
  state.counters["max_ms"] = painted.max;
  state.counters["floor_p95_ms"] = floor.p95;
  state.counters["p95_vs_floor"] = floor.p95 > 0 ? painted.p95 / floor.p95 : 0;
}
// A single iteration is enough, as it already paints 1,500 frames of each widget. The figures to
// read are the counters, since the reported time covers both passes together.
BENCHMARK(BM_ChatListRowsScroll)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

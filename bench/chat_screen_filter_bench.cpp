// The chat list tab's work per notification of its controller over 5,000 rows: a new snapshot of
// the rows, the filters with a search text and a date range (activity times parsed once per row
// change, as the tab keeps them), then the decisions and layout of the visible rows of a 360 x 900
// viewport; against the floor of copying the visible window alone. The aim is under 5 ms.
// Run by hand:
//   build/bench/chat_screen_filter_bench
#include "design/glass_style.h"
#include "features/chat_list/controllers/chat_screen_rules.h"
#include "features/chat_list/screens/chat_screen.h"
#include "features/chat_list/widgets/chat_list_tile.h"

#include <QApplication>

#include <benchmark/benchmark.h>

#include <memory>
#include <unordered_map>
#include <vector>

namespace {

using namespace tamrix;

constexpr int kChats = 5000;
constexpr int kVisible = 900 / 72 + 1;

QApplication& app() {
  static int argc = 1;
  static char name[] = "chat_screen_filter_bench";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> instance = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QApplication>(argc, argv);
  }();
  return *instance;
}

std::vector<ChatListItemVM> makeRows() {
  std::vector<ChatListItemVM> rows;
  rows.reserve(kChats);
  const QDateTime base = QDateTime::currentDateTimeUtc();
  for (int i = 0; i < kChats; ++i) {
    ChatListItemVM vm;
    vm.chatId = i + 1;
    vm.type = i % 5 == 0 ? QStringLiteral("group") : QStringLiteral("direct");
    vm.title = QStringLiteral("Собеседник номер %1").arg(i);
    vm.preview = QStringLiteral("Последнее сообщение в чате номер %1").arg(i);
    vm.timeLabel = QStringLiteral("12:%1").arg(i % 60, 2, 10, QChar('0'));
    vm.unreadCount = i % 3;
    if (i % 7 == 0) vm.pinnedAt = base;
    if (i % 11 == 0) vm.folderName = QStringLiteral("Работа");
    Json chat{{"id", i + 1}, {"last_message_at", base.addSecs(-i * 600).toString(Qt::ISODateWithMs).toStdString()}};
    if (i % 9 == 0) chat["active_call"] = Json{{"call_id", "c"}, {"status", "active"}};
    if (i % 9 == 0) vm.activeCall = chat["active_call"];
    vm.summary = ChatSummary::fromMap(chat);
    rows.push_back(std::move(vm));
  }
  return rows;
}

void BM_NotificationFilterAndLayout(benchmark::State& state) {
  app();
  const std::vector<ChatListItemVM> items = makeRows();
  const GlassStyle style = GlassStyle::darkStyle();
  const QDateTime now = QDateTime::currentDateTimeUtc();
  ChatListFilter filter;
  filter.searchQuery = QStringLiteral("номер 1");
  filter.dateRange = DateRange{now.addDays(-20), now};
  // The entries the list keeps beside its rows, one a chat.
  std::vector<ChatListEntry> kept;
  kept.reserve(items.size());
  for (const ChatListItemVM& row : items) {
    ChatListEntry entry;
    entry.chatId = row.chatId;
    kept.push_back(std::move(entry));
  }
  for (auto _ : state) {
    auto rows = std::make_shared<const std::vector<ChatListItemVM>>(items);
    auto entries = std::make_shared<const std::vector<ChatListEntry>>(kept);
    // The rows' activity times were parsed when the rows were built.
    const std::vector<size_t> shown =
        ChatScreenRules::filterChats(*entries, filter, [&](size_t i) { return &(*rows)[i]; });
    for (size_t k = 0; k < shown.size() && k < size_t(kVisible); ++k) {
      const ChatListItemVM& row = (*rows)[shown[k]];
      const ChatListTileOptions options = ChatScreen::tileOptions(row, now, false, std::nullopt, std::nullopt);
      benchmark::DoNotOptimize(ChatListTile::layout(row, options, 360, now, style));
    }
    benchmark::DoNotOptimize(shown.data());
  }
}
BENCHMARK(BM_NotificationFilterAndLayout)->Unit(benchmark::kMillisecond);

void BM_FloorCopyVisibleWindow(benchmark::State& state) {
  app();
  const std::vector<ChatListItemVM> items = makeRows();
  for (auto _ : state) {
    std::vector<ChatListItemVM> window(items.begin(), items.begin() + kVisible);
    benchmark::DoNotOptimize(window.data());
  }
}
BENCHMARK(BM_FloorCopyVisibleWindow)->Unit(benchmark::kMillisecond);

}  // namespace

// One keystroke in the participant picker over 5,000 contacts: the search, the order and the
// layout of the rows a sheet shows at once, against the floor of `QString::contains` over precomputed haystacks and a
// sort of precomputed keys. Printed per keystroke, and as a ratio to the floor.
#include "design/glass_theme_host.h"
#include "features/chat_creation/controllers/chat_participant_picker_rules.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"

#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tamrix;

namespace {

// Multiplying by 7919, which shares no factor with 5000, gives each contact a different number
// from 0 to 4999 but out of order: i = 1 gets 2919 and i = 2 gets 838. The sort therefore has real
// work to do.
std::vector<Json> contactMaps() {
  std::vector<Json> maps;
  for (int i = 0; i < 5000; ++i) {
    char slot[8];
    // Six characters and the terminating zero take 7 of the 8 bytes.
    std::snprintf(slot, sizeof slot, "C%05d", i);
    Json map{{"slot_id", slot}, {"display_name", "Контакт " + std::to_string((i * 7919) % 5000)}};
    if (i % 50 == 0) map["is_online"] = true;
    // The month stays within 1 to 9, so the fixed leading zero always makes a valid date: i = 7
    // gives 2026-08-10.
    if (i % 7 == 0) map["last_interaction_at"] = "2026-0" + std::to_string(1 + i % 9) + "-10T10:00:00Z";
    if (i % 11 == 0) map["is_frequent"] = true;
    maps.push_back(std::move(map));
  }
  return maps;
}

// Typing followed by deletion, so both narrowing and widening of the result are measured.
const QStringList kKeystrokes = {"к", "ко", "кон", "конт", "контакт 1", "контакт 12", "контакт 1", "к"};

// Returns the mean over all queries and rounds: 5 rounds of 8 queries divide the time by 40.
// `rounds` must be above zero.
double msPerKeystroke(const std::function<void(const QString&)>& keystroke, int rounds) {
  QElapsedTimer timer;
  timer.start();
  for (int r = 0; r < rounds; ++r)
    for (const QString& query : kKeystrokes) keystroke(query);
  return double(timer.nsecsElapsed()) / 1e6 / (rounds * kKeystrokes.size());
}

void BM_ParticipantPickerKeystroke(benchmark::State& state) {
  int argc = 1;
  char name[] = "bench";
  char* argv[] = {name, nullptr};
  static QApplication* app = QApplication::instance() ? nullptr : new QApplication(argc, argv);
  (void)app;
  std::vector<ChatParticipantEntry> entries;
  // Parsed once, ahead of the timing, so a keystroke pays only for work on ready entries.
  for (const Json& map : contactMaps()) entries.push_back(ChatParticipantEntry::fromContactMap(map));

  GlassThemeHost host;
  // Declared after the host, so it is destroyed first, while the host still exists.
  ChatParticipantRows rows(&host);
  rows.resize(420, 100);
  const auto picker = [&](const QString& query) {
    std::vector<ChatParticipantEntry> kept = ChatParticipantPickerRules::filtered(entries, query);
    rows.setRows(std::move(kept), std::nullopt);
    // The rows a sheet shows at once are laid out; the rest wait for scrolling.
    auto texts = rows.layoutVisible(840);
    benchmark::DoNotOptimize(texts);
  };

  // Both lists keep the order of `entries`, so one index finds a contact's haystack and its key.
  std::vector<QString> haystacks;
  std::vector<QString> keys;
  for (const ChatParticipantEntry& e : entries) {
    haystacks.push_back(e.searchText);
    keys.push_back(e.titleKey);
  }
  const auto floor = [&](const QString& query) {
    const QString needle = query.toLower();
    std::vector<int> kept;
    for (int i = 0; i < int(haystacks.size()); ++i)
      if (haystacks[size_t(i)].contains(needle)) kept.push_back(i);
    // Only indices move; the strings stay in place and are read for comparison.
    std::sort(kept.begin(), kept.end(), [&](int a, int b) { return keys[size_t(a)] < keys[size_t(b)]; });
    benchmark::DoNotOptimize(kept);
  };

  // The picker's first step alone; the difference from the full keystroke is the cost of setting
  // and laying out the rows.
  const auto searchOnly = [&](const QString& query) {
    auto kept = ChatParticipantPickerRules::filtered(entries, query);
    benchmark::DoNotOptimize(kept);
  };
  double measured = 0, floorMs = 0, searchMs = 0;
  // Each figure is overwritten, not summed, so more iterations would report only the last.
  for (auto _ : state) {
    measured = msPerKeystroke(picker, 5);
    searchMs = msPerKeystroke(searchOnly, 5);
    floorMs = msPerKeystroke(floor, 5);
  }
  state.counters["search_and_order_ms"] = searchMs;
  state.counters["keystroke_ms"] = measured;
  state.counters["floor_ms"] = floorMs;
  state.counters["vs_floor"] = floorMs > 0 ? measured / floorMs : 0;
}
// One iteration already times 120 keystrokes, 40 for each of the three variants. The benchmark's
// own time covers them together, so read the counters instead.
BENCHMARK(BM_ParticipantPickerKeystroke)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

// Ordering 5,000 contact rows over 10,000 cached chats, against the floor of a plain name sort of
// the same rows (copied, as the list is handed out). A list is ordered over the chat index, which
// is read again only when the cached chat list changes: its reading is measured on its own, and
// with every ordering in the last benchmark.
#include "services/contacts/contact_chat_index.h"
#include "services/contacts/contacts_service.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace tamrix;

namespace {

// Pads to five digits, so 42 gives "C00042". The buffer holds seven characters and the terminator:
// an index above 999999 would be cut short and could equal another row's slot.
std::string slotOf(int i) {
  char text[8];
  std::snprintf(text, sizeof text, "C%05d", i);
  return text;
}

// Everything is computed from the loop indexes, so each run orders the same input. 7919 shares no
// factor with 5000, so the names are all different and out of order: row 1 gets number 2919.
struct Data {
  std::vector<Json> rows;
  std::vector<Json> chats;
  Data() {
    for (int i = 0; i < 5000; ++i)
      rows.push_back(Json{{"slot_id", slotOf(i)},
                          {"id", slotOf(i)},
                          {"display_name", "Контакт " + std::to_string((i * 7919) % 5000)},
                          {"user_id", 1000 + i},
                          {"linked_user_id", 1000 + i},
                          {"avatar_url", nullptr},
                          {"is_online", i % 50 == 0}});
    for (int c = 0; c < 10000; ++c) {
      const bool group = c % 4 == 0;
      Json members = Json::array({Json{{"slot_id", "ME0000"}, {"user_id", 1}}});
      // Every third chat names its contact by user_id and the others by slot_id, so the input
      // holds both forms. Chat 3 carries user_id 1093, which is row 93; chat 1 carries C00017.
      members.push_back(c % 3 == 0 ? Json{{"user_id", 1000 + (c * 31) % 5000}}
                                   : Json{{"slot_id", slotOf((c * 17) % 5000)}});
      // Groups add three neighbouring slots: chat 4 holds C00068, then C00005 to C00007.
      if (group)
        for (int k = 1; k <= 3; ++k) members.push_back(Json{{"slot_id", slotOf((c + k) % 5000)}});
      // The month repeats after 9 chats and the day after 10, so there are only 90 distinct times
      // and many chats tie. Chat 12 is dated 2025-04-12.
      chats.push_back(Json{{"id", c},
                           {"type", group ? "group" : "direct"},
                           {"members", members},
                           {"last_message", Json{{"created_at", "2025-0" + std::to_string(1 + c % 9) + "-1" +
                                                                    std::to_string(c % 10) + "T10:00:00.000Z"}}}});
    }
  }
};

// Built on the first call. Each benchmark calls this before its loop, which keeps the building out
// of the timings.
const Data& data() {
  static const Data d;
  return d;
}

void BM_ContactsForUiOrdering(benchmark::State& state) {
  const auto& d = data();
  const ContactChatIndex index = ContactChatIndex::build(d.chats);
  for (auto _ : state) {
    auto sorted = ContactsService::sortContactsForUiOverIndex(d.rows, QStringLiteral("ME0000"), index);
    benchmark::DoNotOptimize(sorted);
  }
}
BENCHMARK(BM_ContactsForUiOrdering)->Unit(benchmark::kMillisecond);

void BM_PlainNameSortFloor(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    // Copied in every pass, because sorting in place would hand later passes rows already in
    // order.
    std::vector<Json> copies = d.rows;
    std::stable_sort(copies.begin(), copies.end(), [](const Json& a, const Json& b) {
      return a["display_name"].get_ref<const std::string&>() < b["display_name"].get_ref<const std::string&>();
    });
    benchmark::DoNotOptimize(copies);
  }
}
BENCHMARK(BM_PlainNameSortFloor)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {
void BM_OrderingNoChats(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    auto sorted = ContactsService::sortContactsForUi(d.rows, QStringLiteral("ME0000"), {});
    benchmark::DoNotOptimize(sorted);
  }
}
BENCHMARK(BM_OrderingNoChats)->Unit(benchmark::kMillisecond);
}  // namespace

namespace {
void BM_ChatIndexAfterACacheChange(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    auto index = ContactChatIndex::build(d.chats);
    benchmark::DoNotOptimize(index);
  }
}
BENCHMARK(BM_ChatIndexAfterACacheChange)->Unit(benchmark::kMillisecond);

void BM_OrderingWithTheChatsReadEachTime(benchmark::State& state) {
  const auto& d = data();
  for (auto _ : state) {
    // Takes the chats themselves, not a built index, so reading them stays inside the timed loop.
    auto sorted = ContactsService::sortContactsForUi(d.rows, QStringLiteral("ME0000"), d.chats);
    benchmark::DoNotOptimize(sorted);
  }
}
BENCHMARK(BM_OrderingWithTheChatsReadEachTime)->Unit(benchmark::kMillisecond);
}  // namespace

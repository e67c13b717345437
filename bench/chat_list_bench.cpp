// The chat list of a large account against its floors: 5,000 chats (two in five are groups of up to
// 50 members, one in five hundred is pinned) over a contact book of 1,000 people. (a) `_sortChats` of a
// shuffled list against std::sort of the same precomputed (pinned, activity, id) keys; (b)
// `search` against a case-insensitive QString::contains over the row titles; (c) a new last
// message through `_updateLastMessage` and the list's own timers until the first 30 rows are
// current, against building those 30 rows. After (c) the rows must equal a full rebuild. (d) every
// row made stale at once (a new list, the contacts read) until the first 30 rows are current again,
// against building those 30 rows: the rows further down are built only when they are shown. Every
// timer runs on a manual clock, moved by the benchmark itself.
#include "bench_event_loop.h"
#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "features/chat_list/data/chat_list_server.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/chat/chat_name_helper.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/contacts/contacts_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/keys/key_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/realtime_doubles.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <random>

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

constexpr int kChats = 5000;
constexpr int kContacts = 1000;
constexpr int kRowsOnScreen = 30;
constexpr int64_t kMyUserId = 1;
const char* const kMySlot = "ME0001";

// Contact 42 becomes "C00042". The book and the chat members both use this form, which is what
// lets a member be matched to a contact.
std::string slotOf(int contact) {
  char text[16];
  std::snprintf(text, sizeof text, "C%05d", contact);
  return text;
}

// Milliseconds are kept so that a time read back by precomputedKeys equals the one written here.
std::string iso(int64_t ms) {
  return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC).toString(Qt::ISODateWithMs).toStdString();
}

// The running number makes each name unique although first names repeat every 10 and surnames
// every 7: contact 71 is "Борис Смирнов 71". User ids start at 10,000, as in member().
std::vector<Contact> contactBook() {
  static const char* const first[] = {"Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Зоя", "Илья", "Кира"};
  static const char* const last[] = {"Петрова", "Смирнов", "Иванова", "Кузнецов", "Попова", "Lee", "Martin"};
  std::vector<Contact> book;
  for (int i = 0; i < kContacts; ++i) {
    Contact c;
    c.id = QString::fromStdString(slotOf(i));
    c.userId = 10'000 + i;
    c.displayName = QStringLiteral("%1 %2 %3").arg(QString::fromUtf8(first[i % 10]), QString::fromUtf8(last[i % 7]))
                        .arg(i);
    book.push_back(c);
  }
  return book;
}

// Without `named` the map has ids alone, and a name for the person has to come from the contact
// book.
Json member(int contact, bool named) {
  Json m{{"user_id", 10'000 + contact}, {"slot_id", slotOf(contact)}};
  if (named) m["display_name"] = "Участник " + std::to_string(contact);
  return m;
}

// Realistic chat maps, the newest activity first, then shuffled once with a fixed seed.
std::vector<Json> chatMaps(int64_t nowMs) {
  // A fixed seed, so each run works on the same chats. The draws below happen in a set order;
  // adding or moving one changes all the data after it.
  std::mt19937 random(38);
  std::vector<Json> chats;
  chats.reserve(kChats);
  const Json me{{"user_id", kMyUserId}, {"slot_id", kMySlot}};
  for (int i = 0; i < kChats; ++i) {
    // Chats are a minute apart with up to 49,999 ms of jitter, so neighbours differ by at least
    // 10,001 ms. No two chats share an activity time, and a smaller i is the more recent chat.
    const int64_t at = nowMs - 60'000LL * (i + 1) - static_cast<int64_t>(random() % 50'000);
    const bool group = i % 5 < 2;
    Json chat{{"id", 100'000 + i}, {"type", group ? "group" : "direct"}};
    Json members = Json::array({me});
    int sender = static_cast<int>(random() % kContacts);
    if (group) {
      chat["title"] = "Группа " + std::to_string(i) + (i % 3 ? " проекта" : " по выходным");
      // Adds 2 to 50 people besides the user. Contacts are drawn independently, so the same person
      // can appear twice in one group.
      const int size = 2 + static_cast<int>(random() % 49);
      for (int k = 0; k < size; ++k) members.push_back(member(static_cast<int>(random() % kContacts), k % 4 == 0));
    } else {
      // Replaces the random sender by the other side of the chat, so the last message comes from a
      // member. Contact 7 is that side in chats 7, 1007, 2007, 3007 and 4007.
      sender = i % kContacts;
      members.push_back(member(sender, i % 3 == 0));
    }
    chat["members"] = std::move(members);
    chat["last_message"] = Json{{"id", 5'000'000 + i},
                                {"uuid", "m-" + std::to_string(i)},
                                {"sender_id", 10'000 + sender},
                                {"sender_name", "Участник " + std::to_string(sender)},
                                {"text", "Сообщение " + std::to_string(i) + ": немного текста, как обычно 🙂"},
                                {"created_at", iso(at)}};
    chat["last_message_at"] = iso(at);
    chat["updated_at"] = iso(at);
    chat["unread_count"] = static_cast<int>(random() % 4);
    // Pins ten chats, 7, 507 and so on up to 4507. Their pin ages in days, i % 11 + 1, all differ:
    // chat 7 was pinned 8 days ago, chat 1507 one day ago and so is the newest pin.
    if (i % 500 == 7) chat["pinned_at"] = iso(nowMs - 86'400'000LL * (i % 11 + 1));
    chats.push_back(std::move(chat));
  }
  std::shuffle(chats.begin(), chats.end(), random);
  return chats;
}

// One account with its services and the list under test, shared by all the benchmarks. Members are
// declared in dependency order, since later ones hold references or pointers to earlier ones.
struct World {
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  std::unique_ptr<platform::BoxStore> store = platform::BoxStore::open(dir.filePath("boxes"));
  // Stands still until advance() is called, so a message stamped with this clock is newer than
  // every chat made by chatMaps, the latest of which is at least a minute old.
  ManualClock clock{QDateTime::fromMSecsSinceEpoch(1'766'800'000'000, Qt::UTC)};
  ManualIdentity identity;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2e{storage};
  KeyCacheScope keyScope;
  DeviceIdHelper deviceIds{*prefs};
  MessageEncryptionService messages{std::make_shared<EncryptionService>(keyScope, e2e, prefs.get(), clock),
                                    ContactKeysService(e2e), deviceIds, clock};
  ApiService api{ApiServiceOptions{QStringLiteral("http://127.0.0.1:9"), nullptr, std::nullopt, &clock}};
  ChatListServer listServer{api};
  testing::TestSession session{std::nullopt};
  testing::TestAddressing addressing;
  testing::TestRouting routing;
  TransportPreferenceCache transport{prefs.get(), clock};
  std::unique_ptr<LocalCacheService> cache;
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;
  std::unique_ptr<KeyService> keys;
  std::unique_ptr<ContactsService> book;
  std::unique_ptr<UnifiedDecryptService> decrypt;
  std::unique_ptr<ChatListController> list;
  std::vector<Json> shuffled;

  World() {
    bench::app();
    // The identity is set before the cache and the list are built on it.
    identity.setActiveSlot(QString::fromLatin1(kMySlot));
    identity.setUser(kMyUserId, Json{{"id", kMyUserId}});
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    chat = std::make_unique<ChatService>(
        api, identity, messages, ChatService::RealtimeParts{session, addressing, routing, transport},
        [this] { return cache.get(); }, clock, sent);
    keys = KeyService::createIsolated(e2e, prefs.get());
    book = std::make_unique<ContactsService>(ContactsService::Deps{.api = &api,
                                                                   .secureStorage = &storage,
                                                                   .preferences = prefs.get(),
                                                                   .localCache = [c = cache.get()] { return c; },
                                                                   .keys = keys.get(),
                                                                   .clock = &clock});
    decrypt = std::make_unique<UnifiedDecryptService>(messages);
    ChatListController::Services parts{listServer, identity, *chat, *book, *decrypt, *cache, clock};
    parts.keyStore = &e2e;
    list = std::make_unique<ChatListController>(parts);
    // The contact book the list would read from the local store at its start.
    list->rowBuilder().setContactNames(ChatNameHelper::buildContactsMap(contactBook()));
    // Kept aside unsorted as the common starting point: the sort benchmark loads it again for each
    // pass and the floors derive their keys from it.
    shuffled = chatMaps(clock.nowUtc().toMSecsSinceEpoch());
    // The previews the list works out when it loads its cached chats.
    for (Json& chat : shuffled) list->previews().updatePreviewText(chat, true);
    // A copy is handed over, so sorting the list leaves `shuffled` as it is. The previews were
    // written into the maps before this, so reloaded chats have them too.
    list->store().hold(std::vector<Json>(shuffled));
    list->store().sort();
    // Rows are rebuilt after the sort so that they follow the sorted order.
    list->rows().rebuildAll();
  }
  ~World() {
    // Runs while the services are still alive, because the members are destroyed after this body
    // ends.
    list->dispose();
    list.reset();
  }
  // The timers the list dropped go away, outside the timing.
  static void collectDroppedTimers() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
};

// Built at first use and never deleted. Since the benchmarks share it, each one that changes the
// list puts it back into a sorted, unfiltered state with rebuilt rows before the next reads it.
World& world() {
  static World* w = new World();
  return *w;
}

// Nanoseconds per iteration, printed as ratios at the end of main. The library may call a
// benchmark several times while it settles the iteration count; each call overwrites its figure,
// so the last one stands.
struct Figures {
  double sortNs = 0, sortFloorNs = 0, searchNs = 0, searchFloorNs = 0, updateNs = 0, rowsNs = 0, fullNs = 0;
} gFigures;

// Gives 0 when no iteration ran, which ratio() treats as not measured.
double nsPerIteration(const benchmark::State& state, double totalNs) {
  return state.iterations() ? totalNs / static_cast<double>(state.iterations()) : 0;
}

// --- (a) order ---------------------------------------------------------------------------------

struct SortKey {
  // Empty for a chat without a pin, which is different from an old pin: the presence of a value is
  // compared before the value.
  std::optional<int64_t> pinned;
  std::optional<int64_t> activity;
  int64_t id;
};

// Pinned chats come first, the newest pin on top, then the rest by latest activity, then by the
// higher id. Ids are unique, so no two keys are equal and std::sort, which is not stable, still
// has just one possible result.
bool before(const SortKey& x, const SortKey& y) {
  if (x.pinned.has_value() != y.pinned.has_value()) return x.pinned.has_value();
  // Past the line above, both chats have a pin or neither has, so testing x is enough before
  // reading both. A chat pinned yesterday goes before one pinned 8 days ago, whatever their last
  // messages are.
  if (x.pinned && *x.pinned != *y.pinned) return *x.pinned > *y.pinned;
  if (x.activity.has_value() != y.activity.has_value()) return x.activity.has_value();
  if (x.activity && *x.activity != *y.activity) return *x.activity > *y.activity;
  return x.id > y.id;
}

// Parses the dates once, outside any timing, so the floor is left with comparisons and moves
// alone.
std::vector<SortKey> precomputedKeys(const std::vector<Json>& chats) {
  std::vector<SortKey> keys;
  for (const Json& chat : chats) {
    // Indexing a const Json needs the key to exist. chatMaps gives every chat an id and a last
    // message, while a pin is optional and is tested for first.
    SortKey key{std::nullopt, std::nullopt, chat["id"].get<int64_t>()};
    if (chat.contains("pinned_at"))
      key.pinned = QDateTime::fromString(QString::fromStdString(chat["pinned_at"].get<std::string>()), Qt::ISODateWithMs)
                       .toMSecsSinceEpoch();
    key.activity =
        QDateTime::fromString(QString::fromStdString(chat["last_message"]["created_at"].get<std::string>()),
                              Qt::ISODateWithMs)
            .toMSecsSinceEpoch();
    keys.push_back(key);
  }
  return keys;
}

void BM_SortChats(benchmark::State& state) {
  World& w = world();
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass gets the shuffled chats again, because sorting a list already in order would be a
    // different workload.
    w.list->store().hold(std::vector<Json>(w.shuffled));
    state.ResumeTiming();
    // A clock of its own around sort() keeps the cost of pausing and resuming out of the ratio.
    const auto started = std::chrono::steady_clock::now();
    w.list->store().sort();
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
  }
  // The order the floor gives is the order the list holds.
  std::vector<SortKey> keys = precomputedKeys(w.shuffled);
  std::sort(keys.begin(), keys.end(), before);
  for (size_t i = 0; i < keys.size(); ++i) {
    // Compares position by position, which works because the key order leaves no ties. The check
    // also ties the two figures together: both sorts have to arrive at the same order.
    if (w.list->chats()[i]["id"].get<int64_t>() != keys[i].id) {
      state.SkipWithError("the list's order differs from the order of its keys");
      break;
    }
  }
  // The chats were replaced and sorted without their rows, so the rows are brought back in line
  // for the benchmarks that follow.
  w.list->rows().rebuildAll();
  gFigures.sortNs = nsPerIteration(state, total);
}
BENCHMARK(BM_SortChats)->Unit(benchmark::kMicrosecond);

void BM_SortFloorPrecomputedKeys(benchmark::State& state) {
  const std::vector<SortKey> keys = precomputedKeys(world().shuffled);
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The sort works in place, so each pass needs a fresh copy of the unsorted keys; copying is
    // left out of the time.
    std::vector<SortKey> copy = keys;
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    std::sort(copy.begin(), copy.end(), before);
    benchmark::DoNotOptimize(copy.data());
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
  }
  gFigures.sortFloorNs = nsPerIteration(state, total);
}
BENCHMARK(BM_SortFloorPrecomputedKeys)->Unit(benchmark::kMicrosecond);

// --- (b) search --------------------------------------------------------------------------------

// A name many rows hold, a group number, a surname and its number, and a text no row holds.
const QString kQueries[] = {QStringLiteral("кира"), QStringLiteral("группа 12"), QStringLiteral("ПЕТРОВА 1"),
                            QStringLiteral("zzq")};

// An iteration runs all the queries, so the figure is the time for the whole set, the same unit as
// in the floor. Reading items() after each search is timed as well.
void BM_Search(benchmark::State& state) {
  World& w = world();
  size_t matched = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const QString& query : kQueries) {
      w.list->search(query);
      matched += w.list->items().size();
    }
  }
  gFigures.searchNs =
      nsPerIteration(state, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count());
  benchmark::DoNotOptimize(matched);
  // Takes the filter off again. The floor below reads its titles from items(), which would
  // otherwise hold just the matches of the last query.
  w.list->search(QString());
  w.clock.advance(100ms);  // the listeners' throttle ends
  World::collectDroppedTimers();
}
BENCHMARK(BM_Search)->Unit(benchmark::kMicrosecond);

void BM_SearchFloorContains(benchmark::State& state) {
  World& w = world();
  std::vector<QString> titles;
  // Titles are copied out before the clock starts, so the floor times nothing but the text
  // comparison.
  for (const ChatListItemVM& row : w.list->items()) titles.push_back(row.title);
  size_t matched = 0;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    for (const QString& query : kQueries) {
      // The query is lowered once, but the titles keep their case, so the comparison still has to
      // ignore it: "ПЕТРОВА 1" becomes "петрова 1" and is found in "Дарья Петрова 14".
      const QString needle = query.trimmed().toLower();
      for (const QString& title : titles) matched += title.contains(needle, Qt::CaseInsensitive) ? 1 : 0;
    }
  }
  gFigures.searchFloorNs =
      nsPerIteration(state, std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count());
  benchmark::DoNotOptimize(matched);
}
BENCHMARK(BM_SearchFloorContains)->Unit(benchmark::kMicrosecond);

// --- (c) a new last message ----------------------------------------------------------------------

void BM_NewLastMessageUntilRowsCurrent(benchmark::State& state) {
  World& w = world();
  std::mt19937 random(3);
  // An unpinned chat has to move: with the newest message it goes right below the ten pins, to
  // index 10, inside the 30 rows checked below. A pinned chat would keep its place among the pins.
  std::vector<int64_t> unpinned;
  for (const Json& chat : w.shuffled)
    if (!chat.contains("pinned_at")) unpinned.push_back(chat["id"].get<int64_t>());
  // Above the ids of the messages chatMaps makes, and counted up each time, so both the id and the
  // text of a message are new to the list.
  int64_t next = 9'000'000;
  double total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const int64_t chatId = unpinned[random() % unpinned.size()];
    const QString text = QStringLiteral("Новое сообщение %1").arg(next);
    // Stamped with the manual clock, which each pass moves forward by 30 ms, so this message is
    // newer than the one from the pass before.
    const Json message{{"id", next},
                       {"uuid", "n-" + std::to_string(next)},
                       {"chat_id", chatId},
                       {"sender_id", 10'000 + static_cast<int>(next % kContacts)},
                       {"sender_name", "Участник"},
                       {"text", text.toStdString()},
                       {"created_at", iso(w.clock.nowUtc().toMSecsSinceEpoch())}};
    ++next;
    state.ResumeTiming();
    const auto started = std::chrono::steady_clock::now();
    w.list->liveUpdates().updateLastMessage(chatId, message);
    // The list's own delays: the last-message debounce, then the render commit it asks for.
    w.clock.advance(30ms);
    // The figure ends here, once the list's timers have fired. Fetching the row and checking it
    // happen in the pause and are not part of it.
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
    state.PauseTiming();
    // The first rows as the painted list asks for them.
    const std::vector<ChatListEntry>& shown = w.list->entries();
    const ChatListItemVM* row = nullptr;
    for (size_t i = 0; i < std::min<size_t>(shown.size(), kRowsOnScreen) && !row; ++i) {
      // Just the row of the chat that got the message is fetched, at the position the list now
      // gives it; the loop stops there.
      if (shown[i].chatId == chatId) row = w.list->row(chatId, i);
    }
    // A null row means the chat did not reach the first 30. The text is different in each pass, so
    // a preview left from an earlier message cannot pass for the new one.
    if (!row || row->preview != text) {
      state.SkipWithError("the chat with the new message is not current among the first rows");
      break;
    }
    // Done on each pass but in the pause, so timers dropped by one update neither pile up nor slow
    // the next one.
    World::collectDroppedTimers();
    state.ResumeTiming();
  }
  // The rows the list arrived at equal the rows a full rebuild gives.
  const std::vector<ChatListItemVM> held = w.list->items();
  w.list->store().sort();
  w.list->rows().rebuildAll();
  // Compares whole rows in order, so a row with the wrong content and a row in the wrong place
  // both fail the run.
  if (held != w.list->items()) state.SkipWithError("the rows differ from a full rebuild");
  gFigures.updateNs = nsPerIteration(state, total);
}
BENCHMARK(BM_NewLastMessageUntilRowsCurrent)->Unit(benchmark::kMicrosecond)->Iterations(6);

void BM_RowsFloorBuildFirstRows(benchmark::State& state) {
  World& w = world();
  const std::optional<QString> userId = QString::number(kMyUserId);
  const std::optional<QString> slotId = QString::fromLatin1(kMySlot);
  // Works on copies of the first 30 maps, so whatever build() may write into a map stays out of
  // the list. The list must hold at least 30 chats, and it holds 5,000.
  std::vector<Json> first(w.list->chats().begin(), w.list->chats().begin() + kRowsOnScreen);
  double total = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    std::vector<ChatListItemVM> rows;
    // The space is reserved up front so that the vector does not grow while the rows are built.
    rows.reserve(first.size());
    for (Json& chat : first) rows.push_back(w.list->rowBuilder().build(chat, userId, slotId));
    benchmark::DoNotOptimize(rows.data());
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
  }
  gFigures.rowsNs = nsPerIteration(state, total);
}
BENCHMARK(BM_RowsFloorBuildFirstRows)->Unit(benchmark::kMicrosecond);

// --- (d) every row stale ----------------------------------------------------------------------

void BM_FullChangeUntilRowsCurrent(benchmark::State& state) {
  World& w = world();
  double total = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    // Repeated at the start of each pass. Without it the rows fetched in the pass before could
    // still be current, and there would be little left to build.
    w.list->rows().rebuildAll();
    const std::vector<ChatListEntry>& shown = w.list->entries();
    // Bounded by the number of entries, so a list shorter than the screen is not read past its
    // end.
    for (size_t i = 0; i < std::min<size_t>(shown.size(), kRowsOnScreen); ++i)
      benchmark::DoNotOptimize(w.list->row(shown[i].chatId, i));
    total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - started).count();
  }
  gFigures.fullNs = nsPerIteration(state, total);
}
BENCHMARK(BM_FullChangeUntilRowsCurrent)->Unit(benchmark::kMicrosecond);

// Prints nothing if either figure is 0, as when a filter left one benchmark out. Times come in as
// nanoseconds and are shown in microseconds: 90,000 over a floor of 30,000 reads 3.00 (90.0 us vs
// 30.0 us). The aim is printed for the reader; missing it does not change the exit code.
void ratio(const char* what, double value, double floor, double aim) {
  if (value <= 0 || floor <= 0) return;
  std::printf("%s = %.2f (%.1f us vs %.1f us; aim within %.0fx)\n", what, value / floor, value / 1000, floor / 1000,
              aim);
}

}  // namespace

// Has its own main because the ratios pair figures from different benchmarks and can be printed
// only after all of them have run.
int main(int argc, char** argv) {
  bench::app();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The figures are filled in by RunSpecifiedBenchmarks, so these lines must stay after it. The
  // last two share one floor, the time to build the first 30 rows.
  ratio("sortChats/std::sort-of-keys", gFigures.sortNs, gFigures.sortFloorNs, 5);
  ratio("search/contains-over-titles", gFigures.searchNs, gFigures.searchFloorNs, 2);
  ratio("new-last-message-until-30-rows-current/build-30-rows", gFigures.updateNs, gFigures.rowsNs, 2);
  // One light pass over every chat map is left (the entries the order and the filters read).
  ratio("every-row-stale-until-30-rows-current/build-30-rows", gFigures.fullNs, gFigures.rowsNs, 5);
  return 0;
}

// The two global listeners of the chat facade under a burst: 1,000 `chat_message` lines over 50
// chats, each parsed as the transport does and handed to the realtime channel, whose listeners
// decrypt and cache every message (the message cache) and count it (the unread counters). Figures:
// events per second through both listeners until every message is counted and written, and the
// longest single hold of the event loop, against parsing the same lines alone.
#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/chat/unread_count_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/realtime/realtime_chat_service.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/storage/current_identity.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/realtime_doubles.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace tamrix;

namespace {

constexpr int kEvents = 1000;
constexpr int kChats = 50;

// Never deleted, so the application outlives every benchmark and `main` itself needs no teardown
// order.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "chat_listeners_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

std::vector<std::string> lines(int round) {
  std::vector<std::string> out;
  out.reserve(kEvents);
  for (int i = 0; i < kEvents; ++i) {
    // Ids run on from round to round (round 0 has 1 to 1000, round 1 has 1001 to 2000), so no id
    // or uuid repeats within a run of the benchmark.
    const int64_t id = int64_t(round) * kEvents + i + 1;
    // Each chat gets 20 messages a round. The senders are 7, 8 and 9, never user 1, whom `World`
    // signs in. Times rise by one second per id.
    Json data{{"chat_id", 1 + i % kChats},
              {"id", id},
              {"uuid", "msg-" + std::to_string(id)},
              {"sender_id", 7 + i % 3},
              {"sender_name", i % 2 ? "Анна Петрова" : "Борис"},
              {"text", "Сообщение " + std::to_string(i) +
                           ": немного текста, как в обычной переписке 🙂"},
              {"created_at", 1'700'000'000'000LL + id * 1000},
              {"encrypted", false}};
    out.push_back(Json{{"type", "chat_message"}, {"data", data}}.dump());
  }
  return out;
}

// Members are built in the order they are declared and destroyed in reverse, and later ones hold
// references or pointers to earlier ones. Keep `dir` first, so the folder goes after the stores
// opened in it, and `chat` last, so it goes before the services it uses.
struct World {
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  std::unique_ptr<platform::BoxStore> store = platform::BoxStore::open(dir.filePath("boxes"));
  SystemClock& clock = static_cast<SystemClock&>(Clock::system());
  ManualIdentity identity;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2e{storage};
  KeyCacheScope keyScope;
  DeviceIdHelper deviceIds{*prefs};
  MessageEncryptionService messages{std::make_shared<EncryptionService>(keyScope, e2e, prefs.get(), clock),
                                    ContactKeysService(e2e), deviceIds, clock};
  // A loopback address, so requests to this base URL stay on the machine.
  ApiService api{ApiServiceOptions{QStringLiteral("http://127.0.0.1:9"), nullptr, std::nullopt, &clock}};
  testing::TestSession session{std::nullopt};
  testing::TestAddressing addressing;
  testing::TestRouting routing;
  TransportPreferenceCache transport{prefs.get(), clock};
  std::unique_ptr<LocalCacheService> cache;
  std::unique_ptr<UnreadCountService> unread;
  IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatService> chat;

  // The order matters: the unread counters have their store before the chat gets them, and
  // connecting comes last, when both the cache and the counters are in place for the listeners.
  World() {
    identity.setActiveSlot(QStringLiteral("AB12CD"));
    identity.setUser(1, Json{{"id", 1}});
    cache = std::make_unique<LocalCacheService>(*store, identity, clock);
    cache->initialize();
    unread = std::make_unique<UnreadCountService>(clock, *prefs, dir.filePath("avatars"));
    unread->setBoxStore(store.get());
    chat = std::make_unique<ChatService>(
        api, identity, messages, ChatService::RealtimeParts{session, addressing, routing, transport},
        [this] { return cache.get(); }, clock, sent);
    chat->setUnreadCounts(unread.get());
    // No token: the channel waits for one, and the listeners are attached as at a sign-in.
    chat->connectWebSocket();
  }
  // The body runs before any member is destroyed, so the channel is disconnected while its
  // services still exist.
  ~World() { chat->disconnectWebSocket(); }
};

// Filled by the two benchmarks and read by `main` once both have ended. The dispatch, listener and
// parse times are those of the last iteration, while the stall is the worst over all of them.
struct Figures {
  double listenersMs = 0, dispatchMs = 0, parseMs = 0, stallMs = 0;
} gFigures;

void BM_BothListeners(benchmark::State& state) {
  app();
  // One world serves all iterations, so its unread total and cache grow from round to round.
  World world;
  int round = 0;
  double worstStall = 0;
  double worstDispatch = 0;
  for (auto _ : state) {
    // Building the burst's text is kept out of the benchmark's reported time.
    state.PauseTiming();
    const std::vector<std::string> burst = lines(round++);
    // Read before the burst, as earlier rounds stay counted: starting from 0, the first round
    // waits for 1000 and the second for 2000.
    const int expected = world.unread->totalUnread() + kEvents;
    state.ResumeTiming();
    QElapsedTimer total;
    total.start();
    for (const std::string& line : burst) {
      QElapsedTimer one;
      one.start();
      // Used without a check, because `lines` writes valid JSON. The message goes straight to the
      // channel's handler with no socket between, and only its `data` object is passed on.
      const std::optional<Json> event = parseJson(line);
      world.chat->realtimeChatService().onNewMessage((*event)["data"]);
      const double ms = one.nsecsElapsed() / 1e6;
      worstDispatch = std::max(worstDispatch, ms);
    }
    // Taken before the event loop runs again, so it holds the parsing and the synchronous work
    // only. `total` keeps running for the full figure.
    gFigures.dispatchMs = total.nsecsElapsed() / 1e6;
    // Until every message is counted, decrypted and written to the cache.
    while ((world.unread->totalUnread() < expected || world.cache->hasPendingMessageWrites()) &&
           total.elapsed() < 60000) {
      // A pass may run several events, but the 5 ms limit does not interrupt a running handler, so
      // one that takes 12 ms gives a pass of at least 12 ms. The wait as a whole ends 60 s after
      // the burst began, even if messages are still outstanding.
      QElapsedTimer pass;
      pass.start();
      QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
      worstStall = std::max(worstStall, pass.nsecsElapsed() / 1e6);
    }
    gFigures.listenersMs = total.nsecsElapsed() / 1e6;
  }
  gFigures.stallMs = std::max(worstStall, worstDispatch);
  // Uses the last round's time: 250 ms for 1,000 events gives 4,000 a second.
  state.counters["events_per_s"] = kEvents / (gFigures.listenersMs / 1000.0);
  state.counters["dispatch_events_per_s"] = kEvents / (gFigures.dispatchMs / 1000.0);
  state.counters["stall_ms_max"] = std::max(worstStall, worstDispatch);
  // One event's synchronous work in both listeners, and one pass of the loop afterwards (the
  // decryptions finishing and the cache's buffered writes).
  state.counters["event_ms_max"] = worstDispatch;
  state.counters["drain_pass_ms_max"] = worstStall;
}
BENCHMARK(BM_BothListeners)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ParseLinesOnly(benchmark::State& state) {
  // The same text as the first burst of the other benchmark, so the two times compare like with
  // like.
  const std::vector<std::string> burst = lines(0);
  for (auto _ : state) {
    QElapsedTimer total;
    total.start();
    // `DoNotOptimize` keeps the compiler from dropping the unused result. Freeing each parsed tree
    // is part of the time.
    for (const std::string& line : burst) benchmark::DoNotOptimize(parseJson(line));
    gFigures.parseMs = total.nsecsElapsed() / 1e6;
  }
  state.counters["events_per_s"] = kEvents / (gFigures.parseMs / 1000.0);
}
BENCHMARK(BM_ParseLinesOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

// Written out instead of the library's own `main`, because the ratios need the figures of both
// benchmarks. Qt gets the static arguments of `app`, so the command line is left to the benchmark
// library.
int main(int argc, char** argv) {
  app();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The parse time stays 0 when a filter leaves that benchmark out, and the ratios are then
  // skipped rather than divided by zero. For example, 300 ms against 6 ms prints 50.0.
  if (gFigures.parseMs > 0)
    std::printf("both-listeners/parse-only = %.1f (%.1f ms vs %.2f ms for %d events); longest stall %.2f ms\n",
                gFigures.listenersMs / gFigures.parseMs, gFigures.listenersMs, gFigures.parseMs, kEvents,
                gFigures.stallMs);
  if (gFigures.parseMs > 0)
    std::printf("dispatch-to-both-listeners/parse-only = %.1f (%.1f ms; the cache writes land after its buffer delay)\n",
                gFigures.dispatchMs / gFigures.parseMs, gFigures.dispatchMs);
  return 0;
}

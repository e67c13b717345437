// The chat info screen's media scan against its floor, over the loopback service: a chat of
// 10,000 messages (texts, links, pictures, documents, encrypted images) paged through by 100, the
// media items and links collected and applied in one update at the end. The floor is one page of
// the same chat fetched through the same chat client. Printed at the end: the scan's time, its
// requests, its updates and its peak heap against the floor's, each as a ratio.
#include "bench_event_loop.h"
#include "core/clock.h"
#include "features/chat/chat_service.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "services/crypto/encryption_service.h"
#include "services/e2e/message_encryption_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/realtime/transport_preference_cache.h"
#include "services/storage/current_identity.h"
#include "services/storage/secure_storage_service.h"
#include "support/fake_service.h"
#include "support/realtime_doubles.h"

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <memory>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

constexpr int kMessages = 10'000;
constexpr int64_t kChat = 42;

// Counts the heap of the whole process, the loopback service included, so a reading means
// something only as a difference from one taken earlier.
size_t heapInUse() { return mallinfo2().uordblks; }

// Builds message i with id i + 1. The three attachment cases cannot meet: pictures have an i
// ending in 3, documents in 0 or 5, encrypted images in 1. Over 10,000 messages that makes 1,000
// pictures, 400 documents and 200 encrypted images. All messages share one creation time, so their
// order rests on their place in the history.
Json messageAt(int i) {
  Json m{{"id", i + 1},
         {"chat_id", kChat},
         {"sender_id", i % 2 ? 7 : 9},
         {"encrypted", false},
         {"created_at", "2026-01-01T10:00:00Z"}};
  std::string text = "Сообщение " + std::to_string(i) + ": немного текста, как в обычной переписке";
  // The links repeat: 300 different addresses spread over the multiples of 7, so messages 0 and
  // 2,100 both carry page/0.
  if (i % 7 == 0) text += " https://site.example/page/" + std::to_string(i % 300);
  m["text"] = text;
  if (i % 10 == 3)
    m["file"] = Json{{"id", std::to_string(i)},
                     {"url", "/api/v1/files/" + std::to_string(i) + "/download"},
                     {"mime", "image/jpeg"},
                     {"name", "photo-" + std::to_string(i) + ".jpg"}};
  if (i % 25 == 5)
    m["file"] =
        Json{{"url", "/uploads/plan-" + std::to_string(i) + ".pdf"}, {"mime", "application/pdf"}, {"name", "plan.pdf"}};
  if (i % 50 == 11) {
    m["encrypted"] = true;
    m["nonce"] = "bm9uY2U=";
    m["mac"] = "bWFj";
    m["encrypted_keys"] = Json{{"7:d", "a2V5"}};
    // Must come after the text is set above. Message 161 is both a multiple of 7 and an encrypted
    // one, and its link disappears here.
    m["text"] = "";
    m["file"] = Json{{"id", "e" + std::to_string(i)},
                     {"url", "/api/v1/files/e" + std::to_string(i) + "/download"},
                     {"mime", "image/png"},
                     {"name", "sealed.png"}};
  }
  return m;
}

// The service and the chat client under test, in one process. The request handler captures `this`,
// so the object must stay at its address; loopback() sees to that by holding it through a pointer.
struct Loopback {
  FakeService service;
  std::vector<Json> history;
  int requests = 0;
  // Raised by the request handler and never lowered by it, so a benchmark has to reset it to its
  // own baseline before each pass.
  size_t peakHeap = 0;
  QTemporaryDir dir;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  KeyCacheScope keyScope;
  ContactKeysService contacts{e2eStore};
  std::unique_ptr<platform::Preferences> prefs;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  std::unique_ptr<MessageEncryptionService> messages;
  ManualIdentity identity;
  TestSession session{std::nullopt};
  TestAddressing addressing;
  TestRouting routing;
  std::unique_ptr<TransportPreferenceCache> transport;
  std::unique_ptr<ApiService> api;
  IdempotentPayloadMemory sent{Clock::system()};
  std::unique_ptr<ChatService> chat;

  Loopback() {
    bench::app();
    // The history is built before a baseline is read, so its own size stays out of the measured
    // heap.
    for (int i = 0; i < kMessages; ++i) history.push_back(messageAt(i));
    service.on("GET", QStringLiteral("/api/v1/chat/%1/messages").arg(kChat), [this](const RecordedRequest& r) {
      ++requests;
      // Sampled as a request arrives, before this answer's page is built: at that moment the
      // client still holds whatever it kept from the earlier pages.
      peakHeap = std::max(peakHeap, heapInUse());
      // A missing or unreadable number parses as 0, so a request without a limit gets an empty
      // page.
      const int limit = r.query.queryItemValue("limit").toInt();
      const int offset = r.query.queryItemValue("offset").toInt();
      Json page = Json::array();
      // The end is clipped to the history: offset 9,950 with limit 100 gives 50 messages, and
      // offset 10,000 gives an empty page.
      for (int i = offset; i < std::min<int>(offset + limit, int(history.size())); ++i)
        page.push_back(history[size_t(i)]);
      return FakeResponse::json(Json{{"messages", page}});
    });
    service.start();
    api = std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
    prefs = platform::Preferences::open(dir.filePath("prefs"));
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), Clock::system());
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("BenchBook1,1"); },
                                           [] { return QStringLiteral("Bench Mac"); }});
    messages = std::make_unique<MessageEncryptionService>(encryption, contacts, *deviceIds, Clock::system());
    identity.setActiveSlot(QStringLiteral("AB12CD"));
    // User 7 is the sender of the messages with an odd i.
    identity.setUser(7, Json{{"id", 7}, {"slot_id", "AB12CD"}});
    // A fixed interface list, the same on whichever machine the benchmark runs.
    transport = std::make_unique<TransportPreferenceCache>(prefs.get(), Clock::system(), [] {
      return std::vector<NetworkInterfaceAddress>{{"en0", "192.168.1.23", false}};
    });
    // The cache getter returns null, so there is no local cache behind this client.
    chat = std::make_unique<ChatService>(
        *api, identity, *messages, ChatService::RealtimeParts{session, addressing, routing, *transport},
        []() -> LocalCacheService* { return nullptr; }, Clock::system(), sent);
  }
};

// Filled by the two benchmarks and read when the process ends. A time still at 0 means that its
// benchmark did not run.
struct Figures {
  double scanMs = 0, floorMs = 0;
  int scanRequests = 0, updates = 0;
  size_t scanHeap = 0, floorHeap = 0;
  size_t items = 0, links = 0;
} gFigures;

// Built at first use and shared by both benchmarks, so the history and the client are set up once.
// It is never deleted, so nothing of it is torn down at exit.
Loopback& loopback() {
  static Loopback* instance = new Loopback;
  return *instance;
}

// One page, held by the caller while the heap is read: what any screen showing a page keeps.
QCoro::Task<Json> onePage(ChatService* chat) {
  auto page = chat->getMessages(kChat, 100, std::nullopt, 0);
  co_return co_await page;
}

// The state is held by a raw pointer across suspensions, so the caller must keep it alive until
// the task ends.
QCoro::Task<bool> scan(ChatInfoScreenState* state) {
  auto scanning = state->loadMediaAndLinks();
  co_await scanning;
  co_return true;
}

void BM_OnePageFloor(benchmark::State& state) {
  Loopback& l = loopback();
  double best = 1e9;
  for (auto _ : state) {
    const size_t before = heapInUse();
    // Without this reset a peak left by an earlier pass would count here. It also keeps the peak
    // at or above `before`, so the unsigned subtraction below cannot wrap.
    l.peakHeap = before;
    QElapsedTimer timer;
    timer.start();
    const Json page = bench::run(onePage(l.chat.get()));
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    // `page` is still alive, so its own size is part of the figure. Heap figures are those of the
    // last pass, while the time is the best of all passes.
    gFigures.floorHeap = std::max(l.peakHeap, heapInUse()) - before;
    benchmark::DoNotOptimize(page.size());
  }
  gFigures.floorMs = best;
}
BENCHMARK(BM_OnePageFloor)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MediaScan10000(benchmark::State& state) {
  Loopback& l = loopback();
  double best = 1e9;
  for (auto _ : state) {
    ChatInfoScreenArgs args;
    args.chatId = kChat;
    args.type = QStringLiteral("group");
    ChatInfoScreenState::Ports ports;
    ports.chat = l.chat.get();
    // A new screen state for each pass, so nothing loaded by the previous one shortens the scan.
    ChatInfoScreenState info(args, ports);
    int updates = 0;
    QObject::connect(&info, &ChatInfoScreenState::changed, [&] { ++updates; });
    // The service's counter runs on across passes and benchmarks, so the scan's share is the
    // difference from this reading.
    const int requests = l.requests;
    const size_t before = heapInUse();
    l.peakHeap = before;
    QElapsedTimer timer;
    timer.start();
    bench::run(scan(&info));
    best = std::min(best, timer.nsecsElapsed() / 1e6);
    gFigures.scanRequests = l.requests - requests;
    gFigures.updates = updates;
    // Read while `info` still holds its items and links, so the result of the scan counts as well
    // as the peaks seen during its requests.
    gFigures.scanHeap = std::max(l.peakHeap, heapInUse()) - before;
    gFigures.items = info.mediaItems().size();
    gFigures.links = info.links().size();
  }
  gFigures.scanMs = best;
}
BENCHMARK(BM_MediaScan10000)->Unit(benchmark::kMillisecond)->Iterations(3);

// A static object whose destructor prints after main has returned, when both benchmarks have left
// their figures.
struct Report {
  ~Report() {
    // A filtered run that leaves out either benchmark prints nothing, which also keeps the time
    // ratio from dividing by zero. A floor heap of 0 is printed as a ratio of 0.0.
    if (gFigures.scanMs <= 0 || gFigures.floorMs <= 0) return;
    std::printf(
        "\nchat info scan over %d messages: %.1f ms (%.1f× one page of %.2f ms), %d requests, %d update(s), "
        "peak heap %.1f KiB (%.1f× one page's %.1f KiB), %zu media items, %zu links\n",
        kMessages, gFigures.scanMs, gFigures.scanMs / gFigures.floorMs, gFigures.floorMs, gFigures.scanRequests,
        gFigures.updates, gFigures.scanHeap / 1024.0,
        gFigures.floorHeap ? double(gFigures.scanHeap) / double(gFigures.floorHeap) : 0.0, gFigures.floorHeap / 1024.0,
        gFigures.items, gFigures.links);
  }
} gReport;

}  // namespace

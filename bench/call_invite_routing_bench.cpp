// An incoming call through the notification router: a `call_invite` event of the server-sent
// event stream, as the stream client hands it on, until the call service receives the invite.
// The account gate reads the saved accounts: five of them, once from the stored account profiles
// (the program's path) and once from a list in memory. Figures: p50 and p95 of the time from the
// event to `receiveIncomingInvite`, per source of the accounts; the stored path must stay within
// twice the in-memory one and under 20 ms at p95.
#include "app_shell/notification_router/notification_service.h"
#include "core/clock.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/call_events/call_service_port.h"
#include "services/crypto/key_cache_scope.h"
#include "services/realtime/sse_notification_service.h"
#include "services/storage/secure_storage_service.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>

using namespace tamrix;

namespace {

constexpr int kAccounts = 5;

// Created on first use and kept for the life of the process. QCoreApplication refers to argc and
// argv for as long as it exists, hence the statics, and the name is a writable array because argv
// holds non-const pointers.
QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "call_invite_routing_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Presents an idle service signed in as user 101 in SLOT01, with no call and no invite pending.
// receiveIncomingInvite is the one method that changes anything; the coroutines finish at once.
class CountingCalls : public CallServicePort {
public:
  std::optional<QString> callId() const override { return std::nullopt; }
  CallPhase phase() const override { return CallPhase::idle; }
  std::optional<CallInvite> incomingInvite() const override { return std::nullopt; }
  bool hasActiveCall() const override { return false; }
  std::optional<int64_t> currentUserId() const override { return 101; }
  std::optional<QString> currentSlotId() const override { return QStringLiteral("SLOT01"); }
  bool isLocalAcceptInFlightForCall(const QString&) const override { return false; }
  bool isInviteOwnedByCurrentAccount(const CallInvite&) const override { return false; }
  void receiveIncomingInvite(const CallInvite&) override { ++received; }
  void declineInvite(const QString&, const QString&, bool) override {}
  void handleRemoteCancel(const QString&, const std::optional<QString>&) override {}
  void handleAnsweredElsewhere(const QString&) override {}
  void handleCallUpdatedPayload(const Json&) override {}
  // The host call UI's requests do not occur while invites are routed.
  bool isCurrentUserCallHost() const override { return false; }
  QCoro::Task<void> acceptInvite(CallInvite, bool) override { co_return; }
  QCoro::Task<void> declineInviteById(QString) override { co_return; }
  QCoro::Task<void> cancelCall() override { co_return; }
  QCoro::Task<void> hangup() override { co_return; }
  QCoro::Task<void> toggleMute() override { co_return; }
  QCoro::Task<void> toggleAudioOutput() override { co_return; }
  QCoro::Task<void> setMicrophoneMuted(bool) override { co_return; }
  QCoro::Task<void> startCallFromChat(int64_t, QString, Json, bool, QString) override { co_return; }
  std::optional<QString> consumeReturnPath() override { return std::nullopt; }
  void setReturnPath(const QString&) override {}
  void setUserMinimizedCallScreen(bool, const QString&) override {}
  QCoro::Task<void> handleNativeAudioSessionEvent(QString, Json, bool) override { co_return; }
  int received = 0;
};

// The list is taken by value, so the coroutine frame owns its copy whatever becomes of the
// caller's. It awaits nothing, which makes it the cheapest source the router can ask.
QCoro::Task<QList<AccountProfileMeta>> inMemory(QList<AccountProfileMeta> accounts) { co_return accounts; }

// Declaration order matters: the services take references to members above them, and the router,
// declared after the stream and the calls it points to, is destroyed before them.
struct Rig {
  QTemporaryDir dir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.path());
  platform::MemorySecureStore store;
  SecureStorageService storage{store};
  TokenManager tokens{storage, *prefs};
  platform::HostChannel host;
  ActiveSlot activeSlot{*prefs, storage, host};
  KeyCacheScope keyScope;
  AccountProfilesService profiles{*prefs, storage, tokens, activeSlot, keyScope, Clock::system()};
  SseNotificationService stream;
  CountingCalls calls;
  std::unique_ptr<NotificationService> router;
  QList<AccountProfileMeta> memory;

  explicit Rig(bool stored) {
    Json records = Json::array();
    for (int i = 1; i <= kAccounts; ++i) {
      // The slot id and the day in updated_at both put a fixed 0 before the number, so kAccounts
      // has to stay below 10: 3 gives SLOT03 with user 103, while 10 would give SLOT010 and a
      // three-digit day.
      const std::string slot = "SLOT0" + std::to_string(i);
      records.push_back(Json{{"slot_id", slot},
                             {"state", "active"},
                             {"linked_user_id", 100 + i},
                             {"display_name", "Account " + std::to_string(i)},
                             {"updated_at", "2026-12-0" + std::to_string(i) + "T10:00:00Z"}});
      AccountProfileMeta meta;
      meta.slotId = QString::fromStdString(slot);
      meta.state = QStringLiteral("active");
      meta.linkedUserId = 100 + i;
      memory.append(meta);
    }
    // Written in both modes and before the router exists, so the two rigs differ only in the
    // activeAccounts callback.
    prefs->setString(AccountProfilesService::kAccountsPref, QString::fromUtf8(dumpJson(records)));
    NotificationService::Deps deps;
    deps.prefs = prefs.get();
    deps.lifecycle = &AppLifecycle::instance();
    deps.sse = &stream;
    if (stored) {
      AccountProfilesService* source = &profiles;
      deps.activeAccounts = [source] { return source->getActiveAccounts(); };
    } else {
      // The callback captures its own copy of the list and does not depend on the member.
      QList<AccountProfileMeta> list = memory;
      deps.activeAccounts = [list] { return inMemory(list); };
    }
    router = std::make_unique<NotificationService>(std::move(deps));
    router->setCallService(&calls);
    // The call service is set before this starts. The initialisation may wait on the event loop,
    // so the constructor pumps events until the router reports ready; no benchmark then times the
    // start-up.
    QCoro::Task<void> init = router->initialize();
    while (!router->isInitialized()) app().processEvents();
  }
};

// Sorts the caller's vector in place. The 95th percentile is the element at 95% of the count: 2000
// samples give index 1900, 20 give index 19, the largest. Printing to stderr keeps the line out of
// the benchmark's own output on stdout.
void report(const char* label, std::vector<double>& micros) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  const double p50 = micros[micros.size() / 2];
  const double p95 = micros[std::min(micros.size() - 1, micros.size() * 95 / 100)];
  std::fprintf(stderr, "%s: p50 %.1f us, p95 %.1f us over %zu invites\n", label, p50, p95, micros.size());
}

void runInvites(benchmark::State& state, bool stored, const char* label) {
  // The application object has to exist before Rig, whose constructor already processes events.
  app();
  Rig rig(stored);
  std::vector<double> micros;
  int64_t n = 0;
  // The recipient, user 103, belongs to SLOT03, while CountingCalls is signed in as 101, so each
  // invite is for another saved account than the current one. kAccounts must be at least 3 for
  // that recipient to be listed.
  for (auto _ : state) {
    // A new call each time: the de-duplication of repeats is not what is measured.
    const Json event{{"type", "call_invite"},
                     {"call_id", "call-" + std::to_string(++n)},
                     {"chat_id", 5},
                     {"caller_name", "Анна"},
                     {"recipient_user_id", 103}};
    // Read before the event is handed over, so a delivery made inside onCallInvite itself is also
    // seen, and the wait then ends without processing any events.
    const int before = rig.calls.received;
    QElapsedTimer timer;
    timer.start();
    rig.stream.onCallInvite(event);
    while (rig.calls.received == before) app().processEvents();
    micros.push_back(double(timer.nsecsElapsed()) / 1000.0);
  }
  // Works on a sorted copy, leaving the samples in arrival order for report; an empty run gives 0.
  state.counters["p95_us"] = [&] {
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[std::min(sorted.size() - 1, sorted.size() * 95 / 100)];
  }();
  report(label, micros);
}

void BM_CallInviteStoredAccounts(benchmark::State& state) { runInvites(state, true, "stored account profiles"); }
void BM_CallInviteAccountsInMemory(benchmark::State& state) { runInvites(state, false, "accounts in memory"); }

}  // namespace

// Both run the same fixed number of invites, so their percentiles rest on equal samples. The Time
// column also covers building each event; p95_us comes from the timer inside the loop.
BENCHMARK(BM_CallInviteStoredAccounts)->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_CallInviteAccountsInMemory)->Unit(benchmark::kMicrosecond)->Iterations(2000);

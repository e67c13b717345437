/*
 * Builds a real AuthProvider with real key, token, profile and storage services, and lets it talk
 * over HTTP to a loopback server, while recording doubles stand in for realtime, notifications,
 * contacts and media caches. SetUp starts the server first, because the REST client needs its
 * address, and makes the provider last, because it is given the other services. Two manual clocks
 * keep time apart: `clock` drives the session's deferred work, `apiClock` the retry pauses of the
 * REST client. Tests act through `auth` and then look at the server, the secure store, the
 * preferences and the doubles.
 */
#pragma once

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "logging/remote_logger_service.h"
#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/contacts_scope.h"
#include "providers/session/auth_provider.h"
#include "providers/session/session_media_caches.h"
#include "providers/session/session_notification_hooks.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/device_id_helper.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/keys/key_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/realtime/realtime_channel.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"
#include "support/log_capture.h"
#include "support/open_requests.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix::testing {

// The realtime channel as the chat service would offer it; events are pushed by the test.
class RecordingRealtimeChannel : public RealtimeChannel {
public:
  // Connecting just counts. The state below stays "not connected", so tests read the counters and
  // not the state.
  void connectWebSocket() override { ++connects; }
  void disconnectWebSocket() override { ++disconnects; }
  bool isWebSocketConnected() const override { return false; }
  bool isWebSocketConnecting() const override { return false; }
  void onWebSocketEvent(const QString& type, RealtimeHandler handler) override {
    handlers.push_back({type, std::move(handler)});
  }
  void offWebSocketEvent(const QString& type, const RealtimeHandler& handler) override {
    // An entry goes when both type and handler match, so the owner has to hand back the same
    // handler it registered. If that pair was registered twice, both entries go.
    std::erase_if(handlers, [&](const auto& entry) { return entry.first == type && entry.second == handler; });
  }
  void emitEvent(const QString& type, const Json& data) {
    // Handlers may attach or detach others while they run, which would invalidate the iteration
    // over the member. With the copy, a handler removed during the loop still gets this event.
    auto copy = handlers;
    for (auto& [name, handler] : copy) {
      if (name == type) (*handler)(data);
    }
  }
  int handlersFor(const QString& type) const {
    return static_cast<int>(
        std::count_if(handlers.begin(), handlers.end(), [&](const auto& entry) { return entry.first == type; }));
  }

  int connects = 0;
  int disconnects = 0;
  std::vector<std::pair<QString, RealtimeHandler>> handlers;
};

// Counts the calls and finishes at once without suspending, so a count is already visible when the
// call returns.
class RecordingNotifications : public SessionNotificationHooks {
public:
  QCoro::Task<void> refreshTokenAndSendToServer(bool, bool) override {
    ++pushRegistrations;
    co_return;
  }
  QCoro::Task<void> onAuthReady() override {
    ++authReady;
    co_return;
  }
  QCoro::Task<void> unregisterCurrentSessionDeviceToken() override {
    ++unregistered;
    co_return;
  }
  int pushRegistrations = 0;
  int authReady = 0;
  int unregistered = 0;
};

class RecordingContacts : public ContactsScope {
public:
  QCoro::Task<void> applyAuthUserScope(std::optional<QString> slotId) override {
    // An empty optional is recorded as well: it marks the unbinding at sign-out.
    scopes.push_back(slotId);
    // Runs before the wait below, so a test can capture the session's state at the very moment of
    // binding.
    if (whenBound) whenBound();
    // A book still being read: the binding ends when the test lets it.
    if (bookRead) co_await bookRead->wait();
  }
  std::vector<std::optional<QString>> scopes;
  std::function<void()> whenBound;
  // Not owned. Null lets the binding end at once; otherwise the latch has to live until the
  // waiting binding has gone on.
  OneShotLatch<>* bookRead = nullptr;
};

// Keeps the last value handed over, and for avatars the last address per slot.
class RecordingMediaCaches : public SessionMediaCaches {
public:
  void updateMediaTokenProvider(TokenProvider provider) override { mediaToken = std::move(provider); }
  void updateAvatarTokenProvider(TokenProvider provider) override { avatarToken = std::move(provider); }
  void updateAvatarBaseUrl(const QString& url) override { baseUrl = url; }
  void cacheOwnAvatar(const QString& slotId, const QString& url) override { avatars[slotId] = url; }
  TokenProvider mediaToken;
  TokenProvider avatarToken;
  QString baseUrl;
  std::map<QString, QString> avatars;
};

// The session over real HTTP to the loopback service, with in-memory secure storage, preferences
// in a temporary folder and the test clock.
class AuthFlowFixture : public ::testing::Test {
protected:
  static constexpr const char* kService = "com.tamrix.app";

  void SetUp() override {
    // Routes are installed before the service starts to listen.
    server.install(service);
    ASSERT_TRUE(service.start());
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    // An isolated instance on this fixture's stores, so keys do not leak from one test into the
    // next.
    keys = KeyService::createIsolated(e2eStore, prefs.get());
    encryption = std::make_shared<EncryptionService>(keyScope, e2eStore, prefs.get(), clock);
    tokens = std::make_unique<TokenManager>(storage, *prefs);
    activeSlot = std::make_unique<ActiveSlot>(*prefs, storage, host);
    profiles = std::make_unique<AccountProfilesService>(*prefs, storage, *tokens, *activeSlot, keyScope, clock);
    // Fixed model and name keep the device data independent of the machine the tests run on.
    deviceIds = std::make_unique<DeviceIdHelper>(
        *prefs, DeviceIdHelper::DeviceInfo{[] { return QStringLiteral("TestBook1,1"); },
                                           [] { return QStringLiteral("Test Mac"); }});
    // Needs the running service, whose base URL it reads, and must come before makeProvider(),
    // which dereferences `rest`.
    useServer(service.baseUrl());
    auth = makeProvider();
  }

  void TearDown() override {
    // The provider is disposed while the services it was given still exist; the wait below then
    // covers the requests it left behind.
    if (auth) auth->dispose();
    auth.reset();
    // Background work the session began (profile records, key checks) ends before its clients go.
    EXPECT_TRUE(networkWorkEnded({rest.get()}, &service));
  }

  // Uses the current members, so a test can replace or reset one and build a second provider.
  // Without an argument the recording caches are passed.
  std::unique_ptr<AuthProvider> makeProvider(SessionMediaCaches* mediaCaches = nullptr) {
    auto provider = std::make_unique<AuthProvider>(
        AuthProvider::Services{*rest, *keys, *tokens, *profiles, *activeSlot, *deviceIds, *prefs, clock, remoteLogger(),
                               encryption, &contacts, &notifications, mediaCaches ? mediaCaches : &caches});
    provider->setChatService(&realtime);
    provider->installReauthenticationHook();
    return provider;
  }

  // The REST client talks to `baseUrl`; its retry pauses follow `apiClock`.
  void useServer(const QString& baseUrl) {
    // Replaces the client. A provider built earlier was given the old one, so makeProvider() has
    // to follow a later call.
    rest = std::make_unique<ApiService>(ApiServiceOptions{baseUrl, nullptr, std::nullopt, &apiClock});
  }

  // Runs `task` to its end, moving the REST client's clock on meanwhile so that its retry pauses
  // pass at once.
  template <typename T>
  T runAdvancingRest(QCoro::Task<T> task) {
    bool done = false;
    std::exception_ptr error;
    // A task without a result stores a bool instead, since optional<void> does not exist.
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    // The closure is a named local because the coroutine refers to its captures until it ends. The
    // task comes in as a parameter and so lives in the coroutine's own frame.
    auto runner = [&](QCoro::Task<T> t) -> QCoro::Task<void> {
      try {
        if constexpr (std::is_void_v<T>) {
          co_await std::move(t);
          value = true;
        } else {
          value = co_await std::move(t);
        }
      } catch (...) {
        // Kept and rethrown after the wait, so that the caller of this function sees the task's
        // own exception.
        error = std::current_exception();
      }
      done = true;
    };
    auto driver = runner(std::move(task));
    const bool finished = waitUntil(
        [&] {
          // Each poll moves the clock by 100 ms, so a pause of one second is over after ten polls.
          // Nothing is advanced once the task is done, which keeps the clock still for later
          // steps.
          if (!done) apiClock.advance(std::chrono::milliseconds(100));
          return done;
        },
        std::chrono::milliseconds(10000));
    EXPECT_TRUE(finished);
    // Without this the code below would read an empty value.
    if (!finished) throw TaskTimeout();
    if (error) std::rethrow_exception(error);
    if constexpr (!std::is_void_v<T>) return std::move(*value);
  }

  // The message of the error a sign-in ended with; empty when it succeeded.
  QString signInFailure(QCoro::Task<bool> task) {
    try {
      runAdvancingRest(std::move(task));
    } catch (const AppException& e) {
      return e.message();
    }
    return {};
  }

  // Registers this device with the loopback service through the provider; the slot id.
  QString registerDevice() {
    // EXPECT and not ASSERT, because ASSERT cannot be used in a function that returns a value.
    // After a failure the caller gets an empty id.
    EXPECT_TRUE(runTask(auth->registerWithKeys()));
    return auth->userId().value_or(QString());
  }

  // Sign-in keys installed on the device and known to the server, without a session.
  QString installRegisteredKeys(const QString& slot = {}) {
    // The order is fixed: the server account is made from the public key, and the id saved on the
    // device is the one the server returned, not the argument.
    runTask(keys->generateKeyPair());
    const QString publicKey = *runTask(keys->getPublicKeyBase64());
    const QString assigned = server.addAccount(QByteArray::fromBase64(publicKey.toLatin1()), slot);
    runTask(keys->saveUserId(assigned));
    return assigned;
  }

  // Looks straight into the memory store, past the services under test, so it shows what was
  // really written.
  std::optional<QString> secure(const char* item) const { return memory.peek(kService, item); }

  // The order of the members matters: they are destroyed from the bottom up. Clocks, stores and
  // preferences stand above the services built on them, and `auth`, which is given most of the
  // rest, comes last and goes first.
  TempDir dir;
  FakeService service;
  FakeAuthServer server;
  ManualClock clock;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  SecureStorageE2eSecretStore e2eStore{storage};
  platform::HostChannel host;
  platform::ActiveSlotHost native{host};
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<KeyService> keys;
  KeyCacheScope keyScope;
  std::shared_ptr<EncryptionService> encryption;
  std::unique_ptr<TokenManager> tokens;
  std::unique_ptr<ActiveSlot> activeSlot;
  std::unique_ptr<AccountProfilesService> profiles;
  std::unique_ptr<DeviceIdHelper> deviceIds;
  // Separate from `clock`, so running through retry pauses does not set off the session's deferred
  // work.
  ManualClock apiClock;
  std::unique_ptr<ApiService> rest;
  RecordingRealtimeChannel realtime;
  RecordingNotifications notifications;
  RecordingContacts contacts;
  RecordingMediaCaches caches;
  LogCapture logs;
  std::unique_ptr<AuthProvider> auth;
};

}  // namespace tamrix::testing

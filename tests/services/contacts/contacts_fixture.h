#pragma once

#include "../storage/local_cache_fixture.h"
#include "core/clock.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/keys/key_service.h"
#include "services/keys/secure_storage_e2e_secret_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/fake_auth_server.h"
#include "support/fake_contacts_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <functional>
#include <memory>

namespace tamrix::testing {

// A contact book over an in-memory secret store, preferences and a local store in a temporary
// folder, on the manual clock.
struct ContactsFixture {
  platform::MemorySecureStore memory;
  SecureStorageService secure{memory};
  TempDir prefsDir;
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(prefsDir.path());
  LocalCacheFixture cacheFixture;
  LocalCacheService& cache = cacheFixture.start(QStringLiteral("AB12CD"));
  ManualClock& clock = cacheFixture.clock;
  SecureStorageE2eSecretStore e2eStore{secure};
  // The slot's key caches for an encryption service a test builds over `e2eStore`.
  KeyCacheScope keyScope;
  std::unique_ptr<KeyService> keys = KeyService::createIsolated(e2eStore, prefs.get());

  // The service, with accounts AB12CD (signed in) and CD34EF, EF56GH registered.
  FakeService service;
  FakeAuthServer auth;
  FakeContactsServer server{auth};
  bool started = [this] {
    auth.install(service);
    server.install(service);
    for (const char* slot : {"AB12CD", "CD34EF", "EF56GH", "GH78IJ"}) auth.addAccount(QByteArray(32, '\x01'), slot);
    return service.start();
  }();
  std::unique_ptr<ApiService> api = std::make_unique<ApiService>(
      ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken("AB12CD"), &clock});

  // What the book hands to the avatar cache after a sync (set before `make`).
  std::function<void(const QStringList& urls)> refreshAvatars;

  int contactListRequests() const { return service.countOf("GET", "/api/v1/contacts"); }

  ContactsService::Deps deps() {
    return {.api = api.get(),
            .secureStorage = &secure,
            .preferences = prefs.get(),
            .localCache = [c = &cache] { return c; },
            .keys = keys.get(),
            .clock = &clock,
            .refreshAvatars = refreshAvatars};
  }
  std::unique_ptr<ContactsService> make() { return std::make_unique<ContactsService>(deps()); }

  std::optional<QString> secureItem(const QString& key) const {
    return memory.peek(QLatin1String(SecureStorageService::kServiceName), key);
  }
  void putSecure(const QString& key, const QString& value) {
    memory.poke(QLatin1String(SecureStorageService::kServiceName), key, value);
  }
};

}  // namespace tamrix::testing

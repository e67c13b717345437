#include "app_shell/process_services.h"

#include "platform/secure_store/memory_secure_store.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/key_cache_scope.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QUuid>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using tamrix::ProcessServices;
using tamrix::SecureStorageService;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;

// One program instance over the given secrets; each profile in a data folder of its own, as the
// instance's application name gives it.
std::unique_ptr<ProcessServices> instance(const QString& root, const QString& profile,
                                          std::unique_ptr<tamrix::platform::SecureStore> secrets) {
  ProcessServices::Options options;
  options.appSupportRoot = root + "/" + (profile.isEmpty() ? QStringLiteral("default") : profile);
  options.installRemoteLoggerContext = false;
  options.profile = profile;
  options.secureStore = std::move(secrets);
  return std::make_unique<ProcessServices>(std::move(options));
}

TEST(ProcessServicesProfile, AProfileKeepsItsSecretsUnderItsOwnNameAndNeverTakesTheDefaultInstancesLegacyItems) {
  struct Case {
    const char* profile;
    const char* service;
    bool takesDefaultLegacyItem;
  };
  const Case cases[] = {
      {"", "com.tamrix.app", true},
      {"bob", "com.tamrix.app.profile.bob", false},
  };
  for (const Case& c : cases) {
    tamrix::testing::TempDir root;
    auto store = std::make_unique<MemorySecureStore>();
    MemorySecureStore* secrets = store.get();
    // An item the default instance left in its legacy store.
    secrets->poke("com.tamrix.app.legacy", "auth_token", "theirs");
    auto services = instance(root.path(), QString::fromUtf8(c.profile), std::move(store));
    runTask(services->secureStorage().write("device_key", "mine"));
    EXPECT_EQ(secrets->peek(c.service, "device_key"), QString("mine")) << c.profile;

    const std::optional<QString> token = runTask(services->secureStorage().read("auth_token"));
    EXPECT_EQ(token, c.takesDefaultLegacyItem ? std::optional<QString>("theirs") : std::nullopt) << c.profile;
    // What is not its own stays where it was.
    if (!c.takesDefaultLegacyItem) {
      EXPECT_EQ(secrets->peek("com.tamrix.app.legacy", "auth_token"), QString("theirs"));
    }
    for (const auto& [key, value] : secrets->items()) {
      if (key.first.startsWith("com.tamrix.app.legacy")) continue;
      EXPECT_EQ(key.first, c.service) << c.profile << ": " << key.second.toStdString();
    }
  }
}

// Each instance keeps the slot scope of its own encryption service: switching one instance's
// account makes that service read its keys again and leaves the other's cache alone.
TEST(ProcessServicesKeyScope, AnAccountSwitchReachesOnlyTheInstancesOwnEncryptionService) {
  tamrix::testing::TempDir root;
  auto first = instance(root.path(), "first", std::make_unique<MemorySecureStore>());
  auto second = instance(root.path(), "second", std::make_unique<MemorySecureStore>());
  ASSERT_EQ(&first->encryption().keyCacheScope(), &first->keyCacheScope());
  for (auto* services : {first.get(), second.get()}) {
    runTask(services->secureStorage().write("rsa_private_key_v1", "A"));
    EXPECT_EQ(runTask(services->encryption().getAllPrivateKeys()), QStringList{"A"});
    // Replaced behind the cache, as another window's key change would.
    runTask(services->secureStorage().write("rsa_private_key_v1", "B"));
  }
  first->keyCacheScope().switchTo(QStringLiteral("ab12cd"));
  EXPECT_EQ(first->keyCacheScope().slotId(), QString("AB12CD"));
  EXPECT_EQ(runTask(first->encryption().getAllPrivateKeys()), QStringList{"B"});
  EXPECT_EQ(runTask(second->encryption().getAllPrivateKeys()), QStringList{"A"});
  EXPECT_EQ(second->keyCacheScope().slotId(), std::nullopt);
}

// Two instances on one Secret Service (a private session bus with an unlocked keyring,
// tests/support/with_secret_service.sh): what one writes the other never reads.
TEST(SecretService, TwoProfilesOnOneSecretServiceKeepTheirSecretsApart) {
  ASSERT_TRUE(qEnvironmentVariableIsSet("TAMRIX_SECRET_SERVICE_SESSION")) << "run through with_secret_service.sh";
  tamrix::testing::TempDir root;
  const QString alice = "alice" + QUuid::createUuid().toString(QUuid::Id128).left(8);
  const QString bob = "bob" + QUuid::createUuid().toString(QUuid::Id128).left(8);
  {
    auto services = instance(root.path(), alice, nullptr);
    ASSERT_FALSE(services->secretsStoredUnencrypted());
    runTask(services->secureStorage().write("auth_token", "alice-token"), 20s);
  }
  {
    auto services = instance(root.path(), bob, nullptr);
    ASSERT_FALSE(services->secretsStoredUnencrypted());
    EXPECT_EQ(runTask(services->secureStorage().read("auth_token"), 20s), std::nullopt);
    runTask(services->secureStorage().write("auth_token", "bob-token"), 20s);
    EXPECT_EQ(runTask(services->secureStorage().read("auth_token"), 20s), QString("bob-token"));
    runTask(services->secureStorage().remove("auth_token"), 20s);
  }
  {
    auto services = instance(root.path(), alice, nullptr);
    EXPECT_EQ(runTask(services->secureStorage().read("auth_token"), 20s), QString("alice-token"));
    runTask(services->secureStorage().remove("auth_token"), 20s);
  }
}

}  // namespace

#include "services/keys/secure_storage_e2e_secret_store.h"

#include "platform/secure_store/memory_secure_store.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

namespace secure_storage_e2e_secret_store_test {

using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;

namespace {

struct Fixture {
  MemorySecureStore store;
  tamrix::SecureStorageService storage{store};
  tamrix::SecureStorageE2eSecretStore secrets{storage};
};

// Key stores must tell "no key yet" (generate one) from "store could not answer" (keep the key
// that may be there): the adapter reports the second as a failure with the backend's code.
TEST(SecureStorageE2eSecretStore, AbsentAndUnreadableAreTold) {
  Fixture f;
  EXPECT_EQ(runTask(f.secrets.read("rsa_private_key")), std::nullopt);
  runTask(f.secrets.write("rsa_private_key", "RSA-PRIVATE:v1:aa"));
  EXPECT_EQ(runTask(f.secrets.read("rsa_private_key")), QString("RSA-PRIVATE:v1:aa"));
  EXPECT_EQ(runTask(f.storage.read("rsa_private_key")), QString("RSA-PRIVATE:v1:aa"));

  f.store.injectFailure(MemorySecureStore::Operation::read, {-25308, "interaction not allowed"}, 2);
  try {
    runTask(f.secrets.read("rsa_private_key"));
    FAIL() << "a locked store must not read as an absent key";
  } catch (const tamrix::E2eSecretStoreFailure& e) {
    EXPECT_EQ(e.error().code, -25308);
  }
  // The plain read of the same state stays lenient.
  f.store.injectFailure(MemorySecureStore::Operation::read, {-25308, "interaction not allowed"}, 2);
  EXPECT_EQ(runTask(f.storage.read("rsa_private_key")), std::nullopt);

  f.store.injectFailure(MemorySecureStore::Operation::write, {-61, "write refused"});
  EXPECT_THROW(runTask(f.secrets.write("k", "v")), tamrix::E2eSecretStoreFailure);
  runTask(f.secrets.remove("rsa_private_key"));
  EXPECT_EQ(runTask(f.secrets.read("rsa_private_key")), std::nullopt);
}

}  // namespace

}  // namespace secure_storage_e2e_secret_store_test

#include "features/accounts/settings_accounts_controller.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "features/accounts/saved_accounts.h"
#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "platform/memory_secure_store.h"
#include "platform/preferences.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

using tamrix::AccountProfileMeta;
using tamrix::Json;
using tamrix::SettingsAccountsController;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

class HeldSwitch final : public tamrix::SavedAccounts {
public:
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override { co_return QList<AccountProfileMeta>{}; }
  QCoro::Task<bool> switchToAccount(QString slotId) override {
    started << slotId;
    auto latch = std::make_shared<tamrix::OneShotLatch<bool>>();
    pending = latch;
    co_await latch->wait();
    co_return latch->outcome();
  }
  QStringList started;
  std::shared_ptr<tamrix::OneShotLatch<bool>> pending;
};

class SettingsAccountsControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tokens = std::make_unique<tamrix::TokenManager>(storage, *prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    profiles = std::make_unique<tamrix::AccountProfilesService>(*prefs, storage, *tokens, *activeSlot, clock);
  }
  // An account as the session saves it: installed with its keys, then recorded.
  void save(const QString& slot, const char* name, const char* state = "active") {
    const QString service = tamrix::SecureStorageService::kServiceName;
    store.poke(service, "ed25519_private_key", "priv-" + slot);
    store.poke(service, "ed25519_public_key", "pub-" + slot);
    store.poke(service, "user_slot_id", slot);
    store.poke(service, "rsa_private_key_v1", "rsa-" + slot);
    ASSERT_TRUE(
        runTask(profiles->upsertCurrentAccount(slot, Json{{"slot_id", slot.toStdString()}, {"display_name", name}},
                                               QStringLiteral("tok-") + slot, std::nullopt, QString(state))));
  }
  void make() {
    controller = std::make_unique<SettingsAccountsController>(SettingsAccountsController::Deps{
        *profiles, switcher, clock, [this] { return current; },
        [this](QString title, QString) -> QCoro::Task<bool> {
          asked << title;
          co_return answer;
        },
        [this](const QString& text) { successes << text; }, [this](const QString& text) { errors << text; }});
    QObject::connect(controller.get(), &SettingsAccountsController::changed,
                     [this] { everLoading = everLoading || controller->state().loading; });
    QObject::connect(controller.get(), &SettingsAccountsController::navigateRequested,
                     [this](const QString& location) { navigated << location; });
    controller->reload();
    ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
    everLoading = false;
  }
  const AccountProfileMeta& account(const QString& slot) const {
    for (const AccountProfileMeta& meta : controller->state().accounts)
      if (meta.slotId == slot) return meta;
    throw std::runtime_error("no such account");
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  tamrix::platform::MemorySecureStore store;
  tamrix::SecureStorageService storage{store};
  tamrix::platform::HostChannel host;
  tamrix::platform::ActiveSlotHost native{host};
  std::unique_ptr<tamrix::TokenManager> tokens;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  std::unique_ptr<tamrix::AccountProfilesService> profiles;
  HeldSwitch switcher;
  std::optional<QString> current = QStringLiteral("aa11aa");
  bool answer = false;
  bool everLoading = false;
  QStringList asked, successes, errors, navigated;
  std::unique_ptr<SettingsAccountsController> controller;
};

TEST_F(SettingsAccountsControllerTest, AChangeMadeElsewhereRefreshesTheListWithoutTheSpinner) {
  save("AA11AA", "Первый");
  make();
  ASSERT_EQ(controller->state().accounts.size(), 1);
  EXPECT_EQ(controller->state().currentSlot, QString("AA11AA"));
  save("BB22BB", "Второй");
  ASSERT_TRUE(waitUntil([&] { return controller->state().accounts.size() == 2; }));
  EXPECT_FALSE(everLoading);
}

TEST_F(SettingsAccountsControllerTest, ALoggedOutAccountAsksFirstAnActiveOneSwitchesAtOnce) {
  save("AA11AA", "Текущий");
  save("BB22BB", "Активный");
  save("CC33CC", "Вышел", "logged_out");
  save("DD44DD", "Отозван", "revoked");
  make();
  controller->switchAccount(account("AA11AA"));  // the current one
  controller->switchAccount(account("DD44DD"));  // revoked tiles do not react
  controller->switchAccount(account("CC33CC"));  // asked, answered "Отмена"
  ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
  EXPECT_EQ(asked, QStringList{"Войти снова в этот аккаунт?"});
  EXPECT_TRUE(switcher.started.isEmpty());

  controller->switchAccount(account("BB22BB"));
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(switcher.started, QStringList{"BB22BB"});
  EXPECT_TRUE(controller->state().busy);
  controller->switchAccount(account("BB22BB"));  // while one runs
  EXPECT_EQ(switcher.started.size(), 1);
  switcher.pending->release(true);
  ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty(); }));
  EXPECT_EQ(navigated, QStringList{"/splash?source=account-switch"});
  EXPECT_EQ(successes, QStringList{"Аккаунт переключен: BB22BB"});

  answer = true;
  controller->switchAccount(account("CC33CC"));
  ASSERT_TRUE(waitUntil([&] { return switcher.started.size() == 2; }));
  EXPECT_EQ(switcher.started.last(), QString("CC33CC"));
}

TEST_F(SettingsAccountsControllerTest, ASwitchPastItsLimitFailsAndNoOtherStartsUntilItEnded) {
  save("AA11AA", "Текущий");
  save("BB22BB", "Другой");
  make();
  controller->switchAccount(account("BB22BB"));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, SettingsAccountsController::kSwitchLimit));
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(errors, QStringList{"Не удалось переключить аккаунт. Проверьте сеть и попробуйте ещё раз."});
  EXPECT_TRUE(controller->state().busy);
  controller->switchAccount(account("BB22BB"));
  EXPECT_EQ(switcher.started.size(), 1);
  switcher.pending->release(true);
  ASSERT_TRUE(waitUntil([&] { return !controller->state().busy; }));
  EXPECT_TRUE(navigated.isEmpty());
}

TEST_F(SettingsAccountsControllerTest, ARenameToBlanksFails) {
  save("AA11AA", "Старое");
  make();
  controller->renameAccount("AA11AA", "   ");
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(errors, QStringList{"Не удалось переименовать аккаунт"});
  controller->renameAccount("AA11AA", "  Новое ");
  ASSERT_TRUE(waitUntil([&] { return !successes.isEmpty(); }));
  EXPECT_EQ(successes, QStringList{"Название обновлено"});
  ASSERT_TRUE(waitUntil([&] { return !controller->state().loading && account("AA11AA").displayName == "Новое"; }));
}

}  // namespace

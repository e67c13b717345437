/*
 * Drives the accounts settings controller over a profiles service that keeps its data in a
 * temporary directory and an in-memory secure store, with time taken from a manual clock. The
 * account switch, questions, messages, logout and end-of-frame hook are fakes that read their
 * answers from fixture fields and record what they were asked. A test saves accounts, calls make()
 * to build the controller and wait out its first load, then calls a controller method and waits
 * for a recorded list or the state to change. Checks made without a wait state that the effect is
 * there when the call returns.
 */
#include "features/accounts/settings_accounts_controller.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "features/accounts/saved_accounts.h"
#include "platform/active_slot_host.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/crypto/key_cache_scope.h"
#include "services/storage/secure_storage_service.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace settings_accounts_controller_test {

using tamrix::AccountProfileMeta;
using tamrix::Json;
using tamrix::SettingsAccountsController;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Stands in for the account switch and stays unfinished until the test releases the latch, so the
// busy state can be looked at in the middle of a switch.
class HeldSwitch final : public tamrix::SavedAccounts {
public:
  // A switch still held when the test ends fails then, so its waiters end too.
  ~HeldSwitch() override {
    if (pending) pending->release(false);
  }
  // Empty, so the accounts the tests see in the controller's state must come from the profiles
  // service.
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override { co_return QList<AccountProfileMeta>{}; }
  QCoro::Task<bool> switchToAccount(QString slotId) override {
    // Recorded before the first suspension. A QCoro task runs eagerly up to that point, so the
    // slot is listed as soon as the call returns.
    started << slotId;
    auto latch = std::make_shared<tamrix::OneShotLatch<bool>>();
    // The local keeps the latch alive for this coroutine even when a later switch replaces the
    // member, which holds just the newest one.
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
    // Opened first, because the three services below keep references to the preferences. The
    // ASSERT stops the setup before a null pointer is dereferenced.
    prefs = tamrix::platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    tokens = std::make_unique<tamrix::TokenManager>(storage, *prefs);
    activeSlot = std::make_unique<tamrix::ActiveSlot>(*prefs, storage, host);
    profiles = std::make_unique<tamrix::AccountProfilesService>(*prefs, storage, *tokens, *activeSlot, keyScope, clock);
  }
  // An account as the session saves it: installed with its keys, then recorded.
  void save(const QString& slot, const char* name, const char* state = "active") {
    const QString service = tamrix::SecureStorageService::kServiceName;
    // Each save writes the same four entries, so after saving AA11AA and then BB22BB the store
    // holds the keys of BB22BB. The controller still sees AA11AA as current, since it takes the
    // slot from the fixture's own field.
    store.poke(service, "ed25519_private_key", "priv-" + slot);
    store.poke(service, "ed25519_public_key", "pub-" + slot);
    store.poke(service, "user_slot_id", slot);
    store.poke(service, "rsa_private_key_v1", "rsa-" + slot);
    ASSERT_TRUE(
        runTask(profiles->upsertCurrentAccount(slot, Json{{"slot_id", slot.toStdString()}, {"display_name", name}},
                                               QStringLiteral("tok-") + slot, std::nullopt, QString(state))));
  }
  // Call it after the saves that the first load should find. It returns with loading finished and
  // everLoading cleared, so a later true means a load that began after this point.
  void make() {
    controller = std::make_unique<SettingsAccountsController>(SettingsAccountsController::Deps{
        *profiles, switcher, clock, [this] { return current; },
        [this](tamrix::SettingsAccountsQuestion question) -> QCoro::Task<bool> {
          asked << question.title;
          // The whole question is kept beside its title, for tests that check the text, the button
          // label or the kind.
          questions << question;
          // The answer is read when the question is asked, so a test sets it before the call that
          // asks.
          auto copied = answer;
          co_return copied;
        },
        [this](const QString& text) { successes << text; }, [this](const QString& text) { errors << text; },
        [this](const QString& text) { warnings << text; }, [this](const QString& text) { toasts << "loading:" + text; },
        [this] { toasts << "dismiss"; }, [this] { return user; }, [this] { return token; },
        [this]() -> QCoro::Task<void> {
          ++logouts;
          co_return;
        },
        [this](std::function<void()> run) { framed.push_back(std::move(run)); }});
    // Remembers a loading state seen at any change signal, so a spinner that came and went between
    // two waits is still noticed.
    QObject::connect(controller.get(), &SettingsAccountsController::changed,
                     [this] { everLoading = everLoading || controller->state().loading; });
    QObject::connect(controller.get(), &SettingsAccountsController::navigateRequested,
                     [this](const QString& location) { navigated << location; });
    QObject::connect(controller.get(), &SettingsAccountsController::pushRequested,
                     [this](const QString& location, const Json& extra) {
                       pushed << location;
                       pushedExtras.push_back(extra);
                     });
    controller->reload();
    ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
    everLoading = false;
  }
  // Throws for a slot that is not listed, which gtest reports as a failure. Use has() where
  // absence is a valid result, and inside a wait check first that the list is loaded.
  const AccountProfileMeta& account(const QString& slot) const {
    for (const AccountProfileMeta& meta : controller->state().accounts)
      if (meta.slotId == slot) return meta;
    throw std::runtime_error("no such account");
  }

  // Members are destroyed in reverse order, and this order relies on it: the controller, declared
  // last, goes first, while the services, the switcher and the lists its callbacks write to still
  // exist. The directory outlives the preferences opened in it.
  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  tamrix::platform::MemorySecureStore store;
  tamrix::SecureStorageService storage{store};
  tamrix::platform::HostChannel host;
  tamrix::platform::ActiveSlotHost native{host};
  std::unique_ptr<tamrix::TokenManager> tokens;
  std::unique_ptr<tamrix::ActiveSlot> activeSlot;
  tamrix::KeyCacheScope keyScope;
  std::unique_ptr<tamrix::AccountProfilesService> profiles;
  HeldSwitch switcher;
  // Runs what waits for the end of the frame, as the frame scheduler would after a paint.
  void drawFrame() {
    // Taken out before running, so a callback that asks for another frame lands in the emptied
    // list and waits for the next drawFrame() instead of growing the vector being walked.
    auto runs = std::move(framed);
    framed.clear();
    for (auto& run : runs) run();
  }
  bool has(const QString& slot) const {
    for (const AccountProfileMeta& meta : controller->state().accounts)
      if (meta.slotId == slot) return true;
    return false;
  }

  // Lower case, while the tests save slots in upper case: the controller is expected to report
  // aa11aa as AA11AA. An empty value means signed out.
  std::optional<QString> current = QStringLiteral("aa11aa");
  std::optional<Json> user;
  std::optional<QString> token;
  // Questions are refused until a test sets this to true.
  bool answer = false;
  bool everLoading = false;
  int logouts = 0;
  QStringList asked, successes, errors, warnings, toasts, navigated, pushed;
  QList<tamrix::SettingsAccountsQuestion> questions;
  std::vector<Json> pushedExtras;
  std::vector<std::function<void()>> framed;
  std::unique_ptr<SettingsAccountsController> controller;
};

TEST_F(SettingsAccountsControllerTest, AChangeMadeElsewhereRefreshesTheListWithoutTheSpinner) {
  save("AA11AA", "Первый");
  make();
  ASSERT_EQ(controller->state().accounts.size(), 1);
  EXPECT_EQ(controller->state().currentSlot, QString("AA11AA"));
  // Goes straight to the service with no call on the controller, so the second account can appear
  // only if the controller follows the service's changes.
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
  // One wait serves all three calls: a question from either of the first two would make the list
  // longer than the single title expected below.
  controller->switchAccount(account("AA11AA"));  // the current one
  controller->switchAccount(account("DD44DD"));  // revoked tiles do not react
  controller->switchAccount(account("CC33CC"));  // asked, answered "Отмена"
  ASSERT_TRUE(waitUntil([&] { return asked.size() == 1; }));
  EXPECT_EQ(asked, QStringList{"Войти снова в этот аккаунт?"});
  EXPECT_TRUE(switcher.started.isEmpty());

  controller->switchAccount(account("BB22BB"));
  // No wait here: when the call returns, the switch has begun and no second question was asked.
  EXPECT_EQ(asked.size(), 1);
  EXPECT_EQ(switcher.started, QStringList{"BB22BB"});
  EXPECT_TRUE(controller->state().busy);
  controller->switchAccount(account("BB22BB"));  // while one runs
  EXPECT_EQ(switcher.started.size(), 1);
  switcher.pending->release(true);
  ASSERT_TRUE(waitUntil([&] { return !successes.isEmpty(); }));
  EXPECT_EQ(successes, QStringList{"Аккаунт переключен: BB22BB"});
  // Both toast calls write to one list, so this also checks that the loading toast comes before
  // its dismissal.
  EXPECT_EQ(toasts, (QStringList{"loading:Переключаю аккаунт...", "dismiss"}));
  // The splash check starts only once the frame with the switched state is drawn.
  EXPECT_TRUE(navigated.isEmpty());
  drawFrame();
  EXPECT_EQ(navigated, QStringList{"/splash?source=account-switch"});

  // With consent the logged out account is switched to, which also shows that the finished switch
  // freed the controller. This second switch is left held, and the destructor of HeldSwitch ends
  // it with false.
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
  // The limit passes on the manual clock, so the test does not sit through it in real time.
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, SettingsAccountsController::kSwitchLimit));
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(errors, QStringList{"Не удалось переключить аккаунт. Проверьте сеть и попробуйте ещё раз."});
  // The limit reports a failure but the held call is still running. Staying busy keeps a second
  // switch from running beside it.
  EXPECT_TRUE(controller->state().busy);
  controller->switchAccount(account("BB22BB"));
  EXPECT_EQ(switcher.started.size(), 1);
  // Busy drops when the held call itself ends, here with a late true, and not when the limit
  // passes.
  switcher.pending->release(true);
  ASSERT_TRUE(waitUntil([&] { return !controller->state().busy; }));
  EXPECT_TRUE(navigated.isEmpty());
}

TEST_F(SettingsAccountsControllerTest, ARenameToBlanksFails) {
  save("AA11AA", "Старое");
  make();
  // Three blanks are refused as a name, while the next call shows that blanks around a real name
  // are trimmed: "  Новое " is stored as "Новое".
  controller->renameAccount("AA11AA", "   ");
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(errors, QStringList{"Не удалось переименовать аккаунт"});
  controller->renameAccount("AA11AA", "  Новое ");
  ASSERT_TRUE(waitUntil([&] { return !successes.isEmpty(); }));
  EXPECT_EQ(successes, QStringList{"Название обновлено"});
  // The success message may arrive before the list is refreshed, so the new name is awaited too.
  // Loading is tested first because account() throws when the row is not there.
  ASSERT_TRUE(waitUntil([&] { return !controller->state().loading && account("AA11AA").displayName == "Новое"; }));
}

TEST_F(SettingsAccountsControllerTest, TheCurrentAccountOnlyWarnsAndAnotherGoesAfterTheConfirmation) {
  save("AA11AA", "Текущий");
  save("BB22BB", "Другой", "revoked");
  make();
  controller->removeAccount(account("AA11AA"));
  // Checked without a wait: the warning is given within the call, and no question follows it.
  EXPECT_EQ(warnings, QStringList{"Нельзя удалить активный аккаунт. Сначала переключитесь или выйдите."});
  EXPECT_TRUE(questions.isEmpty());

  // "Отмена" keeps the profile; a revoked one is removed like any other.
  controller->removeAccount(account("BB22BB"));
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 1; }));
  EXPECT_EQ(questions[0].title, "Удалить профиль?");
  EXPECT_EQ(questions[0].text, "Профиль BB22BB будет удалён только локально на этом устройстве.");
  EXPECT_EQ(questions[0].confirmLabel, "Удалить");
  // A refusal gives no signal to wait for, so pending events are run to give a wrongly started
  // removal the chance to show.
  QCoreApplication::processEvents();
  EXPECT_TRUE(has("BB22BB"));
  EXPECT_TRUE(successes.isEmpty());

  answer = true;
  controller->removeAccount(account("BB22BB"));
  ASSERT_TRUE(waitUntil([&] { return !successes.isEmpty(); }));
  EXPECT_EQ(successes, QStringList{"Профиль удалён"});
  ASSERT_TRUE(waitUntil([&] { return !controller->state().loading && !has("BB22BB"); }));
  // Asks the service itself, since a row gone from the controller's list does not prove that the
  // stored profile is gone.
  const QList<AccountProfileMeta> left = tamrix::testing::runTask(profiles->getAccounts());
  ASSERT_EQ(left.size(), 1);
  EXPECT_EQ(left[0].slotId, "AA11AA");

  // Gone meanwhile (removed elsewhere): the error, not a success.
  const AccountProfileMeta gone{"BB22BB", "Другой", {}, "active", {}};
  successes.clear();
  controller->removeAccount(gone);
  ASSERT_TRUE(waitUntil([&] { return !errors.isEmpty(); }));
  EXPECT_EQ(errors, QStringList{"Не удалось удалить профиль"});
  EXPECT_TRUE(successes.isEmpty());
}

TEST_F(SettingsAccountsControllerTest, AddingSavesTheCurrentAccountFirstThenOpensOnboardingForAnother) {
  save("AA11AA", "Старое имя");
  make();
  // Both the name and the token differ from what save() stored ("tok-AA11AA"), so finding the new
  // values later proves that addAccount() wrote them.
  user = Json{{"slot_id", "AA11AA"}, {"display_name", "Новое имя"}};
  token = QStringLiteral("tok-fresh");
  controller->addAccount();
  ASSERT_TRUE(waitUntil([&] { return !pushed.isEmpty(); }));
  EXPECT_EQ(pushed, QStringList{"/onboarding"});
  EXPECT_EQ(pushedExtras[0].dump(), R"({"isAddingAccount":true})");
  // Read once the route has been pushed, when the fresh token must already be stored.
  const QList<tamrix::AccountAuthContext> saved = tamrix::testing::runTask(profiles->getActiveAuthContexts());
  ASSERT_EQ(saved.size(), 1);
  EXPECT_EQ(saved[0].token, "tok-fresh");
  ASSERT_TRUE(waitUntil(
      [&] { return !controller->state().accounts.isEmpty() && account("AA11AA").displayName == "Новое имя"; }));

  // Signed out there is nothing to save; onboarding still opens.
  current.reset();
  pushed.clear();
  controller->reload();
  ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
  controller->addAccount();
  ASSERT_TRUE(waitUntil([&] { return !pushed.isEmpty(); }));
  EXPECT_EQ(pushed, QStringList{"/onboarding"});
}

TEST_F(SettingsAccountsControllerTest, SigningOutNeedsTheConfirmationThenGoesToTheSplashCheck) {
  save("AA11AA", "Текущий");
  make();
  controller->logoutCurrent();
  ASSERT_TRUE(waitUntil([&] { return questions.size() == 1; }));
  EXPECT_EQ(questions[0].kind, tamrix::SettingsAccountsQuestion::Kind::signOut);
  EXPECT_EQ(questions[0].title, "Выйти из аккаунта?");
  QCoreApplication::processEvents();
  EXPECT_EQ(logouts, 0);
  EXPECT_TRUE(navigated.isEmpty());
  answer = true;
  controller->logoutCurrent();
  ASSERT_TRUE(waitUntil([&] { return !navigated.isEmpty(); }));
  EXPECT_EQ(logouts, 1);
  // No drawFrame() is needed here, unlike after an account switch: signing out navigates without
  // waiting for the end of a frame.
  EXPECT_EQ(navigated, QStringList{"/splash"});
}

TEST_F(SettingsAccountsControllerTest, SecurityRowsReplaceTheSectionEmbeddedAndPushTheirRouteOnTheirOwnPage) {
  using tamrix::SettingsAccountsLink;
  using Target = tamrix::SettingsAccountsLinkTarget;
  // Each row gives the target for the embedded section and for the separate page. The flag is true
  // where the location replaces the current one and false where it is pushed: e2e gives
  // "/?tab=3&section=e2e" with true, or "/settings/e2e" with false. The backup row expects an
  // empty target in both forms.
  struct Case {
    SettingsAccountsLink link;
    Target embedded;
    Target page;
  } cases[] = {
      {SettingsAccountsLink::backup, {}, {}},
      {SettingsAccountsLink::e2e, {"/?tab=3&section=e2e", true}, {"/settings/e2e", false}},
      {SettingsAccountsLink::callSecurity,
       {"/?tab=3&section=call_security", true},
       {"/settings/calls-security", false}},
      {SettingsAccountsLink::deviceLink, {"/?tab=3&section=device_link", true}, {"/device-link/scan", false}},
      {SettingsAccountsLink::myDevices, {"/?tab=3&section=my_devices", true}, {"/devices", false}},
  };
  for (const Case& c : cases) {
    // The link's number is printed on failure, because the loop would otherwise not tell which row
    // broke.
    EXPECT_EQ(SettingsAccountsController::linkTarget(c.link, true), c.embedded) << int(c.link);
    EXPECT_EQ(SettingsAccountsController::linkTarget(c.link, false), c.page) << int(c.link);
  }
}

}  // namespace

}  // namespace settings_accounts_controller_test

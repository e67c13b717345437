/*
 * Checks the header's pure rules (identity, ring colour, theme tooltip) through static calls, and
 * its actions through a controller whose ports are lambdas over the fixture's fields. A test sets
 * those fields, calls choose, chooseAccount, addAccount or loadAccountList, then compares the
 * recorded routes, switches and toasts. Two optional latches can hold the account list or a switch
 * half way, which lets a test delete the controller while the work is still running. Toasts go
 * through the service's global instance, which SetUp installs and TearDown removes.
 */
#include "features/accounts/header_actions_controller.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/pending_task.h"

#include <gtest/gtest.h>

#include <memory>

namespace header_actions_controller_test {

namespace {

using namespace tamrix;
using tamrix::testing::waitUntil;

// Fills in just the fields these tests depend on; the state is active unless a case asks for
// another one.
AccountProfileMeta account(const QString& slot, const QString& name, const char* state = AccountProfileState::active) {
  AccountProfileMeta meta;
  meta.slotId = slot;
  meta.displayName = name;
  meta.state = QString::fromLatin1(state);
  return meta;
}

// Each row feeds one combination of user map, slot and cached avatar to identityOf and checks the
// whole result, so a change in one fallback shows up beside the fields it must leave alone.
TEST(HeaderActionsRules, IdentityReadsTheUserMapThenTheCachedAvatar) {
  struct Case {
    const char* what;
    std::optional<Json> user;
    std::optional<QString> slot;
    std::optional<QString> cached;
    QString name, displayName, slotText, initials;
    std::optional<QString> avatar;
  };
  const QString base = QStringLiteral("https://api.example.org/");
  // Blank counts as absent throughout: a name of spaces gives the default name, and an empty slot
  // gives the six hyphens. A slot is trimmed but keeps its case, so " ab12cd " shows as "ab12cd".
  // Initials take the first letter of each word of the display name: "User AX1M9Q" gives "UA", a
  // single word gives one letter. Avatars are tried in the order avatar_url, avatar, avatarUrl,
  // cache.
  const Case cases[] = {
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, "Пользователь", "Пользователь", "------", "П",
       std::nullopt},
      // The initials are the display name's, as the profile and the account list show them.
      {"display name for the menus and the initials", Json{{"name", "Anna Berg"}, {"display_name", "Аня"}},
       QStringLiteral(" ab12cd "), std::nullopt, "Anna Berg", "Аня", "ab12cd", "А", std::nullopt},
      {"a display name without a name", Json{{"display_name", "User AX1M9Q"}}, QStringLiteral("AX1M9Q"), std::nullopt,
       "Пользователь", "User AX1M9Q", "AX1M9Q", "UA", std::nullopt},
      {"avatar_url before avatar and the cache", Json{{"name", "A"}, {"avatar_url", "/files/1.png"}, {"avatar", "x"}},
       QStringLiteral("S1"), QStringLiteral("https://cdn/c.png"), "A", "A", "S1", "A",
       QStringLiteral("https://api.example.org/files/1.png")},
      {"avatar, then avatarUrl", Json{{"avatar", "https://a/b.png"}, {"avatarUrl", "https://c/d.png"}},
       QStringLiteral("S1"), std::nullopt, "Пользователь", "Пользователь", "S1", "П",
       QStringLiteral("https://a/b.png")},
      {"avatarUrl alone", Json{{"avatarUrl", "https://c/d.png"}}, std::nullopt, std::nullopt, "Пользователь",
       "Пользователь", "------", "П", QStringLiteral("https://c/d.png")},
      {"the slot's cached avatar last", Json{{"name", "Bo"}}, QStringLiteral("S1"), QStringLiteral("https://cdn/c.png"),
       "Bo", "Bo", "S1", "B", QStringLiteral("https://cdn/c.png")},
      {"a blank avatar_url falls through to the cache", Json{{"avatar_url", "  "}}, QStringLiteral("S1"),
       QStringLiteral("https://cdn/c.png"), "Пользователь", "Пользователь", "S1", "П",
       QStringLiteral("https://cdn/c.png")},
      {"a blank name keeps the default", Json{{"name", "   "}, {"display_name", ""}}, QStringLiteral(""), std::nullopt,
       "Пользователь", "Пользователь", "------", "П", std::nullopt},
  };
  for (const Case& c : cases) {
    const HeaderIdentity id = HeaderActionsController::identityOf(c.user, c.slot, c.cached, base);
    EXPECT_EQ(id.name, c.name) << c.what;
    EXPECT_EQ(id.displayName, c.displayName) << c.what;
    EXPECT_EQ(id.slotText, c.slotText) << c.what;
    EXPECT_EQ(id.initials, c.initials) << c.what;
    EXPECT_EQ(id.avatarUrl, c.avatar) << c.what;
  }
  // Without a server address a relative path is no web address: the initials show.
  EXPECT_EQ(
      HeaderActionsController::identityOf(Json{{"avatar_url", "/files/1.png"}}, std::nullopt, std::nullopt, QString())
          .avatarUrl,
      std::nullopt);
}

TEST(HeaderActionsRules, RingColourAndThemeTooltip) {
  // QRgb packs alpha, red, green and blue from the top byte down, so the leading FF in each value
  // means a fully opaque ring.
  const std::pair<AppConnectionStatus, QRgb> rings[] = {
      {AppConnectionStatus::online, 0xFF00FF88},         {AppConnectionStatus::connecting, 0xFFFFC857},
      {AppConnectionStatus::waitingNetwork, 0xFF9CA3AF}, {AppConnectionStatus::serverUnreachable, 0xFFFF6B35},
      {AppConnectionStatus::sessionExpired, 0xFFD62828},
  };
  for (const auto& [status, rgba] : rings)
    EXPECT_EQ(HeaderActionsController::ringColor(status).rgba(), rgba) << connectionStatusName(status).toStdString();
  EXPECT_EQ(HeaderActionsController::themeTooltip(true), QStringLiteral("Светлая тема"));
  EXPECT_EQ(HeaderActionsController::themeTooltip(false), QStringLiteral("Тёмная тема"));
}

class HeaderActionsControllerTest : public ::testing::Test {
protected:
  // The service must be installed before a controller raises its first toast. The handler notes a
  // toast when it becomes the current one; a change that leaves no current toast adds nothing to
  // shown.
  void SetUp() override {
    AppNotificationService::setInstance(&toasts);
    QObject::connect(&toasts, &AppNotificationService::changed, &toasts, [this] {
      if (toasts.current()) shown.push_back({toasts.current()->type, toasts.current()->message});
    });
  }
  // The controller goes while the fields its ports refer to still exist, and the global pointer is
  // cleared before the toasts member is destroyed. A test that deleted the controller itself must
  // have set the pointer to null, or this would delete it twice.
  void TearDown() override {
    delete controller;
    AppNotificationService::setInstance(nullptr);
  }

  // Overwrites the controller pointer without deleting what it held, so a test that calls this
  // again deletes the old one first. The ports read the fixture's fields when they are called,
  // which is why slot, split, saved and the gates can still be changed after this.
  HeaderActionsController* make() {
    HeaderActionsController::Ports ports;
    ports.slotId = [this] { return slot; };
    ports.isSplitLayout = [this] { return split; };
    ports.go = [this](const QString& location) { went.push_back(location); };
    ports.push = [this](const QString& location, const Json& extra) { pushed.push_back({location, extra}); };
    ports.logout = [this]() -> QCoro::Task<void> {
      ++logouts;
      co_return;
    };
    // With no gate the task ends without suspending, so its caller has the list at once. With a
    // gate it waits for the release, and the local pointer keeps the latch alive meanwhile.
    ports.getAccounts = [this]() -> QCoro::Task<QList<AccountProfileMeta>> {
      std::shared_ptr<OneShotLatch<>> gate = accountsGate;
      if (gate) co_await gate->wait();
      QList<AccountProfileMeta> copy = saved;
      co_return copy;
    };
    // The target is recorded before the gate, so a test can confirm that the switch was asked for
    // while it is still held. The result is read after the gate opens.
    ports.switchToAccount = [this](QString target) -> QCoro::Task<bool> {
      switchedTo.push_back(target);
      std::shared_ptr<OneShotLatch<>> gate = switchGate;
      if (gate) co_await gate->wait();
      auto copied = switchResult;
      co_return copied;
    };
    ports.upsertCurrentAccount = [this](QString current) -> QCoro::Task<void> {
      upserted.push_back(current);
      co_return;
    };
    controller = new HeaderActionsController(std::move(ports));
    return controller;
  }

  // Every toast, the waiting ones too, in the order they are shown.
  std::vector<std::pair<AppNotifyType, QString>> allToasts() {
    // Dismisses the current toast and waits until another one shows or none is waiting; the
    // handler from SetUp records each as it appears. If the next toast never comes, the loop stops
    // and returns what was recorded, so the comparison fails instead of hanging.
    while (toasts.current() || toasts.waitingCount() > 0) {
      toasts.dismissCurrent();
      if (!waitUntil([&] { return toasts.current() || toasts.waitingCount() == 0; })) break;
    }
    return shown;
  }

  ManualClock clock;
  // Built from the clock, which therefore has to be declared above it.
  AppNotificationService toasts{clock};
  std::vector<std::pair<AppNotifyType, QString>> shown;
  HeaderActionsController* controller = nullptr;
  // Lower case on purpose for the list test, which expects the same slot back in upper case.
  std::optional<QString> slot = QStringLiteral("ab12cd");
  bool split = false;
  bool switchResult = true;
  std::shared_ptr<OneShotLatch<>> switchGate;
  std::shared_ptr<OneShotLatch<>> accountsGate;
  QList<AccountProfileMeta> saved;
  std::vector<QString> went;
  std::vector<std::pair<QString, Json>> pushed;
  std::vector<QString> switchedTo;
  std::vector<QString> upserted;
  int logouts = 0;
};

// A split layout and a narrow one reach the profile differently: split goes to a tab address with
// a section, narrow pushes /profile on top. Each row expects an exact list for both went and
// pushed, so a choice that used both ways, or the wrong one, fails.
TEST_F(HeaderActionsControllerTest, MenuChoicesGoWhereTheLayoutSays) {
  make();
  int listRequests = 0;
  QObject::connect(controller, &HeaderActionsController::accountListRequested, [&] { ++listRequests; });
  struct Case {
    HeaderMenuAction action;
    bool split;
    std::vector<QString> went;
    std::vector<QString> pushed;
  };
  const Case cases[] = {
      {HeaderMenuAction::profile, true, {"/?tab=3&section=profile"}, {}},
      {HeaderMenuAction::profile, false, {}, {"/profile"}},
      {HeaderMenuAction::contacts, false, {"/?tab=2"}, {}},
      {HeaderMenuAction::settings, true, {"/?tab=3"}, {}},
      {HeaderMenuAction::accounts, false, {}, {}},
  };
  for (const Case& c : cases) {
    // Both records are emptied for each row, since the comparison is with that row's routes alone.
    went.clear();
    pushed.clear();
    split = c.split;
    controller->choose(c.action);
    EXPECT_EQ(went, c.went) << int(c.action) << " split " << c.split;
    std::vector<QString> pushedTo;
    for (const auto& [location, extra] : pushed) pushedTo.push_back(location);
    EXPECT_EQ(pushedTo, c.pushed) << int(c.action) << " split " << c.split;
  }
  // Counted over the whole table: one row is the accounts choice, and it asks for the list through
  // the signal without any route.
  EXPECT_EQ(listRequests, 1);
  EXPECT_EQ(logouts, 0);
  // Sign-out asks nothing.
  controller->choose(HeaderMenuAction::logout);
  EXPECT_EQ(logouts, 1);
  EXPECT_TRUE(went.empty());
}

TEST_F(HeaderActionsControllerTest, TheListNamesTheCurrentSlotInUpperCase) {
  make();
  saved = {account("AB12CD", "Я"), account("ZZ0001", "Работа")};
  auto list = tamrix::testing::startTask(HeaderActionsController::loadAccountList(controller));
  // With no gate the task has already ended here, with no event loop turn needed. The value is
  // doubly optional: the outer level says the task returned, the inner one whether there is a list
  // to show.
  ASSERT_TRUE(list->done);
  ASSERT_TRUE(list->value && *list->value);
  EXPECT_EQ((*list->value)->currentSlot, QStringLiteral("AB12CD"));
  EXPECT_EQ((*list->value)->accounts, saved);

  // The controller goes while the accounts are read: nothing to show.
  accountsGate = std::make_shared<OneShotLatch<>>();
  // Suspended at the gate, as the next check confirms. The controller is then deleted before the
  // gate opens, so the task has to notice on resuming that its controller is gone. It still ends,
  // with the inner optional empty, rather than failing or waiting forever.
  auto late = tamrix::testing::startTask(HeaderActionsController::loadAccountList(controller));
  EXPECT_FALSE(late->done);
  delete controller;
  controller = nullptr;
  accountsGate->release();
  ASSERT_TRUE(waitUntil([&] { return late->done; }));
  ASSERT_TRUE(late->value);
  EXPECT_FALSE(*late->value);
}

TEST_F(HeaderActionsControllerTest, ChoosingAnAccount) {
  struct Case {
    const char* what;
    AccountProfileMeta chosen;
    bool switchResult;
    std::vector<QString> switchedTo;
    std::vector<std::pair<AppNotifyType, QString>> toasts;
    std::vector<QString> went;
  };
  // The first row passes "ab12cd" against a current slot of "AB12CD", so the comparison has to
  // ignore case or the active account would be switched to itself. The revoked row leaves
  // switchedTo empty though switchResult is true: the refusal comes before the switch is asked
  // for. The last two rows share the loading toast and differ only in the toast and route that
  // follow it.
  const Case cases[] = {
      {"the active account only closes the list", account("ab12cd", "Я"), true, {}, {}, {}},
      {"a revoked account is never switched to",
       account("ZZ0001", "Старый", AccountProfileState::revoked),
       true,
       {},
       {{AppNotifyType::warning, "Аккаунт ZZ0001 отозван на другом устройстве. Войдите заново через QR."}},
       {}},
      {"another account switches and restarts at the splash",
       account("ZZ0002", "Работа"),
       true,
       {"ZZ0002"},
       {{AppNotifyType::loading, "Переключаю аккаунт..."}, {AppNotifyType::success, "Аккаунт переключен: ZZ0002"}},
       {"/splash?source=account-switch"}},
      {"a failed switch says so and stays",
       account("ZZ0003", "Дом"),
       false,
       {"ZZ0003"},
       {{AppNotifyType::loading, "Переключаю аккаунт..."}, {AppNotifyType::error, "Не удалось переключить аккаунт"}},
       {}},
  };
  // Each row gets a fresh controller, and the records are cleared after it is made. The toast
  // queue needs no clearing, because allToasts drained it in the row before.
  for (const Case& c : cases) {
    delete controller;
    make();
    shown.clear();
    went.clear();
    switchedTo.clear();
    switchResult = c.switchResult;
    controller->chooseAccount(c.chosen, QStringLiteral("AB12CD"));
    // Read straight after chooseAccount, so the switch has to be requested within that call. The
    // toasts need allToasts, because the second one may still be waiting behind the loading one.
    EXPECT_EQ(switchedTo, c.switchedTo) << c.what;
    EXPECT_EQ(allToasts(), c.toasts) << c.what;
    EXPECT_EQ(went, c.went) << c.what;
  }
}

TEST_F(HeaderActionsControllerTest, ASwitchEndingAfterTheViewWentShowsNothing) {
  make();
  switchGate = std::make_shared<OneShotLatch<>>();
  controller->chooseAccount(account("ZZ0002", "Работа"), QStringLiteral("AB12CD"));
  // Shows that the switch really is under way before the controller is deleted; otherwise the rest
  // would pass without testing anything.
  ASSERT_EQ(switchedTo, std::vector<QString>{QStringLiteral("ZZ0002")});
  delete controller;
  controller = nullptr;
  switchGate->release();
  // Gives work resumed by the release a turn of the event loop, so that a toast or route it
  // wrongly produced would be on record before the checks.
  QCoreApplication::processEvents();
  // The loading toast was raised while the controller still lived. Neither a success nor an error
  // toast may follow it, even though the switch itself returned true.
  EXPECT_EQ(allToasts(), (std::vector<std::pair<AppNotifyType, QString>>{
                             {AppNotifyType::loading, QStringLiteral("Переключаю аккаунт...")}}));
  EXPECT_TRUE(went.empty());
}

TEST_F(HeaderActionsControllerTest, AddingAnAccountRecordsTheCurrentOneFirst) {
  make();
  controller->addAccount(QStringLiteral("AB12CD"));
  EXPECT_EQ(upserted, std::vector<QString>{QStringLiteral("AB12CD")});
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].first, QStringLiteral("/onboarding"));
  EXPECT_EQ(pushed[0].second, (Json{{"isAddingAccount", true}}));
  // Signed in without a slot: nothing to record.
  upserted.clear();
  pushed.clear();
  // A null slot skips the record but still opens onboarding, with one push as before.
  controller->addAccount(QString());
  EXPECT_TRUE(upserted.empty());
  EXPECT_EQ(pushed.size(), 1u);
}

}  // namespace

}  // namespace header_actions_controller_test

/*
 * Runs the account access controller against a switch that ends on command, a manual clock and a
 * queue of frame callbacks, so each test decides when a switch ends, when time passes and when a
 * frame is drawn. The fixture's make builds the controller, loads the accounts and waits for
 * loading to end. The tests then call switchTo, settle it through finish or the clock, and read
 * state() and the recorded routes. A route may appear only once a switch has succeeded in time and
 * a frame has been drawn after it.
 */
#include "features/accounts/account_access_controller.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "features/accounts/saved_accounts.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"

#include <gtest/gtest.h>

#include <memory>

namespace account_access_controller_test {

using tamrix::AccountAccessController;
using tamrix::AccountProfileMeta;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::waitUntil;

namespace {

// Switches only when the test says how the switch ended.
class HeldSwitch final : public tamrix::SavedAccounts {
public:
  // A switch still held when the test ends fails then, so its waiters end too.
  ~HeldSwitch() override { finish(false); }
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override {
    co_return QList<AccountProfileMeta>{{"AB12CD", "Работа", {}, "active", {}}};
  }
  // The local copy of the latch keeps it alive through the wait, because finish empties pending
  // before it releases. The slot is recorded before the wait, so a test can count started switches
  // while one is still held.
  QCoro::Task<bool> switchToAccount(QString slotId) override {
    started << slotId;
    auto latch = std::make_shared<tamrix::OneShotLatch<bool>>();
    pending = latch;
    co_await latch->wait();
    co_return latch->outcome();
  }
  // Taking the latch out of pending first makes a repeated call do nothing, and so does a call
  // with no switch started.
  void finish(bool switched) {
    if (auto latch = std::exchange(pending, nullptr)) latch->release(switched);
  }
  QStringList started;
  std::shared_ptr<tamrix::OneShotLatch<bool>> pending;
};

class AccountAccessControllerTest : public ::testing::Test {
protected:
  void make(std::optional<QString> reason = std::nullopt) {
    controller = std::make_unique<AccountAccessController>(
        AccountAccessController::Deps{accounts, clock, [this](std::function<void()> run) { frames.push_back(run); }},
        reason);
    QObject::connect(controller.get(), &AccountAccessController::navigateRequested,
                     [this](const QString& location) { navigated << location; });
    controller->reload();
    ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
  }
  // The queue is moved out before it runs, so a callback that asks for another frame lands in the
  // next drawFrame and does not change the vector being walked.
  void drawFrame() {
    auto pending = std::move(frames);
    frames.clear();
    for (auto& run : pending) run();
  }

  tamrix::ManualClock clock;
  HeldSwitch accounts;
  std::vector<std::function<void()>> frames;
  QStringList navigated;
  // Declared last and so destroyed first: the clock, the accounts and the lists that its callbacks
  // write to all outlive it.
  std::unique_ptr<AccountAccessController> controller;
};

TEST(AccountAccessReasons, AnyCaseAndSpacesSelectTheSameTextAndUnknownOnesNone) {
  const auto revoked = AccountAccessController::reasonText(QString("device_revoked"));
  ASSERT_TRUE(revoked);
  EXPECT_EQ(AccountAccessController::reasonText(QString("  DEVICE_REVOKED \n")), revoked);
  EXPECT_EQ(AccountAccessController::reasonText(QString("Session_Missing")),
            QString("Текущая сессия завершена. Выберите другой сохранённый аккаунт."));
  // Absent, empty, blank and unrecognised reasons all give no text, so a caller needs just one
  // check.
  for (const std::optional<QString>& none : {std::optional<QString>(), std::optional<QString>(""),
                                             std::optional<QString>("   "), std::optional<QString>("expired")})
    EXPECT_FALSE(AccountAccessController::reasonText(none)) << none.value_or("<absent>").toStdString();
}

TEST_F(AccountAccessControllerTest, ASwitchOpensTheSplashAfterTheFrameAndASecondTapDoesNothing) {
  make(QString("session_missing"));
  ASSERT_EQ(controller->state().accounts.size(), 1);
  controller->switchTo("AB12CD");
  EXPECT_TRUE(controller->state().busy);
  // The first switch is still held here, so busy is set and this call must not reach the accounts:
  // started keeps its single entry.
  controller->switchTo("AB12CD");
  EXPECT_EQ(accounts.started, QStringList{"AB12CD"});

  accounts.finish(true);
  ASSERT_TRUE(waitUntil([&] { return !controller->state().busy; }));
  EXPECT_TRUE(navigated.isEmpty());  // not before the frame is drawn
  drawFrame();
  EXPECT_EQ(navigated, QStringList{"/splash?source=account-switch"});
  EXPECT_FALSE(controller->state().errorText);
}

TEST_F(AccountAccessControllerTest, ARefusedSwitchShowsItsTextAndAllowsAnother) {
  make();
  controller->switchTo("AB12CD");
  accounts.finish(false);
  ASSERT_TRUE(waitUntil([&] { return !controller->state().busy; }));
  EXPECT_EQ(controller->state().errorText,
            QString("Не удалось переключиться на AB12CD. Попробуйте другой аккаунт или добавьте новый."));
  controller->switchTo("AB12CD");
  EXPECT_EQ(accounts.started.size(), 2);
}

TEST_F(AccountAccessControllerTest, ASwitchPastItsLimitFailsAndItsLateOutcomeDoesNothing) {
  make();
  controller->switchTo("AB12CD");
  // Only the clock moves; the held switch has not ended. The failure text must therefore come from
  // the time limit alone.
  ASSERT_TRUE(advanceWhenArmed(clock, AccountAccessController::kSwitchLimit));
  EXPECT_EQ(controller->state().errorText,
            QString("Не удалось переключиться на AB12CD. Попробуйте другой аккаунт или добавьте новый."));
  // The first switch still runs: no second one starts beside it.
  controller->switchTo("AB12CD");
  EXPECT_EQ(accounts.started.size(), 1);

  // A success that comes after the limit must not open the splash, even once a frame is drawn. Its
  // arrival does clear busy, and just then does the next switchTo start, which brings started to
  // 2.
  accounts.finish(true);
  ASSERT_TRUE(waitUntil([&] { return !controller->state().busy; }));
  drawFrame();
  EXPECT_TRUE(navigated.isEmpty());
  controller->switchTo("AB12CD");
  EXPECT_EQ(accounts.started.size(), 2);
}

}  // namespace

}  // namespace account_access_controller_test

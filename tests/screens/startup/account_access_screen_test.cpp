/*
 * Drives the account access screen over a list of saved accounts that each test fills, and checks
 * the reason box, the empty hint, the two ways to add an account and a failed switch. The list and
 * the theme are set first, because makeScreen() builds controller and screen and returns once
 * loading has ended. Navigation requests are collected in a string list instead of being followed.
 * A switch hangs on a latch until the test releases it, which keeps the busy state open for
 * inspection.
 */
#include "screens/startup/account_access_screen.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "features/accounts/account_access_controller.h"
#include "features/accounts/saved_accounts.h"
#include "platform/preferences.h"
#include "providers/theme_provider.h"
#include "support/event_loop.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/theme/glass_theme_follower.h"
#include "widgets/theme/theme_animator.h"

#include <QAbstractButton>
#include <QLabel>
#include <QTest>

#include <gtest/gtest.h>

namespace account_access_screen_test {

using namespace tamrix;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

namespace {

class Accounts final : public SavedAccounts {
public:
  QList<AccountProfileMeta> list;
  QStringList started;
  std::shared_ptr<OneShotLatch<bool>> pending;
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override {
    QList<AccountProfileMeta> copy = list;  // `co_return list` would move the member out
    co_return copy;
  }
  // Records the slot and then suspends, so the switch lasts until the test calls release() on
  // `pending`; the released value becomes the result. The coroutine and the fixture share the
  // latch, so it stays alive whichever lets go first. A further call would replace `pending`.
  QCoro::Task<bool> switchToAccount(QString slotId) override {
    started << slotId;
    auto latch = std::make_shared<OneShotLatch<bool>>();
    pending = latch;
    co_await latch->wait();
    co_return latch->outcome();
  }
};

class AccountAccessScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    theme = std::make_unique<ThemeProvider>(*prefs, desktop, dir.path());
    theme->loadTheme();
    animator = std::make_unique<ThemeAnimator>(*theme);
    // Without animations a theme change takes effect at once, and the screenshots don't catch
    // colours in between.
    animator->setAnimationsEnabled(false);
    // The kit's views read the theme from the window's host, as in the program.
    host = std::make_unique<GlassThemeHost>();
    GlassThemeFollower::follow(host.get(), theme.get());
    host->resize(480, 900);
    host->show();
  }
  std::unique_ptr<AccountAccessScreen> makeScreen(std::optional<QString> reason) {
    // The last dependency receives a function to run and runs it immediately, so nothing the
    // controller hands over is put off.
    auto* controller = new AccountAccessController({accounts, clock, [](std::function<void()> run) { run(); }}, reason);
    // The screen has the host as parent and a unique_ptr as owner. That works because the pointer
    // is local to a test and goes first; a destroyed QObject takes itself off its parent, so the
    // host doesn't delete it again.
    auto screen = std::make_unique<AccountAccessScreen>(controller, *animator, host.get());
    QObject::connect(controller, &AccountAccessController::pushRequested,
                     [this](const QString& location) { pushed << location; });
    screen->resize(480, 760);
    screen->show();
    EXPECT_TRUE(waitUntil([&] { return !controller->state().loading; }));
    return screen;
  }
  void setDark(bool dark) {
    if (theme->isDark() != dark) theme->toggleTheme();
  }
  // Counts buttons by text, leaving out hidden ones. isVisibleTo() asks relative to the screen, so
  // the answer doesn't depend on the window itself being on show.
  static QList<QAbstractButton*> buttons(QWidget* screen, const QString& text) {
    QList<QAbstractButton*> found;
    for (QAbstractButton* b : screen->findChildren<QAbstractButton*>())
      if (b->text() == text && b->isVisibleTo(screen)) found << b;
    return found;
  }
  // The named widget must exist even while hidden, since the result of findChild() is used
  // directly.
  static bool shown(QWidget* screen, const char* name) {
    return screen->findChild<QWidget*>(QString::fromLatin1(name))->isVisibleTo(screen);
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::ManualBrightness desktop{Brightness::dark};
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<ThemeAnimator> animator;
  std::unique_ptr<GlassThemeHost> host;
  Accounts accounts;
  QStringList pushed;
};

TEST_F(AccountAccessScreenTest, AReasonAndTheAccountsInBothThemes) {
  accounts.list = {{"AB12CD", "Работа", {}, "active", {}}, {"ZX98YW", "Дом", {}, "active", {}}};
  for (const bool dark : {true, false}) {
    setDark(dark);
    // Spaces around it and mixed case: the reason must still be recognised and bring up its box.
    auto screen = makeScreen(QString(" Invalid_Signature "));
    ASSERT_EQ(screen->controller()->state().accounts.size(), 2);
    EXPECT_TRUE(shown(screen.get(), "reasonBox"));
    EXPECT_FALSE(shown(screen.get(), "emptyHint"));
    EXPECT_EQ(buttons(screen.get(), "Войти").size(), 2);
    EXPECT_FALSE(
        saveScreenshot(screen.get(), dark ? "account_access_reason_dark" : "account_access_reason_light").isEmpty());
  }
}

TEST_F(AccountAccessScreenTest, WithoutActiveAccountsTheHintShowsAndBothWaysStayOpen) {
  for (const bool dark : {true, false}) {
    setDark(dark);
    // The list is compared as a whole below, so the entries of the theme before have to go.
    pushed.clear();
    // A reason the screen doesn't know is treated like none: the box stays hidden.
    auto screen = makeScreen(QString("unknown_reason"));
    EXPECT_FALSE(shown(screen.get(), "reasonBox"));
    EXPECT_TRUE(shown(screen.get(), "emptyHint"));
    ASSERT_EQ(buttons(screen.get(), "Добавить аккаунт").size(), 1);
    ASSERT_EQ(buttons(screen.get(), "Войти через QR").size(), 1);
    EXPECT_TRUE(buttons(screen.get(), "Добавить аккаунт")[0]->isEnabled());
    EXPECT_TRUE(buttons(screen.get(), "Войти через QR")[0]->isEnabled());
    QTest::mouseClick(buttons(screen.get(), "Добавить аккаунт")[0], Qt::LeftButton);
    QTest::mouseClick(buttons(screen.get(), "Войти через QR")[0], Qt::LeftButton);
    EXPECT_EQ(pushed, (QStringList{"/onboarding", "/login"}));
    EXPECT_FALSE(
        saveScreenshot(screen.get(), dark ? "account_access_empty_dark" : "account_access_empty_light").isEmpty());
  }
}

TEST_F(AccountAccessScreenTest, ASecondTapDuringASwitchDoesNothingAndAFailureShowsItsText) {
  accounts.list = {{"AB12CD", "Работа", {}, "active", {}}};
  auto screen = makeScreen(std::nullopt);
  QTest::mouseClick(buttons(screen.get(), "Войти")[0], Qt::LeftButton);
  // The list is drawn again with its buttons off while the switch runs.
  ASSERT_TRUE(waitUntil([&] {
    const auto shownNow = buttons(screen.get(), "Войти");
    return shownNow.size() == 1 && !shownNow[0]->isEnabled();
  }));
  // Looked up anew, because the list was redrawn and the button clicked first may no longer exist.
  // The tap on its disabled successor must leave `started` with one entry.
  QAbstractButton* again = buttons(screen.get(), "Войти")[0];
  EXPECT_FALSE(buttons(screen.get(), "Добавить аккаунт")[0]->isEnabled());
  QTest::mouseClick(again, Qt::LeftButton);
  EXPECT_EQ(accounts.started, QStringList{"AB12CD"});
  // Ends the hanging switch with false, which makes switchToAccount() return false and brings up
  // the error text naming the slot.
  accounts.pending->release(false);
  ASSERT_TRUE(waitUntil([&] { return shown(screen.get(), "switchError"); }));
  EXPECT_EQ(screen->findChild<QLabel*>("switchError")->text(),
            QString("Не удалось переключиться на AB12CD. Попробуйте другой аккаунт или добавьте новый."));
}

}  // namespace

}  // namespace account_access_screen_test

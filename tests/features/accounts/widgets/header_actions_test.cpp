/*
 * Shows the header's theme toggle and avatar inside a themed host and checks their look, the
 * profile menu and the account list, mostly in both the dark and the light theme. The controller's
 * ports are lambdas over fixture fields: a test sets a field, clicks a widget and reads the
 * recorded routes and switches. open() builds a new widget tree each time, so pointers from an
 * earlier call are dead after it. The account list opens asynchronously and overlays take time to
 * close, hence the waits.
 */
#include "features/accounts/widgets/header_actions.h"

#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "services/media/avatar_cache_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QTest>

#include <gtest/gtest.h>

namespace {

using namespace tamrix;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

AccountProfileMeta account(const QString& slot, const QString& name) {
  AccountProfileMeta meta;
  meta.slotId = slot;
  meta.displayName = name;
  meta.state = QString::fromLatin1(AccountProfileState::active);
  return meta;
}

// Collects texts from labels and buttons at any depth. Labels come first and buttons after them,
// not in screen order, so test the result with contains() and not by position.
QStringList textsIn(const QWidget* root) {
  QStringList texts;
  for (const GlassText* t : root->findChildren<GlassText*>()) texts << t->text();
  for (const QAbstractButton* b : root->findChildren<QAbstractButton*>()) texts << b->text();
  return texts;
}

// An overlay that is closing can still be a child of the host, so it is skipped. Null therefore
// means that none is open, even if one has not finished closing.
GlassOverlay* openOverlay(QWidget* root) {
  for (GlassOverlay* overlay : root->findChildren<GlassOverlay*>()) {
    if (!overlay->isClosing()) return overlay;
  }
  return nullptr;
}

class HeaderActionsTest : public ::testing::Test {
protected:
  // The service is installed globally but owned by the fixture, so TearDown() must clear the
  // pointer before the member is destroyed.
  void SetUp() override { AppNotificationService::setInstance(&toasts); }
  void TearDown() override {
    // Deletes the header actions too, as the layout made them a child of the host. It runs while
    // the fixture fields used by the ports are still alive.
    delete host;
    AppNotificationService::setInstance(nullptr);
  }

  HeaderActions* open(bool isDark) {
    // Removes the tree of the previous call together with its overlays; on the first call the
    // pointer is null and this does nothing.
    delete host;
    dark = isDark;
    GlassStyle style = GlassStyle::forDark(dark);
    style.reduceAnimations = true;
    host = new GlassThemeHost(style);
    host->resize(720, 520);
    auto* row = new QHBoxLayout(host);
    // Aligning the layout to the corner keeps the header at its preferred size. Without it the row
    // would fill the 720 by 520 host.
    row->setAlignment(Qt::AlignTop | Qt::AlignRight);
    HeaderActionsController::Ports ports;
    // The ports read the fields when called, so a test can change the user, the status or the
    // saved accounts after open().
    ports.currentUser = [this]() -> std::optional<Json> { return user; };
    ports.slotId = [] { return std::optional<QString>(QStringLiteral("AB12CD")); };
    ports.status = [this] { return status; };
    ports.isDark = [this] { return dark; };
    ports.toggleTheme = [this] { ++toggles; };
    ports.isSplitLayout = [] { return true; };
    ports.go = [this](const QString& location) { went.push_back(location); };
    ports.push = [this](const QString& location, const Json&) { pushed.push_back(location); };
    ports.getAccounts = [this]() -> QCoro::Task<QList<AccountProfileMeta>> {
      // The local copy keeps the latch alive while the coroutine waits. Without a gate the list is
      // returned at once.
      std::shared_ptr<OneShotLatch<>> gate = accountsGate;
      if (gate) co_await gate->wait();
      // Copied after the gate has opened, so the caller gets the accounts as they are then, not as
      // they were at the request.
      QList<AccountProfileMeta> copy = saved;
      co_return copy;
    };
    ports.switchToAccount = [this](QString slot) -> QCoro::Task<bool> {
      switchedTo.push_back(slot);
      co_return true;
    };
    ports.upsertCurrentAccount = [](QString) -> QCoro::Task<void> { co_return; };
    actions = new HeaderActions(new HeaderActionsController(std::move(ports)), avatars);
    row->addWidget(actions);
    host->show();
    return actions;
  }

  // Declared before the two services that take it, so it is built before them and destroyed after
  // them.
  ManualClock clock;
  AppNotificationService toasts{clock};
  AvatarCacheService avatars{QString(), clock};
  GlassThemeHost* host = nullptr;
  // Owned by the host. A test that deletes it sets it to null as well.
  HeaderActions* actions = nullptr;
  bool dark = true;
  // The two names differ, so the menu test can tell that the display name, "Аня", is the one
  // shown.
  std::optional<Json> user = Json{{"name", "Anna Berg"}, {"display_name", "Аня"}};
  AppConnectionStatus status = AppConnectionStatus::online;
  QList<AccountProfileMeta> saved;
  std::shared_ptr<OneShotLatch<>> accountsGate;
  std::vector<QString> went, pushed, switchedTo;
  int toggles = 0;
};

TEST_F(HeaderActionsTest, ToggleAndRingFollowTheThemeAndTheConnection) {
  for (bool isDark : {true, false}) {
    open(isDark);
    QAbstractButton* toggle = actions->themeToggle();
    EXPECT_EQ(toggle->toolTip(), isDark ? QStringLiteral("Светлая тема") : QStringLiteral("Тёмная тема"));
    // The square is the icon size plus 12.
    EXPECT_EQ(toggle->width(), 36);
    toggle->click();
    // The counter is not reset by open(): it reads 1 after the dark pass and 2 after the light
    // one. The port just counts, so the theme stays as it was for the rest of the pass.
    EXPECT_EQ(toggles, isDark ? 1 : 2);
    EXPECT_EQ(actions->avatar()->toolTip(), QStringLiteral("Меню профиля"));
    EXPECT_EQ(actions->avatar()->width(), 36);
    EXPECT_EQ(actions->ringColor().rgba(), 0xFF00FF88u);
    // Only the ring changes with the status.
    const QSize before = actions->size();
    status = AppConnectionStatus::serverUnreachable;
    // Changing the field is not enough; the controller has to announce the change before the ring
    // is compared.
    actions->controller().notifyChanged();
    EXPECT_EQ(actions->ringColor().rgba(), 0xFFFF6B35u);
    EXPECT_EQ(actions->size(), before);
    // Put back because the field outlives open(), and the next pass expects the online colour
    // first.
    status = AppConnectionStatus::online;
  }
}

TEST_F(HeaderActionsTest, TheUserMapOpensOnEitherButtonAndRoutesItsChoice) {
  for (bool isDark : {true, false}) {
    went.clear();
    open(isDark);
    // The right button opens the menu here and the left one further down, so each pass covers
    // both.
    QTest::mouseClick(actions->avatar(), Qt::RightButton);
    ASSERT_TRUE(actions->userMenu());
    const QStringList texts = textsIn(actions->userMenu());
    for (const char* text : {"Аня", "AB12CD", "Профиль", "Контакты", "Настройки", "Аккаунты", "Выйти"})
      EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    // Lets pending layout and paint events run before the picture is taken and the position
    // measured.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(host, isDark ? "user_menu_dark" : "user_menu_light").isEmpty());
    // The menu is 8 below the avatar.
    QWidget* card = actions->userMenu()->card();
    // Both points are mapped to the host, as the card and the avatar have different parents and
    // their own coordinates cannot be compared.
    EXPECT_EQ(card->mapTo(host, QPoint(0, 0)).y(),
              actions->avatar()->mapTo(host, QPoint(0, actions->avatar()->height())).y() + 8);
    auto* profile = actions->userMenu()->findChild<QAbstractButton*>(QStringLiteral("user_menu_0"));
    ASSERT_TRUE(profile);
    profile->click();
    ASSERT_TRUE(waitUntil([&] { return !openOverlay(host); }));
    EXPECT_EQ(went, std::vector<QString>{QStringLiteral("/?tab=3&section=profile")});

    // A choice made after the avatar left the screen does nothing.
    QTest::mouseClick(actions->avatar(), Qt::LeftButton);
    ASSERT_TRUE(actions->userMenu());
    // Guarded, because the menu may be deleted once it has closed.
    QPointer<GlassOverlay> menu = actions->userMenu();
    bool closed = false;
    QObject::connect(menu, &GlassOverlay::closed, [&] { closed = true; });
    actions->hide();
    menu->findChild<QAbstractButton*>(QStringLiteral("user_menu_2"))->click();
    ASSERT_TRUE(waitUntil([&] { return closed; }));
    // Still the one route from the first choice: the click closed the menu but added nothing.
    EXPECT_EQ(went.size(), 1u);
  }
}

TEST_F(HeaderActionsTest, TheAccountList) {
  for (bool isDark : {true, false}) {
    switchedTo.clear();
    pushed.clear();
    open(isDark);
    saved = {};
    actions->openAccountList();
    ASSERT_TRUE(waitUntil([&] { return actions->accountList() != nullptr; }));
    EXPECT_TRUE(textsIn(actions->accountList()).contains(QStringLiteral("Сохранённых аккаунтов пока нет")));
    actions->accountList()->close();
    ASSERT_TRUE(waitUntil([&] { return !openOverlay(host); }));

    // The first slot is in lower case while the port reports AB12CD, and it must still be marked
    // as the current account.
    saved = {account(QStringLiteral("ab12cd"), QStringLiteral("Аня")),
             account(QStringLiteral("ZZ0002"), QStringLiteral("Работа"))};
    actions->openAccountList();
    ASSERT_TRUE(waitUntil([&] { return actions->accountList() != nullptr; }));
    GlassOverlay* list = actions->accountList();
    const QStringList texts = textsIn(list);
    for (const char* text : {"Аккаунты", "Аня", "ab12cd", "Работа", "ZZ0002", "Добавить аккаунт",
                             "Открыть onboarding и войти в другой аккаунт"})
      EXPECT_TRUE(texts.contains(QString::fromUtf8(text))) << text;
    // The current slot compares in upper case.
    auto* current = list->findChild<GlassCard*>(QStringLiteral("account_row_ab12cd"));
    ASSERT_TRUE(current);
    EXPECT_TRUE(current->findChild<QWidget*>(QStringLiteral("account_current")));
    EXPECT_TRUE(list->findChild<GlassCard*>(QStringLiteral("account_row_ZZ0002"))
                    ->findChild<QWidget*>(QStringLiteral("account_other")));
    QCoreApplication::processEvents();
    EXPECT_FALSE(saveScreenshot(host, isDark ? "account_list_dark" : "account_list_light").isEmpty());
    // Choosing the active account only closes the list.
    current->pressHost();
    ASSERT_TRUE(waitUntil([&] { return !openOverlay(host); }));
    EXPECT_TRUE(switchedTo.empty());
    EXPECT_FALSE(toasts.current());

    actions->openAccountList();
    // The isClosing() check keeps the wait from ending on the list that was just dismissed.
    ASSERT_TRUE(waitUntil([&] { return actions->accountList() != nullptr && !actions->accountList()->isClosing(); }));
    actions->accountList()->findChild<GlassCard*>(QStringLiteral("account_add"))->pressHost();
    ASSERT_TRUE(waitUntil([&] { return !pushed.empty(); }));
    EXPECT_EQ(pushed, std::vector<QString>{QStringLiteral("/onboarding")});
  }
}

TEST_F(HeaderActionsTest, AListOpenedWhileTheScreenGoesShowsNothing) {
  open(true);
  // Holds the account request open, so the widget can be deleted while its list is still on the
  // way.
  accountsGate = std::make_shared<OneShotLatch<>>();
  actions->openAccountList();
  // Deleting a child takes it out of its parent, so the later deletion of the host does not touch
  // it again.
  delete actions;
  actions = nullptr;
  accountsGate->release();
  // Gives the resumed request the chance to open a list, which must not happen now that its widget
  // is gone.
  QCoreApplication::processEvents();
  EXPECT_FALSE(openOverlay(host));
}

}  // namespace

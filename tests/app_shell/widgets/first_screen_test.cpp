// What a new user on a minimal desktop meets first: no Secret Service and no notification service,
// so the window shows both banners ("Ключи хранятся без шифрования" and "Уведомления выключены").
// They take room of their own under the page: on the sign-in screen, on every tab of the main
// screen and in a conversation, at a large window and at the smallest the program allows, every
// control of the page is where a click reaches it (scrolled to, where the page scrolls), none lies
// under a banner, and every action of both banners is reachable too. From the keyboard, over the
// desktop's accessibility bus as a screen reader reads it, the first start's permission sheet and
// the banners offer their actions as push buttons in the Tab order.
#include "app_shell/post_frame_initializer.h"
#include "app_shell/process_services.h"
#include "app_shell/screens/main_window.h"
#include "app_shell/service_graph.h"
#include "app_shell/service_registry.h"
#include "app_shell/startup/unencrypted_secrets_notice.h"
#include "app_shell/startup_sequence.h"
#include "app_shell/widgets/tamrix_app.h"
#include "config/api_config.h"
#include "config/app_config.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/onboarding/widgets/slot_machine_id.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/session/auth_provider.h"
#include "providers/theme_provider.h"
#include "router/app_router.h"
#include "router/router.h"
#include "router/widgets/app_page_host.h"
#include "router/widgets/page_transition_layer.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "services/notifications/in_app_notification_factories.h"
#include "services/notifications/in_app_notification_service.h"
#include "support/atspi_reader.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/controls/painted_control_host.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/notifications/animated_banner_slot.h"
#include "widgets/notifications/in_app_notification_banner.h"
#include "widgets/notifications/in_app_notification_host.h"
#include "widgets/permissions/permission_rationale_sheet.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTest>

#include <gtest/gtest.h>

namespace first_screen_test {

namespace {

using namespace std::chrono_literals;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

struct Window {
  tamrix::testing::TempDir root;
  tamrix::testing::FakeService server;
  tamrix::testing::DevRoutes routes;
  std::unique_ptr<tamrix::ProcessServices> services;
  std::unique_ptr<tamrix::TamrixApp> app;

  Window() {
    routes = tamrix::testing::installDevRoutes(server);
    EXPECT_TRUE(server.start());
    tamrix::AppConfig::setServerUrlOverride(server.baseUrl());
    tamrix::ApiConfig::applyBaseUrl(server.baseUrl());
    tamrix::ProcessServices::Options options;
    options.appSupportRoot = root.path();
    options.secureStore = std::make_unique<tamrix::platform::MemorySecureStore>();
    options.installRemoteLoggerContext = false;
    services = std::make_unique<tamrix::ProcessServices>(std::move(options));
    tamrix::StartupSequence::Steps steps;
    steps.appConfig = []() -> QCoro::Task<void> { co_return; };
    tamrix::StartupSequence sequence(*services, QString(), steps);
    const tamrix::StartupRoute route = runTask(sequence.run());
    tamrix::TamrixApp::Options appOptions;
    appOptions.testMode = true;
    appOptions.selectServer = false;
    app = std::make_unique<tamrix::TamrixApp>(*services, route, appOptions);
    app->start();
  }
  ~Window() {
    app.reset();
    services.reset();
  }

  tamrix::MainWindow* window() const { return app->window(); }
  tamrix::InAppNotificationHost* strip() const { return app->inAppNotificationHost(); }
  tamrix::Router& router() const { return app->graph().appRouter().router(); }

  // Both banners a new user on a minimal desktop gets, each fully in place.
  bool showBothBanners() {
    tamrix::InAppNotificationService* banners = services->inAppNotifications();
    if (!banners || !strip()) return false;
    banners->enqueue(tamrix::UnencryptedSecretsNotice::payload());
    tamrix::InAppNotifications::permissionMissing(*banners, [] {});
    return waitUntil(
        [&] {
          auto* secrets = strip()->slotFor(tamrix::UnencryptedSecretsNotice::kId);
          auto* permission = strip()->slotFor(QStringLiteral("permission_missing:notification"));
          return secrets && permission && secrets->progress() >= 1.0 && permission->progress() >= 1.0 &&
                 strip()->height() == strip()->sizeHint().height() && strip()->height() > 0;
        },
        5s);
  }

  // The window at `size` (the program's own limits win), once its layout has settled.
  QSize resizeTo(QSize size) {
    window()->resize(size);
    QCoreApplication::processEvents();
    waitUntil([&] { return window()->pages()->geometry().bottom() < strip()->geometry().top(); }, 2s);
    return window()->size();
  }
};

struct Control {
  QString name;
  QPointer<QWidget> widget;  // a view rebuilt while the others are checked takes its controls along
  QRect rect;                // in the widget's own coordinates
};

// The controls of `page` a person clicks or types into: buttons, fields, and the painted controls
// of the views that draw several in one widget (the navigation bar, rows).
std::vector<Control> controlsOf(QWidget* page) {
  std::vector<Control> out;
  for (QWidget* w : page->findChildren<QWidget*>()) {
    if (!w->isVisibleTo(page) || w->width() <= 0 || w->height() <= 0) continue;
    if (auto* host = dynamic_cast<tamrix::PaintedControlHost*>(w)) {
      for (int i = 0; i < host->paintedControlCount(); ++i) {
        const tamrix::PaintedControl c = host->paintedControl(i);
        const QRect rect = c.rect.toAlignedRect().intersected(w->rect());
        if (c.enabled && !rect.isEmpty()) out.push_back({c.name, w, rect});
      }
      continue;
    }
    if (auto* button = qobject_cast<QAbstractButton*>(w)) {
      if (button->isEnabled()) out.push_back({button->text() + button->accessibleName(), w, w->rect()});
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w)) {
      out.push_back({w->objectName(), w, w->rect()});
    }
  }
  return out;
}

// Where a click at the control's middle lands: the control, or the reason it does not.
std::string reach(QWidget* window, const Control& c, const QRect& banners) {
  // A page that scrolls brings the control into the middle of its view first, as a person scrolls
  // to it: clear of the floating header and navigation bar the page lays over its list.
  for (QWidget* up = c.widget->parentWidget(); up; up = up->parentWidget()) {
    if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
      if (!scroll->widget() || !scroll->widget()->isAncestorOf(c.widget)) continue;
      const QRect inContent(c.widget->mapTo(scroll->widget(), c.rect.topLeft()), c.rect.size());
      scroll->verticalScrollBar()->setValue(inContent.center().y() - scroll->viewport()->height() / 2);
      break;
    }
  }
  QCoreApplication::processEvents();
  if (!c.widget) return "";
  const QRect inWindow(c.widget->mapTo(window, c.rect.topLeft()), c.rect.size());
  if (inWindow.intersects(banners)) return "under a banner";
  if (!window->rect().contains(inWindow.center())) return "outside the window";
  // The widget a click there goes to: the topmost that takes the mouse.
  QWidget* hit = window->childAt(inWindow.center());
  if (!hit) return "nothing under its middle";
  if (hit != c.widget && !c.widget->isAncestorOf(hit)) {
    // A field's viewport and the like are the control itself.
    if (!(hit->parentWidget() && (hit->parentWidget() == c.widget || c.widget->isAncestorOf(hit->parentWidget()))))
      return std::string("covered by ") + hit->metaObject()->className() + " " + hit->objectName().toStdString() +
             " at " + std::to_string(inWindow.center().y()) + " in a window " + std::to_string(window->height()) +
             " high";
  }
  return "";
}

// Every control of the current page and both banners' actions are reachable, none under a banner.
void expectEveryControlReachable(Window& w, const std::string& where) {
  SCOPED_TRACE(where);
  QWidget* window = w.window();
  QWidget* page = w.app->pageHost()->currentPage();
  ASSERT_TRUE(page);
  const QRect banners(w.strip()->mapTo(window, QPoint(0, 0)), w.strip()->size());
  ASSERT_FALSE(banners.isEmpty());
  // Once the page has settled: a tab builds its body a turn after it is first shown, and a view
  // laid out anew moves its controls. Settled is two looks in a row that find the same controls
  // at the same places.
  const auto snapshot = [&] {
    QStringList places;
    for (const Control& c : controlsOf(page))
      places << c.name + QStringLiteral("@%1,%2")
                             .arg(c.widget->mapTo(window, c.rect.topLeft()).x())
                             .arg(c.widget->mapTo(window, c.rect.topLeft()).y());
    return places;
  };
  QStringList before = snapshot();
  ASSERT_TRUE(waitUntil(
      [&] {
        QCoreApplication::processEvents();
        const QStringList now = snapshot();
        return std::exchange(before, now) == now && !now.isEmpty();
      },
      5s));
  const std::vector<Control> controls = controlsOf(page);
  ASSERT_FALSE(controls.empty());
  for (const Control& c : controls) {
    if (!c.widget) continue;
    const std::string why = reach(window, c, banners);
    EXPECT_EQ(why, "") << (c.widget ? c.widget->metaObject()->className() : "") << " \"" << c.name.toStdString()
                       << "\"";
  }
  // Each banner's own buttons, the second banner's not hidden by the first.
  int actions = 0;
  for (const QString& id : {tamrix::UnencryptedSecretsNotice::kId, QStringLiteral("permission_missing:notification")}) {
    tamrix::AnimatedBannerSlot* slot = w.strip()->slotFor(id);
    ASSERT_TRUE(slot) << id.toStdString();
    for (const Control& c : controlsOf(slot)) {
      ++actions;
      const QRect inWindow(c.widget->mapTo(window, c.rect.topLeft()), c.rect.size());
      QWidget* hit = window->childAt(inWindow.center());
      EXPECT_TRUE(hit == c.widget || (hit && c.widget->isAncestorOf(hit))) << c.name.toStdString();
    }
  }
  EXPECT_GE(actions, 4) << "two close marks, \"Позже\" and \"Открыть\"";
}

// The names the keyboard's focus passes through on `steps` presses of Tab from where it is, as the
// window's accessibility tree tells them (a painted control's own name inside its view).
QStringList tabWalk(int steps) {
  QStringList names;
  for (int i = 0; i < steps; ++i) {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) break;
    QTest::keyClick(focus, Qt::Key_Tab);
    QCoreApplication::processEvents();
    focus = QApplication::focusWidget();
    QAccessibleInterface* node = focus ? QAccessible::queryAccessibleInterface(focus) : nullptr;
    if (node && node->focusChild()) node = node->focusChild();
    names << (node ? node->text(QAccessible::Name) : QString());
  }
  return names;
}

// The first start of a new user on a minimal desktop: the sign-in screen, both banners, and the
// permission sheet over them. Its "Пропустить" and "Продолжить" are focusable push buttons, the
// first has the focus and Tab moves between the two; once it closes, Tab reaches the sign-in
// screen's buttons and the banners' actions, each a push button of its name over AT-SPI.
TEST(AtSpiFirstScreen, ThePermissionSheetAndTheBannersActionsArePushButtonsInTheTabOrder) {
  namespace atspi = tamrix::testing::atspi;
  if (!atspi::onAccessibilityBus())
    GTEST_SKIP() << "needs the accessibility bus: run through tests/support/with_accessibility_bus.sh";
  Window w;
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  ASSERT_TRUE(w.showBothBanners());
  w.window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.window(), 10000));
  ASSERT_TRUE(waitUntil([] { return QAccessible::isActive(); }, 10s));
  QDBusConnection bus = atspi::connectReader(QStringLiteral("tamrix-first-screen-reader"));
  ASSERT_TRUE(bus.isConnected());
  const auto expectPushButton = [&](const QString& name) {
    const std::optional<atspi::Node> node = atspi::findInPrograms(bus, name, 15s);
    ASSERT_TRUE(node) << "no node named " << name.toStdString();
    EXPECT_EQ(atspi::roleName(bus, *node), "push button") << name.toStdString();
    EXPECT_TRUE(atspi::hasState(bus, *node, atspi::State::focusable)) << name.toStdString();
  };

  // As the start-up audit shows it: over the window, awaited.
  auto answer = tamrix::PermissionRationaleSheet::show(w.window(), {});
  tamrix::GlassOverlay* sheet = nullptr;
  ASSERT_TRUE(
      waitUntil([&] { return (sheet = w.window()->findChild<tamrix::GlassOverlay*>()) && sheet->isVisible(); }, 5s));
  for (const QString& name : {QStringLiteral("Пропустить"), QStringLiteral("Продолжить")}) expectPushButton(name);
  // Nothing lies over the sheet: not the banners, which came before it.
  for (QAbstractButton* button : sheet->findChildren<QAbstractButton*>()) {
    const QPoint middle = button->mapTo(w.window(), button->rect().center());
    QWidget* hit = w.window()->childAt(middle);
    EXPECT_TRUE(hit == button || button->isAncestorOf(hit)) << button->text().toStdString();
  }
  auto* first = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
  ASSERT_TRUE(first && sheet->isAncestorOf(first));
  EXPECT_EQ(first->text(), "Пропустить");
  EXPECT_EQ(tabWalk(2), (QStringList{"Продолжить", "Пропустить"})) << "Tab stays on the sheet's two actions";
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  EXPECT_TRUE(runTask(std::move(answer), 5s)) << "\"Продолжить\" from the keyboard answers yes";

  // The sign-in screen and the banners from the keyboard.
  for (const QString& name : {QStringLiteral("Создать аккаунт"), QStringLiteral("Позже"), QStringLiteral("Открыть")})
    expectPushButton(name);
  if (!QApplication::focusWidget()) w.window()->pages()->currentWidget()->setFocus(Qt::TabFocusReason);
  const QStringList walk = tabWalk(24);
  for (const char* name : {"Обновить QR", "Копировать", "Создать аккаунт", "Восстановить", "Позже", "Открыть"})
    EXPECT_TRUE(walk.contains(QString::fromUtf8(name)))
        << name << " is not in the Tab order: " << walk.join(" | ").toStdString();
}

// At the window's default size with both banners up, a new user sees the sign-in screen's main
// actions as it opens, without scrolling: the code with "Обновить QR" and "Копировать", and
// "Создать аккаунт" and "Восстановить", none under a banner; in both themes.
TEST(FirstScreen, AtTheDefaultSizeWithBothBannersTheMainActionsAreInViewWithoutScrolling) {
  Window w;
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  EXPECT_EQ(w.window()->size(), QSize(1200, 800)) << "the default size";
  ASSERT_TRUE(w.showBothBanners());
  QWidget* window = w.window();
  auto* scroll = window->findChild<QScrollArea*>(QStringLiteral("loginScroll"));
  ASSERT_TRUE(scroll);
  ASSERT_TRUE(waitUntil([&] { return scroll->mapTo(window, QPoint(0, scroll->height())).y() <= w.strip()->y(); }, 2s));
  const QRect banners(w.strip()->mapTo(window, QPoint(0, 0)), w.strip()->size());
  tamrix::ThemeProvider* theme = w.app->registry().read<tamrix::ThemeProvider>();
  ASSERT_TRUE(theme);
  for (const bool dark : {false, true}) {
    if (theme->isDark() != dark) theme->toggleTheme();
    SCOPED_TRACE(dark ? "dark" : "light");
    // The page's corner as drawn, once the theme's colours have moved over to the new ones.
    ASSERT_TRUE(waitUntil(
        [&] {
          const int lightness = window->grab(QRect(4, 4, 2, 2)).toImage().pixelColor(0, 0).lightness();
          return dark ? lightness < 64 : lightness > 192;
        },
        5s));
    EXPECT_EQ(scroll->verticalScrollBar()->value(), 0);
    const QRect view(scroll->viewport()->mapTo(window, QPoint(0, 0)), scroll->viewport()->size());
    const auto inView = [&](QWidget* control) {
      const QRect rect(control->mapTo(window, QPoint(0, 0)), control->size());
      return control->isVisible() && view.contains(rect) && !rect.intersects(banners);
    };
    for (const char* text : {"Обновить QR", "Копировать", "Создать аккаунт", "Восстановить"}) {
      QAbstractButton* found = nullptr;
      for (QAbstractButton* button : scroll->findChildren<QAbstractButton*>())
        if (button->text() == QString::fromUtf8(text)) found = button;
      ASSERT_TRUE(found) << text;
      EXPECT_TRUE(inView(found)) << text;
    }
    QWidget* code = scroll->findChild<QWidget*>(QStringLiteral("qrCard"));
    ASSERT_TRUE(code);
    EXPECT_TRUE(waitUntil([&] { return code->isVisible(); }, 10s));
    EXPECT_TRUE(inView(code)) << "the code whole";
    tamrix::testing::saveScreenshot(window, QStringLiteral("banners_sign_in_default_%1").arg(dark ? "dark" : "light"));
  }
}

// The wizard's page as shown now: its content column, its actions, its scroll view.
struct WizardPage {
  QWidget* page = nullptr;
  QWidget* column = nullptr;
  QWidget* actions = nullptr;
  QScrollArea* scroll = nullptr;
};

WizardPage shownWizardPage(tamrix::OnboardingWizardScreen* wizard) {
  WizardPage shown;
  for (QWidget* page : wizard->findChildren<QWidget*>(QStringLiteral("onboardingPage")))
    if (page->isVisible()) shown.page = page;
  if (!shown.page) return shown;
  shown.column = shown.page->findChild<QWidget*>(QStringLiteral("onboardingColumn"));
  shown.actions = shown.page->findChild<QWidget*>(QStringLiteral("onboardingActions"));
  shown.scroll = shown.page->findChild<QScrollArea*>(QStringLiteral("onboardingScroll"));
  return shown;
}

// A step of the wizard: nothing of its content lies on anything else or is cut short of its own
// size, all of it shows without scrolling, and each of `actions` is whole in the window and clear
// of the banners.
void expectStepShownWhole(Window& w, tamrix::OnboardingWizardScreen* wizard, const QStringList& actions,
                          const std::string& where) {
  SCOPED_TRACE(where);
  QWidget* window = w.window();
  const QRect banners(w.strip()->mapTo(window, QPoint(0, 0)), w.strip()->size());
  const WizardPage shown = shownWizardPage(wizard);
  ASSERT_TRUE(shown.page && shown.column && shown.actions && shown.scroll);
  EXPECT_EQ(shown.scroll->verticalScrollBar()->maximum(), 0) << "the step's content scrolls";
  const QRect page(shown.page->mapTo(window, QPoint(0, 0)), shown.page->size());
  EXPECT_FALSE(page.intersects(banners)) << "the page lies under the banners";
  std::vector<QWidget*> parts;
  for (QObject* child : shown.column->children())
    if (auto* part = qobject_cast<QWidget*>(child); part && part->isVisibleTo(shown.column)) parts.push_back(part);
  ASSERT_FALSE(parts.empty());
  for (size_t i = 0; i < parts.size(); ++i) {
    const QRect a = parts[i]->geometry();
    EXPECT_GE(a.height(), parts[i]->minimumSizeHint().height()) << parts[i]->metaObject()->className();
    for (size_t j = i + 1; j < parts.size(); ++j) {
      EXPECT_FALSE(a.intersects(parts[j]->geometry()))
          << parts[i]->metaObject()->className() << " on " << parts[j]->metaObject()->className();
    }
  }
  // No text is cut to fewer lines than it takes.
  for (QLabel* label : shown.page->findChildren<QLabel*>()) {
    if (!label->isVisibleTo(shown.page) || !label->wordWrap()) continue;
    EXPECT_GE(label->height(), label->heightForWidth(label->width())) << label->text().toStdString();
  }
  const QRect view(shown.scroll->viewport()->mapTo(window, QPoint(0, 0)), shown.scroll->viewport()->size());
  const QRect content(shown.column->mapTo(window, QPoint(0, 0)), shown.column->size());
  EXPECT_TRUE(view.contains(content)) << "part of the step lies outside its view";
  for (const QString& text : actions) {
    QAbstractButton* button = wizard->findButton(text);
    ASSERT_TRUE(button) << text.toStdString();
    const QRect rect(button->mapTo(window, QPoint(0, 0)), button->size());
    EXPECT_TRUE(button->isVisible() && page.contains(rect) && !rect.intersects(banners)) << text.toStdString();
  }
}

// At the window's default size with both banners up, every step of the first run's wizard shows
// its content whole, nothing drawn over anything else, and its main actions in view, as the
// sign-in screen does; in both themes.
TEST(FirstScreen, AtTheDefaultSizeWithBothBannersEveryWizardStepShowsItsContentAndItsActions) {
  Window w;
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  ASSERT_EQ(w.window()->size(), QSize(1200, 800)) << "the default size";
  ASSERT_TRUE(w.showBothBanners());
  tamrix::ThemeProvider* theme = w.app->registry().read<tamrix::ThemeProvider>();
  ASSERT_TRUE(theme);
  // The sign-in screen's way to a new account.
  QAbstractButton* create = nullptr;
  for (QAbstractButton* button : w.window()->findChildren<QAbstractButton*>())
    if (button->text() == QStringLiteral("Создать аккаунт") && button->isVisible()) create = button;
  ASSERT_TRUE(create);
  create->click();
  tamrix::OnboardingWizardScreen* wizard = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        wizard = qobject_cast<tamrix::OnboardingWizardScreen*>(w.app->pageHost()->currentPage());
        for (auto* layer : w.window()->findChildren<tamrix::PageTransitionLayer*>())
          if (layer->isVisible()) return false;
        return wizard && shownWizardPage(wizard).page;
      },
      10s));
  const auto eachTheme = [&](const QStringList& actions, const char* step) {
    for (const bool dark : {false, true}) {
      if (theme->isDark() != dark) theme->toggleTheme();
      // The page's corner as drawn, once the theme's colours have moved over to the new ones.
      ASSERT_TRUE(waitUntil(
          [&] {
            const int lightness = w.window()->grab(QRect(4, 4, 2, 2)).toImage().pixelColor(0, 0).lightness();
            return dark ? lightness < 64 : lightness > 192;
          },
          5s));
      wizard->finishAnimations();
      QCoreApplication::processEvents();
      expectStepShownWhole(w, wizard, actions, std::string(step) + (dark ? " dark" : " light"));
      tamrix::testing::saveScreenshot(w.window(),
                                      QStringLiteral("banners_onboarding_%1_%2").arg(step, dark ? "dark" : "light"));
    }
  };
  ASSERT_EQ(wizard->controller().step(), 0);
  eachTheme({QStringLiteral("Далее")}, "language");
  wizard->findButton(QStringLiteral("Далее"))->click();
  ASSERT_TRUE(waitUntil([&] { return wizard->controller().step() == 1; }, 5s));
  eachTheme({QStringLiteral("Создать аккаунт"), QStringLiteral("У меня уже есть аккаунт")}, "welcome");
  wizard->findButton(QStringLiteral("Создать аккаунт"))->click();
  ASSERT_TRUE(waitUntil([&] { return wizard->controller().slotId().has_value(); }, 15s))
      << wizard->controller().errorText().value_or("").toStdString();
  ASSERT_TRUE(waitUntil([&] { return wizard->idView() && wizard->idView()->isComplete(); }, 10s));
  eachTheme({QStringLiteral("Начать общение"), QStringLiteral("Нажмите, чтобы скопировать")}, "your_id");

  // The smallest window the program allows: the step's content scrolls, and its main action stays
  // in view above the banners.
  w.resizeTo(QSize(1, 1));
  QCoreApplication::processEvents();
  QAbstractButton* start = wizard->findButton(QStringLiteral("Начать общение"));
  ASSERT_TRUE(start);
  const QRect banners(w.strip()->mapTo(w.window(), QPoint(0, 0)), w.strip()->size());
  const QRect action(start->mapTo(w.window(), QPoint(0, 0)), start->size());
  EXPECT_TRUE(w.window()->rect().contains(action) && !action.intersects(banners));
  EXPECT_GT(shownWizardPage(wizard).scroll->verticalScrollBar()->maximum(), 0);
  tamrix::testing::saveScreenshot(w.window(), QStringLiteral("banners_onboarding_your_id_smallest"));
}

class BannerRoom : public ::testing::TestWithParam<QSize> {};

TEST_P(BannerRoom, NoControlOfTheSignInScreenTheTabsOrAConversationIsUnderABanner) {
  Window w;
  ASSERT_TRUE(waitUntil([&] { return w.app->currentLocation() == "/login" && w.app->postFrame()->isFinished(); }, 10s));
  ASSERT_TRUE(w.showBothBanners());
  const QSize size = w.resizeTo(GetParam());
  const std::string label = std::to_string(size.width()) + "x" + std::to_string(size.height());
  // The smallest window the program allows still fits a laptop's screen with both banners shown.
  EXPECT_LE(size.height(), std::max(GetParam().height(), 560));
  expectEveryControlReachable(w, "sign-in " + label);
  tamrix::testing::saveScreenshot(w.window(), QString::fromStdString("banners_sign_in_" + label));

  ASSERT_TRUE(runTask(w.app->graph().auth().registerWithKeys()));
  for (int tab = 0; tab < 4; ++tab) {
    w.router().go(QStringLiteral("/?tab=%1").arg(tab));
    ASSERT_TRUE(waitUntil(
        [&] {
          for (auto* layer : w.window()->findChildren<tamrix::PageTransitionLayer*>())
            if (layer->isVisible()) return false;
          return w.app->currentLocation() == QStringLiteral("/?tab=%1").arg(tab);
        },
        5s));
    QCoreApplication::processEvents();
    expectEveryControlReachable(w, "tab " + std::to_string(tab) + " " + label);
  }
  w.router().push("/chat/5?title=A&type=direct");
  tamrix::ChatConversationScreen* conversation = nullptr;
  ASSERT_TRUE(waitUntil(
      [&] {
        conversation = w.window()->findChild<tamrix::ChatConversationScreen*>();
        // Once the push has slid in: its layer lies over the pages while it runs.
        for (auto* layer : w.window()->findChildren<tamrix::PageTransitionLayer*>())
          if (layer->isVisible()) return false;
        return conversation && conversation->composer() && conversation->composer()->isVisible();
      },
      10s));
  expectEveryControlReachable(w, "conversation " + label);
  // The composer's field sits above the banners, whole.
  QPlainTextEdit* field = conversation->composer()->field();
  const QRect fieldInWindow(field->mapTo(w.window(), QPoint(0, 0)), field->size());
  EXPECT_LE(fieldInWindow.bottom(), w.strip()->mapTo(w.window(), QPoint(0, 0)).y());
  tamrix::testing::saveScreenshot(w.window(), QString::fromStdString("banners_conversation_" + label));
}

// A large desktop window, and the smallest the program allows (asked for less, it keeps its own).
INSTANTIATE_TEST_SUITE_P(Sizes, BannerRoom, ::testing::Values(QSize(1440, 900), QSize(1, 1)));

}  // namespace

}  // namespace first_screen_test

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "features/onboarding/onboarding_account_creator.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/onboarding/widgets/slot_machine_id.h"
#include "features/splash/http_health_probe.h"
#include "features/splash/splash_check_controller.h"
#include "features/splash/splash_fakes.h"
#include "models/app_language.h"
#include "platform/preferences.h"
#include "providers/language_provider.h"
#include "providers/theme_provider.h"
#include "screens/startup/onboarding_wizard_screen.h"
#include "screens/startup/splash_screen.h"
#include "strings/tr.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/tamrix_logo.h"
#include "widgets/theme/theme_animator.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace startup_screens_test {

using namespace tamrix;
using namespace tamrix::testing::splash;
using namespace std::chrono_literals;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

// The splash fake, not the account list of the same name the screens take.
using tamrix::testing::splash::SavedAccounts;

namespace {

class SlowRegistration : public OnboardingAccountCreator {
public:
  explicit SlowRegistration(Clock& clock) : clock(clock) {}
  ~SlowRegistration() override { *alive = false; }
  Clock& clock;
  // The fixture's clock wakes this sleep when it goes, after the test's registration went.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::optional<QString> error;
  std::optional<QString> slot;
  QCoro::Task<bool> registerWithKeys() override {
    const std::shared_ptr<bool> living = alive;
    co_await clock.sleep(2000ms);
    if (!*living) co_return false;
    if (error) throw AppException(*error);
    slot = QStringLiteral("K7M2QX");
    co_return true;
  }
  QCoro::Task<bool> loginWithSignature() override { co_return true; }
  std::optional<QString> slotId() const override { return slot; }
};

class StartupScreensTest : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    theme = std::make_unique<ThemeProvider>(*prefs, desktop, dir.path());
    theme->loadTheme();
    animator = std::make_unique<ThemeAnimator>(*theme);
    animator->setAnimationsEnabled(false);
    language = std::make_unique<LanguageProvider>(*prefs);
    tamrix::testing::runTask(language->initialize());
    LanguageProvider::setScoped(language.get());
  }
  void TearDown() override { LanguageProvider::setScoped(nullptr); }

  void setDark(bool dark) {
    if (theme->isDark() != dark) theme->toggleTheme();
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::ManualBrightness desktop{Brightness::dark};
  ManualClock clock;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<ThemeAnimator> animator;
  std::unique_ptr<LanguageProvider> language;
};

TEST_F(StartupScreensTest, SplashWhileSigningInAndAfterTheWatchdog) {
  tamrix::testing::FakeService service;
  ASSERT_TRUE(service.start());
  ScriptedSession session(clock);
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.loginDelayMs = 30'000;
  LoopbackServers servers;
  servers.base = service.baseUrl();
  SavedAccounts accounts(clock);
  HttpHealthProbe probe(clock);
  for (const bool dark : {true, false}) {
    setDark(dark);
    SplashScreen screen(
        new SplashCheckController(
            {session, servers, accounts, probe, clock, [](std::function<void()>) {}, QStringLiteral("1.5.5")}, false),
        *animator);
    screen.resize(480, 760);
    screen.start();
    ASSERT_TRUE(waitUntil([&] { return screen.controller().statusKey() == QStringLiteral("splash_authorizing"); }));
    clock.advance(200ms);  // the batched lines reach the dot row
    EXPECT_FALSE(screen.controller().shownLog().empty());
    EXPECT_FALSE(screen.retryButton()->isVisibleTo(&screen));
    screen.logo()->setPhase(0.5);
    EXPECT_FALSE(saveScreenshot(&screen, dark ? "splash_signing_in_dark" : "splash_signing_in_light").isEmpty());

    clock.advance(9'800ms);  // the watchdog fires; the deferred navigation never runs here
    clock.advance(200ms);
    EXPECT_TRUE(screen.controller().isFailed());
    EXPECT_TRUE(screen.retryButton()->isVisibleTo(&screen));
    EXPECT_FALSE(saveScreenshot(&screen, dark ? "splash_failed_dark" : "splash_failed_light").isEmpty());
    clock.advance(30'000ms);
  }
}

// Counts the paints a widget receives, without touching it.
class PaintCounter : public QObject {
public:
  explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
  int paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) {
      ++paints;
      region = static_cast<QPaintEvent*>(event)->region();
    }
    return false;
  }

public:
  QRegion region;  // of the last paint
};

QImage renderAt2x(QWidget& widget, QWidget::RenderFlags flags) {
  QImage image(widget.size() * 2, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(2);
  image.fill(Qt::transparent);
  QPainter p(&image);
  widget.render(&p, QPoint(), QRegion(), flags);
  return image;
}

int largestDifference(const QImage& a, const QImage& b) {
  int largest = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                          std::abs(qBlue(p) - qBlue(q)), std::abs(qAlpha(p) - qAlpha(q))});
    }
  }
  return largest;
}

TEST_F(StartupScreensTest, ThePulseAndTheCheckRepaintOnlyWhatTheyChange) {
  tamrix::testing::FakeService service;
  ASSERT_TRUE(service.start());
  ScriptedSession session(clock);
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.loginDelayMs = 30'000;
  LoopbackServers servers;
  servers.base = service.baseUrl();
  SavedAccounts accounts(clock);
  HttpHealthProbe probe(clock);
  SplashScreen screen(
      new SplashCheckController(
          {session, servers, accounts, probe, clock, [](std::function<void()>) {}, QStringLiteral("1.5.5")}, false),
      *animator);
  screen.resize(480, 760);
  screen.show();
  TamrixLogoAnimated& logo = *screen.logo();
  PaintCounter screenPaints(&screen), logoPaints(&logo);
  ASSERT_TRUE(waitUntil([&] { return screenPaints.paints > 0 && logoPaints.paints > 0; }));
  EXPECT_TRUE(logo.isAnimating());
  // The check waits for the sign-in from here on, with its lines in the dot row.
  ASSERT_TRUE(waitUntil([&] { return screen.controller().statusKey() == QStringLiteral("splash_authorizing"); }));
  clock.advance(200ms);

  // Steps of the pulse repaint the logo's square, not the screen under it.
  logo.setPhase(0);
  QCoreApplication::processEvents();
  const int before = screenPaints.paints;
  for (int step = 1; step <= TamrixLogoAnimated::kGlowSteps; step += 3) {
    const int logoBefore = logoPaints.paints;
    logo.setPhase(double(step) / TamrixLogoAnimated::kGlowSteps);
    ASSERT_TRUE(waitUntil([&] { return logoPaints.paints > logoBefore; })) << step;
  }
  EXPECT_EQ(screenPaints.paints, before);

  // A step of the check repaints the lines under the title, not the gradient, logo and title.
  Q_EMIT screen.controller().changed();
  ASSERT_TRUE(waitUntil([&] { return screenPaints.paints > before; }));
  EXPECT_FALSE(screenPaints.region.intersects(logo.geometry()));
  EXPECT_TRUE(screenPaints.region.contains(QPoint(screen.width() / 2, screen.height() - 30)));

  // The screen as drawn now, with the logo painting what lies under it, against the screen
  // alone with the logo drawn over it.
  logo.setPhase(0.5);
  const QImage drawn = renderAt2x(screen, QWidget::DrawWindowBackground | QWidget::DrawChildren);
  logo.setBackdrop({});
  QImage overScreen = renderAt2x(screen, QWidget::DrawWindowBackground);
  {
    QPainter p(&overScreen);
    p.drawImage(logo.pos(), renderAt2x(logo, QWidget::DrawWindowBackground));
  }
  EXPECT_LE(largestDifference(drawn, overScreen), 1);

  // Hidden, the pulse stops ticking.
  screen.hide();
  EXPECT_FALSE(logo.isAnimating());
}

TEST_F(StartupScreensTest, LogoUsesTheDefaultArtworkWithoutAProvider) {
  TamrixLogo logo(60);
  EXPECT_DOUBLE_EQ(logo.cornerRadius(), 13.2);
  EXPECT_EQ(logo.asset(), QStringLiteral("assets/images/icon_default.png"));
  TamrixLogo shadowed(60, 16.0, true);
  EXPECT_DOUBLE_EQ(shadowed.cornerRadius(), 16.0);
  EXPECT_FALSE(saveScreenshot(&shadowed, "logo_60_shadow").isEmpty());
  TamrixLogoAnimated animated;
  for (const double phase : {0.0, 1.0}) {
    animated.setPhase(phase);
    EXPECT_NEAR(animated.pulse(), 1.0 + 0.05 * phase, 1e-9);
    EXPECT_NEAR(animated.glow(), 0.3 + 0.3 * phase, 1e-9);
  }
  EXPECT_FALSE(saveScreenshot(&animated, "logo_animated_peak").isEmpty());
}

TEST_F(StartupScreensTest, ReelsSpinningStoppingAndDone) {
  int next = 0;
  auto draw = [&next](int) { return (next += 7) % 36; };
  IdGenerationAnimation view(clock, std::nullopt, QStringLiteral("Генерация ключей..."), draw);
  view.resize(420, view.sizeHint().height());
  clock.advance(120ms);
  view.settleForSnapshot();
  EXPECT_FALSE(saveScreenshot(&view, "reels_spinning").isEmpty());
  view.setSlotId(QStringLiteral("K7M2QX"));
  clock.advance(700ms);
  EXPECT_EQ(view.reelsView()->reels().shownText().left(3), QStringLiteral("K7M"));
  EXPECT_FALSE(saveScreenshot(&view, "reels_stopping").isEmpty());
  clock.advance(600ms);  // 1.3 s: the last reel stops, the frame lights up
  EXPECT_TRUE(view.reelsView()->reels().allStopped());
  EXPECT_FALSE(view.isComplete());
  clock.advance(299ms);
  EXPECT_FALSE(view.isComplete());
  clock.advance(1ms);  // 1.6 s: the status line changes
  EXPECT_TRUE(view.isComplete());
  view.settleForSnapshot();
  EXPECT_FALSE(saveScreenshot(&view, "reels_done").isEmpty());

  IdGenerationAnimation narrow(clock, std::nullopt, QStringLiteral("Генерация ключей..."), draw);
  narrow.resize(180, narrow.sizeHint().height());
  narrow.settleForSnapshot();
  EXPECT_FALSE(saveScreenshot(&narrow, "reels_narrow").isEmpty());
}

TEST_F(StartupScreensTest, EveryOnboardingStep) {
  SlowRegistration registration(clock);
  auto make = [&](bool adding) {
    auto* controller = new OnboardingWizardController(
        {registration, *language, *prefs, clock, [](const QString&) {}, [](const QString&) {}}, adding);
    auto screen = std::make_unique<OnboardingWizardScreen>(controller, *animator, clock);
    screen->resize(520, 900);
    return screen;
  };
  auto shot = [&](OnboardingWizardScreen& screen, const char* name) {
    screen.finishAnimations();
    EXPECT_FALSE(saveScreenshot(&screen, QString::fromLatin1(name)).isEmpty()) << name;
  };

  auto screen = make(false);
  shot(*screen, "onboarding_language");
  // The language pill shows its whole text on one line.
  auto* pill = screen->findChild<QLabel*>(QStringLiteral("onboarding_language_pill"));
  ASSERT_TRUE(pill);
  EXPECT_GE(pill->contentsRect().width(), pill->fontMetrics().horizontalAdvance(pill->text()));
  EXPECT_LE(pill->contentsRect().height(), pill->fontMetrics().height() * 3 / 2);
  // The first frame passes: a first-time person stays on the language page.
  ASSERT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
  EXPECT_EQ(screen->controller().step(), 0);
  screen->findButton(QStringLiteral("English"))->click();
  ASSERT_TRUE(waitUntil([&] { return screen->findButton(QStringLiteral("Next")) != nullptr; }));
  shot(*screen, "onboarding_language_en");
  screen->findButton(QStringLiteral("Next"))->click();
  ASSERT_TRUE(waitUntil([&] { return screen->controller().step() == 1; }));
  shot(*screen, "onboarding_welcome");

  setDark(false);
  shot(*screen, "onboarding_welcome_light");
  setDark(true);

  screen->findButton(QStringLiteral("Create Account"))->click();
  clock.advance(1500ms);
  EXPECT_EQ(screen->controller().stage(), 2);
  shot(*screen, "onboarding_generating");
  clock.advance(500ms);
  ASSERT_TRUE(waitUntil([&] { return !screen->controller().isGenerating(); }));
  clock.advance(1600ms);  // reels stop and the line turns green
  EXPECT_TRUE(screen->idView()->isComplete());
  shot(*screen, "onboarding_finished");
  screen->findButton(QStringLiteral("Tap to copy"))->click();
  shot(*screen, "onboarding_copied");

  registration.error = QStringLiteral("Обрыв сети во время авторизации. Повторите вход.");
  registration.slot.reset();
  auto adding = make(true);
  adding->controller().onFirstFrame();  // the language was chosen above: welcome page
  ASSERT_EQ(adding->controller().step(), 1);
  EXPECT_NE(adding->findButton(QStringLiteral("✕")), nullptr);
  adding->controller().startKeyGeneration();
  EXPECT_EQ(adding->findButton(QStringLiteral("✕")), nullptr);  // no cancelling while generating
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return !adding->controller().isGenerating(); }));
  EXPECT_NE(adding->findButton(QStringLiteral("Retry")), nullptr);
  shot(*adding, "onboarding_failed");
}

// The accessible name of the control holding the focus (its text for a plain button).
QString focusedName() {
  QWidget* w = QApplication::focusWidget();
  if (!w) return QStringLiteral("<none>");
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
  return node ? node->text(QAccessible::Name) : QStringLiteral("<no node>");
}

// Tab from the window start visits `expected` in order and then starts over.
void expectTabCycle(QWidget* window, const QStringList& expected) {
  QStringList visited;
  for (int i = 0; i < 2 * expected.size(); ++i) {
    QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : window;
    QTest::keyClick(target, Qt::Key_Tab);
    visited << focusedName();
  }
  EXPECT_EQ(visited, expected + expected);
}

TEST_F(StartupScreensTest, WizardPagesFromTheKeyboard) {
  SlowRegistration registration(clock);
  auto* controller = new OnboardingWizardController(
      {registration, *language, *prefs, clock, [](const QString&) {}, [](const QString&) {}}, false);
  OnboardingWizardScreen screen(controller, *animator, clock);
  screen.resize(520, 900);
  screen.show();
  screen.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&screen, 2000));
  ASSERT_TRUE(waitUntil([] { return FrameScheduler::instance().pendingCount() == 0; }));
  ASSERT_EQ(screen.controller().step(), 0);
  if (QApplication::focusWidget()) QApplication::focusWidget()->clearFocus();

  // The language page: the seven languages top to bottom, then "Далее".
  QStringList languagePage;
  for (AppLanguage l : kAppLanguages) languagePage << appLanguageName(l);
  expectTabCycle(&screen, languagePage + QStringList{"Далее"});
  // The chosen language is a checked button; Enter on another one chooses it, as a click does,
  // and the rebuilt page keeps the focus on it.
  QAccessibleInterface* russian =
      QAccessible::queryAccessibleInterface(screen.findButton(appLanguageName(AppLanguage::ru)));
  ASSERT_TRUE(russian);
  EXPECT_TRUE(russian->state().checked);
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);  // from "Далее" round to Русский
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(focusedName(), appLanguageName(AppLanguage::en));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  ASSERT_TRUE(waitUntil([&] { return screen.findButton(QStringLiteral("Next")) != nullptr; }));
  EXPECT_EQ(focusedName(), appLanguageName(AppLanguage::en));
  // Past the five languages below it, Space on "Next" moves on to the welcome page, whose first
  // control takes the focus.
  for (int i = 0; i < 6; ++i) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(focusedName(), QStringLiteral("Next"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
  ASSERT_TRUE(waitUntil([&] { return screen.controller().step() == 1; }));
  EXPECT_EQ(focusedName(), QStringLiteral("Create Account"));

  // The welcome page from the window start: its two buttons in visual order, round and round.
  QApplication::focusWidget()->clearFocus();
  expectTabCycle(&screen, {"Create Account", "I already have an account"});
  // Its painted progress reads as its caption.
  bool progressFound = false;
  for (QWidget* w : screen.findChildren<QWidget*>()) {
    QAccessibleInterface* node = QAccessible::queryAccessibleInterface(w);
    if (w->isVisibleTo(&screen) && node && node->role() == QAccessible::StaticText &&
        node->text(QAccessible::Name).contains(QStringLiteral("2")) && node->text(QAccessible::Name).contains("3"))
      progressFound = true;
  }
  EXPECT_TRUE(progressFound);
  // Enter on "Create Account" starts the key generation, as a click does.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  ASSERT_EQ(focusedName(), QStringLiteral("Create Account"));
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
  EXPECT_TRUE(screen.controller().isGenerating());
  EXPECT_EQ(screen.controller().step(), 2);
  // While it runs the id view reads the waiting text; once known, the id.
  ASSERT_TRUE(screen.idView());
  QAccessibleInterface* id = QAccessible::queryAccessibleInterface(screen.idView());
  EXPECT_EQ(id->role(), QAccessible::StaticText);
  EXPECT_EQ(id->text(QAccessible::Name), QStringLiteral("Generating keys..."));
  clock.advance(2000ms);
  ASSERT_TRUE(waitUntil([&] { return !screen.controller().isGenerating(); }));
  EXPECT_EQ(id->text(QAccessible::Name), QStringLiteral("K7M2QX"));
}

TEST_F(StartupScreensTest, SplashTextsAreReadable) {
  tamrix::testing::FakeService service;
  ASSERT_TRUE(service.start());
  ScriptedSession session(clock);
  session.keys = true;
  session.slot = QStringLiteral("AB12CD");
  session.loginDelayMs = 30'000;
  LoopbackServers servers;
  servers.base = service.baseUrl();
  SavedAccounts accounts(clock);
  HttpHealthProbe probe(clock);
  SplashScreen screen(
      new SplashCheckController(
          {session, servers, accounts, probe, clock, [](std::function<void()>) {}, QStringLiteral("1.5.5")}, false),
      *animator);
  screen.resize(480, 760);
  screen.start();
  ASSERT_TRUE(waitUntil([&] { return screen.controller().statusKey() == QStringLiteral("splash_authorizing"); }));
  clock.advance(200ms);
  QAccessibleInterface* node = QAccessible::queryAccessibleInterface(&screen);
  ASSERT_TRUE(node);
  ASSERT_GE(node->childCount(), 3);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(node->child(i)->role(), QAccessible::StaticText) << i;
    EXPECT_TRUE(node->child(i)->actionInterface()->actionNames().isEmpty()) << i;
  }
  EXPECT_EQ(node->child(0)->text(QAccessible::Name), QStringLiteral("Tamrix"));
  EXPECT_EQ(node->child(1)->text(QAccessible::Name), tamrix::tr(QStringLiteral("splash_authorizing")));
  ASSERT_TRUE(screen.controller().latestEntry());
  EXPECT_EQ(node->child(2)->text(QAccessible::Name), screen.controller().latestEntry()->text);
  // The painted lines sit where they are drawn: the title under the logo, the log line at the bottom.
  EXPECT_GT(node->child(0)->rect().top(), screen.mapToGlobal(screen.logo()->geometry().topLeft()).y());
  EXPECT_GT(node->child(2)->rect().top(), node->child(1)->rect().bottom());

  // After the watchdog: the failure reads as the status, and the retry button follows the texts.
  clock.advance(9'800ms);
  clock.advance(200ms);
  ASSERT_TRUE(screen.controller().isFailed());
  EXPECT_EQ(node->child(1)->text(QAccessible::Name), tamrix::tr(screen.controller().statusKey()));
  bool retryFound = false;
  for (int i = 3; i < node->childCount(); ++i) {
    if (node->child(i)->object() == screen.retryButton()) {
      retryFound = true;
      EXPECT_EQ(node->child(i)->role(), QAccessible::Button);
      EXPECT_EQ(node->child(i)->text(QAccessible::Name), tamrix::tr(QStringLiteral("splash_retry")));
    }
  }
  EXPECT_TRUE(retryFound);
  clock.advance(30'000ms);
}

}  // namespace

}  // namespace startup_screens_test

/*
 * Runs the sign-in screen against a fake HTTP service and checks what each state shows, how the
 * page arranges itself, that the drawn QR code decodes to its payload, and which routes the
 * buttons ask for. The fixture starts the service, then builds preferences, theme, language and
 * API objects on top of it; makeScreen() adds a new controller and screen for each case. Server
 * answers arrive through the event loop, so a test first waits with waitUntil on the controller's
 * or the widgets' state and asserts afterwards. Routes are not opened: the controller's push
 * requests are collected in `pushed` and compared in order.
 */
#include "screens/startup/login_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/accounts/data/qr_session_api.h"
#include "features/accounts/login_controller.h"
#include "features/accounts/qr_sign_in_session.h"
#include "features/accounts/saved_accounts.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "providers/language_provider.h"
#include "providers/theme_provider.h"
#include "services/account/device_link_service.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_qr_session_server.h"
#include "support/fake_service.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/qr/qr_code_view.h"
#include "widgets/theme/glass_theme_follower.h"
#include "widgets/theme/theme_animator.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

// Must stand before the ZXing include: with it Result::text() returns a UTF-8 std::string, which
// decode() hands to QString::fromStdString.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>

#include <gtest/gtest.h>

namespace login_screen_test {

using namespace tamrix;
using tamrix::testing::FakeQrSessionServer;
using tamrix::testing::FakeResponse;
using tamrix::testing::saveScreenshot;
using tamrix::testing::waitUntil;

namespace {

// A session that has no token and ends each operation at once without signing in, so nothing on
// the session's side moves the screen on by itself.
class IdleSession final : public QrSignInSession {
public:
  std::optional<QString> token() const override { return std::nullopt; }
  QCoro::Task<void> applyJwtSession(QString, std::optional<Json>) override { co_return; }
  QCoro::Task<bool> loginWithSignature() override { co_return false; }
  QCoro::Task<void> restartSessionKeepingKeys() override { co_return; }
  QCoro::Task<void> waitForSessionSetup(std::chrono::milliseconds) override { co_return; }
};

// Answers with `count` made-up accounts: 2 gives SLOT0 and SLOT1, 0 gives an empty list. The count
// is read when the list is asked for, so set it before making the screen.
class Accounts final : public SavedAccounts {
public:
  int count = 0;
  QCoro::Task<QList<AccountProfileMeta>> getActiveAccounts() override {
    QList<AccountProfileMeta> list;
    for (int i = 0; i < count; ++i) list.push_back({QStringLiteral("SLOT%1").arg(i), "A", {}, "active", {}});
    co_return list;
  }
  QCoro::Task<bool> switchToAccount(QString) override { co_return false; }
};

// The QR's text as a scanner reads it from the drawn pixels.
QString decode(const QImage& drawn) {
  // Grayscale8 holds one byte per pixel, which is what ImageFormat::Lum expects. The row stride is
  // passed along because QImage pads rows to four bytes: 250 pixels take 252 bytes. The ImageView
  // only points into `grey`, so `grey` has to live until the read is done.
  const QImage grey = drawn.convertToFormat(QImage::Format_Grayscale8);
  const ZXing::ImageView view(grey.constBits(), grey.width(), grey.height(), ZXing::ImageFormat::Lum,
                              int(grey.bytesPerLine()));
  const ZXing::Result result = ZXing::ReadBarcode(view);
  // A code that cannot be read becomes an empty string, so a comparison with a real payload fails
  // instead of throwing.
  return result.isValid() ? QString::fromStdString(result.text()) : QString();
}

class LoginScreenTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Comes first because baseUrl() is read further down, when the ApiService is built.
    ASSERT_TRUE(service.start());
    auth.install(service);
    qr.install(service);
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    theme = std::make_unique<ThemeProvider>(*prefs, desktop, dir.path());
    theme->loadTheme();
    animator = std::make_unique<ThemeAnimator>(*theme);
    animator->setAnimationsEnabled(false);
    // The kit's views read the theme from the window's host, as in the program.
    host = std::make_unique<GlassThemeHost>();
    GlassThemeFollower::follow(host.get(), theme.get());
    host->resize(480, 900);
    host->show();
    language = std::make_unique<LanguageProvider>(*prefs);
    tamrix::testing::runTask(language->initialize());
    LanguageProvider::setScoped(language.get());
    ApiService::Options options;
    options.baseUrl = service.baseUrl();
    api = std::make_unique<ApiService>(options);
    tokens = std::make_unique<TokenManager>(storage, *prefs);
    links = std::make_unique<DeviceLinkService>(*api, storage, *tokens, *prefs);
    qrSessions = std::make_unique<QrSessionApi>(*api);
  }
  // The scoped provider is a bare pointer to an object the fixture owns. It is cleared here,
  // before the members are destroyed, so that it never points at a dead provider.
  void TearDown() override { LanguageProvider::setScoped(nullptr); }

  std::unique_ptr<LoginScreen> makeScreen() {
    auto* controller = new LoginController(
        {*qrSessions, session, accounts, *links, *prefs, clock, {}, [](const QString&) {}, [](const QString&) {}});
    // The screen is a child of `host` but belongs to the returned pointer. That works because the
    // pointer goes at the end of the test or loop pass, before the fixture's host, and a deleted
    // QObject takes itself off its parent's list.
    auto screen = std::make_unique<LoginScreen>(controller, *animator, nullptr, nullptr, "v1.0.0", host.get());
    QObject::connect(controller, &LoginController::pushRequested,
                     [this](const QString& location) { pushed << location; });
    screen->resize(480, 900);
    screen->show();
    return screen;
  }
  void setDark(bool dark) {
    // The provider only offers a toggle, so the current state is compared first; asking twice for
    // the same theme changes nothing.
    if (theme->isDark() != dark) theme->toggleTheme();
  }
  // Finds the first button with exactly this caption, or null. Hidden buttons are found as well,
  // so a caller that cares about visibility has to check it separately. The captions depend on the
  // language in use.
  QAbstractButton* button(QWidget* screen, const QString& text) {
    for (QAbstractButton* b : screen->findChildren<QAbstractButton*>())
      if (b->text() == text) return b;
    return nullptr;
  }
  QLabel* named(QWidget* screen, const char* name) { return screen->findChild<QLabel*>(QString::fromLatin1(name)); }
  // isVisibleTo() looks at explicit hiding between the card and the screen, whether or not the
  // screen itself is on display.
  bool qrShown(QWidget* screen) { return screen->findChild<QWidget*>("qrCard")->isVisibleTo(screen); }

  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  ManualClock clock;
  // The fake server and the controller read the same ManualClock, which no test here advances, so
  // they agree on the time throughout. The lambda and the reference need `auth` and `clock`
  // declared above.
  FakeQrSessionServer qr{auth, [this] { return clock.nowUtc(); }};
  tamrix::testing::TempDir dir;
  tamrix::testing::ManualBrightness desktop{Brightness::dark};
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<ThemeAnimator> animator;
  // Declared after `theme`, which it follows, so it is destroyed first. The same order holds
  // below: storage after its store, links after the API, storage and tokens they were given.
  std::unique_ptr<GlassThemeHost> host;
  std::unique_ptr<LanguageProvider> language;
  platform::MemorySecureStore store;
  SecureStorageService storage{store};
  std::unique_ptr<ApiService> api;
  std::unique_ptr<TokenManager> tokens;
  std::unique_ptr<QrSessionApi> qrSessions;
  std::unique_ptr<DeviceLinkService> links;
  IdleSession session;
  Accounts accounts;
  QStringList pushed;
};

TEST_F(LoginScreenTest, EachStateInBothThemes) {
  FakeResponse stall;
  // The stream handler writes nothing and leaves the socket alone, so the request stays open and
  // the screen stays in its loading state.
  stall.stream = [](QTcpSocket*) {};
  struct Case {
    const char* name;
    std::optional<FakeResponse> create;
    bool qr;
    bool legacy;
    bool error;
  };
  // An empty `create` leaves the server to its normal answer. The legacy reply still yields a code
  // to show, so that case expects both the card and the banner, while the 500 expects only the
  // error text.
  const std::vector<Case> cases = {
      {"loading", stall, false, false, false},
      {"qr", std::nullopt, true, false, false},
      {"error", FakeResponse::json(Json{{"error", "down"}}, 500), false, false, true},
      {"legacy", FakeResponse::json(Json{{"type", "device_link"}, {"pairing_id", "p"}, {"pairing_secret", "s"}}), true,
       true, false},
  };
  for (const bool dark : {true, false}) {
    setDark(dark);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (dark ? " dark" : " light"));
      if (c.create) qr.scriptNext(FakeQrSessionServer::Endpoint::create, {*c.create});
      // Taken before the screen exists, because making the screen sends the request. Earlier cases
      // have already raised the counter, so only a rise above this value shows that the present
      // request arrived.
      const int creates = qr.createCount();
      auto screen = makeScreen();
      LoginController* controller = screen->controller();
      if (std::string(c.name) == "loading") {
        // The request reached the server and is left without an answer.
        ASSERT_TRUE(waitUntil([&] { return qr.createCount() > creates; }));
        EXPECT_TRUE(controller->state().loading);
      } else {
        ASSERT_TRUE(waitUntil([&] { return !controller->state().loading; }));
      }
      EXPECT_EQ(qrShown(screen.get()), c.qr);
      EXPECT_EQ(screen->findChild<QWidget*>("legacyBanner")->isVisibleTo(screen.get()), c.legacy);
      EXPECT_EQ(named(screen.get(), "qrError")->isVisibleTo(screen.get()), c.error);
      if (c.error) {
        // Only the beginning is compared; what follows the colon depends on the failure.
        EXPECT_TRUE(named(screen.get(), "qrError")->text().startsWith("Не удалось создать QR-код: "));
      }
      // Copy only with a payload; refresh whenever nothing is being made.
      EXPECT_EQ(button(screen.get(), "Копировать")->isEnabled(), c.qr);
      // Enabled in the qr, error and legacy cases: after a failure, refreshing is how the user
      // tries again.
      EXPECT_EQ(button(screen.get(), "Обновить QR")->isEnabled(), std::string(c.name) != "loading");
      EXPECT_FALSE(
          saveScreenshot(screen.get(), QStringLiteral("login_%1_%2").arg(c.name, dark ? "dark" : "light")).isEmpty());
    }
  }
}

// One column while the page has the height for it; a page too short for it but wide enough (the
// window's default size with banners under the page) puts the code and its actions beside the
// rest, everything in view without scrolling; a page too small for both scrolls its one column.
TEST_F(LoginScreenTest, ThePageArrangesItsColumnToKeepItsActionsInView) {
  struct Case {
    QSize page;
    bool beside;
    bool allInView;
  };
  const std::vector<Case> cases = {
      {{480, 900}, false, true},
      {{1200, 900}, false, true},
      {{1200, 506}, true, true},
      {{700, 506}, false, false},
  };
  for (const bool dark : {false, true}) {
    setDark(dark);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.page.width()) + "x" + std::to_string(c.page.height()) + (dark ? " dark" : ""));
      host->resize(c.page);
      auto screen = makeScreen();
      // makeScreen() has just sized the screen to 480 by 900, so the case's size has to be applied
      // after it.
      screen->resize(c.page);
      ASSERT_TRUE(waitUntil([&] { return qrShown(screen.get()); }));
      // Delivers pending layout and resize events; without this the geometry read below could
      // belong to the earlier size.
      QCoreApplication::processEvents();
      EXPECT_EQ(screen->codeBeside(), c.beside);
      auto* scroll = screen->findChild<QScrollArea*>("loginScroll");
      ASSERT_TRUE(scroll);
      const QRect view(QPoint(0, 0), scroll->viewport()->size());
      // A page that had scrolled could show the lower controls and still pass, so the position
      // must be at the top as well.
      bool all = scroll->verticalScrollBar()->value() == 0;
      for (QWidget* control :
           {static_cast<QWidget*>(button(screen.get(), "Обновить QR")),
            static_cast<QWidget*>(button(screen.get(), "Копировать")),
            static_cast<QWidget*>(button(screen.get(), "Создать аккаунт")),
            static_cast<QWidget*>(button(screen.get(), "Восстановить")), screen->findChild<QWidget*>("qrCard")}) {
        ASSERT_TRUE(control);
        // The control is mapped into the viewport's coordinates and must fit entirely. In a
        // viewport 506 high, a control 48 high at y 480 would end past the edge and count as out
        // of view.
        all = all && view.contains(QRect(control->mapTo(scroll->viewport(), QPoint(0, 0)), control->size()));
      }
      EXPECT_EQ(all, c.allInView);
      if (c.beside) {
        EXPECT_FALSE(
            saveScreenshot(screen.get(), QStringLiteral("login_beside_%1").arg(dark ? "dark" : "light")).isEmpty());
      }
    }
  }
}

TEST_F(LoginScreenTest, TheDrawnCodeReadsBackAsThePayload) {
  auto screen = makeScreen();
  ASSERT_TRUE(waitUntil([&] { return !screen->controller()->state().loading; }));
  auto* view = screen->findChild<QrCodeView*>();
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->size(), QSize(LoginScreen::kQrSide, LoginScreen::kQrSide));
  const QString payload = *screen->controller()->state().qrPayload;
  // grab() goes through the widget's own painting, so this covers what a user would scan; the
  // check below covers renderImage() directly.
  EXPECT_EQ(decode(view->grab().toImage()), payload);
  // A ready-made payload, whatever its form, is drawn as it came.
  const QString odd = QStringLiteral("любой текст ✓ https://x.example/?a=1&b=2");
  EXPECT_EQ(decode(QrCodeView::renderImage(odd, LoginScreen::kQrSide)), odd);
}

TEST_F(LoginScreenTest, TheOtherWaysOpenTheirRoutes) {
  accounts.count = 2;
  auto screen = makeScreen();
  ASSERT_TRUE(waitUntil([&] {
    // The caption contains the count, so no such button exists until the list has been loaded; the
    // null check has to come before the visibility check.
    return button(screen.get(), "Войти в сохранённый аккаунт (2)") &&
           button(screen.get(), "Войти в сохранённый аккаунт (2)")->isVisibleTo(screen.get());
  }));
  for (const char* label : {"Создать аккаунт", "Восстановить", "Войти в сохранённый аккаунт (2)", "Выбрать сервер"}) {
    QAbstractButton* b = button(screen.get(), label);
    ASSERT_NE(b, nullptr) << label;
    QTest::mouseClick(b, Qt::LeftButton);
  }
  // One entry for each click, in click order. The first two buttons both lead to onboarding, so
  // the route appears twice.
  EXPECT_EQ(pushed, (QStringList{"/onboarding", "/onboarding", "/account-access?reason=session_missing", "/server"}));

  // Without saved accounts the way to them is not offered.
  accounts.count = 0;
  auto empty = makeScreen();
  ASSERT_TRUE(waitUntil([&] { return !empty->controller()->state().loading; }));
  // The button is still in the widget tree with a count of 0, merely hidden, which is why it can
  // be looked up and dereferenced here.
  EXPECT_FALSE(button(empty.get(), "Войти в сохранённый аккаунт (0)")->isVisibleTo(empty.get()));
}

}  // namespace

}  // namespace login_screen_test

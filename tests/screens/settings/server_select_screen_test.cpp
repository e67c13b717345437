// The server selection screen over a real provider; screenshots in build/screenshots/
// server_select_<mode>_<light|dark>.png.
#include "screens/settings/server_select_screen.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/settings/server_select_controller.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "platform/preferences.h"
#include "providers/server_provider.h"
#include "services/api/api_service.h"
#include "support/loopback_hosts.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/glass/glass_card.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

namespace server_select_screen_test {

using namespace tamrix;

namespace {

const QString P = "p.example", S = "s.example", F = "127.0.0.3";

// ApiConfig is static, so SetUp installs the test hosts and a fixed latency probe and TearDown
// puts the defaults back. The provider lives for the whole test, while build() may replace the
// screen several times.
class ServerScreen : public ::testing::Test {
protected:
  void SetUp() override {
    ApiConfig::configure(tamrix::testing::namedHosts());
    // Each probe answers 9999 at once, so latency neither needs a network nor sets one host apart
    // from another. It is installed before the provider is built.
    ApiConfig::setLatencyProbe(
        [](QString, quint16, std::chrono::milliseconds) -> QCoro::Task<int> { return answer(9999); });
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    servers = std::make_unique<ServerProvider>(api, *prefs);
  }
  void TearDown() override {
    // The screen inside the host was built on *servers, so it has to be destroyed before the
    // provider.
    host.reset();
    servers.reset();
    // Takes the static probe and host list back, so that the next test in the process does not
    // inherit them.
    ApiConfig::setLatencyProbe({});
    ApiConfig::configure(ServerHostSettings{});
  }
  static QCoro::Task<int> answer(int latency) { co_return latency; }
  // Leaves servers alone, so modes, switched-off hosts and selections carry over from one build to
  // the next.
  void build(bool dark, bool embedded) {
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(720, 1500);
    ServerSelectScreen::Options options;
    options.embedded = embedded;
    options.onBack = [this] { ++backs; };
    options.onContinue = [this] { ++continues; };
    screen = new ServerSelectScreen(*servers, options, host.get());
    screen->setGeometry(host->rect());
    host->show();
    QCoreApplication::processEvents();
  }
  // The rows of the current build (a provider change builds them anew).
  QWidget* row(const QString& host) {
    QCoreApplication::processEvents();
    // The parameter hides the fixture's host member here and means a server's host name. Rows that
    // were replaced may still be children of the screen, hence the visibility check.
    for (QWidget* w : screen->findChildren<QWidget*>("serverRow_" + host))
      if (w->isVisibleTo(screen)) return w;
    // Records which host had no row and returns null, since tests expect a row they ask for to
    // exist; current() stays silent because it also serves to check absence.
    ADD_FAILURE() << host.toStdString();
    return nullptr;
  }
  template <typename T>
  T* current(const QString& name) {
    QCoreApplication::processEvents();
    for (T* w : screen->findChildren<T*>(name))
      if (w->isVisibleTo(screen)) return w;
    return nullptr;
  }
  void shot(const QString& name) { tamrix::testing::saveScreenshot(host.get(), name); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  // Declared before api, which is given a pointer to it, and so outlives it.
  ManualClock clock;
  ApiService api{ApiServiceOptions{std::nullopt, nullptr, std::nullopt, &clock}};
  std::unique_ptr<ServerProvider> servers;
  std::unique_ptr<GlassThemeHost> host;
  ServerSelectScreen* screen = nullptr;
  int backs = 0;
  int continues = 0;
};

TEST_F(ServerScreen, FullAutoRowsHaveNoRadiosAndIgnoreTapsWhileTheirSwitchesWork) {
  build(true, false);
  EXPECT_FALSE(row(S)->findChild<QRadioButton*>("radio"));
  // Remembered before the tap, because in this mode a tap on the row must leave the preferred host
  // as it was.
  const QString preferred = servers->preferredHost();
  QTest::mouseClick(row(S), Qt::LeftButton);
  EXPECT_EQ(servers->preferredHost(), preferred);
  // The switch works apart from the row: the tap above changed nothing, while this key press turns
  // the host off.
  QTest::keyClick(row(S)->findChild<QCheckBox*>("switch"), Qt::Key_Space);
  EXPECT_FALSE(servers->isHostEnabled(S));
  shot("server_select_auto_dark");
  build(false, false);  // the switched-off host stays off in the other theme
  EXPECT_FALSE(row(S)->findChild<QRadioButton*>("radio"));
  shot("server_select_auto_light");
  // Selected from the start: the status card shows and "Продолжить" goes on.
  ASSERT_TRUE(current<QWidget>("statusCard"));
  auto* next = current<QAbstractButton>("continue");
  ASSERT_TRUE(next);
  EXPECT_TRUE(next->isEnabled());
  QTest::mouseClick(next, Qt::LeftButton);
  EXPECT_EQ(continues, 1);
}

// Mode and host are set on the provider before the first build, so the screen opens with the row
// already disabled.
TEST_F(ServerScreen, ADisabledRowIsDimmedWithAnInactiveRadioAndItsSwitchTurnsItBackOn) {
  servers->setRoutingMode(NetworkRoutingMode::prioritized);
  servers->setHostEnabled(S, false);
  build(true, false);
  shot("server_select_prioritized_dark");
  build(false, false);
  // row() returns a plain QWidget; the cast to the card type is needed for isTappable().
  auto* dimmed = static_cast<GlassCard*>(row(S));
  auto* radio = dimmed->findChild<QRadioButton*>("radio");
  ASSERT_TRUE(radio);
  EXPECT_FALSE(radio->isEnabled());
  EXPECT_FALSE(dimmed->isTappable());
  shot("server_select_prioritized_light");
  QTest::keyClick(dimmed->findChild<QCheckBox*>("switch"), Qt::Key_Space);
  EXPECT_TRUE(servers->isHostEnabled(S));
  // The provider change builds the rows anew, so the row and its radio are looked up again and the
  // earlier pointers are not used any more.
  auto* radioAgain = row(S)->findChild<QRadioButton*>("radio");
  EXPECT_TRUE(radioAgain->isEnabled());
  // A radio button reacts within its click area, which need not reach the widget's centre, where
  // mouseClick aims by default. Six pixels from the left at half height hits the indicator.
  QTest::mouseClick(radioAgain, Qt::LeftButton, {}, QPoint(6, radioAgain->height() / 2));
  EXPECT_EQ(servers->preferredHost(), S);
  servers->setRoutingMode(NetworkRoutingMode::locked);
  // In locked mode a tap on the row itself chooses the host, in contrast to the full auto mode.
  QTest::mouseClick(row(F), Qt::LeftButton);
  EXPECT_EQ(servers->lockedHost(), F);
  shot("server_select_locked_light");
  build(true, false);
  shot("server_select_locked_dark");
}

TEST_F(ServerScreen, TheEditorShowsItsErrorAndKeepsSetDisabledUntilTheUrlIsUsable) {
  // The refusal in the light theme first, then the whole way in the dark one.
  build(false, false);
  QTest::mouseClick(current<QAbstractButton>("showEditor"), Qt::LeftButton);
  ASSERT_TRUE(current<QLineEdit>("urlField"));
  // Plain http to a host that is not local is refused, so this text brings up the error label.
  QTest::keyClicks(current<QLineEdit>("urlField"), "http://dev.example");
  ASSERT_TRUE(current<QLabel>("urlError"));
  shot("server_select_editor_error_light");
  build(true, false);
  QTest::mouseClick(current<QAbstractButton>("showEditor"), Qt::LeftButton);
  auto* field = current<QLineEdit>("urlField");
  ASSERT_TRUE(field);
  auto* set = current<QAbstractButton>("setUrl");
  ASSERT_TRUE(set);
  EXPECT_FALSE(set->isEnabled());
  // An empty field keeps the button disabled but shows no error, so a missing error does not mean
  // that the text is usable.
  EXPECT_FALSE(current<QLabel>("urlError"));
  QTest::keyClicks(field, "http://dev.example");
  auto* error = current<QLabel>("urlError");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->text(), "http:// разрешён только для локального сервера");
  EXPECT_FALSE(set->isEnabled());
  shot("server_select_editor_error_dark");
  field->clear();
  // Clearing hides the same label, so the earlier pointer still serves; the button stays disabled
  // because the field is empty again.
  EXPECT_FALSE(error->isVisibleTo(screen));
  EXPECT_FALSE(set->isEnabled());
  QTest::keyClicks(field, "https://dev.example:8443");
  EXPECT_TRUE(set->isEnabled());
  // Return submits like the button. The address is kept with its port 8443, the routing becomes
  // locked to it, and the editor closes.
  QTest::keyClick(field, Qt::Key_Return);
  EXPECT_EQ(servers->selectedServer(), "https://dev.example:8443");
  EXPECT_EQ(servers->routingMode(), NetworkRoutingMode::locked);
  EXPECT_FALSE(current<QLineEdit>("urlField"));
}

// Embedded, the surrounding page supplies the navigation: no app bar, a top padding of 8 and no
// continue button, although onContinue is set.
TEST_F(ServerScreen, EmbeddedHasNoAppBarAndNoContinue) {
  build(false, true);
  EXPECT_FALSE(screen->frame()->appBar());
  EXPECT_EQ(screen->frame()->topPadding(), 8);
  EXPECT_FALSE(current<QAbstractButton>("continue"));
  shot("server_select_embedded_light");
  build(true, true);
  shot("server_select_embedded_dark");
}

}  // namespace

}  // namespace server_select_screen_test

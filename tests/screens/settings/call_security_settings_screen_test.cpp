// The call security screen over the preferences stand-in and a scripted call service;
// screenshots in build/screenshots/.
#include "screens/settings/call_security_settings_screen.h"

#include "config/quic_routing_config.h"
#include "design/glass_theme_host.h"
#include "features/settings/call_security_settings_controller.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "platform/preferences.h"
#include "support/preferences_call_service.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/glass_text.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <map>

namespace call_security_settings_screen_test {

using namespace tamrix;
using tamrix::testing::saveScreenshot;

namespace {

GlassStyle shotStyle(bool dark) {
  GlassStyle s = GlassStyle::forDark(dark);
  s.reduceAnimations = true;
  return s;
}

// The call service over the stored preferences, with a call that a test starts and ends.
using CallUnderWay = tamrix::testing::PreferencesCallService;

// Holds one screen at a time over preferences in a temporary directory. A test changes the stored
// values and calls open() again to see what a new screen makes of them.
class CallSecurityScreen : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    // The routing configuration keeps a process-wide pointer to these preferences, so TearDown has
    // to take it back before they are destroyed.
    QuicRoutingConfig::setPreferences(prefs.get());
  }
  // Takes things down from the user to the used: the screen refers to the call service, and both
  // refer to the preferences. The allow list and the routing pointer are static and would
  // otherwise carry over into the next test.
  void TearDown() override {
    host.reset();
    calls.reset();
    CallUnderWay::allowStrictFor({});
    QuicRoutingConfig::setPreferences(nullptr);
  }
  // Can be called several times in a test. The old window goes first, because its screen still
  // refers to the call service replaced below; the preferences stay, so earlier choices are seen
  // by the new screen.
  void open(bool dark, bool embedded = false, QSize size = {520, 1700}) {
    host.reset();
    // Holds the same id that the slot callback on the next line returns, so the account of the
    // test is one on the list.
    CallUnderWay::allowStrictFor({QStringLiteral("AB12CD")});
    calls = std::make_unique<CallUnderWay>(*prefs, [] { return std::optional<QString>(QStringLiteral("AB12CD")); });
    host = std::make_unique<GlassThemeHost>(shotStyle(dark));
    host->resize(size);
    auto* layout = new QVBoxLayout(host.get());
    layout->setContentsMargins(0, 0, 0, 0);
    CallSecuritySettingsScreen::Options options;
    options.embedded = embedded;
    options.onBack = [] {};
    options.openQuicSettings = [this] { ++quicOpened; };
    screen = new CallSecuritySettingsScreen(*calls, *prefs, options);
    layout->addWidget(screen);
    host->show();
    QCoreApplication::processEvents();
  }
  // Handles pending events first, so changes a click queued are seen. Hidden widgets of the same
  // name are passed over, and null means that none is shown; the tests use that to check that a
  // section is absent.
  template <typename T = QWidget>
  T* visible(const QString& name) {
    QCoreApplication::processEvents();
    for (T* w : host->findChildren<T*>(name))
      if (w->isVisibleTo(host.get())) return w;
    return nullptr;
  }
  // A label that is missing or hidden gives an empty string, so a comparison fails with a message
  // instead of a null dereference.
  QString text(const QString& name) {
    auto* label = visible<QLabel>(name);
    return label ? label->text() : QString();
  }
  void shot(const QString& name) { EXPECT_FALSE(saveScreenshot(host.get(), name).isEmpty()); }

  // The members are declared in order of use: the directory outlives the preferences, which
  // outlive the call service and then the window.
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<CallUnderWay> calls;
  std::unique_ptr<GlassThemeHost> host;
  // Owned by the host through its layout, so it is valid only until the host is reset or opened
  // anew.
  CallSecuritySettingsScreen* screen = nullptr;
  int quicOpened = 0;
};

QString theme(bool dark) { return dark ? QStringLiteral("dark") : QStringLiteral("light"); }

TEST_F(CallSecurityScreen, DefaultsLockedAndQuicInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    // The dark pass ends with QUIC chosen, and the light pass has to start from the defaults
    // again.
    prefs->clear();
    open(dark);
    EXPECT_FALSE(visible<QCheckBox>("mediaFrameE2ee")->isChecked());
    EXPECT_TRUE(visible<QCheckBox>("e2eSignaling")->isChecked());
    EXPECT_FALSE(visible<QCheckBox>("strictE2eSignaling")->isChecked());
    EXPECT_TRUE(visible<QCheckBox>("quicFrameE2ee")->isChecked());
    EXPECT_TRUE(visible<QCheckBox>("opus")->isChecked());
    EXPECT_TRUE(visible<QCheckBox>("jitterBuffer")->isChecked());
    EXPECT_FALSE(visible<QCheckBox>("enforceSoft")->isChecked());
    EXPECT_FALSE(visible<QCheckBox>("enforceStrict")->isEnabled());
    EXPECT_FALSE(visible("advancedSection"));
    EXPECT_FALSE(visible("quicNotice"));
    EXPECT_TRUE(visible<QAbstractButton>("transport_webrtc")->isChecked());
    auto* subtitle = screen->frame()->appBar()->findChild<GlassText*>(QStringLiteral("appBarSubtitle"));
    ASSERT_TRUE(subtitle);
    EXPECT_EQ(subtitle->text(), QStringLiteral("Режим: ") + CallSecuritySettingsController::kBasicModeLabel);
    shot(QStringLiteral("call_security_defaults_") + theme(dark));

    // Forced on by the server: on, locked, and the advanced section shows.
    prefs->setString(QStringLiteral("calls_media_frame_e2ee_policy_mode"), QStringLiteral(" forceEnabled "));
    // The policy was stored with blanks around it, so this also shows that they are ignored.
    // Reopening gives a new service and screen that start from the stored value.
    open(dark);
    auto* advanced = visible<QCheckBox>("mediaFrameE2ee");
    EXPECT_TRUE(advanced->isChecked());
    EXPECT_FALSE(advanced->isEnabled());
    EXPECT_EQ(text("mediaFrameE2ee_subtitle"), QStringLiteral("Свитч заблокирован: принудительно включено на backend"));
    EXPECT_TRUE(visible("advancedSection"));
    EXPECT_EQ(text("modeTitle"), QStringLiteral("🔒  Сейчас: Advanced"));
    shot(QStringLiteral("call_security_locked_") + theme(dark));

    // QUIC chosen: the notice and the highlighted card.
    prefs->remove(QStringLiteral("calls_media_frame_e2ee_policy_mode"));
    // The policy has been removed by now; with it in place this screen would come up locked as
    // before.
    open(dark);
    visible<QAbstractButton>("transport_quic")->click();
    EXPECT_EQ(screen->controller().state().transportMode, QStringLiteral("quic"));
    EXPECT_TRUE(visible("quicNotice"));
    shot(QStringLiteral("call_security_quic_") + theme(dark));

    // Embedded in another page, the screen brings no app bar of its own.
    open(dark, true, {560, 1700});
    EXPECT_FALSE(screen->frame()->appBar());
    shot(QStringLiteral("call_security_embedded_") + theme(dark));
  }
}

TEST_F(CallSecurityScreen, ASwitchMovesWhenTheCallServiceHasReloaded) {
  open(true);
  visible<QCheckBox>("mediaFrameE2ee")->click();
  // Read straight after the click, with no events handled in between, so the value must be stored
  // by the time click() returns. The checks below then follow the same change to the switch, the
  // section and the subtitle.
  EXPECT_EQ(prefs->getBool(QStringLiteral("calls_enable_media_frame_e2ee")), true);
  EXPECT_TRUE(visible<QCheckBox>("mediaFrameE2ee")->isChecked());
  EXPECT_TRUE(visible("advancedSection"));
  auto* subtitle = screen->frame()->appBar()->findChild<GlassText*>(QStringLiteral("appBarSubtitle"));
  EXPECT_EQ(subtitle->text(), QStringLiteral("Режим: Advanced"));
}

TEST_F(CallSecurityScreen, DuringACallOnlyTheQuicSettingsButtonWorks) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(theme(dark).toStdString());
    open(dark);
    // The call starts with the screen already open, so this checks that a shown screen locks
    // itself, not just that it is built locked.
    calls->setInCall(true);
    EXPECT_TRUE(visible("activeCallNotice"));
    // findChildren returns hidden boxes as well, and only those a person could reach are checked.
    for (QCheckBox* box : screen->findChildren<QCheckBox*>())
      if (box->isVisibleTo(host.get())) {
        EXPECT_FALSE(box->isEnabled()) << box->objectName().toStdString();
      }
    EXPECT_FALSE(visible<QAbstractButton>("transport_quic")->isEnabled());
    auto* quic = visible<QAbstractButton>("quicSettingsButton");
    ASSERT_TRUE(quic);
    EXPECT_TRUE(quic->isEnabled());
    // The counter belongs to the fixture and survives open(); without the reset the second theme
    // would count 2.
    quicOpened = 0;
    quic->click();
    EXPECT_EQ(quicOpened, 1);
    shot(QStringLiteral("call_security_in_call_") + theme(dark));
    // Ending the call has to take the notice away on the same screen, without reopening it.
    calls->setInCall(false);
    EXPECT_FALSE(visible("activeCallNotice"));
  }
}

}  // namespace

}  // namespace call_security_settings_screen_test

// The QUIC routing screen over a real provider; screenshots in build/screenshots/
// quic_settings_<state>_<light|dark>.png.
#include "screens/settings/quic_settings_screen.h"

#include "config/quic_routing_config.h"
#include "core/one_shot_latch.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "platform/preferences.h"
#include "providers/call_settings_reloader.h"
#include "providers/quic_settings_provider.h"
#include "support/event_loop.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace quic_settings_screen_test {

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Counts the reloads the screen asks for; stands where the call service will.
class CountingReloader : public CallSettingsReloader {
public:
  // Runs on through a whole test, because build() keeps the same reloader; the tests therefore
  // expect running totals (1, 2, 3) and not one count per screen.
  int reloads = 0;
  void reloadCallSecurityPrefs() override { ++reloads; }
};

// The routing state is static in QuicRoutingConfig and is shared by the tests of one process, so
// SetUp resets it and points it at preferences in a fresh directory. The screen works on a real
// provider.
class QuicScreen : public ::testing::Test {
protected:
  void SetUp() override {
    // Delivers what is still queued before the reset, so that it can't act on the state this test
    // starts from.
    QCoreApplication::processEvents();
    QuicRoutingConfig::resetForTests();
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    QuicRoutingConfig::setPreferences(prefs.get());
  }
  void TearDown() override {
    // The screen is a child of the host and was built on *provider, so the host has to go first.
    host.reset();
    provider.reset();
    // The config holds a raw pointer, which must be taken back before prefs is destroyed with the
    // fixture's members.
    QuicRoutingConfig::setPreferences(nullptr);
  }
  // May be called again within a test. It replaces host, screen and provider, but leaves the
  // preferences and the static routing state, so a second theme shows the same settings.
  void build(bool dark, bool embedded, QuicSettingsProvider::SnapshotLoader loader = {}) {
    // Ends the old screen before the assignment below destroys the provider it was built on.
    host.reset();
    // An empty loader selects the provider's default constructor; a test passes one to control
    // when the first snapshot arrives.
    provider =
        loader ? std::make_unique<QuicSettingsProvider>(std::move(loader)) : std::make_unique<QuicSettingsProvider>();
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(720, 1600);
    QuicSettingsScreen::Options options;
    options.embedded = embedded;
    options.callSettings = &reloader;
    // Owned by the host through Qt's parent link; the pointer is stale once the host is reset,
    // until the next build().
    screen = new QuicSettingsScreen(*provider, options, host.get());
    screen->setGeometry(host->rect());
    host->show();
    QCoreApplication::processEvents();
  }
  // The chip texts of a service card as shown.
  QStringList chips(QuicServiceKind service) {
    QCoreApplication::processEvents();
    // Several widgets may carry the card's name, so hidden ones are passed over and the first one
    // shown is read.
    for (QWidget* card : screen->findChildren<QWidget*>("quicService_" + quicServiceKindName(service))) {
      if (!card->isVisibleTo(screen)) continue;
      QStringList texts;
      for (QLabel* chip : card->findChild<QWidget*>("chips")->findChildren<QLabel*>()) texts << chip->text();
      return texts;
    }
    // With no card on show the list is empty, which fails a comparison of chips instead of
    // crashing.
    return {};
  }
  // Does not process events itself, unlike chips(); the tests call chips() first, so that the card
  // is up to date when its reason is read.
  QString reason(QuicServiceKind service) {
    for (QWidget* card : screen->findChildren<QWidget*>("quicService_" + quicServiceKindName(service)))
      if (card->isVisibleTo(screen))
        if (auto* label = card->findChild<QLabel*>("reason")) return label->text();
    return {};
  }
  // Null means absent or hidden alike, so EXPECT_FALSE on the result checks that something is not
  // on show.
  template <typename T>
  T* visible(const QString& name) {
    QCoreApplication::processEvents();
    for (T* w : screen->findChildren<T*>(name))
      if (w->isVisibleTo(screen)) return w;
    return nullptr;
  }

  // Declared first and so destroyed last, after the preferences that were opened in it.
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  std::unique_ptr<QuicSettingsProvider> provider;
  CountingReloader reloader;
  std::unique_ptr<GlassThemeHost> host;
  QuicSettingsScreen* screen = nullptr;
};

TEST_F(QuicScreen, BeforeTheFirstSnapshotOnlyTheProgressIndicatorShows) {
  for (const bool dark : {true, false}) {
    // Holds the loader back: until release() the provider has no snapshot and the screen stays in
    // its loading state.
    auto latch = std::make_shared<OneShotLatch<QuicRoutingSnapshot>>();
    build(dark, false, [latch]() -> QCoro::Task<QuicRoutingSnapshot> {
      // The latch goes in as a parameter because a coroutine keeps its parameters in its own
      // frame. A capture would live in the lambda object, which may be gone while the coroutine is
      // suspended.
      return [](std::shared_ptr<OneShotLatch<QuicRoutingSnapshot>> l) -> QCoro::Task<QuicRoutingSnapshot> {
        co_await l->wait();
        co_return l->outcome();
      }(latch);
    });
    EXPECT_TRUE(visible<QProgressBar>("quicLoading"));
    EXPECT_FALSE(visible<QWidget>("quicList"));
    // The window of the picture, so that the centred indicator is in it.
    host->resize(720, 600);
    screen->setGeometry(host->rect());
    tamrix::testing::saveScreenshot(host.get(), dark ? "quic_settings_loading_dark" : "quic_settings_loading_light");
    // Lets the suspended loader finish with a real snapshot; visible() then processes events, so
    // the checks below need no wait of their own.
    latch->release(QuicRoutingConfig::loadSnapshot());
    EXPECT_FALSE(visible<QProgressBar>("quicLoading"));
    EXPECT_TRUE(visible<QWidget>("quicList"));
  }
}

TEST_F(QuicScreen, AnUnreportedServiceShowsTheInitialChipsAndItsHint) {
  build(false, false);
  for (QuicServiceKind service : {QuicServiceKind::api, QuicServiceKind::filesDownload}) {
    // Nothing is stored or reported here, so the service follows the global setting on the legacy
    // transport; the last chip is the status text.
    EXPECT_EQ(chips(service), QStringList({"Configured: Use global", "Active: Legacy", "Legacy"}));
    const std::optional<QString> hint = QuicRoutingConfig::diagnosticsHintForService(service);
    ASSERT_TRUE(hint);
    // With no reported reason, the diagnostics hint takes its place after the same prefix.
    EXPECT_EQ(reason(service), "Причина: " + *hint);
  }
  tamrix::testing::saveScreenshot(host.get(), "quic_settings_initial_light");
}

TEST_F(QuicScreen, ARuntimeReportUpdatesTheChipsUnprompted) {
  build(true, false);
  QuicRuntimeStatus::Changes changes;
  changes.fallbackTransport = QuicTransportKind::legacy;
  changes.reason = QString("handshake timeout");
  changes.lastError = QString("ETIMEDOUT");
  // Goes straight to the config, past provider and screen, so the card can change only if the
  // screen follows the config by itself.
  QuicRoutingConfig::reportRuntimeStatus(QuicServiceKind::realtimeChat, QuicTransportKind::legacy, "Fallback to Legacy",
                                         changes);
  ASSERT_TRUE(tamrix::testing::waitUntil(
      [&] { return chips(QuicServiceKind::realtimeChat).contains("Fallback: Legacy"); }, 5s));
  // The fallback chip comes between the active transport and the status text, making four chips
  // instead of the initial three.
  EXPECT_EQ(chips(QuicServiceKind::realtimeChat),
            QStringList({"Configured: Use global", "Active: Legacy", "Fallback: Legacy", "Fallback to Legacy"}));
  EXPECT_EQ(reason(QuicServiceKind::realtimeChat), "Причина: handshake timeout\nПоследняя ошибка: ETIMEDOUT");
  tamrix::testing::saveScreenshot(host.get(), "quic_settings_fallback_dark");
  // The report is held outside the provider and build() does not reset it, so the light picture is
  // taken over the same reported status.
  build(false, false);
  tamrix::testing::saveScreenshot(host.get(), "quic_settings_fallback_light");
}

TEST_F(QuicScreen, EachChangeIsStoredAndThenReloadsTheCallSettings) {
  build(true, true);
  // The space key toggles a checkbox wherever its indicator is drawn, which a click at the
  // widget's centre need not do.
  QTest::keyClick(visible<QCheckBox>("quicGlobal"), Qt::Key_Space);
  EXPECT_TRUE(QuicRoutingConfig::isGlobalEnabled(*prefs));
  EXPECT_EQ(reloader.reloads, 1);
  QPushButton* quic = nullptr;
  for (QPushButton* b : visible<QWidget>("quicService_api")->findChildren<QPushButton*>())
    if (b->text() == "QUIC") quic = b;
  ASSERT_TRUE(quic);
  QTest::mouseClick(quic, Qt::LeftButton);
  // Read directly after the click without a wait, so the override must be stored by the time the
  // click has been handled.
  EXPECT_EQ(QuicRoutingConfig::overrideForService(*prefs, QuicServiceKind::api), QuicServiceRouteMode::quic);
  EXPECT_EQ(chips(QuicServiceKind::api).value(0), "Configured: Force QUIC");
  EXPECT_EQ(reloader.reloads, 2);
  QAbstractButton* reset = nullptr;
  for (QAbstractButton* b : visible<QWidget>("quicList")->findChildren<QAbstractButton*>())
    if (b->text() == "Reset routing to global") reset = b;
  ASSERT_TRUE(reset);
  QTest::mouseClick(reset, Qt::LeftButton);
  // The reset drops the override of the service but leaves the global switch on, and counts as one
  // more reload.
  EXPECT_EQ(QuicRoutingConfig::overrideForService(*prefs, QuicServiceKind::api), QuicServiceRouteMode::useGlobal);
  EXPECT_TRUE(QuicRoutingConfig::isGlobalEnabled(*prefs));
  EXPECT_EQ(reloader.reloads, 3);
}

TEST_F(QuicScreen, EmbeddedHasNoBackButtonAndStartsEightBelowTheTop) {
  build(false, true);
  EXPECT_FALSE(screen->frame()->appBar());
  EXPECT_EQ(screen->frame()->topPadding(), 8);
  // The same screen outside a host page has its app bar; this build also supplies the dark picture
  // of the initial state.
  build(true, false);
  EXPECT_TRUE(screen->frame()->appBar());
  tamrix::testing::saveScreenshot(host.get(), "quic_settings_initial_dark");
}

}  // namespace

}  // namespace quic_settings_screen_test

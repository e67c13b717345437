// The interface settings screen over real providers; screenshots in build/screenshots/
// interface_settings_<state>_<light|dark>.png.
#include "screens/settings/interface_settings_screen.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "features/settings/chat_background_picker.h"
#include "features/settings/interface_settings_controller.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "platform/preferences.h"
#include "providers/app_icon_provider.h"
#include "providers/interface_settings_provider.h"
#include "providers/theme_provider.h"
#include "screens/settings/app_icon_tiles.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/manual_brightness.h"
#include "support/screenshot.h"
#include "support/temp_dir.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

namespace interface_settings_screen_test {

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Stands in for the file dialog. pickImage() returns whatever the test last put in next and does
// not use it up, so a second pick gets the same path. Until a test sets it, next is empty, which
// is the answer of a dialog closed without a choice.
class HandedFiles : public ChatBackgroundPicker {
public:
  std::optional<QString> next;
  std::optional<QString> pickImage() override { return next; }
};

// Runs the screen over providers that keep their data in a temporary directory. A test calls
// build(), drives widgets found by object name and then reads the result back from the providers,
// so both directions are covered: control to stored value, and stored value to what is shown. The
// host owns the screen as its Qt parent; the screen gets references and raw pointers to the other
// members, so those have to outlive the host.
class InterfaceScreen : public ::testing::Test {
protected:
  // The providers load before any screen exists, so build() starts from loaded settings. A failed
  // assertion here skips the test body, but TearDown still runs, which is why TearDown must cope
  // with a host that was never made.
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    backgrounds = dir.file("chat_backgrounds");
    theme = std::make_unique<ThemeProvider>(*prefs, brightness, backgrounds);
    theme->loadTheme();
    interface = std::make_unique<InterfaceSettingsProvider>(*prefs);
    interface->loadSettings();
    // The service instance is global and points at a member of this fixture, so it must be cleared
    // before the fixture goes away.
    AppNotificationService::setInstance(&toasts);
  }
  void TearDown() override {
    // Deletes the screen along with its host while the providers, picker and clock it was given
    // still exist. Only then is the toast service withdrawn.
    host.reset();
    AppNotificationService::setInstance(nullptr);
  }
  // May be called again within one test. The old host, its screen and every widget pointer taken
  // from it are gone afterwards, so look widgets up again. The dark flag sets only the host's
  // glass style; the ThemeProvider keeps its own brightness.
  void build(bool dark, bool embedded = false) {
    host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(dark));
    host->resize(760, 900);
    InterfaceSettingsScreen::Options options;
    options.embedded = embedded;
    options.picker = &picker;
    options.clock = &clock;
    options.onBack = [this] { ++backs; };
    screen = new InterfaceSettingsScreen(*theme, *interface, options, host.get());
    screen->setGeometry(host->rect());
    host->show();
    // Lets the pending show and layout events run, so sizes and visibility can be read as soon as
    // build() returns.
    QCoreApplication::processEvents();
  }
  template <typename T = QWidget>
  T* find(const QString& name) {
    // A missing widget records a failure and yields null rather than ending the test, because a
    // fatal assertion cannot be used in a function that returns a value.
    T* widget = screen->findChild<T*>(name);
    EXPECT_TRUE(widget) << name.toStdString();
    return widget;
  }
  // Visibility is judged relative to the screen: a widget counts as shown when neither it nor a
  // parent below the screen is hidden. An unknown name also fails inside find(), so
  // EXPECT_FALSE(shown(...)) cannot pass on a misspelt name.
  bool shown(const QString& name) {
    QWidget* widget = find(name);
    return widget && widget->isVisibleTo(screen);
  }
  void shot(const QString& name) {
    // The whole list, not only the window's height.
    QWidget* content = screen->frame()->content();
    // Content 1200 high gives a screen of 1240, while content 700 high stays at the minimum of
    // 900. The screen keeps this size after the call.
    screen->resize(760, std::max(900, content->sizeHint().height() + 40));
    QCoreApplication::processEvents();
    tamrix::testing::saveScreenshot(host.get(), name, screen->size());
  }
  // Writes a real, decodable picture into the temporary directory and returns its path, so the
  // background code has an actual file to work with.
  QString jpeg(const QString& name) {
    QImage image(800, 500, QImage::Format_RGB32);
    image.fill(QColor(40, 90, 160));
    const QString path = dir.file(name);
    EXPECT_TRUE(image.save(path, "jpg"));
    return path;
  }

  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  QString backgrounds;
  tamrix::testing::ManualBrightness brightness;
  ManualClock clock;
  // Built from clock, so it has to stay declared after it: members are initialised in the order of
  // declaration.
  AppNotificationService toasts{clock};
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<InterfaceSettingsProvider> interface;
  HandedFiles picker;
  std::unique_ptr<GlassThemeHost> host;
  // Not owned; it belongs to host and changes with each build().
  InterfaceSettingsScreen* screen = nullptr;
  int backs = 0;
};

TEST_F(InterfaceScreen, EveryControlActsAtOnce) {
  build(true);
  QTest::mouseClick(find<QAbstractButton>("bubbleTile2"), Qt::LeftButton);
  EXPECT_EQ(theme->config().messageBubbleStyle, MessageBubbleStyle::bubble);
  EXPECT_TRUE(find<QAbstractButton>("bubbleTile2")->isChecked());
  EXPECT_FALSE(find<QAbstractButton>("bubbleTile1")->isChecked());

  auto* expressive = find<QCheckBox>("expressiveSwitch");
  // The click goes near the left edge at mid-height, because QTest aims at the centre by default
  // and a check box wider than its indicator and text need not react there.
  QTest::mouseClick(expressive, Qt::LeftButton, {}, QPoint(8, expressive->height() / 2));
  EXPECT_FALSE(interface->useFluidUI());

  // Each slider step is stored as it is reached.
  auto* scale = find<QSlider>("Масштаб интерфейса");
  // The wheel over a slider without the keyboard scrolls the pane and leaves the scale alone.
  const double before = theme->config().uiScale;
  const QPointF middle = QRectF(scale->rect()).center();
  QWheelEvent wheel(middle, scale->mapToGlobal(middle), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                    Qt::NoScrollPhase, false);
  // sendEvent delivers at once, so the accepted flag can be read on the next line. An event left
  // unaccepted is one the slider did not take for itself.
  QCoreApplication::sendEvent(scale, &wheel);
  EXPECT_FALSE(wheel.isAccepted());
  EXPECT_DOUBLE_EQ(theme->config().uiScale, before);
  scale->setFocus();
  QTest::keyClick(scale, Qt::Key_Right);
  // 0.7 + 7 * 0.05 is 1.05, the eighth position of a scale counted from 0.7 in steps of 0.05.
  EXPECT_DOUBLE_EQ(theme->config().uiScale, 0.7 + 7 * 0.05);
  EXPECT_EQ(find<QLabel>("uiScaleBadge")->text(), "Большой");
  auto* corner = find<QSlider>("Форма элементов");
  corner->setFocus();
  for (int i = 0; i < 6; ++i) QTest::keyClick(corner, Qt::Key_Left);
  // Compared with a tolerance, since the radius is computed from a slider position. The badge has
  // the same wording for 0.2 as the saved row has for 0.29 in a later test.
  EXPECT_NEAR(theme->config().cornerRadius, 0.2, 1e-9);
  EXPECT_EQ(find<QLabel>("cornerBadge")->text(), "Слегка скругленные");

  auto* reset = find<QAbstractButton>("iconReset");
  const double icon = theme->config().iconScale;
  // The initial icon scale is not assumed: the reset button must be enabled exactly when the scale
  // differs from 1.0.
  EXPECT_EQ(reset->isEnabled(), icon != 1.0);
  auto* icons = find<QSlider>("Глобальный размер иконок");
  icons->setValue(InterfaceSettingsScreen::iconStep(1.05));
  EXPECT_NEAR(theme->config().iconScale, 1.05, 1e-9);
  EXPECT_TRUE(reset->isEnabled());
  QTest::mouseClick(reset, Qt::LeftButton);
  // An exact comparison, unlike the one after the slider move, because the button's enabled state
  // is also tested against exactly 1.0.
  EXPECT_EQ(theme->config().iconScale, 1.0);
  EXPECT_FALSE(reset->isEnabled());
  EXPECT_EQ(icons->value(), InterfaceSettingsScreen::iconStep(1.0));
}

TEST_F(InterfaceScreen, TheCornerSamplesShowACardTallerThanAButtonAndAMessage) {
  build(true);
  // Keyed by text, so labels with equal text share one entry. Three entries mean that each text
  // was found at least once.
  std::map<QString, int> heights;
  for (QLabel* label : screen->findChildren<QLabel*>())
    if (label->text() == QStringLiteral("Карточка") || label->text() == QStringLiteral("Кнопка") ||
        label->text() == QStringLiteral("Сообщение"))
      heights[label->text()] = label->height();
  // Has to come before the lookups: operator[] on a missing key would insert a height of 0 and
  // hide the real cause.
  ASSERT_EQ(heights.size(), 3u);
  EXPECT_EQ(heights[QStringLiteral("Карточка")], 80);
  EXPECT_EQ(heights[QStringLiteral("Кнопка")], 40);
  EXPECT_EQ(heights[QStringLiteral("Сообщение")], 40);
}

TEST_F(InterfaceScreen, EveryControlIsReachedByTab) {
  build(false);
  std::set<QString> reached;
  QWidget* first = find<QAbstractButton>("bubbleTile0");
  first->setFocus();
  // 80 is an upper limit on key presses, not the number of controls. Each Tab goes to the widget
  // that has the focus at that moment, and the set absorbs repeats once the focus wraps round.
  for (int i = 0; i < 80; ++i) {
    if (QWidget* focused = QApplication::focusWidget()) reached.insert(focused->objectName());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  }
  for (const char* name : {"bubbleTile3", "expressiveSwitch", "pickBackground", "saveTheme", "Масштаб интерфейса",
                           "Форма элементов", "Глобальный размер иконок"})
    EXPECT_TRUE(reached.count(QString::fromUtf8(name))) << name;
}

TEST_F(InterfaceScreen, ABackgroundShowsWithItsClearActionsAndAMissingFileShowsTheEmptyBox) {
  build(true);
  EXPECT_TRUE(shown("backgroundEmpty"));
  EXPECT_FALSE(shown("clearBackground"));
  shot("interface_settings_plain_dark");

  picker.next = jpeg("picked.jpg");
  QTest::mouseClick(find<QAbstractButton>("pickBackground"), Qt::LeftButton);
  // Stops here if the pick did not reach the provider, as the visibility checks below would then
  // say nothing about the screen.
  ASSERT_TRUE(theme->usableChatBackgroundPath());
  EXPECT_TRUE(shown("backgroundPreview"));
  EXPECT_TRUE(shown("clearBackground"));
  EXPECT_FALSE(shown("backgroundEmpty"));
  shot("interface_settings_background_dark");
  QTest::mouseClick(find<QAbstractButton>("backgroundClose"), Qt::LeftButton);
  EXPECT_FALSE(theme->config().chatBackgroundImage);
  EXPECT_TRUE(shown("backgroundEmpty"));
  EXPECT_FALSE(shown("clearBackground"));

  // A background file deleted behind the program's back: nothing to show, but not untouched.
  const QString gone = jpeg("gone.jpg");
  CustomThemeConfig config = theme->config();
  config.chatBackgroundImage = gone;
  // Modern bubbles alone are enough to show the save card, as on a fresh installation. Classic
  // ones leave the background path to account for it.
  config.messageBubbleStyle = MessageBubbleStyle::classic;
  // The file goes before the theme is loaded, so the load itself meets a path with nothing behind
  // it and must still succeed.
  QFile::remove(gone);
  ASSERT_TRUE(theme->loadSavedTheme(config));
  EXPECT_TRUE(shown("backgroundEmpty"));
  EXPECT_FALSE(shown("clearBackground"));
  EXPECT_TRUE(shown("saveCard"));
}

TEST_F(InterfaceScreen, SaveDialogCancelledOrBlankSavesNothingAndANameSaves) {
  build(false);
  ASSERT_TRUE(shown("saveCard"));  // a fresh installation has modern bubbles
  // One case has a good name but is cancelled, the other is confirmed with only spaces. Neither
  // may leave a theme or a toast, so the successful save below starts from an empty list.
  struct Case {
    const char* typed;
    bool confirm;
  } cases[] = {{"Тема", false}, {"   ", true}};
  for (const Case& c : cases) {
    QTest::mouseClick(find<QAbstractButton>("saveTheme"), Qt::LeftButton);
    // A QPointer turns null if the overlay is deleted on closing, where a plain pointer would
    // dangle.
    QPointer<GlassOverlay> dialog = screen->saveDialog();
    ASSERT_TRUE(dialog);
    dialog->findChild<GlassTextField*>("themeName")->setText(QString::fromUtf8(c.typed));
    QTest::mouseClick(dialog->findChild<QAbstractButton*>(c.confirm ? "saveConfirm" : "saveCancel"), Qt::LeftButton);
    EXPECT_TRUE(theme->savedThemes().empty()) << c.typed;
    EXPECT_FALSE(toasts.current()) << c.typed;
  }
  QTest::mouseClick(find<QAbstractButton>("saveTheme"), Qt::LeftButton);
  QPointer<GlassOverlay> dialog = screen->saveDialog();
  dialog->findChild<GlassTextField*>("themeName")->setText(" Вечер ");
  QTest::mouseClick(dialog->findChild<QAbstractButton*>("saveConfirm"), Qt::LeftButton);
  ASSERT_EQ(theme->savedThemes().size(), 1u);
  // The stored name is trimmed, while the toast below repeats the text as typed, spaces included.
  EXPECT_EQ(theme->savedThemes()[0].themeName, "Вечер");
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->message, "✅ Тема \" Вечер \" сохранена");
  ASSERT_TRUE(find("savedTheme0"));
  shot("interface_settings_saved_light");
}

TEST_F(InterfaceScreen, SavedRowsApplyAndADeleteNeedsTheConfirmation) {
  // Both themes are saved before the screen is built, so it has to show rows that already exist.
  // The radius is left at 0.8, so applying the first row must visibly change it to 0.29.
  ASSERT_TRUE(theme->setCornerRadius(0.29));
  ASSERT_TRUE(theme->saveCurrentThemeAs("Острая"));
  ASSERT_TRUE(theme->setCornerRadius(0.8));
  ASSERT_TRUE(theme->saveCurrentThemeAs("Мягкая"));
  build(true);
  EXPECT_TRUE(find("savedTheme0")->findChild<QLabel*>("shapeLine")->text().contains("□ Слегка скругленные"));
  EXPECT_TRUE(find("savedTheme1")->findChild<QLabel*>("shapeLine")->text().contains("○ Очень круглые"));
  shot("interface_settings_saved_dark");

  QTest::mouseClick(find("savedTheme0")->findChild<QAbstractButton*>("apply"), Qt::LeftButton);
  EXPECT_DOUBLE_EQ(theme->config().cornerRadius, 0.29);

  // Cancel keeps the theme; the confirmation removes it.
  QTest::mouseClick(find("savedTheme1")->findChild<QAbstractButton*>("delete"), Qt::LeftButton);
  QPointer<GlassOverlay> dialog = screen->deleteDialog();
  ASSERT_TRUE(dialog);
  // The dialog is closed with a result directly instead of through its buttons. Three results are
  // tried: false, an invalid QVariant and true; only true may delete.
  dialog->close(false);
  EXPECT_EQ(theme->savedThemes().size(), 2u);
  QTest::mouseClick(find("savedTheme1")->findChild<QAbstractButton*>("delete"), Qt::LeftButton);
  dialog = screen->deleteDialog();
  dialog->close(QVariant());  // a tap outside
  EXPECT_EQ(theme->savedThemes().size(), 2u);
  QTest::mouseClick(find("savedTheme1")->findChild<QAbstractButton*>("delete"), Qt::LeftButton);
  dialog = screen->deleteDialog();
  dialog->close(true);
  ASSERT_EQ(theme->savedThemes().size(), 1u);
  EXPECT_EQ(theme->savedThemes()[0].themeName, "Острая");
  // One row is left on screen once the rows' rebuild has been shown.
  QCoreApplication::processEvents();
  int rows = 0;
  // The anchored pattern matches savedTheme0 but no longer name built on it. Rows that still exist
  // but are hidden are left out of the count.
  for (QWidget* row : screen->findChildren<QWidget*>(QRegularExpression("^savedTheme\\d+$")))
    if (row->isVisibleTo(screen)) ++rows;
  EXPECT_EQ(rows, 1);
}

TEST_F(InterfaceScreen, StandAloneHasItsAppBarAndEmbeddedStartsEightBelowTheTop) {
  build(false);
  ASSERT_TRUE(screen->frame()->appBar());
  // The padding settles some time after the build, so the test runs the event loop for up to five
  // seconds until the value leaves 88.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return screen->frame()->topPadding() != 88; }, 5s));
  EXPECT_GT(screen->frame()->topPadding(), 8);
  shot("interface_settings_plain_light");
  build(true, true);
  EXPECT_FALSE(screen->frame()->appBar());
  EXPECT_EQ(screen->frame()->topPadding(), 8);
  picker.next = jpeg("picked.jpg");
  QTest::mouseClick(find<QAbstractButton>("pickBackground"), Qt::LeftButton);
  shot("interface_settings_background_light");
}

// The pane offers the application icon variants as the settings list's sheet does: a tile makes
// its variant current with the sheet's toast, and the marks follow.
TEST_F(InterfaceScreen, ATileChoosesTheApplicationIcon) {
  // Local to this test, so it is destroyed before TearDown resets the host. The build() at the end
  // replaces the screen that points at it while it still exists.
  AppIconProvider icons(*prefs);
  InterfaceSettingsScreen::Options options;
  options.embedded = true;
  options.picker = &picker;
  options.clock = &clock;
  options.icons = &icons;
  // Set up by hand because build() does not pass an icon provider.
  host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(false));
  host->resize(760, 900);
  screen = new InterfaceSettingsScreen(*theme, *interface, options, host.get());
  screen->setGeometry(host->rect());
  host->show();
  ASSERT_TRUE(screen->iconTiles());
  const std::vector<QWidget*>& tiles = screen->iconTiles()->tiles();
  ASSERT_EQ(tiles.size(), AppIconProvider::availableIcons().size());
  QTest::mouseClick(tiles[2], Qt::LeftButton);
  EXPECT_EQ(icons.current(), AppIconType::mintIcon);
  // Without a toast this compares an empty string, so the test fails with a readable message
  // instead of dereferencing nothing.
  EXPECT_EQ(toasts.current() ? toasts.current()->message : QString(), QStringLiteral("Иконка приложения изменена"));
  EXPECT_EQ(tiles[2]->accessibleDescription(), QStringLiteral("Текущая иконка"));
  EXPECT_TRUE(tiles[0]->accessibleDescription().isEmpty());
  shot(QStringLiteral("interface_settings_icons_light"));

  // Without an icon provider there is nothing to choose, and no tiles.
  build(false, true);
  EXPECT_FALSE(screen->iconTiles());
}

// The relative luminance contrast of two colours, 1 to 21.
double contrast(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  // The lighter colour is always on top, so the argument order does not matter. Black and white
  // give 1.05 / 0.05 = 21, equal colours give 1.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The pane as the split view builds it: made before it joins the window, shown there, then the
// theme switched both ways. Every heading, label and hint, the preset gallery's and the switch's
// included, reads on the window's surface each time.
TEST_F(InterfaceScreen, EveryTextReadsInTheThemeOfTheWindowItIsShownIn) {
  InterfaceSettingsScreen::Options options;
  options.embedded = true;
  options.picker = &picker;
  options.clock = &clock;
  // Made without a parent, so it cannot take its colours from the host yet. From setParent() on,
  // the host owns it.
  auto* pane = new InterfaceSettingsScreen(*theme, *interface, options);
  host = std::make_unique<GlassThemeHost>(GlassStyle::forDark(false));
  host->resize(760, 900);
  pane->setParent(host.get());
  pane->setGeometry(host->rect());
  host->show();
  pane->show();
  screen = pane;
  // The second light pass catches colours that stay behind after the dark one.
  for (const bool dark : {false, true, false}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    // The provider and the host hold the brightness separately. Toggling only on a difference
    // keeps the two in step, whatever the provider started with.
    if (theme->isDark() != dark) theme->toggleTheme();
    host->setGlassStyle(GlassStyle::forDark(dark));
    QCoreApplication::processEvents();
    const QColor surface = GlassStyle::forDark(dark).scheme.surface;
    int read = 0;
    for (QLabel* label : pane->findChildren<QLabel*>()) {
      if (!label->isVisibleTo(pane) || label->text().trimmed().isEmpty()) continue;
      // Badges and the shape samples lie on fills of their own.
      if (!label->styleSheet().contains(QStringLiteral("background: transparent"))) continue;
      // Style sheet colours reach the palette when the widget is polished; read earlier, the
      // palette could still hold the old colour.
      label->ensurePolished();
      ++read;
      EXPECT_GE(contrast(label->palette().color(QPalette::WindowText), surface), 3.0) << label->text().toStdString();
    }
    // Guards the filters above: if they skipped nearly every label, the loop would pass without
    // having checked much.
    EXPECT_GT(read, 20);
    // A check box draws its own text and is not a QLabel, so the loop does not cover it.
    auto* expressive = find<QCheckBox>("expressiveSwitch");
    expressive->ensurePolished();
    EXPECT_GE(contrast(expressive->palette().color(QPalette::WindowText), surface), 3.0);
    shot(QStringLiteral("interface_settings_joined_%1").arg(dark ? "dark" : "light"));
  }
}

}  // namespace

}  // namespace interface_settings_screen_test

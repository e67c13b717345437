/*
 * Exercises the settings screen's controller against real theme and interface providers that store
 * their data in a temporary directory, while clock, brightness and toasts are test doubles. The
 * plain tests feed tables of values to the controller's static text functions. The fixture tests
 * call a controller method and then compare what it left behind: the provider's config, the files
 * in the background directory and the toasts. Taking the toasts also empties the recorder, so each
 * check sees just what came since the previous one. Time moves only when a test advances the
 * clock, which makes the names of stored backgrounds predictable.
 */
#include "features/settings/interface_settings_controller.h"

#include "core/clock.h"
#include "features/settings/chat_background_picker.h"
#include "platform/preferences.h"
#include "providers/interface_settings_provider.h"
#include "providers/theme_provider.h"
#include "services/notifications/app_notification.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/manual_brightness.h"
#include "support/temp_dir.h"
#include "support/toast_recorder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>

#include <gtest/gtest.h>

namespace interface_settings_controller_test {

using namespace tamrix;
using namespace std::chrono_literals;

namespace {

// Files handed over as if the person had picked them.
class HandedFiles : public ChatBackgroundPicker {
public:
  // Empty means the picker was cancelled. The value survives a call, so a test has to set it again
  // before it hands over another file.
  std::optional<QString> next;
  int asked = 0;
  std::optional<QString> pickImage() override {
    ++asked;
    return next;
  }
};

using Toasts = tamrix::testing::ToastRecorder;

// The members are declared in the order they depend on each other. Destruction runs in reverse, so
// the controller goes before the providers it was built on, and those go before the preferences
// and the directory.
class InterfaceSettings : public ::testing::Test {
protected:
  void SetUp() override {
    prefs = platform::Preferences::open(dir.path());
    ASSERT_TRUE(prefs);
    backgrounds = dir.file("tamrix_data/chat_backgrounds");
    // Stored backgrounds carry this time in milliseconds in their names, here
    // chat_background_1700000000000.jpg.
    clock.setNow(QDateTime::fromMSecsSinceEpoch(1'700'000'000'000, Qt::UTC));
    theme = std::make_unique<ThemeProvider>(*prefs, brightness, backgrounds);
    theme->loadTheme();
    interface = std::make_unique<InterfaceSettingsProvider>(*prefs);
    interface->loadSettings();
    controller = std::make_unique<InterfaceSettingsController>(*theme, *interface, clock);
    // Drops whatever was shown during the setup, so that a test's first take() returns only its
    // own toasts.
    toasts.take();
  }

  // A PNG of `size` pixels, padded to exactly `bytes` bytes (the reader stops at its end marker).
  QString image(const QString& name, QSize size, qint64 bytes = 0) {
    const QString path = dir.file(name);
    QImage picture(size, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    EXPECT_TRUE(picture.save(path, "png"));
    // Zero keeps the file as the encoder wrote it.
    if (bytes > 0) {
      QFile file(path);
      // ReadWrite keeps the encoded picture; opening with WriteOnly alone would empty the file
      // first.
      EXPECT_TRUE(file.open(QIODevice::ReadWrite));
      // Padding may only lengthen the file. A target below the encoded size would cut into the
      // picture, so this check reports it.
      EXPECT_LE(file.size(), bytes);
      EXPECT_TRUE(file.resize(bytes));
    }
    return path;
  }
  // A directory that does not exist yet gives an empty list, so this also works before the first
  // background is stored.
  QStringList backgroundFiles() const { return QDir(backgrounds).entryList(QDir::Files); }

  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  QString backgrounds;
  ManualClock clock;
  tamrix::testing::ManualBrightness brightness;
  // Has to stay below the clock, which its initializer uses.
  Toasts toasts{clock};
  std::unique_ptr<ThemeProvider> theme;
  std::unique_ptr<InterfaceSettingsProvider> interface;
  std::unique_ptr<InterfaceSettingsController> controller;
};

TEST(InterfaceSettingsTexts, LevelBadgesChangeAtTheirBounds) {
  struct Case {
    // The three functions share one signature, so a single table can cover them all.
    QString (*level)(double);
    double value;
    const char* expected;
  } cases[] = {
      {InterfaceSettingsController::uiScaleLevel, 0.7, "Очень маленький"},
      {InterfaceSettingsController::uiScaleLevel, 0.85, "Маленький"},
      {InterfaceSettingsController::uiScaleLevel, 1.0, "Стандартный"},
      {InterfaceSettingsController::uiScaleLevel, 1.05, "Большой"},
      {InterfaceSettingsController::uiScaleLevel, 1.25, "Очень большой"},
      {InterfaceSettingsController::cornerShapeName, 0.0, "Квадратные"},
      {InterfaceSettingsController::cornerShapeName, 0.2, "Слегка скругленные"},
      {InterfaceSettingsController::cornerShapeName, 0.4, "Средние"},
      {InterfaceSettingsController::cornerShapeName, 0.6, "Скругленные"},
      {InterfaceSettingsController::cornerShapeName, 0.8, "Очень круглые"},
      {InterfaceSettingsController::iconScaleLevel, 0.85, "Компактные"},
      {InterfaceSettingsController::iconScaleLevel, 0.95, "Стандарт"},
      {InterfaceSettingsController::iconScaleLevel, 1.05, "Крупные"},
      {InterfaceSettingsController::iconScaleLevel, 1.2, "Очень крупные"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.level(c.value), QString::fromUtf8(c.expected)) << c.value;
}

// The percentage is rounded: 1.125 is 112.5 and reads "113%". The flag after it is false at a
// scale of 1.0 and true at 1.125 and 0.7. Radii of 0.29 and 0.3 share a shape name, since the next
// one starts above them.
TEST(InterfaceSettingsTexts, SavedThemeRowsNameStyleBackgroundScaleAndShape) {
  struct Case {
    double cornerRadius;
    double uiScale;
    std::optional<QString> background;
    MessageBubbleStyle style;
    SavedThemeRowTexts expected;
  } cases[] = {
      {0.29,
       1.0,
       std::nullopt,
       MessageBubbleStyle::classic,
       {"T", "Классический · Без фона", "100%", false, "Слегка скругленные"}},
      {0.3,
       1.125,
       std::nullopt,
       MessageBubbleStyle::bubble,
       {"T", "Пузырьки · Без фона", "113%", true, "Слегка скругленные"}},
      {0.8,
       0.7,
       QString("/x/chat_background_1.jpg"),
       MessageBubbleStyle::minimal,
       {"T", "Минимализм · С фоном", "70%", true, "Очень круглые"}},
  };
  for (const Case& c : cases) {
    // A new config for each case, so nothing set for one row leaks into the next.
    CustomThemeConfig config;
    config.themeName = "T";
    config.cornerRadius = c.cornerRadius;
    config.uiScale = c.uiScale;
    config.chatBackgroundImage = c.background;
    config.messageBubbleStyle = c.style;
    EXPECT_EQ(InterfaceSettingsController::savedThemeRow(config), c.expected) << c.cornerRadius;
  }
}

// Each case changes one field of the default config, so a wrong answer points at that field. The
// scale pair fixes the tolerance: 1.04 still counts as standard, 1.05 does not. For the background
// the stored path alone decides, whether or not the file exists.
TEST(InterfaceSettingsTexts, OnlyTheStandardLookCountsAsUntouched) {
  const CustomThemeConfig plain;
  struct Case {
    const char* name;
    CustomThemeConfig config;
    bool untouched;
  } cases[] = {
      {"plain default", plain, true},
      {"icon scale is not considered", plain.copyWith({.iconScale = 1.3}), true},
      {"interface scale within 0.05", plain.copyWith({.uiScale = 1.04}), true},
      {"interface scale beyond", plain.copyWith({.uiScale = 1.05}), false},
      {"corner radius beyond", plain.copyWith({.cornerRadius = 0.56}), false},
      {"modern bubbles", plain.copyWith({.messageBubbleStyle = MessageBubbleStyle::modern}), false},
      {"custom colour", plain.copyWith({.isCustomColor = true}), false},
      {"a background whose file is gone", plain.copyWith({.chatBackgroundImage = QString("/gone.jpg")}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(InterfaceSettingsController::isUntouched(c.config), c.untouched) << c.name;
}

TEST_F(InterfaceSettings, AFreshInstallationShowsTheSaveCardAndTheResetFollowsTheIconScale) {
  EXPECT_TRUE(controller->showsSaveCard());  // "Tamrix Standard" has modern bubbles
  // Sets a known starting point instead of relying on the icon scale of a fresh installation.
  controller->setIconScale(1.0);
  EXPECT_FALSE(controller->canResetIconScale());
  controller->setIconScale(1.05);
  EXPECT_TRUE(controller->canResetIconScale());
  controller->resetIconScale();
  EXPECT_EQ(theme->config().iconScale, 1.0);
}

TEST_F(InterfaceSettings, APickedBackgroundUpToTenMebibytesIsScaledAndStoredAsJpeg) {
  HandedFiles picker;
  // Padded to exactly the limit, which shows that the limit itself is still accepted. The sides
  // shrink by the same factor: 3000 becomes 1920, so 1500 becomes 1500 * 1920 / 3000 = 960.
  picker.next = image("big.png", QSize(3000, 1500), InterfaceSettingsController::kMaxBackgroundBytes);
  controller->pickChatBackground(picker);
  EXPECT_EQ(toasts.take(), QStringList({"✅ Фон чата установлен"}));
  const QString first = backgrounds + "/chat_background_1700000000000.jpg";
  EXPECT_EQ(theme->config().chatBackgroundImage, first);
  EXPECT_EQ(theme->usableChatBackgroundPath(), first);
  QImageReader reader(first);
  EXPECT_EQ(reader.format(), "jpeg");
  EXPECT_EQ(reader.size(), QSize(1920, 960));

  // One byte more is refused and changes nothing.
  picker.next = image("bigger.png", QSize(100, 100), InterfaceSettingsController::kMaxBackgroundBytes + 1);
  // The picture measures just 100 by 100, so its file size is the only reason left to refuse it.
  controller->pickChatBackground(picker);
  EXPECT_EQ(toasts.take(), QStringList({"❌ Файл слишком большой (>10 МБ)"}));
  EXPECT_EQ(theme->config().chatBackgroundImage, first);
  EXPECT_EQ(backgroundFiles(), QStringList({"chat_background_1700000000000.jpg"}));

  // A second background replaces the first, whose file goes.
  clock.advance(5s);
  // The clock had to move first: at an unchanged time both backgrounds would get the same name,
  // and a replaced file could not be told from a kept one. Five seconds turn 1700000000000 into
  // 1700000005000.
  picker.next = image("small.png", QSize(640, 480));
  controller->pickChatBackground(picker);
  EXPECT_EQ(toasts.take(), QStringList({"✅ Фон чата установлен"}));
  EXPECT_EQ(theme->config().chatBackgroundImage, backgrounds + "/chat_background_1700000005000.jpg");
  EXPECT_EQ(backgroundFiles(), QStringList({"chat_background_1700000005000.jpg"}));
  // A picture that already fits is not enlarged.
  EXPECT_EQ(QImageReader(*theme->config().chatBackgroundImage).size(), QSize(640, 480));

  // Cancelling the picker does nothing at all.
  picker.next.reset();
  controller->pickChatBackground(picker);
  EXPECT_TRUE(toasts.take().isEmpty());
  EXPECT_EQ(backgroundFiles().size(), 1);
}

TEST_F(InterfaceSettings, AnUnreadablePickIsReportedAndChangesNothing) {
  HandedFiles picker;
  const QString path = dir.file("not-an-image.png");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("plain text");
  // Closing flushes the text to disk before the controller reads the file.
  file.close();
  picker.next = path;
  controller->pickChatBackground(picker);
  const QStringList shown = toasts.take();
  ASSERT_EQ(shown.size(), 1);
  // Only the prefix is compared, because the rest is the text of the error itself.
  EXPECT_TRUE(shown[0].startsWith("❌ Ошибка: ")) << shown[0].toStdString();
  EXPECT_FALSE(theme->config().chatBackgroundImage);
  EXPECT_TRUE(backgroundFiles().isEmpty());
}

TEST_F(InterfaceSettings, SavingANamedThemeTrimsTheNameAndTheToastRepeatsItAsTyped) {
  // A missing name and one made of blanks are treated alike, as trimming the second leaves
  // nothing. Neither saves a theme or shows a toast.
  for (const std::optional<QString>& nothing : {std::optional<QString>(), std::optional<QString>("   ")}) {
    controller->saveThemeAs(nothing);
    EXPECT_TRUE(theme->savedThemes().empty());
    EXPECT_TRUE(toasts.take().isEmpty());
  }
  controller->saveThemeAs(QString("  Ночь  "));
  ASSERT_EQ(theme->savedThemes().size(), 1u);
  EXPECT_EQ(theme->savedThemes()[0].themeName, "Ночь");
  EXPECT_EQ(toasts.take(), QStringList({"✅ Тема \"  Ночь  \" сохранена"}));
}

TEST_F(InterfaceSettings, DeletingANameTwoSavedThemesShareRemovesBoth) {
  ASSERT_TRUE(theme->saveCurrentThemeAs("Один"));
  ASSERT_TRUE(theme->saveCurrentThemeAs("Другой"));
  // A theme stored elsewhere (an older version, the account package) may repeat a name.
  QStringList stored = prefs->getStringList("savedThemes").value();
  // Repeats the entry of "Один", giving three stored themes under two names.
  stored << stored[0];
  ASSERT_TRUE(prefs->setStringList("savedThemes", stored));
  // A second provider is needed because the fixture's own one loaded its themes before the stored
  // list was edited.
  ThemeProvider reloaded(*prefs, brightness, backgrounds);
  reloaded.loadTheme();
  ASSERT_EQ(reloaded.savedThemes().size(), 3u);
  InterfaceSettingsController other(reloaded, *interface, clock);
  other.deleteTheme("Один");
  ASSERT_EQ(reloaded.savedThemes().size(), 1u);
  EXPECT_EQ(reloaded.savedThemes()[0].themeName, "Другой");
  EXPECT_EQ(toasts.take(), QStringList({"✅ Тема удалена"}));
}

TEST_F(InterfaceSettings, TheChosenBubbleStyleTappedAgainIsStillTheUsersChoice) {
  const MessageBubbleStyle current = theme->config().messageBubbleStyle;
  // The override must start out unset; otherwise the last check would pass without the tap having
  // done anything.
  ASSERT_FALSE(theme->config().userBubbleStyleOverride);
  controller->chooseBubbleStyle(current);
  EXPECT_EQ(theme->config().messageBubbleStyle, current);
  EXPECT_TRUE(theme->config().userBubbleStyleOverride);
}

TEST_F(InterfaceSettings, TheExpressiveSwitchDrivesTheOneInterfaceFlag) {
  ASSERT_TRUE(controller->expressiveAnimations());
  EXPECT_EQ(controller->expressiveSubtitle(), "Плавные переходы и эффекты в чатах и звонках");
  controller->setExpressiveAnimations(false);
  EXPECT_FALSE(interface->useFluidUI());
  EXPECT_EQ(controller->expressiveSubtitle(), "Классические анимации (быстрее и экономичнее)");
  // The stored value may follow the setter with a delay, so the test waits up to five seconds for
  // it instead of reading it once.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return prefs->getBool("use_expressive_ui") == false; }, 5s));
}

}  // namespace

}  // namespace interface_settings_controller_test

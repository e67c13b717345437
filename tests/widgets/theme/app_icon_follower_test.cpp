// The chosen icon variant on the desktop: the application's window icon at once, and the
// launcher's entry (for the instance the launcher starts) a turn later, from a variant stored by
// an earlier run as from one chosen now.
#include "widgets/theme/app_icon_follower.h"

#include "platform/preferences.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"
#include "support/xdg_data_folders.h"
#include "widgets/tamrix_logo.h"

#include <QFileInfo>
#include <QGuiApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace app_icon_follower_test {

using namespace tamrix;
using tamrix::testing::waitUntil;
using tamrix::testing::XdgDataFolders;

namespace {

QImage argb(const QImage& image) { return image.convertToFormat(QImage::Format_ARGB32); }

// The window icon as the taskbar takes it, at 64 pixels.
QImage windowIcon() { return argb(QGuiApplication::windowIcon().pixmap(QSize(64, 64)).toImage()); }

TEST(AppIconFollower, TheWindowIconAndTheLauncherEntryFollowTheChosenVariant) {
  XdgDataFolders folders;
  ASSERT_TRUE(folders.install("[Desktop Entry]\nType=Application\nName=Tamrix\nExec=tamrix\nIcon=tamrix\n"));
  tamrix::testing::TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  prefs->setString("app_icon_type_v2", "mintIcon");
  AppIconProvider icons(*prefs);
  icons.initialize();
  AppIconFollower follower(icons, {true});
  QSignalSpy applied(&follower, &AppIconFollower::launcherEntryApplied);
  EXPECT_EQ(windowIcon(), argb(TamrixLogo::variantImage(AppIconType::mintIcon, 64)));
  ASSERT_TRUE(waitUntil([&] { return applied.count() == 1; }));
  EXPECT_TRUE(XdgDataFolders::read(folders.userEntry()).contains("\nX-Tamrix-Icon=tamrix-mint\n"));

  ASSERT_TRUE(icons.setIcon(AppIconType::lavenderIcon));
  EXPECT_EQ(windowIcon(), argb(TamrixLogo::variantImage(AppIconType::lavenderIcon, 64)));
  EXPECT_NE(windowIcon(), argb(TamrixLogo::variantImage(AppIconType::mintIcon, 64)));
  ASSERT_TRUE(waitUntil([&] { return applied.count() == 2; }));
  EXPECT_TRUE(XdgDataFolders::read(folders.userEntry()).contains("\nX-Tamrix-Icon=tamrix-lavender\n"));
  // The next run starts with it.
  AppIconProvider next(*prefs);
  next.initialize();
  EXPECT_EQ(next.current(), AppIconType::lavenderIcon);

  ASSERT_TRUE(icons.setIcon(AppIconType::defaultIcon));
  ASSERT_TRUE(waitUntil([&] { return applied.count() == 3; }));
  EXPECT_FALSE(QFileInfo::exists(folders.userEntry())) << "the installed entry's own picture again";
}

// A window of another profile (the launcher starts the default one) takes the variant of its own
// profile for its windows and leaves the launcher's entry alone.
TEST(AppIconFollower, AnotherProfilesInstanceLeavesTheLauncherAlone) {
  XdgDataFolders folders;
  ASSERT_TRUE(folders.install("[Desktop Entry]\nType=Application\nName=Tamrix\nExec=tamrix\nIcon=tamrix\n"));
  tamrix::testing::TempDir dir;
  auto prefs = platform::Preferences::open(dir.path());
  ASSERT_TRUE(prefs);
  AppIconProvider icons(*prefs);
  icons.initialize();
  AppIconFollower follower(icons, {false});
  QSignalSpy applied(&follower, &AppIconFollower::launcherEntryApplied);
  ASSERT_TRUE(icons.setIcon(AppIconType::blueIcon));
  EXPECT_EQ(windowIcon(), argb(TamrixLogo::variantImage(AppIconType::blueIcon, 64)));
  // Queued after the turn in which the launcher's entry would have been written.
  bool turned = false;
  QMetaObject::invokeMethod(
      &follower, [&turned] { turned = true; }, Qt::QueuedConnection);
  ASSERT_TRUE(waitUntil([&] { return turned; }));
  EXPECT_EQ(applied.count(), 0);
  EXPECT_FALSE(QFileInfo::exists(folders.userEntry()));
}

}  // namespace

}  // namespace app_icon_follower_test

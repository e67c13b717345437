// The launcher's entry of the program with the chosen icon: our own entry in the user's
// applications folder, copied from the installed one with the chosen picture, and nothing written
// or removed that is not ours.
#include "platform/linux/linux_launcher_entry_icon.h"

#include "support/xdg_data_folders.h"

#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

namespace linux_launcher_entry_icon_test {

using tamrix::platform::LinuxLauncherEntryIcon;
using tamrix::testing::XdgDataFolders;
using Result = LinuxLauncherEntryIcon::Result;

namespace {

// An installed entry with a localised icon and an action of its own (whose icon is not the program's).
const QByteArray kInstalled =
    "[Desktop Entry]\nType=Application\nName=Tamrix\nExec=tamrix\nIcon=tamrix\nIcon[de]=tamrix\n"
    "Categories=Network;\n\n[Desktop Action Compose]\nName=Compose\nIcon=mail\n";

QImage filled(QColor colour) {
  QImage image(256, 256, QImage::Format_ARGB32);
  image.fill(colour);
  return image;
}

TEST(LinuxLauncherEntryIcon, OurEntryIsTheInstalledOneWithTheChosenPictureAndGoesWithTheInstalledPicture) {
  XdgDataFolders folders;
  ASSERT_TRUE(folders.install(kInstalled));
  ASSERT_EQ(LinuxLauncherEntryIcon::installedEntry(), folders.installedEntry());
  const QString mint = folders.home() + "/icons/hicolor/256x256/apps/tamrix-mint.png";
  EXPECT_EQ(LinuxLauncherEntryIcon::apply("tamrix-mint", filled(Qt::green)), Result::written);
  EXPECT_EQ(
      XdgDataFolders::read(folders.userEntry()),
      "[Desktop Entry]\nType=Application\nName=Tamrix\nExec=tamrix\nIcon=" + mint.toUtf8() +
          "\nX-Tamrix-Icon=tamrix-mint\nCategories=Network;\n\n[Desktop Action Compose]\nName=Compose\nIcon=mail\n");
  EXPECT_EQ(QImage(mint).pixelColor(128, 128), QColor(Qt::green));
  EXPECT_EQ(LinuxLauncherEntryIcon::apply("tamrix-mint", filled(Qt::green)), Result::unchanged);

  // Another variant's picture takes the place of the first.
  const QString blue = folders.home() + "/icons/hicolor/256x256/apps/tamrix-blue.png";
  EXPECT_EQ(LinuxLauncherEntryIcon::apply("tamrix-blue", filled(Qt::blue)), Result::written);
  EXPECT_TRUE(XdgDataFolders::read(folders.userEntry()).contains("\nIcon=" + blue.toUtf8() + "\n"));
  EXPECT_FALSE(QFileInfo::exists(mint));
  // An update changed the installed entry: ours follows it the next time.
  QByteArray updated = kInstalled;
  updated.replace("Exec=tamrix", "Exec=/opt/tamrix/bin/tamrix");
  ASSERT_TRUE(folders.install(updated));
  EXPECT_EQ(LinuxLauncherEntryIcon::apply("tamrix-blue", filled(Qt::blue)), Result::written);
  EXPECT_TRUE(XdgDataFolders::read(folders.userEntry()).contains("\nExec=/opt/tamrix/bin/tamrix\n"));

  // The installed picture again: our entry and its picture go, the installed entry stays as it was.
  EXPECT_EQ(LinuxLauncherEntryIcon::apply(QString(), QImage()), Result::removed);
  EXPECT_FALSE(QFileInfo::exists(folders.userEntry()));
  EXPECT_FALSE(QFileInfo::exists(blue));
  EXPECT_EQ(XdgDataFolders::read(folders.installedEntry()), updated);
  EXPECT_EQ(LinuxLauncherEntryIcon::apply(QString(), QImage()), Result::unchanged);
}

TEST(LinuxLauncherEntryIcon, WhatIsNotOursIsLeftAlone) {
  struct Case {
    const char* name;
    bool installed;
    // An entry of our name in the user's folder before.
    std::optional<QByteArray> before;
    Result result;
    // The user's entry afterwards (none: no file).
    std::optional<QByteArray> after;
  };
  const QByteArray own =
      "[Desktop Entry]\nType=Application\nName=Mein Tamrix\nExec=tamrix --profile work\nIcon=tamrix\n";
  const QByteArray oursBefore =
      "[Desktop "
      "Entry]\nType=Application\nName=Tamrix\nExec=tamrix\nIcon=/x/tamrix-mint.png\nX-Tamrix-Icon=tamrix-mint\n";
  const std::vector<Case> cases = {
      // The person's own entry, or a program installed for the user alone, which put its entry there.
      {"an entry the person made", true, own, Result::notOurs, own},
      {"nothing installed", false, std::nullopt, Result::notInstalled, std::nullopt},
      // The program was removed after we wrote ours: ours goes, it has nothing to stand for.
      {"our entry once the program was removed", false, oursBefore, Result::notInstalled, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XdgDataFolders folders;
    if (c.installed) {
      ASSERT_TRUE(folders.install(kInstalled));
    }
    if (c.before) {
      ASSERT_TRUE(XdgDataFolders::write(folders.userEntry(), *c.before));
    }
    EXPECT_EQ(LinuxLauncherEntryIcon::apply("tamrix-mint", filled(Qt::green)), c.result);
    EXPECT_EQ(QFileInfo::exists(folders.userEntry()), c.after.has_value());
    if (c.after) {
      EXPECT_EQ(XdgDataFolders::read(folders.userEntry()), *c.after);
    }
    EXPECT_FALSE(QFileInfo::exists(folders.home() + "/icons/hicolor/256x256/apps/tamrix-mint.png"));
    if (c.before == own) {
      // Nor does the installed picture coming back take the person's entry away.
      EXPECT_EQ(LinuxLauncherEntryIcon::apply(QString(), QImage()), Result::notOurs);
      EXPECT_EQ(XdgDataFolders::read(folders.userEntry()), own);
    }
  }
}

}  // namespace

}  // namespace linux_launcher_entry_icon_test

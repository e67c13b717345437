#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QProcess>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace {

struct Finished {
  int code = -1;
  QString output;
};

Finished run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) return {};
  return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, QString::fromUtf8(process.readAll())};
}

// The keys of the entry's [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return {};
  QMap<QString, QString> keys;
  bool inGroup = false;
  for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'))) {
    if (line.startsWith(QLatin1Char('['))) {
      inGroup = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    if (inGroup && equals > 0) keys.insert(line.left(equals), line.mid(equals + 1));
  }
  return keys;
}

// `cmake --install` of this build into an empty prefix, as a packager or `sudo cmake --install`
// would: the program, its freedesktop entry and its icon at the theme's sizes land in their XDG
// places, the entry is valid and names what was installed, and every size shows the artwork.
TEST(DesktopInstall, TheProgramItsEntryAndItsIconsLandInTheirXdgPlaces) {
  const QString build = qEnvironmentVariable("TAMRIX_BUILD_DIR");
  ASSERT_FALSE(build.isEmpty());
  tamrix::testing::TempDir prefix;
  const Finished install = run(QStringLiteral("cmake"), {"--install", build, "--prefix", prefix.path()});
  ASSERT_EQ(install.code, 0) << install.output.toStdString();

  const QString entryPath = prefix.path() + "/share/applications/tamrix.desktop";
  const QString validator = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
  ASSERT_FALSE(validator.isEmpty()) << "desktop-file-validate is missing (scripts/install-deps installs it)";
  const Finished validation = run(validator, {entryPath});
  EXPECT_EQ(validation.code, 0) << validation.output.toStdString();
  EXPECT_TRUE(validation.output.trimmed().isEmpty()) << validation.output.toStdString();

  const QMap<QString, QString> entry = desktopEntry(entryPath);
  EXPECT_EQ(entry.value("Type"), "Application");
  EXPECT_EQ(entry.value("Name"), "Tamrix");
  // The launcher starts the installed program...
  const QString program = entry.value("Exec").section(QLatin1Char(' '), 0, 0);
  const QFileInfo binary(prefix.path() + "/bin/" + program);
  EXPECT_TRUE(binary.isFile() && binary.isExecutable()) << binary.filePath().toStdString();
  // ...which finds its own libraries under the prefix, wherever the prefix is, and not in the build.
  const Finished libraries = run(QStringLiteral("ldd"), {binary.filePath()});
  ASSERT_EQ(libraries.code, 0) << libraries.output.toStdString();
  EXPECT_FALSE(libraries.output.contains("not found")) << libraries.output.toStdString();
  for (const char* own : {"libtamrix_core.so", "libtamrix_ui.so"}) {
    const QString line = libraries.output.section(QLatin1String(own), 1, 1).section(QLatin1Char('\n'), 0, 0);
    EXPECT_TRUE(line.contains(prefix.path())) << own << ":" << line.toStdString();
  }
  // ...maps none of the large libraries that only videos, voice messages and mini apps need...
  for (const char* later : {"libavcodec", "libavformat", "libQt6WebEngineCore", "libQt6WebEngineWidgets"})
    EXPECT_FALSE(libraries.output.contains(later)) << later;
  // ...whose modules sit beside its libraries, where it looks for them, and find theirs there too.
  for (const char* module : {"libtamrix_video_codecs.so", "libtamrix_voice_codec.so", "libtamrix_web_view.so"}) {
    const QFileInfo file(prefix.path() + "/lib/tamrix/" + module);
    ASSERT_TRUE(file.isFile()) << file.filePath().toStdString();
    const Finished linked = run(QStringLiteral("ldd"), {file.filePath()});
    EXPECT_EQ(linked.code, 0) << module;
    EXPECT_FALSE(linked.output.contains("not found")) << linked.output.toStdString();
    for (const QString& line : linked.output.split(QLatin1Char('\n')))
      if (line.contains(QLatin1String("libtamrix_"))) {
        EXPECT_TRUE(line.contains(prefix.path())) << module << ":" << line.toStdString();
      }
  }
  // ...and matches its windows by their class (Qt's class is the application name).
  EXPECT_EQ(entry.value("StartupWMClass"), "Tamrix");

  // The icon the entry names, at each size the launchers and notifications ask for: a rounded
  // square (transparent corners) of the accent gradient with the white initial in its middle.
  const QString icon = entry.value("Icon");
  ASSERT_FALSE(icon.isEmpty());
  const QString theme = prefix.path() + "/share/icons/hicolor/";
  EXPECT_TRUE(QFileInfo::exists(theme + "scalable/apps/" + icon + ".svg"));
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256, 512}) {
    SCOPED_TRACE(size);
    const QImage image(theme + QStringLiteral("%1x%1/apps/").arg(size) + icon + ".png");
    ASSERT_EQ(image.size(), QSize(size, size));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    EXPECT_EQ(qAlpha(image.pixel(size - 1, size - 1)), 0);
    const QColor middle = image.pixelColor(size / 2, size / 2);
    EXPECT_GT(middle.lightness(), 200) << middle.name().toStdString();
    // Left of the initial's stem, halfway down: the gradient, opaque and coloured.
    const QColor side = image.pixelColor(size / 6, size * 2 / 3);
    EXPECT_EQ(side.alpha(), 255);
    EXPECT_GT(side.saturation(), 100) << side.name().toStdString();
  }
}

}  // namespace

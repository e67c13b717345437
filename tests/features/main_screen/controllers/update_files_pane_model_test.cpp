/*
 * Checks the functions that turn a folder of downloaded files and the updater's state into what
 * the update files pane shows. File names are first filtered and read for a version, then the
 * folder is listed, then each file is matched against the updater's state to get a status, a tone
 * and an action. The layout adds what surrounds the rows: the text for an empty pane, the row of a
 * release not yet on disk and the error. Apart from the folder test, the cases use hand-made
 * values and touch no disk.
 */
#include "features/main_screen/controllers/update_files_pane_model.h"

#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace {

using namespace tamrix;
using Model = UpdateFilesPaneModel;

// Makes a file of the given size with a chosen modification time. A failed ASSERT here leaves this
// helper only; the calling test goes on.
void writeFile(const QString& path, qint64 size, const QDateTime& modified) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(int(size), 'x'));
  // Buffered bytes must reach the disk before the time is set, as a write at close would move the
  // modification time again.
  file.flush();
  // Qt sets file times on an open file, so this comes before close().
  file.setFileTime(modified, QFileDevice::FileModificationTime);
  file.close();
}

TEST(UpdateFilesPaneModel, NamesVersionsAndSizes) {
  // Each entry holds a name, whether it is taken as an update file, and the version read from it.
  // The prefix is case-sensitive: "Tamrix-..." is refused and keeps its prefix in the version,
  // though ".tar.gz" is still cut off. A name with neither the prefix nor that ending comes back
  // whole.
  const std::tuple<const char*, bool, const char*> names[] = {
      {"tamrix-linux-x86_64-1.5.6.tar.gz.part", true, "1.5.6"},
      {"tamrix-linux-x86_64-1.4.0.tar.gz", true, "1.4.0"},
      {"tamrix-linux-x86_64-2.0.0.tar.gz", true, "2.0.0"},
      {"notes.txt", false, "notes.txt"},
      {"Tamrix-linux-x86_64-1.0.tar.gz", false, "Tamrix-linux-x86_64-1.0"},
      // Names of the former packages are none of the updater's any more.
      {"update_2.0.0.apk", false, "update_2.0.0.apk"},
      {"tamrix-macos-1.0.dmg", false, "tamrix-macos-1.0.dmg"},
  };
  for (const auto& [name, taken, version] : names) {
    EXPECT_EQ(Model::isUpdateFileName(QString::fromLatin1(name)), taken) << name;
    EXPECT_EQ(Model::extractUpdateVersion(QString::fromLatin1(name)), QString::fromLatin1(version)) << name;
  }
  // The unit is chosen from the exact byte count, before rounding. So 1048575 is still below the
  // MB step and, at 1023.999 KB, prints as "1024.0 KB", while one byte more gives "1.0 MB". Plain
  // bytes have no decimals.
  const std::pair<qint64, const char*> sizes[] = {
      {0, "0 B"},           {1023, "1023 B"},           {1024, "1.0 KB"},        {1536, "1.5 KB"},
      {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},     {1073741823, "1024.0 MB"}, {1073741824, "1.0 GB"},
  };
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(Model::formatSize(bytes), QString::fromLatin1(text)) << bytes;
  // 45.6 is rounded to the nearest whole number, not cut to 45.
  EXPECT_EQ(Model::percent(0.456), 46);
}

TEST(UpdateFilesPaneModel, FolderIsListedNewestFirst) {
  tamrix::testing::TempDir dir;
  const QString folder = dir.path() + QStringLiteral("/updates");
  // The folder does not exist yet, which gives an empty list and not an error.
  EXPECT_TRUE(Model::loadLocalUpdateArtifacts(folder).empty());
  // Also creates the updates folder itself. The name would pass the filter, so being a directory
  // is what keeps it out of the list.
  ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/tamrix-linux-x86_64-9.tar.gz")));  // a folder, not a file
  const QDateTime base = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
  // The files are written in an order other than that of their times (0, 60, 30 and 90 s after the
  // base), so the order of creation cannot pass for the right one. notes.txt is the newest and
  // would come first if it were not filtered out.
  writeFile(folder + QStringLiteral("/tamrix-linux-x86_64-1.4.0.tar.gz"), 2048, base);
  writeFile(folder + QStringLiteral("/tamrix-linux-x86_64-2.0.0.tar.gz"), 10, base.addSecs(60));
  writeFile(folder + QStringLiteral("/tamrix-linux-x86_64-1.5.6.tar.gz.part"), 5, base.addSecs(30));
  writeFile(folder + QStringLiteral("/notes.txt"), 5, base.addSecs(90));
  const auto files = Model::loadLocalUpdateArtifacts(folder);
  // Asserted, since the lines below index into the list.
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].name, QStringLiteral("tamrix-linux-x86_64-2.0.0.tar.gz"));
  EXPECT_EQ(files[1].name, QStringLiteral("tamrix-linux-x86_64-1.5.6.tar.gz.part"));
  EXPECT_TRUE(files[1].partial);
  EXPECT_EQ(files[2].version, QStringLiteral("1.4.0"));
  EXPECT_EQ(files[2].size, 2048);
}

TEST(UpdateFilesPaneModel, RowsByUpdaterState) {
  using A = Model::Action;
  using T = Model::Tone;
  // The values are path, name, version, the partial flag and size, with the last field left at its
  // default.
  UpdateLocalArtifact oldDmg{QStringLiteral("/u/tamrix-linux-x86_64-1.4.0.tar.gz"),
                             QStringLiteral("tamrix-linux-x86_64-1.4.0.tar.gz"),
                             QStringLiteral("1.4.0"),
                             false,
                             10,
                             {}};
  UpdateLocalArtifact partOld{QStringLiteral("/u/tamrix-linux-x86_64-1.4.0.tar.gz.part"),
                              QStringLiteral("tamrix-linux-x86_64-1.4.0.tar.gz.part"),
                              QStringLiteral("1.4.0"),
                              true,
                              10,
                              {}};
  UpdateLocalArtifact part{QStringLiteral("/u/tamrix-linux-x86_64-1.5.6.tar.gz.part"),
                           QStringLiteral("tamrix-linux-x86_64-1.5.6.tar.gz.part"),
                           QStringLiteral("1.5.6"),
                           true,
                           10,
                           {}};
  UpdateLocalArtifact full{QStringLiteral("/u/tamrix-linux-x86_64-1.5.6.tar.gz"),
                           QStringLiteral("tamrix-linux-x86_64-1.5.6.tar.gz"),
                           QStringLiteral("1.5.6"),
                           false,
                           10,
                           {}};
  // No updater at all, unlike `latest` below, where one is present but idle.
  Model::UpdaterState none;
  Model::UpdaterState latest;
  latest.present = true;
  latest.latestVersion = QStringLiteral("1.5.6");
  // The states are built by copying, so each one differs from its source only in the fields set
  // after it.
  Model::UpdaterState resumable = latest;
  resumable.canResume = true;
  Model::UpdaterState downloading = latest;
  downloading.downloading = true;
  downloading.progress = 0.456;
  // Copied from `resumable`, so canResume is true as well, and the paused text has to win over the
  // one for a resumable file.
  Model::UpdaterState paused = resumable;
  paused.paused = true;
  paused.progress = 0.2;
  Model::UpdaterState ready = latest;
  // Same path as `full`, which is how that row becomes ready to install. With this same state the
  // older file is still shown as downloaded earlier.
  ready.downloadedFile = full.path;
  Model::UpdaterState staging = latest;
  staging.phase = UpdateDownloadPhase::verifying;
  Model::UpdaterState installing = ready;
  // Without the path, the row has to be recognised from the installing flag and the version alone.
  installing.downloadedFile.reset();
  installing.installing = true;

  struct Case {
    const char* name;
    UpdateLocalArtifact file;
    Model::UpdaterState state;
    Model::ArtifactRow row;
  };
  // With no updater, deleting is the only action offered, whatever the file. With one, a file of
  // the latest version follows the updater's state, and the older file can still be deleted. The
  // percentages come from the progress: 0.456 shows as 46% and 0.2 as 20%.
  const Case cases[] = {
      {"no updater, old installer", oldDmg, none, {QStringLiteral("Скачан ранее"), T::muted, A::deleteFile}},
      {"no updater, partial", partOld, none, {QStringLiteral("Незавершённая загрузка"), T::orange, A::deleteFile}},
      {"resumable partial", part, resumable,
       {QStringLiteral("Частично скачан, можно продолжить"), T::orange, A::resume}},
      {"partial, cannot resume", part, latest, {QStringLiteral("Частично скачан, можно продолжить"), T::orange, A::none}},
      {"downloading", part, downloading, {QStringLiteral("Загрузка... 46%"), T::orange, A::pause}},
      {"paused", part, paused, {QStringLiteral("Пауза (20%)"), T::orange, A::resume}},
      {"ready", full, ready, {QStringLiteral("Готово к установке"), T::green, A::install}},
      {"installing", full, installing, {QStringLiteral("Запуск установки..."), T::muted, A::none}},
      {"verifying", full, staging, {QStringLiteral("Подготовка..."), T::orange, A::none}},
      {"current installer", full, latest, {QStringLiteral("Скачан текущий установщик"), T::muted, A::none}},
      {"older beside latest", oldDmg, ready, {QStringLiteral("Скачан ранее"), T::muted, A::deleteFile}},
  };
  for (const Case& c : cases) EXPECT_EQ(Model::artifactRow(c.file, c.state), c.row) << c.name;
}

TEST(UpdateFilesPaneModel, PaneLayout) {
  Model::UpdaterState none;
  auto empty = Model::layout({}, none);
  EXPECT_EQ(empty.emptyText, QStringLiteral("Локальных файлов обновлений пока нет."));
  EXPECT_FALSE(empty.releaseRow);
  EXPECT_FALSE(empty.ring);
  EXPECT_FALSE(empty.errorText);

  Model::UpdaterState checking;
  // A running check changes the text of the empty pane, although `present` is still false.
  checking.checking = true;
  EXPECT_EQ(Model::layout({}, checking).emptyText, QStringLiteral("Проверка обновлений..."));

  Model::UpdaterState available;
  available.latestVersion = QStringLiteral("1.6.0");
  available.updateAvailable = true;
  available.errorText = QStringLiteral("disk full");
  auto release = Model::layout({}, available);
  // The release row fills the pane, so the text for an empty one is absent.
  EXPECT_FALSE(release.emptyText);
  ASSERT_TRUE(release.releaseRow);
  // No such file exists yet: the name is built from the latest version.
  EXPECT_EQ(release.releaseRow->name, QStringLiteral("tamrix-linux-x86_64-1.6.0.tar.gz"));
  EXPECT_EQ(release.releaseRow->status, QStringLiteral("Доступен для скачивания"));
  EXPECT_TRUE(release.releaseRow->downloadButton);
  EXPECT_EQ(release.errorText, QStringLiteral("disk full"));

  // The latest file already on disk replaces the release row.
  UpdateLocalArtifact onDisk{QStringLiteral("/u/tamrix-linux-x86_64-1.6.0.tar.gz.part"),
                             QStringLiteral("tamrix-linux-x86_64-1.6.0.tar.gz.part"),
                             QStringLiteral("1.6.0"),
                             true,
                             1,
                             {}};
  // A partial file of the same version is enough to take the release row's place.
  EXPECT_FALSE(Model::layout({onDisk}, available).releaseRow);

  // Once the updater is preparing, the row stays but its button goes, so the download is not
  // offered twice.
  available.phase = UpdateDownloadPhase::preparing;
  // With no version known, "latest" takes its place in the file name.
  available.latestVersion.reset();
  auto preparing = Model::layout({}, available);
  ASSERT_TRUE(preparing.releaseRow);
  EXPECT_EQ(preparing.releaseRow->name, QStringLiteral("tamrix-linux-x86_64-latest.tar.gz"));
  EXPECT_FALSE(preparing.releaseRow->downloadButton);
}

}  // namespace

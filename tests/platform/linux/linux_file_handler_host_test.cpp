// The Linux file_handler host on temporary folders: plain names in Downloads, no overwrite, no
// executable files, and reveal/open only for files that exist.
#include "platform/linux/linux_file_handler_host.h"

#include "platform/host_channel.h"
#include "services/media/media_saver_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using tamrix::platform::LinuxFileHandlerHost;
using tamrix::testing::runTask;

namespace {

// Saves, reveals and save-as requests go through MediaSaverService into the host's channel, and
// the tests then inspect the files left in a temporary folder. Both tests copy a source that its
// owner may execute, so a missing execute bit on the result is the host's doing. The helper
// answers 0 for a file that cannot be read by stat, so a check for absent bits alone does not
// prove that the file exists; opening it afterwards does.
unsigned modeOf(const QString& path) {
  struct stat info {};
  return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 0777) : 0;
}

TEST(LinuxFileHandlerHost, SavesUnderThePlainNameWithoutOverwriting) {
  tamrix::testing::TempDir dir;
  const QString downloads = dir.file("Downloads");
  QStringList revealed;
  tamrix::platform::HostChannel channel;
  // Stands in for the file manager: it accepts every path and records it, so a refusal seen by the
  // caller must come from before this point.
  LinuxFileHandlerHost host(channel, downloads, [&](const QString& p) {
    revealed << p;
    return true;
  });
  const QString source = dir.file("src.bin");
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));

  // All three names reduce to x.txt, the backslash form too, although a backslash is an ordinary
  // file name character on Linux. Each later save finds the name taken and gets the next number
  // before the extension.
  const auto first = runTask(tamrix::MediaSaverService::saveToDownloads(channel, "../x.txt", source));
  const auto second = runTask(tamrix::MediaSaverService::saveToDownloads(channel, "x.txt", source));
  const auto third = runTask(tamrix::MediaSaverService::saveToDownloads(channel, "..\\..\\x.txt", source));
  EXPECT_EQ(first, downloads + "/x.txt");
  EXPECT_EQ(second, downloads + "/x (1).txt");
  EXPECT_EQ(third, downloads + "/x (2).txt");
  EXPECT_EQ(QDir(downloads).entryList(QDir::Files).size(), 3);
  EXPECT_EQ(modeOf(*first) & 0111, 0u);
  QFile saved(*first);
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "#!/bin/sh\n");
  // Nothing usable remains of "..", so the fallback name is used, without a number because no such
  // file is there yet.
  EXPECT_EQ(LinuxFileHandlerHost::freePathFor(downloads, ".."), downloads + "/file");

  EXPECT_TRUE(runTask(tamrix::MediaSaverService::revealInFinder(channel, *first)));
  EXPECT_FALSE(runTask(tamrix::MediaSaverService::revealInFinder(channel, dir.file("gone.txt"))));
  // The missing file never reached the callback, which would have accepted it.
  EXPECT_EQ(revealed, QStringList{*first});
  // No save dialog on this host: the saver answers none.
  EXPECT_EQ(runTask(tamrix::MediaSaverService::saveFileAs(channel, "x.txt", source)), std::nullopt);
}

TEST(LinuxFileHandlerHost, SaveAsWritesWhereTheUserChose) {
  tamrix::testing::TempDir dir;
  tamrix::platform::HostChannel channel;
  LinuxFileHandlerHost host(channel, dir.file("Downloads"));
  const QString source = dir.file("src.bin");
  QFile file(source);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("#!/bin/sh\n");
  file.close();
  ASSERT_TRUE(QFile::setPermissions(source, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
  QStringList suggested;
  // Held by reference in the chooser below, so each assignment sets the next answer: a path for a
  // choice, none for a cancelled dialog.
  std::optional<QString> answer = dir.file("chosen.sh");
  // Save-as is installed separately on the same channel; the host alone does not offer it, as the
  // test above shows.
  LinuxFileHandlerHost::installSaveAs(channel, [&](const QString& name) {
    suggested << name;
    return answer;
  });
  EXPECT_EQ(runTask(tamrix::MediaSaverService::saveFileAs(channel, "run.sh", source)), dir.file("chosen.sh"));
  // The requested name is only a suggestion to the chooser; the file is written at the path it
  // returns.
  EXPECT_EQ(suggested, QStringList{"run.sh"});
  // The execute bits are dropped here too, even with a script's extension on the chosen name.
  EXPECT_EQ(modeOf(dir.file("chosen.sh")) & 0111, 0u);
  QFile saved(dir.file("chosen.sh"));
  ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
  EXPECT_EQ(saved.readAll(), "#!/bin/sh\n");
  // Cancelled, or a place that cannot be written: none.
  answer = std::nullopt;
  EXPECT_EQ(runTask(tamrix::MediaSaverService::saveFileAs(channel, "run.sh", source)), std::nullopt);
  // The parent folders do not exist and are not created, so the write fails and the caller gets
  // the same empty answer as for a cancel.
  answer = dir.file("no/such/folder/x.sh");
  EXPECT_EQ(runTask(tamrix::MediaSaverService::saveFileAs(channel, "run.sh", source)), std::nullopt);
}

}  // namespace

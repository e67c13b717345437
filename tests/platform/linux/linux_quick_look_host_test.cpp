// The Linux "quick_look" host over real files: documents open with the default application, files
// that would run there never reach it, by name or by content.
#include "platform/linux/linux_quick_look_host.h"

#include "features/conversation/media/file_open_guard.h"
#include "platform/host_channel.h"
#include "services/host/native_document_actions_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace tamrix;
using tamrix::testing::runTask;

namespace {

// Each sample is written to a temporary folder and previewed through NativeQuickLookService, which
// shares one HostChannel with the LinuxQuickLookHost under test. The host gets the guard's check
// and an opener callback, so a request must pass the first before it reaches the second. Every
// case checks both the answer and the paths the opener saw.
TEST(LinuxQuickLookHost, OpensDocumentsAndNeverWhatWouldRun) {
  tamrix::testing::TempDir dir;
  platform::HostChannel channel;
  QStringList opened;
  // This opener only records the path and returns true, so no application starts and a false
  // answer from preview cannot come from a failed launch.
  platform::LinuxQuickLookHost host(channel, &FileOpenGuard::needsConfirmation, [&opened](const QString& path) {
    opened << path;
    return true;
  });
  NativeQuickLookService quickLook(channel);
  const struct {
    const char* name;
    QByteArray bytes;
    bool opens;
  } cases[] = {
      {"report.txt", "plain words\n", true},
      {"table.csv", "a,b\n1,2\n", true},
      {"page.pdf", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n", true},
      {"run.sh", "echo hi\n", false},
      {"notes.txt", "#!/bin/sh\nrm -rf ~\n", false},  // a script under a harmless name
      {"app.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", false},
      {"tool.jar", "PK\x03\x04", false},
      {"program",
       QByteArray("\x7F"
                  "ELF\x02\x01\x01",
                  7) +
           QByteArray(64, '\0'),
       false},
      {"App.AppImage",
       QByteArray("\x7F"
                  "ELF",
                  4) +
           QByteArray(64, '\0'),
       false},
  };
  for (const auto& c : cases) {
    const QString path = dir.file(QString::fromUtf8(c.name));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    // QFile buffers writes, so closing puts the bytes on disk before the host looks at the
    // content.
    file.close();
    opened.clear();
    EXPECT_EQ(runTask(quickLook.preview(path, QString::fromUtf8(c.name))), c.opens) << c.name;
    // Comparing the whole list also catches a file opened twice, or one opened although preview
    // answered false.
    EXPECT_EQ(opened, c.opens ? QStringList{path} : QStringList{}) << c.name;
  }
  opened.clear();
  EXPECT_FALSE(runTask(quickLook.preview(dir.file(QStringLiteral("missing.txt")), QStringLiteral("missing.txt"))));
  EXPECT_FALSE(runTask(quickLook.preview(dir.path(), QStringLiteral("a folder"))));
  EXPECT_TRUE(opened.isEmpty());
}

}  // namespace

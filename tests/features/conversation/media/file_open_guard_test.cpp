// Opening a downloaded file asks first when the file would run code, by its name and its content.
#include "features/conversation/media/file_open_guard.h"

#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

using namespace tamrix;
using namespace tamrix::testing;

namespace {

TEST(FileOpenGuard, ProgramsScriptsAndLaunchersAskFirstDocumentsDoNot) {
  TempDir dir;
  struct Case {
    const char* name;
    QByteArray bytes;
    bool asks;
  };
  const QByteArray elf = QByteArray(
                             "\x7f"
                             "ELF\x02\x01\x01",
                             7) +
                         QByteArray(57, '\0');
  const std::vector<Case> cases = {
      {"run.sh", "#!/bin/sh\necho hi\n", true},
      {"app.desktop", "[Desktop Entry]\nType=Application\nExec=sh -c id\n", true},
      {"tool.jar", QByteArray("PK\x03\x04", 4) + QByteArray(26, '\0'), true},
      {"setup.exe", QByteArray("MZ") + QByteArray(62, '\0'), true},
      // A program renamed to look like a picture is still a program.
      {"holiday.jpg", elf, true},
      {"script.txt", "#!/bin/sh\nrm -rf ~\n", true},
      {"report.pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n", false},
      {"notes.txt", "Just some notes\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QFile file(dir.file(c.name));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(c.bytes);
    file.close();
    EXPECT_EQ(FileOpenGuard::needsConfirmation(file.fileName()), c.asks);
  }
  EXPECT_TRUE(FileOpenGuard::isRunnableMimeType(QStringLiteral("application/x-shellscript")));
  EXPECT_FALSE(FileOpenGuard::isRunnableMimeType(QStringLiteral("application/pdf")));
}

}  // namespace

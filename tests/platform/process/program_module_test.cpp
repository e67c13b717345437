// The loader of the program's modules: it finds a module beside the program's own libraries,
// resolves its entry, and says plainly what is missing and where it looked.
#include "platform/process/program_module.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace tamrix::platform {
namespace {

TEST(ProgramModule, LooksOnlyBesideTheProgramsOwnFiles) {
  const QStringList files = ProgramModule::candidates(QStringLiteral("video_codecs"));
  ASSERT_FALSE(files.isEmpty());
  for (const QString& file : files) {
    EXPECT_TRUE(QFileInfo(file).isAbsolute()) << file.toStdString();
    EXPECT_TRUE(file.endsWith(QStringLiteral("/libtamrix_video_codecs.so"))) << file.toStdString();
  }
  // The build puts the modules beside the libraries, which the first candidate names.
  EXPECT_TRUE(QFileInfo::exists(files.first())) << files.first().toStdString();
}

TEST(ProgramModule, ResolvesTheEntryOfABuiltModule) {
  QString error;
  EXPECT_NE(ProgramModule::entry(QStringLiteral("video_codecs"), "tamrix_video_codecs", &error), nullptr)
      << error.toStdString();
  EXPECT_NE(ProgramModule::entry(QStringLiteral("voice_codec"), "tamrix_voice_codec_create_encoder", &error), nullptr)
      << error.toStdString();
}

TEST(ProgramModule, SaysWhatIsMissing) {
  struct Case {
    const char* module;
    const char* entry;
    const char* says;
  };
  const Case cases[] = {
      {"no_such_part", "tamrix_no_such_part", "program module no_such_part is missing (looked for "},
      {"video_codecs", "tamrix_no_such_entry", "program module video_codecs has no entry tamrix_no_such_entry"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.module);
    QString error;
    EXPECT_EQ(ProgramModule::entry(QString::fromLatin1(c.module), c.entry, &error), nullptr);
    EXPECT_TRUE(error.startsWith(QString::fromLatin1(c.says))) << error.toStdString();
  }
  // A missing module names every place it was looked for, and stays missing without a new search.
  QString again;
  EXPECT_EQ(ProgramModule::entry(QStringLiteral("no_such_part"), "tamrix_no_such_part", &again), nullptr);
  for (const QString& file : ProgramModule::candidates(QStringLiteral("no_such_part")))
    EXPECT_TRUE(again.contains(file)) << again.toStdString();
}

}  // namespace
}  // namespace tamrix::platform

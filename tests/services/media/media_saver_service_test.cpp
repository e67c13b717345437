// Saving, revealing and opening files through the host's "file_handler" channel, scripted by the
// fake host: answers of every kind, host errors, a missing handler and a slow host.
#include "services/media/media_saver_service.h"

#include "platform/host_channel.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace media_saver_service_test {

using namespace std::chrono_literals;
using tamrix::MediaSaverService;
using tamrix::testing::runTask;

namespace {

constexpr const char* kChannel = "file_handler";

// Member order matters. source is built from dir, so dir has to be declared first, and host takes
// channel and clock by reference, so it is constructed after both and destroyed before them.
class MediaSaver : public ::testing::Test {
protected:
  // The bytes written here are the ones the download test expects back in the call's "data"
  // argument. The local QFile closes at the end of this function, so the content is on disk before
  // a test body runs.
  void SetUp() override {
    QFile file(source);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("photo-bytes");
  }
  tamrix::testing::TempDir dir;
  QString source = dir.file("photo.jpg");
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
};

TEST_F(MediaSaver, SaveToDownloadsReadsOnlyAUsableAnswer) {
  struct Case {
    QVariant answer;
    std::optional<QString> expected;
  };
  // Text is trimmed at both ends but keeps its inner space, and a bare true stands for the source
  // path itself. Blank text, false, null and a number all give no path.
  const Case cases[] = {
      {QString("  /home/u/Downloads/photo (1).jpg \n"), QString("/home/u/Downloads/photo (1).jpg")},
      {true, source},
      {QString("   "), std::nullopt},
      {false, std::nullopt},
      {QVariant(), std::nullopt},
      {42, std::nullopt},
  };
  for (const Case& c : cases) {
    host.answer(kChannel, "saveToDownloads", c.answer);
    EXPECT_EQ(runTask(MediaSaverService::saveToDownloads(channel, "photo.jpg", source)), c.expected)
        << c.answer.toString().toStdString();
  }
  const auto call = host.callsTo(kChannel, "saveToDownloads").front();
  EXPECT_EQ(call.arguments.toMap().value("fileName").toString(), "photo.jpg");
  EXPECT_EQ(call.arguments.toMap().value("data").toByteArray(), "photo-bytes");

  // A missing source sends nothing; a host error and a missing handler give none.
  EXPECT_EQ(runTask(MediaSaverService::saveToDownloads(channel, "x", dir.file("gone.jpg"))), std::nullopt);
  // The count is still one call for each of the six cases, so the unreadable source was given up
  // before the channel was used.
  EXPECT_EQ(host.countOf(kChannel, "saveToDownloads"), 6);
  host.fail(kChannel, "saveToDownloads", "EIO", "disk full");
  EXPECT_EQ(runTask(MediaSaverService::saveToDownloads(channel, "x", source)), std::nullopt);
  host.missing(kChannel, "saveToDownloads");
  EXPECT_EQ(runTask(MediaSaverService::saveToDownloads(channel, "x", source)), std::nullopt);
}

TEST_F(MediaSaver, SaveAsAndRevealTellCancelAndWrongKindsApart) {
  // The answer true gives nothing here, while saveToDownloads turns the same answer into the
  // source path.
  const std::pair<QVariant, std::optional<QString>> saveAs[] = {
      {QString(" /tmp/chosen.jpg "), QString("/tmp/chosen.jpg")},
      {QString(""), std::nullopt},
      {QVariant(), std::nullopt},
      {true, std::nullopt},  // not text: a failure of the call
  };
  for (const auto& [answer, expected] : saveAs) {
    host.answer(kChannel, "saveFileAs", answer);
    EXPECT_EQ(runTask(MediaSaverService::saveFileAs(channel, "photo.jpg", source)), expected);
  }
  // Only a real boolean true counts as success. QVariant::toBool would also accept the text "true"
  // and the number 1, so a plain conversion would fail the last two cases.
  const std::pair<QVariant, bool> reveal[] = {
      {true, true}, {false, false}, {QVariant(), false}, {QString("true"), false}, {1, false}};
  for (const auto& [answer, expected] : reveal) {
    host.answer(kChannel, "revealInFinder", answer);
    EXPECT_EQ(runTask(MediaSaverService::revealInFinder(channel, "/tmp/a b.jpg")), expected)
        << answer.toString().toStdString();
  }
  EXPECT_EQ(host.callsTo(kChannel, "revealInFinder").front().arguments.toMap().value("path"), "/tmp/a b.jpg");
  host.missing(kChannel, "revealInFinder");
  EXPECT_FALSE(runTask(MediaSaverService::revealInFinder(channel, "/tmp/x")));
}

TEST_F(MediaSaver, ASlowHostIsWaitedFor) {
  host.answer(kChannel, "revealInFinder", true);
  host.delay(kChannel, "revealInFinder", 2s);
  // The call is started without waiting, because its answer depends on the manual clock, which
  // moves only on the next line. Running it to its end here would wait for time that never passes.
  auto pending = MediaSaverService::revealInFinder(channel, source);
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 2s));
  EXPECT_TRUE(runTask(std::move(pending)));
}

TEST_F(MediaSaver, OpenFileReportsTheOpenersFailureWithoutThrowing) {
  QStringList opened;
  // The opener is set on the class, not on an object, so it stays in place until replaced. It
  // captures opened by reference, which is why the test clears it before that local goes away.
  MediaSaverService::setOpener([&](const QString& path, QString* message) {
    opened << path;
    if (path.endsWith("bad")) *message = "no application";
    if (path.endsWith("throw")) throw std::runtime_error("broken");
    return !path.endsWith("bad");
  });
  runTask(MediaSaverService::openFile(source));
  runTask(MediaSaverService::openFile("/tmp/bad"));
  runTask(MediaSaverService::openFile("/tmp/throw"));
  // The full list shows that each path reached the opener once and unchanged, and that neither a
  // false result nor an exception kept openFile from returning.
  EXPECT_EQ(opened, (QStringList{source, "/tmp/bad", "/tmp/throw"}));
  MediaSaverService::setOpener({});
}

}  // namespace

}  // namespace media_saver_service_test

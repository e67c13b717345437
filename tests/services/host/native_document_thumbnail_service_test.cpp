// Document thumbnails through the scriptable host: one host call per path and size however many
// ask, the disk cache in our own folder, and the answers that give none.
#include "services/host/native_document_thumbnail_service.h"

#include "platform/host_channel.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_host.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace std::chrono_literals;
using tamrix::NativeDocumentThumbnailService;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// Checks the way from a document path and size to thumbnail bytes: the disk cache first, then a
// request already running, then the host. The fixture keeps the document and the cache in one
// temporary folder, and fileFor() names the cache file a request should leave behind. Host delays
// run on the manual clock, so a test can hold a call open while another request arrives.
class DocThumbnails : public ::testing::Test {
protected:
  // The document has to exist on disk, since a missing file is answered with none before the host
  // is asked. Its content is never rendered here.
  void SetUp() override {
    document = dir.file("report.pdf");
    QFile f(document);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("%PDF-1.4 stand-in");
  }
  // Builds the path from the service's own cacheKey(), so the tests look for exactly the file the
  // service writes.
  QString fileFor(int w, int h) const {
    return service.cacheDir() + "/" + NativeDocumentThumbnailService::cacheKey(document, w, h) + ".png";
  }

  tamrix::testing::TempDir dir;
  tamrix::ManualClock clock;
  tamrix::platform::HostChannel channel;
  tamrix::testing::FakeHost host{channel, clock};
  NativeDocumentThumbnailService service{channel, dir.file("cache")};
  QString document;
};

TEST_F(DocThumbnails, ConcurrentRequestsShareOneHostCallAndTheDiskCopyServesLaterOnes) {
  host.answer("doc_thumbnail", "generate", QByteArray("PNG-96x128"));
  host.delay("doc_thumbnail", "generate", 50ms);
  // Sizes are cut to whole numbers: 96.9 x 128.2 becomes 96 x 128, the same key as the second
  // request. The delay keeps the first call open, so the second joins it.
  auto first = service.generate(document, QSizeF(96.9, 128.2));
  auto second = service.generate(document, QSizeF(96, 128));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 50ms));
  const auto a = runTask(std::move(first));
  const auto b = runTask(std::move(second));
  EXPECT_EQ(a, QByteArray("PNG-96x128"));
  EXPECT_EQ(b, a);
  ASSERT_EQ(host.countOf("doc_thumbnail", "generate"), 1);
  const QVariantMap args = host.calls()[0].arguments.toMap();
  EXPECT_EQ(args.value("path"), document);
  EXPECT_EQ(args.value("maxWidth"), 96);
  EXPECT_EQ(args.value("maxHeight"), 128);
  EXPECT_FALSE(service.inProgress());

  // Written in our cache folder, owner-only, and read from there next time, even after the
  // document changed at the same path.
  ASSERT_TRUE(waitUntil([&] { return QFile::exists(fileFor(96, 128)); }));
  EXPECT_TRUE(service.cacheDir().startsWith(dir.path()));
  struct stat info {};
  ASSERT_EQ(::stat(QFile::encodeName(fileFor(96, 128)).constData(), &info), 0);
  // The mask keeps only the permission bits; 0600 lets the owner read and write and nobody else.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  QFile f(document);
  ASSERT_TRUE(f.open(QIODevice::Append));
  f.write(" changed");
  f.close();
  // A new instance shares nothing in memory with the first, so an unchanged call count proves the
  // bytes came from disk. The key does not follow the document's content.
  NativeDocumentThumbnailService restarted(channel, dir.file("cache"));
  EXPECT_EQ(runTask(restarted.generate(document, QSizeF(96, 128))), QByteArray("PNG-96x128"));
  EXPECT_EQ(host.countOf("doc_thumbnail", "generate"), 1);
  // Another size is another thumbnail.
  host.answer("doc_thumbnail", "generate", QByteArray("PNG-big"));
  // The 50 ms delay set at the start still applies after the new answer, so the clock has to move
  // again.
  auto big = service.generate(document, QSizeF(1200, 1600));
  ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 50ms));
  EXPECT_EQ(runTask(std::move(big)), QByteArray("PNG-big"));
  EXPECT_EQ(host.countOf("doc_thumbnail", "generate"), 2);
}

TEST_F(DocThumbnails, AnswersWithoutBytesGiveNoneAndAreAskedAgain) {
  struct Case {
    const char* name;
    std::function<void()> script;
  };
  const Case cases[] = {
      {"zero bytes", [&] { host.answer("doc_thumbnail", "generate", QByteArray()); }},
      {"nothing", [&] { host.answer("doc_thumbnail", "generate", QVariant()); }},
      {"host error", [&] { host.fail("doc_thumbnail", "generate", "E", "cannot render"); }},
      {"no handler", [&] { host.missing("doc_thumbnail", "generate"); }},
  };
  int calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // The path and size are the same in each case. If a failure were remembered or cached, the
    // next case would not reach the host and the count would fall behind.
    EXPECT_EQ(runTask(service.generate(document, QSizeF(96, 128))), std::nullopt);
    EXPECT_FALSE(QFile::exists(fileFor(96, 128)));
    // With no handler there is no call for the host to record, so the count stays at 3 after the
    // last case.
    if (std::string(c.name) != "no handler") ++calls;
    EXPECT_EQ(host.countOf("doc_thumbnail", "generate"), calls);
  }
  // Nothing to ask about: an empty path or a file that is not there.
  EXPECT_EQ(runTask(service.generate("", QSizeF(96, 128))), std::nullopt);
  EXPECT_EQ(runTask(service.generate(dir.file("gone.pdf"), QSizeF(96, 128))), std::nullopt);
  EXPECT_EQ(host.countOf("doc_thumbnail", "generate"), calls);
}

TEST_F(DocThumbnails, ACacheFolderThatCannotBeMadeReachesTheCaller) {
  // A plain file stands where the cache folder should go, so the folder cannot be created.
  QFile blocker(dir.file("blocked"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  NativeDocumentThumbnailService blocked(channel, dir.file("blocked"));
  host.answer("doc_thumbnail", "generate", QByteArray("PNG"));
  EXPECT_THROW(runTask(blocked.generate(document, QSizeF(96, 128))), tamrix::AppException);
  // The folder is prepared before the host is asked, so no thumbnail is generated that could not
  // be stored.
  EXPECT_EQ(host.countOf("doc_thumbnail", "generate"), 0);
  // The request must also be cleared when it ends in an exception.
  EXPECT_FALSE(blocked.inProgress());
}

}  // namespace

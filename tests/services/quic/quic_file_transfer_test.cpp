/*
 * Moves real files through the QUIC upload and download services and compares what arrives, on the
 * server or on disk, with what was sent. A base fixture starts the fake server, points the
 * addressing at it and creates test files; the download fixture adds a helper that runs one
 * transfer and collects its outcome. The fake server records exchanges in order, so tests read
 * them by index and by count. Uploads are followed through a progress callback and downloads
 * through a chunk callback, and both kinds of transfer are also cancelled halfway.
 */
#include "config/quic_routing_config.h"
#include "platform/quic/quic_exception.h"
#include "platform/quic/quic_library.h"
#include "services/quic/quic_file_download_service.h"
#include "services/quic/quic_file_upload_service.h"
#include "services/quic/quic_server_addressing.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFile>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeQuicResponse;
using tamrix::testing::FakeQuicService;
using tamrix::testing::QuicExchange;
using tamrix::testing::runTask;

namespace {

class QuicFileTransfer : public ::testing::Test {
protected:
  void SetUp() override {
    tamrix::testing::ensureQuicLibrary();
    QuicRoutingConfig::setQuicLibraryReady(true);
    QuicLibrary::setClientDefaults(FakeQuicService::trustingClientConfig());
    ASSERT_TRUE(quic.start());
    // The hooks need the port of a server that is already running, so they come after the start.
    QuicServerAddressing::Hooks hooks = tamrix::testing::loopbackAddressing(quic.port());
    QuicServerAddressing::install(hooks);
  }
  void TearDown() override {
    QuicServerAddressing::reset();
    QuicLibrary::setClientDefaults({});
  }

  QString writeFile(const QString& name, qint64 size) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    // The file is made of one patterned 1 MiB block repeated, so large files need little memory.
    // Bytes follow i * 7 % 256 (0, 7, 14, ...), so pieces lost or swapped within a block tend to
    // change the hash.
    QByteArray block(1 << 20, '\0');
    for (int i = 0; i < block.size(); ++i) block[i] = char(i * 7 % 256);
    // The last write is cut to what is left: a size of 1000 writes the first 1000 bytes of the
    // block, and a size of 0 skips the loop and leaves an empty file.
    for (qint64 left = size; left > 0; left -= block.size()) f.write(block.left(std::min<qint64>(left, block.size())));
    return f.fileName();
  }

  static QByteArray sha256(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Hashes from the open file piece by piece instead of loading it whole.
    h.addData(&f);
    return h.result();
  }

  // The port in this address is not the one the transfers reach; the installed hooks lead to the
  // QUIC server's own port.
  QString base() const { return QStringLiteral("https://127.0.0.1:8443"); }

  tamrix::testing::TempDir dir;
  FakeQuicService quic;
};

TEST_F(QuicFileTransfer, UploadsTheLargestFileStreamedWithFieldsAndProgress) {
  // The answer echoes the number of body bytes received, so the response itself proves that the
  // whole file arrived.
  quic.on("file_upload", "*", "/api/v1/files/upload", [](const QuicExchange& e) {
    return FakeQuicResponse::json(Json{{"bytes", e.bodyBytes}}, 201);
  });
  // 20 MiB, which is exactly twenty of the blocks that the file is built from.
  const qint64 size = 20'971'520;
  const QString path = writeFile("big file.bin", size);
  std::vector<std::pair<qint64, qint64>> progress;
  QuicFileUploadService service(base(), QStringLiteral("up-1"), QStringLiteral("tok"));
  QuicHttpResponse response = runTask(service.upload(
                                          "application/octet-stream", "/files/upload", {{"chat_id", "42"}}, path,
                                          [&progress](qint64 sent, qint64 total) -> QCoro::Task<void> {
                                            progress.emplace_back(sent, total);
                                            co_return;
                                          },
                                          5000ms),
                                      60000ms);
  EXPECT_EQ(response.statusCode, 201);
  EXPECT_EQ(response.body, QByteArray(R"({"bytes":20971520})"));
  ASSERT_EQ(quic.exchanges().size(), 1u);
  const QuicExchange& e = quic.exchanges()[0];
  // Compared as raw text, so field order counts. The length is announced before the body, the
  // caller's path gains the "/api/v1" prefix, and the file is named without its directory.
  EXPECT_EQ(
      e.requestLineRaw,
      QByteArray(
          R"({"type":"request","path":"/api/v1/files/upload","filename":"big file.bin","content_type":"application/octet-stream","content_length":20971520,"fields":{"chat_id":"42"}})"));
  EXPECT_EQ(e.auth["service"], "file_upload");
  EXPECT_EQ(e.bodyBytes, size);
  // The byte count alone would miss damaged or reordered pieces; the hash does not.
  EXPECT_EQ(e.bodySha256, sha256(path));
  // Many calls show that the file goes out in pieces. Progress is reported after a piece has been
  // sent, so the first value is one full piece and not zero, and the last equals the total.
  ASSERT_GT(progress.size(), 10u);
  EXPECT_EQ(progress.back(), std::pair(size, size));
  EXPECT_EQ(progress.front().first, QuicFileUploadService::kPieceSize);
}

TEST_F(QuicFileTransfer, UploadEdgeCases) {
  quic.on("file_upload", "*", "/api/v1/files/upload", [](const QuicExchange&) { return FakeQuicResponse::json({}); });
  const QString empty = writeFile("empty.txt", 0);
  int calls = 0;
  QuicFileUploadService service(base(), std::nullopt, QStringLiteral("tok"));
  QuicHttpResponse r = runTask(service.upload(
      "text/plain", "/files/upload", {}, empty,
      [&calls](qint64, qint64) -> QCoro::Task<void> {
        ++calls;
        co_return;
      },
      3000ms));
  EXPECT_EQ(r.statusCode, 200);
  // With no bytes to send there is no progress to report, so callers cannot count on a final call
  // for an empty file.
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(quic.exchanges()[0].request["content_length"], 0);
  // An empty set of fields is left out of the request line, while a length of zero is still
  // stated.
  EXPECT_FALSE(quic.exchanges()[0].request.contains("fields"));
  EXPECT_EQ(quic.exchanges()[0].bodyBytes, 0);

  // A caller cancels by failing its progress callback: the file is read no further and the
  // stream is reset, so the server never sees the end of the request.
  const QString some = writeFile("some.bin", 4 * QuicFileUploadService::kPieceSize);
  try {
    runTask(service.upload(
        "application/octet-stream", "/files/upload", {}, some,
        [](qint64, qint64) -> QCoro::Task<void> {
          // The co_return after the throw is not reached, but it makes the lambda a coroutine. The
          // exception is therefore stored in the task and comes out when the upload awaits it.
          throw QuicStateException("upload_cancelled");
          co_return;
        },
        3000ms));
    ADD_FAILURE() << "not cancelled";
  } catch (const QuicStateException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("upload_cancelled"));
  }
  // The cancelled upload's connection goes with it: once the server saw it go, an end of the send
  // side, which would have come before, did not.
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return quic.liveConnections() == 0; }));
  // Starts at 1 because the first exchange is the completed empty upload. The loop also passes if
  // the cancelled request was not recorded, which is why the count is taken afterwards rather than
  // assumed.
  for (size_t i = 1; i < quic.exchanges().size(); ++i) EXPECT_FALSE(quic.exchanges()[i].finished);
  const size_t seen = quic.exchanges().size();

  QuicFileUploadService anonymous(base(), std::nullopt, std::nullopt);
  try {
    runTask(anonymous.upload("text/plain", "/files/upload", {}, empty, nullptr, 1000ms));
    ADD_FAILURE();
  } catch (const QuicStateException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("QUIC file upload requires bearer token"));
  }

  // The base host fails its lookup; the next candidate serves and is reported.
  std::vector<QString> reported;
  // Built from nothing instead of from the loopback helper, so the port has to be set here and the
  // lookup of the base host really does fail.
  QuicServerAddressing::Hooks hooks;
  hooks.port = quic.port();
  hooks.fallbackHosts = [](const QString&) { return QStringList{"edge.tamrix.test"}; };
  hooks.resolve = [](QString host) -> QCoro::Task<QString> {
    if (host == "edge.tamrix.test") co_return QStringLiteral("127.0.0.1");
    throw QuicIoException("Failed host lookup: " + host);
  };
  hooks.reportResolvedHost = [&reported](const QString& host, const QString& source) {
    reported.push_back(host + "/" + source);
  };
  QuicServerAddressing::install(hooks);
  QuicFileUploadService viaEdge(QStringLiteral("https://localhost"), std::nullopt, QStringLiteral("tok"));
  EXPECT_EQ(runTask(viaEdge.upload("text/plain", "/files/upload", {}, empty, nullptr, 3000ms)).statusCode, 200);
  // Just one exchange was added since the count was taken, so neither the anonymous upload nor the
  // failed candidate reached the server.
  EXPECT_EQ(quic.exchanges().size(), seen + 1);
  EXPECT_EQ(reported, (std::vector<QString>{"edge.tamrix.test/file_upload"}));

  // The service object stays the same and sees the new hooks, which shows that candidates are
  // looked up for each upload and not fixed when the service is built.
  hooks.fallbackHosts = [](const QString&) { return QStringList{}; };
  QuicServerAddressing::install(hooks);
  try {
    runTask(viaEdge.upload("text/plain", "/files/upload", {}, empty, nullptr, 3000ms));
    ADD_FAILURE();
  } catch (const QuicIoException& e) {
    // With no fallback left, the lookup error of the base host is the one carried in the summary.
    EXPECT_EQ(e.message(), QStringLiteral("QUIC file upload connect failed (Failed host lookup: localhost)"));
  }
}

// Outcome of one download: the status is set on success and the error text on a QUIC failure,
// while the chunk sizes are kept in both cases.
struct DownloadRun {
  std::optional<int> status;
  QString error;
  std::vector<qint64> chunks;
};

class QuicFileDownload : public QuicFileTransfer {
protected:
  // Runs one transfer with the given answer, which takes the place of the answer set by an earlier
  // call. A negative cancel count means the download is not cancelled; a count of 1 cancels it
  // once the first chunk has been reported.
  DownloadRun download(FakeQuicResponse answer, bool append, qint64 rangeStart, const QString& target,
                       int cancelAfterChunks = -1) {
    quic.on("file_download", "*", "/files/*", [answer](const QuicExchange&) { return answer; });
    DownloadRun run;
    // Shared by the two callbacks: one appends sizes and the other counts them to decide on
    // cancelling.
    auto chunks = std::make_shared<std::vector<qint64>>();
    // The escapes in the path and query must reach the server unchanged. Decoding and encoding
    // them again could alter a signed address.
    QuicFileDownloadService service(
        QStringLiteral("dl-1"), QStringLiteral("https://127.0.0.1/files/a%20b.bin?sig=x%2By"), QStringLiteral("tok"));
    try {
      QuicFileDownloadResult result =
          runTask(service.downloadRange(
                      append, rangeStart, target,
                      [chunks, cancelAfterChunks] {
                        return cancelAfterChunks >= 0 && int(chunks->size()) >= cancelAfterChunks;
                      },
                      [chunks](qint64 n) -> QCoro::Task<void> {
                        chunks->push_back(n);
                        co_return;
                      }),
                  20000ms);
      run.status = result.statusCode;
    } catch (const QuicException& e) {
      run.error = e.message();
    }
    run.chunks = *chunks;
    return run;
  }
};

TEST_F(QuicFileDownload, WritesTheBodyIntoTheFileAsItArrives) {
  FakeQuicResponse whole;
  // Three blocks of 65536 bytes and five more, 196613 in all, so the body does not end on a block
  // boundary.
  whole.generatedBodyBytes = 3 * 65536 + 5;
  const QString target = dir.file("out.bin");
  DownloadRun run = download(whole, false, 0, target);
  EXPECT_EQ(run.status, 200) << run.error.toStdString();
  EXPECT_EQ(QFileInfo(target).size(), whole.generatedBodyBytes);
  qint64 sum = 0;
  for (qint64 n : run.chunks) sum += n;
  EXPECT_EQ(sum, whole.generatedBodyBytes);
  // A download from the start sends no range field at all.
  EXPECT_EQ(quic.exchanges()[0].requestLineRaw,
            QByteArray(R"({"type":"request","path":"/files/a%20b.bin?sig=x%2By"})"));
  EXPECT_EQ(quic.exchanges()[0].auth["service"], "file_download");

  // Resuming: a 206 is appended after what the file holds.
  FakeQuicResponse rest = FakeQuicResponse::bytes("TAIL", 206);
  // The range start goes to the server and does not set the write position. The file holds 196613
  // bytes although the range starts at 1000, and the four new bytes land at its end, giving
  // 196617.
  run = download(rest, true, 1000, target);
  EXPECT_EQ(run.status, 206);
  EXPECT_EQ(quic.exchanges()[1].request["range_start"], 1000);
  QFile f(target);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  const QByteArray all = f.readAll();
  EXPECT_EQ(all.size(), whole.generatedBodyBytes + 4);
  EXPECT_TRUE(all.endsWith("TAIL"));

  // Header line and FIN at once: an empty download, no chunk calls.
  FakeQuicResponse empty;
  empty.status = 200;
  // Without append the file is emptied on opening, so the earlier content is gone although no body
  // arrives.
  run = download(empty, false, 0, target);
  EXPECT_EQ(run.status, 200);
  EXPECT_TRUE(run.chunks.empty());
  EXPECT_EQ(QFileInfo(target).size(), 0);
}

TEST_F(QuicFileDownload, FailsOnIgnoredRangesErrorsAndCancel) {
  const QString target = writeFile("partial.bin", 1000);
  // Byte 1000 was asked for but a 200 carries the file from its beginning, so accepting it would
  // put data at the wrong offset.
  DownloadRun run = download(FakeQuicResponse::bytes("whole file", 200), false, 1000, target);
  EXPECT_EQ(run.error, QStringLiteral("QUIC file download server ignored range request"));
  EXPECT_EQ(QFileInfo(target).size(), 0);  // truncated before the header was read

  run = download(FakeQuicResponse::bytes("  not here \n", 404), false, 0, target);
  // The body of an error answer becomes part of the message, with the surrounding blanks and line
  // end trimmed.
  EXPECT_EQ(run.error, QStringLiteral("QUIC file download failed [404]: not here"));

  FakeQuicResponse big;
  big.generatedBodyBytes = 8 * 1024 * 1024;
  // The body is 8 MiB, far more than one chunk, so data is still outstanding when the cancel takes
  // effect.
  run = download(big, false, 0, target, 1);
  EXPECT_EQ(run.error, QStringLiteral("download_cancelled"));
  ASSERT_EQ(run.chunks.size(), 1u);
  // A chunk is written before it is reported, and the partial file is kept after a cancel, so its
  // size equals the one chunk that was reported.
  EXPECT_EQ(QFileInfo(target).size(), run.chunks[0]);

  QuicFileDownloadService anonymous(std::nullopt, "https://127.0.0.1/files/x", "");
  EXPECT_THROW(runTask(anonymous.downloadRange(false, 0, target, nullptr, nullptr)), QuicStateException);
}

}  // namespace

/*
 * Uploads files through ApiService with two loopback servers listening, one for HTTP and one for
 * QUIC, and checks which of them got the file, how often, and what the caller was told. The
 * fixture prefers QUIC; a file above the size limit, a failed QUIC connect or the legacy mode
 * leads to a multipart POST over HTTP instead. Routing mode, preferences, addressing and client
 * defaults are static state, so SetUp must set them before a client is used. Tests tell the
 * transports apart by the recorded QUIC exchanges, the count of multipart requests and the runtime
 * status label.
 */
#include "config/api_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "platform/preferences.h"
#include "platform/quic/quic_library.h"
#include "services/api/api_service.h"
#include "services/api/upload_cancellation.h"
#include "services/quic/quic_server_addressing.h"
#include "support/event_loop.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/sanitizers.h"
#include "support/temp_dir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeQuicResponse;
using tamrix::testing::FakeQuicService;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::QuicExchange;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;

namespace {

// The limit is inclusive: 20 * 1024 * 1024 bytes still go over QUIC, one byte more goes as
// multipart.
constexpr qint64 kQuicLimit = 20'971'520;

// Resident memory of this process, in bytes.
qint64 residentBytes() {
  QFile status(QStringLiteral("/proc/self/status"));
  // Where this file doesn't exist the result is 0, and the growth checks below then compare 0 with
  // their bounds.
  if (!status.open(QIODevice::ReadOnly)) return 0;
  for (const QByteArray& line : status.readAll().split('\n')) {
    // The kernel reports the value in kB after a label of six characters. "VmRSS:    1234 kB"
    // gives 1234 * 1024 = 1263616 bytes.
    if (line.startsWith("VmRSS:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
  }
  return 0;
}

QByteArray sha256(const QByteArray& data) { return QCryptographicHash::hash(data, QCryptographicHash::Sha256); }

// Holds header values without their names; contentType stays empty for a part that sends none.
struct FormPart {
  QByteArray disposition;
  QByteArray contentType;
  QByteArray body;
};

// The parts of a multipart/form-data body, split on the boundary its content type names.
std::vector<FormPart> parseMultipart(const RecordedRequest& request) {
  const QByteArray type = request.header("Content-Type");
  const qsizetype at = type.indexOf("boundary=");
  EXPECT_GE(at, 0) << type.toStdString();
  // Takes the rest of the header, so the boundary has to be its last parameter. The 9 is the
  // length of "boundary=". Quotes around the value belong to the header syntax and not to the
  // delimiter in the body, so the next line removes them.
  QByteArray boundary = type.mid(at + 9);
  if (boundary.startsWith('"')) boundary = boundary.mid(1, boundary.size() - 2);
  const QByteArray delimiter = "--" + boundary;
  std::vector<FormPart> parts;
  qsizetype pos = request.body.indexOf(delimiter);
  while (pos >= 0) {
    pos += delimiter.size();
    // Two dashes straight after the delimiter mark the end of the form; no part follows.
    if (request.body.mid(pos, 2) == "--") break;
    pos += 2;  // CRLF after the delimiter
    const qsizetype headEnd = request.body.indexOf("\r\n\r\n", pos);
    // The CRLF before a delimiter belongs to the delimiter, not to the content. Searching for both
    // together keeps a body's own trailing line break intact and leaves out the one the format
    // adds.
    const qsizetype next = request.body.indexOf("\r\n" + delimiter, headEnd);
    // A part that was cut off is dropped, so the result holds complete parts only.
    if (headEnd < 0 || next < 0) break;
    FormPart part;
    for (const QByteArray& line : request.body.mid(pos, headEnd - pos).split('\n')) {
      const QByteArray trimmed = line.trimmed();
      // The name is matched on a lower-case copy, while the value is cut from the original line so
      // that file names keep their case. 20 and 13 are the lengths of the two names with their
      // colons.
      if (trimmed.toLower().startsWith("content-disposition:")) part.disposition = trimmed.mid(20).trimmed();
      if (trimmed.toLower().startsWith("content-type:")) part.contentType = trimmed.mid(13).trimmed();
    }
    // Skips the four bytes of the blank line. With headEnd at 50 and next at 60 the body starts at
    // 54 and is 6 bytes long.
    part.body = request.body.mid(headEnd + 4, next - headEnd - 4);
    parts.push_back(part);
    // Steps over the CRLF to the delimiter itself, which is where the top of the loop expects pos.
    pos = next + 2;
  }
  return parts;
}

// The REST client against the loopback HTTP service and its QUIC listener, uploads routed over
// QUIC unless a test says otherwise.
class ApiServiceUpload : public ::testing::Test {
protected:
  void SetUp() override {
    QCoreApplication::processEvents();
    // Clears the static routing state first; the library flag, the preferences and the mode set
    // below would be lost if this came later.
    QuicRoutingConfig::resetForTests();
    ApiConfig::configure(tamrix::testing::loopbackHosts());
    tamrix::testing::ensureQuicLibrary();
    QuicRoutingConfig::setQuicLibraryReady(true);
    prefs = platform::Preferences::open(dir.path());
    QuicRoutingConfig::setPreferences(prefs.get());
    QuicRoutingConfig::setServiceMode(QuicServiceKind::filesUpload, QuicServiceRouteMode::quic);
    QuicLibrary::setClientDefaults(FakeQuicService::trustingClientConfig());
    // Both servers must be running before the port and the base URL are read below.
    ASSERT_TRUE(http.start());
    ASSERT_TRUE(quic.start());
    QuicServerAddressing::install(tamrix::testing::loopbackAddressing(quic.port()));
    api = std::make_unique<ApiService>(ApiServiceOptions{http.baseUrl(), nullptr, std::nullopt, &clock});
    api->setToken(QStringLiteral("tok"));
    api->setClientDeviceId(QStringLiteral("dev-1"));
    // Here "bytes" counts the whole multipart body, form headers included, so it is larger than
    // the file. The QUIC handler below reports the bytes of its body, which equal the file size.
    // The answer alone thus shows which server gave it.
    http.on("POST", "/api/v1/files/upload", [](const RecordedRequest& r) {
      return FakeResponse::json(Json{{"bytes", r.body.size()}}, 201);
    });
    quic.on("file_upload", "*", "/api/v1/files/upload", [](const QuicExchange& e) {
      return FakeQuicResponse::json(Json{{"bytes", e.bodyBytes}}, 201);
    });
  }
  void TearDown() override {
    // The client goes first, while the addressing and routing it relies on are still in place. The
    // preferences pointer has to be cleared here too, because the object it refers to is destroyed
    // with the fixture.
    api.reset();
    QuicServerAddressing::reset();
    QuicLibrary::setClientDefaults({});
    QuicRoutingConfig::setPreferences(nullptr);
    ApiConfig::configure(ServerHostSettings{});
  }

  QString writeFile(const QString& name, qint64 size) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    QByteArray block(1 << 20, '\0');
    // A repeating pattern instead of zeros, so that pieces mixed up within a block change the
    // hash. For i = 20 the byte is 260 % 251 = 9.
    for (int i = 0; i < block.size(); ++i) block[i] = char(i * 13 % 251);
    // Writes whole blocks of 1 MiB and cuts the last one. For the limit plus one byte that is 20
    // full blocks and then a single byte, after which left is negative and the loop ends.
    for (qint64 left = size; left > 0; left -= block.size()) f.write(block.left(std::min<qint64>(left, block.size())));
    return f.fileName();
  }
  static QByteArray fileSha(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    QCryptographicHash h(QCryptographicHash::Sha256);
    // Lets the hash read from the file itself, so the check doesn't load the whole file.
    h.addData(&f);
    return h.result();
  }
  int multipartUploads() const { return http.countOf("POST", "/api/v1/files/upload"); }

  ManualClock clock;
  tamrix::testing::TempDir dir;
  std::unique_ptr<platform::Preferences> prefs;
  FakeService http;
  // Takes a pointer to http, so http must be declared before it and is destroyed after it.
  FakeQuicService quic{&http};
  std::unique_ptr<ApiService> api;
};

TEST_F(ApiServiceUpload, TheLargestQuicFileGoesOverQuicStreamedAndOneByteMoreAsMultipart) {
  const QString atLimit = writeFile("at limit.bin", kQuicLimit);
  std::vector<std::pair<qint64, qint64>> progress;
  // Resident memory before, once the transport's windows have filled, and its peak after that.
  const qint64 before = residentBytes();
  qint64 settled = 0;
  qint64 peak = 0;
  ApiUploadOptions options;
  options.fields = Json{{"chat_id", 42}};
  options.onProgress = [&](qint64 sent, qint64 total) {
    progress.emplace_back(sent, total);
    // The baseline is taken once, at the first report of a quarter of the file (5242880 bytes),
    // and the peak only from then on. What the connection needs to get going is thus not counted
    // as growth.
    if (sent >= kQuicLimit / 4 && settled == 0) settled = residentBytes();
    if (settled > 0) peak = std::max(peak, residentBytes());
  };
  // The exact size in the answer shows that the QUIC handler gave it; a multipart body would be
  // larger.
  EXPECT_EQ(runTask(api->uploadFile("/files/upload", atLimit, options), 60000ms), (Json{{"bytes", kQuicLimit}}));
  ASSERT_EQ(quic.exchanges().size(), 1u);
  EXPECT_EQ(quic.exchanges()[0].bodyBytes, kQuicLimit);
  EXPECT_EQ(quic.exchanges()[0].bodySha256, fileSha(atLimit));
  // The number 42 arrives as the string "42": field values travel as text on this route too.
  EXPECT_EQ(quic.exchanges()[0].request["fields"], (Json{{"chat_id", "42"}}));
  EXPECT_EQ(multipartUploads(), 0);
  ASSERT_GT(progress.size(), 2u);
  EXPECT_EQ(progress.back(), std::pair(kQuicLimit, kQuicLimit));
  // Read piece by piece: memory does not grow with the part of the file already sent. (An address
  // sanitizer holds freed memory back on purpose, so resident size says nothing in such a build.)
#ifndef TAMRIX_ADDRESS_SANITIZER
  EXPECT_LT(peak - settled, kQuicLimit / 4) << "resident growth " << (peak - settled);
  // A wider bound for the whole rise since before the upload: keeping the complete file in memory
  // would already reach it.
  EXPECT_LT(peak - before, kQuicLimit) << "resident growth " << (peak - before);
#else
  (void)before;
#endif
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::filesUpload).label, QStringLiteral("QUIC upload active"));

  const QString above = writeFile("above.bin", kQuicLimit + 1);
  progress.clear();
  // Of these five fields the one with a blank name and the null one are left out. The boolean is
  // sent as a word and the object as JSON text, so three fields and the file make four parts.
  options.fields = Json{{"chat_id", 42}, {"  ", "x"}, {"flag", true}, {"gone", nullptr}, {"meta", {{"a", 1}}}};
  EXPECT_GT(runTask(api->uploadFile("/files/upload", above, options), 60000ms).value("bytes", 0), kQuicLimit);
  // Still the one exchange from before: a file over the limit isn't even tried over QUIC.
  EXPECT_EQ(quic.exchanges().size(), 1u);
  ASSERT_EQ(multipartUploads(), 1);
  const RecordedRequest request = http.requestsTo("/api/v1/files/upload").back();
  EXPECT_EQ(request.header("Authorization"), QByteArray("Bearer tok"));
  // Ordinary API calls send these two headers. The multipart upload leaves them out although SetUp
  // gave the client a device id.
  EXPECT_FALSE(request.hasHeader("X-Call-Routing-Capability"));
  EXPECT_FALSE(request.hasHeader("X-Client-Device-Id"));
  EXPECT_TRUE(request.header("Content-Type").startsWith("multipart/form-data"));
  const std::vector<FormPart> parts = parseMultipart(request);
  ASSERT_EQ(parts.size(), 4u);
  std::map<QByteArray, QByteArray> fields;
  // Stops before the last part, which is the file; the form fields come ahead of it.
  for (size_t i = 0; i + 1 < parts.size(); ++i) fields[parts[i].disposition] = parts[i].body;
  EXPECT_EQ(fields, (std::map<QByteArray, QByteArray>{{"form-data; name=\"chat_id\"", "42"},
                                                      {"form-data; name=\"flag\"", "true"},
                                                      {"form-data; name=\"meta\"", R"({"a":1})"}}));
  EXPECT_EQ(parts.back().disposition, QByteArray("form-data; name=\"file\"; filename=\"above.bin\""));
  EXPECT_EQ(parts.back().contentType, QByteArray("application/octet-stream"));
  EXPECT_EQ(parts.back().body.size(), kQuicLimit + 1);
  EXPECT_EQ(sha256(parts.back().body), fileSha(above));
  // Progress counts the whole multipart body, from (0, total) to (total, total).
  ASSERT_GT(progress.size(), 2u);
  const qint64 total = request.body.size();
  EXPECT_EQ(progress.front(), std::pair(qint64(0), total));
  EXPECT_EQ(progress.back(), std::pair(total, total));
  // Pairs compare by their first member first, so this shows that the count of sent bytes never
  // goes back.
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::filesUpload).label,
            QStringLiteral("Legacy upload active"));
}

TEST_F(ApiServiceUpload, QuicFailsOverToMultipartOnlyBeforeTheFileWasSent) {
  const QString path = writeFile("doc.pdf", 300'000);
  // A QUIC port that never answers: the connect times out, the multipart upload gets the file.
  QUdpSocket hole;
  // The socket is bound but never read. Datagrams to it vanish without an answer, whereas an
  // unused port could report itself unreachable and end the connect early.
  ASSERT_TRUE(hole.bind(QHostAddress::LocalHost, 0));
  QuicServerAddressing::install(tamrix::testing::loopbackAddressing(hole.localPort()));
  ApiUploadOptions options;
  options.timeout = 800ms;
  const Json answer = runTask(api->uploadFile("/files/upload", path, options), 10000ms);
  // More than the file's own size, so the multipart body is what got the answer.
  EXPECT_GT(answer.value("bytes", 0), 300'000);
  EXPECT_EQ(multipartUploads(), 1);
  auto status = QuicRoutingConfig::runtimeStatus(QuicServiceKind::filesUpload);
  EXPECT_EQ(status.label, QStringLiteral("Fallback to Legacy"));
  EXPECT_EQ(status.reason, QStringLiteral("QUIC file upload timed out, fallback to Legacy multipart/HTTP."));

  // The server got the whole file over QUIC and then lost the connection or never answered: it
  // may have stored the file, so it is sent neither again nor to another host.
  QuicServerAddressing::install(tamrix::testing::loopbackAddressing(quic.port()));
  FakeQuicResponse kill;
  kill.killConnection = true;
  FakeQuicResponse silent;
  silent.silent = true;
  for (const FakeQuicResponse& answer : {kill, silent}) {
    SCOPED_TRACE(answer.silent ? "silent" : "killed");
    const size_t exchanges = quic.exchanges().size();
    quic.on("file_upload", "*", "/api/v1/files/upload", [answer](const QuicExchange&) { return answer; });
    EXPECT_THROW(runTask(api->uploadFile("/files/upload", path, options), 10000ms), ApiServiceOfflineException);
    // Exactly one more exchange per round, received to its end. With the multipart count still at
    // 1 from the first part, the file went out once and no more. The index of -1 after it shows
    // that no fallback host was selected.
    ASSERT_EQ(quic.exchanges().size(), exchanges + 1);
    EXPECT_TRUE(quic.exchanges().back().finished);
    EXPECT_EQ(multipartUploads(), 1);
    EXPECT_EQ(api->dnsFallbackIndex(), -1);
    status = QuicRoutingConfig::runtimeStatus(QuicServiceKind::filesUpload);
    EXPECT_EQ(status.label, QStringLiteral("Fallback to Legacy"));
    EXPECT_EQ(status.reason,
              QStringLiteral("QUIC file upload failed and legacy fallback did not complete successfully."));
  }
}

TEST_F(ApiServiceUpload, CancelStopsEitherTransport) {
  const QString small = writeFile("small.bin", 2 * 1024 * 1024);
  const QString large = writeFile("large.bin", kQuicLimit + 1);
  struct Case {
    const char* name;
    QString path;
    bool inProgress;  // cancel from the progress callback, else while the answer is awaited
  };
  http.on("POST", "/api/v1/slow", [](const RecordedRequest&) { return FakeResponse::json({}).after(5000); });
  // The large file takes the multipart route by its size alone. The third case needs the legacy
  // mode, since its small file would otherwise go over QUIC; it comes last because the loop
  // doesn't switch the mode back.
  for (const Case& c :
       {Case{"quic", small, true}, Case{"multipart", large, true}, Case{"awaiting answer", small, false}}) {
    SCOPED_TRACE(c.name);
    if (!c.inProgress) QuicRoutingConfig::setServiceMode(QuicServiceKind::filesUpload, QuicServiceRouteMode::legacy);
    // New in each round, as a cancelled one can't serve the next upload. It is declared before
    // options, which only points to it.
    UploadCancellation cancellation;
    ApiUploadOptions options;
    options.cancellation = &cancellation;
    int reports = 0;
    options.onProgress = [&](qint64 sent, qint64) {
      ++reports;
      // Cancels from within the upload's own progress report, so the transport has to cope with
      // being stopped while it is calling out. The sent > 0 condition lets the opening report
      // pass.
      if (c.inProgress && sent > 0) cancellation.cancel();
    };
    // Uses real time, not the manual clock. With the cancellation as context object the timer
    // can't fire after that object is gone.
    if (!c.inProgress) QTimer::singleShot(200, &cancellation, &UploadCancellation::cancel);
    const size_t exchanges = quic.exchanges().size();
    // The limit of 4000 ms is shorter than the 5000 ms the slow answer takes, so only the
    // cancellation can end the third case in time.
    EXPECT_THROW(runTask(api->uploadFile(c.inProgress ? "/files/upload" : "/slow", c.path, options), 4000ms),
                 ApiUploadCancelledException);
    // A QUIC upload's own connection goes with it: once the server saw it go, an end of the send
    // side would have come. A multipart body sent whole would reach the server before a request
    // asked after it.
    ASSERT_TRUE(tamrix::testing::waitUntil([&] { return quic.liveConnections() == 0; }));
    http.onJson("GET", "/api/v1/test/fence", Json{{"ok", true}});
    runTask(api->get(QStringLiteral("/test/fence")));
    EXPECT_EQ(multipartUploads(), 0);
    // Looks only at exchanges begun in this round. There may be none, as when the upload went by
    // multipart.
    for (size_t i = exchanges; i < quic.exchanges().size(); ++i) EXPECT_FALSE(quic.exchanges()[i].finished);
    // Progress was reported before the end, so the cancellation hit a running upload and not one
    // that had yet to begin.
    EXPECT_GT(reports, 0);
  }
}

TEST_F(ApiServiceUpload, ErrorStatusesAreNotRepeated) {
  QuicRoutingConfig::setServiceMode(QuicServiceKind::filesUpload, QuicServiceRouteMode::legacy);
  int reauths = 0;
  // The hook would hand out a token if asked. A count of 0 therefore means that the upload never
  // asks, unlike other requests that meet a 401.
  api->setReauthHandler([&reauths]() -> QCoro::Task<std::optional<QString>> {
    ++reauths;
    co_return QStringLiteral("fresh");
  });
  const QString path = writeFile("a.txt", 10);
  http.on("POST", "/api/v1/files/upload", [](const RecordedRequest&) {
    return FakeResponse::json(Json{{"error", {{"message", "expired"}}}}, 401);
  });
  try {
    runTask(api->uploadFile("/files/upload", path));
    ADD_FAILURE() << "no error";
  } catch (const ApiHttpException& e) {
    EXPECT_EQ(e.message(), QStringLiteral("[401] expired"));
  }
  EXPECT_EQ(reauths, 0);
  http.on("POST", "/api/v1/files/upload", [](const RecordedRequest&) {
    // Retry-After invites another attempt after a second, yet the upload must fail at once with
    // the rate limit error.
    return FakeResponse::json(Json{{"error", "slow down"}}, 429).withHeader("Retry-After", "1");
  });
  EXPECT_THROW(runTask(api->uploadFile("/files/upload", path)), ApiRateLimitException);
  // One request for the 401 and one for the 429: neither upload was sent a second time.
  EXPECT_EQ(multipartUploads(), 2);
  EXPECT_EQ(QuicRoutingConfig::runtimeStatus(QuicServiceKind::filesUpload).label,
            QStringLiteral("Legacy upload error"));
}

}  // namespace

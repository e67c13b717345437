/*
 * Runs an upload queue against in-process loopback servers and checks its entries in memory, in
 * the box store, at the server and in its log. An entry goes in through enqueue, waits as queued
 * until a runner is bound, and is then sent by the REST client under the account of the active
 * slot. The queue's clock is driven by hand, so a retry comes due when a test advances time or
 * reports regained connectivity. A restart is imitated by dropping the queue and store and
 * building new ones on the same folder. The second fixture repeats the setup with routing that
 * sends uploads over QUIC.
 */
#include "services/uploads/upload_queue_service.h"

#include "config/api_config.h"
#include "config/quic_routing_config.h"
#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "platform/box_store.h"
#include "platform/host_channel.h"
#include "platform/preferences.h"
#include "platform/quic/quic_library.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/account/token_manager.h"
#include "services/api/api_service.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/key_cache_scope.h"
#include "services/quic/quic_server_addressing.h"
#include "services/storage/current_identity.h"
#include "services/storage/secure_storage_service.h"
#include "services/uploads/api_upload_runner.h"
#include "support/clock_waits.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_file_server.h"
#include "support/fake_quic_service.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::advanceWhenArmed;
using tamrix::testing::FakeFileServer;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;

namespace {

// A queue over a box store in a temporary folder, uploading through the REST client to the
// loopback file routes as the account of the active slot.
class UploadQueue : public ::testing::Test {
protected:
  // The order matters: the routes are installed before the server starts, the account exists
  // before a token is issued for it, and the store is open before makeQueue hands its raw pointer
  // to the queue. No runner is bound here, so a test can look at waiting entries before anything
  // is sent.
  void SetUp() override {
    auth.install(http);
    files.install(http);
    ASSERT_TRUE(http.start());
    slotA = auth.addAccount(crypto::randomBytes(32));
    slotB = auth.addAccount(crypto::randomBytes(32));
    api = std::make_unique<ApiService>(
        ApiServiceOptions{http.baseUrl(), nullptr, auth.issueAccessToken(slotA), &apiClock});
    openStore();
    identity.setActiveSlot(slotA);
    makeQueue();
    // The callback captures this fixture, so the observer it replaces is kept and put back in
    // TearDown. Filtering by logger name keeps other components out of the counts made by
    // linesWith.
    previousObserver =
        LeveledLogger::setObserver([this](LeveledLogger::Level level, const QString& name, const QString& line) {
          if (name == QLatin1String("UploadQueueService")) lines.push_back({level, line});
        });
  }
  // The queue goes first, while the store, clock, identity and `lines` it may still touch are
  // alive. After that the observer that points into this fixture can be taken out.
  void TearDown() override {
    queue.reset();
    LeveledLogger::setObserver(previousObserver);
  }

  // The old store is closed before the same folder is opened again, so two stores never have it
  // open together. A queue that was given the old raw pointer must already be gone, as in
  // restart().
  void openStore() {
    store.reset();
    store = platform::BoxStore::open(dir.file("hive"));
    ASSERT_TRUE(store);
  }
  // The new queue has neither a runner nor loaded entries: a test calls bindApiRunner() and
  // initialize() itself, in the order it wants to examine.
  void makeQueue() {
    queue = std::make_unique<UploadQueueService>(identity, clock);
    queue->setBoxStore(store.get());
  }
  // The program starts again: a new queue on the same store.
  void restart() {
    // The queue holds a raw pointer to the store, so it is dropped before openStore() replaces
    // that store. Server, clock, identity and collected log lines carry on, which means request
    // counts and line counts include what happened before the restart.
    queue.reset();
    openStore();
    makeQueue();
  }
  void bindApiRunner() { queue->bindRunner(createApiUploadRunner(*api)); }

  // The QFile is closed on return, so the bytes are on disk before the path reaches the queue. A
  // second call with the same name overwrites the earlier content.
  QString writeFile(const QString& name, const QByteArray& bytes) {
    QFile f(dir.file(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return f.fileName();
  }
  // The result is a snapshot taken at enqueue time; later changes have to be read through state().
  // The client message id comes from the name, so "cut.png" gets "cmsg-cut.png", which lets a test
  // recognise the entry after a restart.
  PendingUpload enqueue(const QString& name, const QByteArray& bytes = "bytes", int64_t chatId = 7) {
    return runTask(queue->enqueue(chatId, Json{{"encryption_version", 2}}, writeFile(name, bytes),
                                  QStringLiteral("image/png"), QStringLiteral("cmsg-%1").arg(name)));
  }
  // A missing entry is recorded as a failure and replaced by a default one, so the test can go on
  // without dereferencing an empty optional. The queue answers for the active slot, so an entry of
  // slotA is not found while slotB is active.
  PendingUpload state(const QString& uuid) const {
    auto entry = queue->entry(uuid);
    EXPECT_TRUE(entry) << uuid.toStdString();
    return entry.value_or(PendingUpload{});
  }
  // An entry that is not there counts as not reached yet. The condition sees the status just at
  // the moments it is evaluated, so wait for a status that lasts, such as uploaded or failed; a
  // passing one may be missed.
  bool reaches(const QString& uuid, PendingUploadStatus status) const {
    return waitUntil([&] {
      auto entry = queue->entry(uuid);
      return entry && entry->status == status;
    });
  }
  // Uploads that the server stored for `slot`, by file name.
  QStringList storedFor(const QString& slot) const {
    // The names keep the iteration order of files.files(), and callers compare the list in order
    // to check which upload came first.
    QStringList names;
    for (const auto& [id, file] : files.files()) {
      if (file.ownerSlot == slot) names << file.name;
    }
    return names;
  }
  // This opens the box, so tests that want to know whether a box is gone ask store->boxExists()
  // instead.
  platform::Box* boxOf(const QString& slot) { return store->openBox(UploadQueueService::boxNameFor(slot)); }
  // Counts over the whole test, since `lines` is never cleared; an expected 1 therefore also says
  // that the message did not appear earlier.
  int linesWith(const QString& part) const {
    int n = 0;
    for (const auto& [level, line] : lines) n += line.contains(part) ? 1 : 0;
    return n;
  }

  // Members are destroyed in reverse order, so the folder declared first outlives the store and
  // the queue that work in it.
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService http;
  tamrix::testing::FakeAuthServer auth;
  // Built from auth, which must therefore stay declared before it.
  FakeFileServer files{auth};
  QString slotA, slotB;
  // Time for the queue and its retry timers. The API client has a separate clock, so advancing
  // this one by a long retry delay does not move the client's time.
  ManualClock clock;
  ManualClock apiClock;
  ManualIdentity identity;
  std::unique_ptr<ApiService> api;
  std::unique_ptr<platform::BoxStore> store;
  std::unique_ptr<UploadQueueService> queue;
  std::vector<std::pair<LeveledLogger::Level, QString>> lines;
  LeveledLogger::Observer previousObserver;
};

TEST_F(UploadQueue, EntriesQueuedBeforeARunnerIsBoundUploadOldestFirstOnceItIs) {
  const PendingUpload first = enqueue("first.png", "1111");
  // Manual time stands still between the two calls. This step gives the entries different
  // instants, so that "oldest first" has one answer.
  clock.advance(1ms);
  const PendingUpload second = enqueue("second.png", "22");

  EXPECT_TRUE(first.uuid.startsWith(QStringLiteral("up_")));
  EXPECT_EQ(first.totalBytes, 4);
  // Without a runner the entry stays queued and the worker idle; the log line checked below is the
  // visible trace of the postponed start.
  EXPECT_FALSE(queue->isProcessing());
  EXPECT_EQ(files.uploadRequests(), 0);
  EXPECT_EQ(state(first.uuid).status, PendingUploadStatus::queued);
  EXPECT_GE(linesWith(QStringLiteral("Worker kick deferred — runner not bound yet")), 1);

  bindApiRunner();
  // Waiting for the second entry is enough: the first was due before it, and its state is checked
  // right after.
  ASSERT_TRUE(reaches(second.uuid, PendingUploadStatus::uploaded));
  EXPECT_EQ(storedFor(slotA), (QStringList{QStringLiteral("first.png"), QStringLiteral("second.png")}));
  const PendingUpload done = state(first.uuid);
  EXPECT_EQ(done.status, PendingUploadStatus::uploaded);
  ASSERT_TRUE(done.responseData);
  EXPECT_EQ((*done.responseData)["file"]["id"], "file-1");
  // Both are 4 here, the size of "1111".
  EXPECT_EQ(done.progressBytes, done.totalBytes);
  // The form fields went with the file.
  EXPECT_EQ(files.file("file-1")->fields["encryption_version"], "2");
  // What the box holds is what memory holds.
  EXPECT_EQ(parseJson(boxOf(slotA)->get(first.uuid)->get<std::string>()), done.toJson());
}

// The answer arrives 300 ms after the request, which leaves time to cancel while the transfer is
// on the wire. Left alone, the success would store response data and the 503 would count a retry
// and arm its timer, so the checks look for both kinds of trace.
TEST_F(UploadQueue, ACancelDuringAnUploadStaysCancelledWhateverTheTransferEndsWith) {
  struct Case {
    const char* name;
    FakeFileServer::Script answer;
  };
  const Case cases[] = {
      {"succeeds", FakeFileServer::slow(300)},
      {"fails", FakeFileServer::failure(503).after(300)},
  };
  bindApiRunner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    files.script({c.answer});
    // The server's counter runs on through the loop: the first case waits for request 1, the
    // second starts from 1 and waits for 2.
    const int before = files.uploadRequests();
    const PendingUpload entry = enqueue(QString::fromLatin1(c.name) + ".png");
    ASSERT_TRUE(waitUntil([&] { return files.uploadRequests() == before + 1; }));
    EXPECT_EQ(state(entry.uuid).status, PendingUploadStatus::uploading);
    queue->cancel(entry.uuid);
    // The checks mean something only once the transfer has ended, since a late result is what
    // could overwrite the cancelled status.
    ASSERT_TRUE(waitUntil([&] { return !queue->isProcessing(); }));
    const PendingUpload after = state(entry.uuid);
    EXPECT_EQ(after.status, PendingUploadStatus::cancelled);
    EXPECT_FALSE(after.responseData);
    EXPECT_EQ(after.retryCount, 0);
    EXPECT_EQ(clock.activeTimerCount(), 0) << "no retry may be armed";
    EXPECT_EQ(files.uploadRequests(), before + 1);
  }
}

// Retry n waits delays[n - 1], counted from the failure before it, not from the start. The whole
// run covers 48.7 seconds of manual time without really waiting for them.
TEST_F(UploadQueue, AFailingUploadWaitsOutEachDelayOnItsOwnAndFailsAfterTheSeventhRetry) {
  // Eight failures cover the first attempt and the seven retries after it.
  std::vector<FakeFileServer::Script> failures(8, FakeFileServer::failure(500));
  files.script(failures);
  bindApiRunner();
  const PendingUpload entry = enqueue("doomed.png");
  const std::chrono::milliseconds delays[] = {200ms, 500ms, 1000ms, 2000ms, 5000ms, 10000ms, 30000ms};
  for (int retry = 1; retry <= 7; ++retry) {
    SCOPED_TRACE(retry);
    // The idle check belongs to the condition: while the worker is still settling the failed
    // attempt, the armed timers read below need not be final.
    ASSERT_TRUE(waitUntil([&] { return state(entry.uuid).retryCount == retry && !queue->isProcessing(); }));
    const PendingUpload waiting = state(entry.uuid);
    EXPECT_EQ(waiting.status, PendingUploadStatus::queued);
    EXPECT_TRUE(waiting.lastError->contains(QStringLiteral("[500]"))) << waiting.lastError->toStdString();
    // Exactly one timer is expected, for example {200ms} after the first failure and {30000ms}
    // after the seventh.
    ASSERT_EQ(clock.armedTimerDelays(), (std::vector<std::chrono::milliseconds>{delays[retry - 1]}));
    // Nothing goes before the delay is over, and nothing else is needed once it is.
    clock.advance(delays[retry - 1] - 1ms);
    EXPECT_FALSE(queue->isProcessing());
    EXPECT_EQ(clock.armedTimerDelays(), (std::vector<std::chrono::milliseconds>{1ms}));
    // The last millisecond alone must start the attempt, with no kick from the test. With retry ==
    // 1 the server then sees its second request.
    ASSERT_TRUE(advanceWhenArmed(clock, 1ms));
    ASSERT_TRUE(waitUntil([&] { return files.uploadRequests() == retry + 1; }));
  }
  ASSERT_TRUE(reaches(entry.uuid, PendingUploadStatus::failed));
  // The count includes the failed first attempt, so it ends at 8 although the log speaks of 7
  // retries.
  EXPECT_EQ(state(entry.uuid).retryCount, 8);
  EXPECT_EQ(linesWith(QStringLiteral("→ failed after 7 retries")), 1);
  EXPECT_EQ(linesWith(QStringLiteral("retry #7 in 30000ms")), 1);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

TEST_F(UploadQueue, RetriesOfTwoEntriesEachGoWhenTheirOwnDelayIsOver) {
  // Two of these answers go to the first entry and one to the second. Requests after that are
  // unscripted and succeed.
  files.script({FakeFileServer::failure(500), FakeFileServer::failure(500), FakeFileServer::failure(500)});
  bindApiRunner();
  // The first fails twice (its next delay 500 ms), then the second fails once (200 ms): the one
  // retry timer must still bring the first back after its own delay.
  const PendingUpload first = enqueue("first.png");
  ASSERT_TRUE(waitUntil([&] { return state(first.uuid).retryCount == 1 && !queue->isProcessing(); }));
  ASSERT_TRUE(advanceWhenArmed(clock, 200ms));
  ASSERT_TRUE(waitUntil([&] { return state(first.uuid).retryCount == 2 && !queue->isProcessing(); }));
  const PendingUpload second = enqueue("second.png");
  ASSERT_TRUE(waitUntil([&] { return state(second.uuid).retryCount == 1 && !queue->isProcessing(); }));
  // Manual time is 200 ms here: the second entry is due at 400 and the first at 700. This step
  // reaches 400, so the second goes and the first must stay queued.
  ASSERT_TRUE(advanceWhenArmed(clock, 200ms));
  ASSERT_TRUE(reaches(second.uuid, PendingUploadStatus::uploaded));
  EXPECT_EQ(state(first.uuid).status, PendingUploadStatus::queued);
  // The 300 ms left of the first entry's wait, 700 - 400. A timer restarted in full for it would
  // still have 500 to go.
  ASSERT_TRUE(advanceWhenArmed(clock, 300ms));
  ASSERT_TRUE(reaches(first.uuid, PendingUploadStatus::uploaded));
}

TEST_F(UploadQueue, AResumeKeepsARetrysDelayAndRegainedConnectivityEndsIt) {
  queue->initialize();
  // Regained connectivity with an empty queue must leave no log line, so the count of 1 further
  // down belongs to the second call.
  queue->onConnectivityRestored();
  EXPECT_EQ(linesWith(QStringLiteral("📶 Connectivity restored")), 0) << "nothing was waiting";
  files.script({FakeFileServer::failure(503)});
  bindApiRunner();
  const PendingUpload entry = enqueue("offline.png");
  ASSERT_TRUE(waitUntil([&] { return state(entry.uuid).retryCount == 1 && !queue->isProcessing(); }));
  ASSERT_EQ(clock.armedTimerDelays(), (std::vector<std::chrono::milliseconds>{200ms}));

  // The signal is emitted by hand in place of a real resume. The log line is checked on the next
  // line without running the event loop, so the queue has to react within the emit.
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
  EXPECT_EQ(linesWith(QStringLiteral("🌅 App resumed — kicking upload worker")), 1);
  EXPECT_FALSE(queue->isProcessing()) << "the retry still waits out its delay";
  EXPECT_EQ(files.uploadRequests(), 1);

  // Manual time has not moved since the failure, so the second request can come only from this
  // call. The 200 ms timer must go too, or it would still show in the timer count at the end.
  queue->onConnectivityRestored();
  EXPECT_EQ(linesWith(QStringLiteral("📶 Connectivity restored, kicking worker")), 1);
  ASSERT_TRUE(reaches(entry.uuid, PendingUploadStatus::uploaded));
  EXPECT_EQ(files.uploadRequests(), 2);
  EXPECT_EQ(clock.activeTimerCount(), 0);
}

// Each reason has to appear in lastError after one failed attempt. An answer of ok false is a
// failure like any other and is retried; when it carries no error text, upload_logical_failure
// stands in for it.
TEST_F(UploadQueue, ServerAnswersAndMissingFilesFailTheAttemptWithTheirReason) {
  struct Case {
    const char* name;
    std::optional<FakeFileServer::Script> answer;
    bool deleteFile;
    QString reason;
  };
  const Case cases[] = {
      {"ok false without error", FakeFileServer::okFalse(std::nullopt), false,
       QStringLiteral("upload_logical_failure")},
      {"ok false with error", FakeFileServer::okFalse(QStringLiteral("quota_exceeded")), false,
       QStringLiteral("quota_exceeded")},
      {"file gone", std::nullopt, true, QStringLiteral("source_missing")},
  };
  bindApiRunner();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The case of the missing file scripts nothing, so no unused answer is left over for a later
    // upload.
    if (c.answer) files.script({*c.answer});
    const QString path = writeFile(QString::fromLatin1(c.name), "x");
    if (c.deleteFile) QFile::remove(path);
    // The enqueue() helper is not used because it would write the file again after its removal.
    // Enqueueing a missing path succeeds; the failure shows when the upload is attempted.
    const PendingUpload entry = runTask(queue->enqueue(1, std::nullopt, path, QStringLiteral("image/png")));
    ASSERT_TRUE(waitUntil([&] { return state(entry.uuid).retryCount == 1 && !queue->isProcessing(); }));
    EXPECT_TRUE(state(entry.uuid).lastError->contains(c.reason)) << state(entry.uuid).lastError->toStdString();
    // The entry is waiting for its retry at this point; removing it keeps it out of the next case.
    queue->remove(entry.uuid);
  }
}

// The slow answer keeps the first transfer open while the queue is destroyed, so the box is left
// with an entry marked uploading and no transfer behind it. Starting again must turn it back into
// a queued one.
TEST_F(UploadQueue, ARestartDuringAnUploadQueuesItAgainFromTheStart) {
  files.script({FakeFileServer::slow(400)});
  bindApiRunner();
  const PendingUpload entry = enqueue("cut.png", QByteArray(4096, 'c'));
  ASSERT_TRUE(waitUntil([&] { return files.uploadRequests() == 1; }));
  ASSERT_EQ(state(entry.uuid).status, PendingUploadStatus::uploading);
  restart();
  // Entries are loaded before a runner is bound, so that the queued status and zero progress can
  // be seen before the worker takes the entry.
  queue->initialize();
  const PendingUpload again = state(entry.uuid);
  EXPECT_EQ(again.status, PendingUploadStatus::queued);
  EXPECT_EQ(again.progressBytes, 0);
  EXPECT_EQ(again.clientMessageId, QStringLiteral("cmsg-cut.png"));
  EXPECT_EQ(linesWith(QStringLiteral("🔁 Rehydrated 1 interrupted uploads → queued")), 1);
  bindApiRunner();
  ASSERT_TRUE(reaches(entry.uuid, PendingUploadStatus::uploaded));
  // One request for the transfer that was cut and one for the full upload after the restart.
  EXPECT_EQ(files.uploadRequests(), 2);
}

TEST_F(UploadQueue, StoredEntriesReadWithDefaultsAndExpiredOnesGoAtStart) {
  const QDateTime now = clock.nowUtc();
  // Builds an entry created 30 days ago, with an optional last attempt. Age counts from that
  // attempt when there is one: failed6 stays although it was created long ago, while cancelledOld
  // has no attempt and is judged by its creation. The chat id 3.9 must read back as 3.
  auto stored = [&](const char* uuid, const char* status, int daysAgo, bool withAttempt) {
    Json json{{"uuid", uuid},
              {"chatId", 3.9},
              {"filePath", "/nowhere"},
              {"createdAt", toStd(PendingUpload::timeText(now.addDays(-30)))}};
    if (status) json["status"] = status;
    if (withAttempt) json["lastAttemptAt"] = toStd(PendingUpload::timeText(now.addDays(-daysAgo)));
    // The box holds an entry as a string with JSON text in it, not as a JSON object; hence the
    // double wrapping.
    return Json(dumpJson(json).toStdString());
  };
  platform::Box* box = boxOf(slotA);
  // Mime type, endpoint and status are left out to test their defaults. The unknown phase must
  // fall back to notInitialized, and of the chunk list 1, "x", 2.7 the reader keeps 1 and 2: text
  // is dropped and a fraction cut off.
  ASSERT_TRUE(box->put("bare", Json(dumpJson(Json{{"uuid", "bare"},
                                                  {"chatId", 3},
                                                  {"filePath", "/nowhere"},
                                                  {"createdAt", toStd(PendingUpload::timeText(now))},
                                                  {"phase", "teleporting"},
                                                  {"uploadedChunks", Json::array({1, "x", 2.7})}})
                                        .toStdString())));
  ASSERT_TRUE(box->put("failed8", stored("failed8", "failed", 8, true)));
  ASSERT_TRUE(box->put("failed6", stored("failed6", "failed", 6, true)));
  ASSERT_TRUE(box->put("cancelledOld", stored("cancelledOld", "cancelled", 0, false)));  // by its creation
  // Forty days old and still kept, because the cleaning applies to failed and cancelled entries.
  ASSERT_TRUE(box->put("uploadedOld", stored("uploadedOld", "uploaded", 40, true)));
  // Valid JSON whose uuid has the wrong type. The next value is an object where text is expected;
  // neither may stop the other entries from loading.
  ASSERT_TRUE(box->put("corrupt", Json("{\"uuid\": 5}")));
  ASSERT_TRUE(box->put("notText", Json{{"uuid", "x"}}));
  restart();
  queue->initialize();

  const PendingUpload bare = state(QStringLiteral("bare"));
  EXPECT_EQ(bare.mimeType, QStringLiteral("application/octet-stream"));
  EXPECT_EQ(bare.endpoint, QStringLiteral("/files/upload"));
  EXPECT_EQ(bare.status, PendingUploadStatus::queued);
  EXPECT_EQ(bare.phase, UploadPhase::notInitialized);
  EXPECT_EQ(bare.uploadedChunks, (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(state(QStringLiteral("failed6")).chatId, 3);
  EXPECT_FALSE(queue->entry(QStringLiteral("failed8")));
  EXPECT_FALSE(queue->entry(QStringLiteral("cancelledOld")));
  EXPECT_TRUE(queue->entry(QStringLiteral("uploadedOld")));
  EXPECT_FALSE(boxOf(slotA)->containsKey(QStringLiteral("failed8")));
  EXPECT_EQ(linesWith(QStringLiteral("🧹 Cleaned 2 expired failed/cancelled (>7d)")), 1);
  // An unreadable value is skipped with a warning and left where it is.
  EXPECT_EQ(linesWith(QStringLiteral("Skip corrupt pending_upload key=corrupt")), 1);
  EXPECT_TRUE(boxOf(slotA)->containsKey(QStringLiteral("corrupt")));
  // The three are bare, failed6 and uploadedOld.
  EXPECT_EQ(queue->items().size(), 3u);
}

// The text is compared byte by byte, so a reordered or added key shows up here. Absent fields such
// as lastError are written as null, whereas phase, the chunk fields and fileName do not appear
// until they have something to say.
TEST_F(UploadQueue, TheStoredFormKeepsItsKeyOrderAndLeavesDefaultsOut) {
  PendingUpload entry;
  entry.uuid = QStringLiteral("up_1_2");
  entry.chatId = 9;
  entry.filePath = QStringLiteral("/f");
  entry.mimeType = QStringLiteral("image/jpeg");
  // Written as local time with milliseconds and no zone suffix, so the expected text holds in
  // whatever zone the test runs.
  entry.createdAt = QDateTime(QDate(2024, 5, 1), QTime(10, 0, 0, 123), Qt::LocalTime);
  // An empty chunk list is set on purpose: it has to be left out of the text just as a missing one
  // would be.
  entry.uploadedChunks = std::vector<int64_t>{};
  const QByteArray plain = dumpJson(entry.toJson());
  EXPECT_EQ(plain, QByteArray(R"({"uuid":"up_1_2","chatId":9,"filePath":"/f","mimeType":"image/jpeg",)"
                              R"("endpoint":"/files/upload","fields":null,"clientMessageId":null,)"
                              R"("createdAt":"2024-05-01T10:00:00.123","status":"queued","retryCount":0,)"
                              R"("progressBytes":0,"totalBytes":0,"lastError":null,"lastAttemptAt":null,)"
                              R"("responseData":null})"));
  entry.phase = UploadPhase::chunking;
  entry.uploadedChunks = std::vector<int64_t>{0, 1};
  entry.chunkSize = 1024;
  // The name the server is told goes last, only when it differs from the file's own.
  entry.fileName = QStringLiteral("Отчёт.pdf");
  EXPECT_TRUE(dumpJson(entry.toJson()).endsWith(R"("fileName":"Отчёт.pdf"})"));
  // Reading back and writing again must give the same JSON, now with the optional fields filled
  // in.
  const PendingUpload back = PendingUpload::fromJson(entry.toJson());
  EXPECT_EQ(back.toJson(), entry.toJson());
  EXPECT_EQ(back.createdAt, entry.createdAt);
  // Both numbers are written in base 36: 36 becomes "10" and 35 becomes "z".
  EXPECT_EQ(PendingUpload::makeUuid(36, 35), QStringLiteral("up_10_z"));
}

// A switch takes three steps in the test: the active slot, the API token, and a new runner, as the
// old one is dropped with the slot. The transfer already under way finishes for A, but the worker
// must not go on to a2 under B's session.
TEST_F(UploadQueue, TheWorkerTakesOnlyTheActiveAccountsEntriesAndStopsBetweenEntriesOnASwitch) {
  files.script({FakeFileServer::slow(300)});
  bindApiRunner();
  const PendingUpload a1 = enqueue("a1.png");
  const PendingUpload a2 = enqueue("a2.png");
  // The switch has to happen after a1's request has left, since that request already carries A's
  // token.
  ASSERT_TRUE(waitUntil([&] { return files.uploadRequests() == 1; }));
  // The session moves to B while a1 is on the wire: a1 ends under A's token, a2 waits for A.
  identity.setActiveSlot(slotB);
  EXPECT_FALSE(queue->hasRunner()) << "a runner of A's session must not upload B's files";
  api->setToken(auth.issueAccessToken(slotB));
  EXPECT_TRUE(queue->items().empty());
  const PendingUpload b1 = enqueue("b1.png");
  bindApiRunner();
  ASSERT_TRUE(reaches(b1.uuid, PendingUploadStatus::uploaded));
  // The worker must be idle before the stored lists are compared, so that a stray upload of a2
  // would have had its chance to show.
  ASSERT_TRUE(waitUntil([&] { return !queue->isProcessing(); }));
  EXPECT_EQ(storedFor(slotA), QStringList{QStringLiteral("a1.png")});
  EXPECT_EQ(storedFor(slotB), QStringList{QStringLiteral("b1.png")});
  // a1's outcome reached A's box although A is no longer active.
  auto a1Stored = PendingUpload::fromJson(*parseJson(boxOf(slotA)->get(a1.uuid)->get<std::string>()));
  EXPECT_EQ(a1Stored.status, PendingUploadStatus::uploaded);
  EXPECT_FALSE(boxOf(slotB)->containsKey(a2.uuid));

  // Back on A the entry a2 is still queued and goes out once a runner is bound again.
  identity.setActiveSlot(slotA);
  api->setToken(auth.issueAccessToken(slotA));
  bindApiRunner();
  ASSERT_TRUE(reaches(a2.uuid, PendingUploadStatus::uploaded));
  EXPECT_EQ(storedFor(slotA), (QStringList{QStringLiteral("a1.png"), QStringLiteral("a2.png")}));
  // Just a1 and a2; b1 belongs to the other slot's list.
  EXPECT_EQ(queue->items().size(), 2u);
}

// An entry in the legacy box goes to the slot that is active at the first start, and the legacy
// box is deleted, so a later slot cannot claim the same entry again.
TEST_F(UploadQueue, TheSharedBoxMovesIntoTheFirstSlotOnceAndARemovedAccountTakesItsBox) {
  PendingUpload old;
  old.uuid = QStringLiteral("up_old_1");
  old.chatId = 4;
  old.filePath = writeFile("old.png", "old");
  old.createdAt = clock.nowUtc().addSecs(-60);
  // Put in place before the restart, so that the new queue meets the legacy box when it loads.
  ASSERT_TRUE(
      store->openBox(UploadQueueService::kLegacyBox)->put(old.uuid, Json(dumpJson(old.toJson()).toStdString())));
  restart();
  queue->initialize();
  EXPECT_TRUE(queue->entry(old.uuid));
  EXPECT_FALSE(store->boxExists(UploadQueueService::kLegacyBox));
  EXPECT_TRUE(boxOf(slotA)->containsKey(old.uuid));
  // Another account's first start finds nothing left to move.
  identity.setActiveSlot(slotB);
  EXPECT_TRUE(queue->items().empty());
  EXPECT_FALSE(boxOf(slotB)->containsKey(old.uuid));
  identity.setActiveSlot(slotA);
  EXPECT_TRUE(queue->entry(old.uuid));
}

// B's box must go while A is the active account, without touching A's entry. No runner is bound,
// so both entries simply stay queued.
TEST_F(UploadQueue, RemovingAnAccountDeletesItsBoxAndForgetsItsEntries) {
  auto prefs = platform::Preferences::open(dir.file("prefs"));
  platform::MemorySecureStore secrets;
  SecureStorageService storage{secrets};
  platform::HostChannel host;
  TokenManager tokens(storage, *prefs);
  ActiveSlot activeSlot(*prefs, storage, host);
  KeyCacheScope keyScope;
  // Needed as the sender of accountRemoved; the signal is emitted by hand below, so no other part
  // of an account removal runs.
  AccountProfilesService profiles(*prefs, storage, tokens, activeSlot, keyScope, clock);
  queue->followAccountRemovals(profiles);
  identity.setActiveSlot(slotB);
  const PendingUpload ofB = enqueue("b.png");
  identity.setActiveSlot(slotA);
  const PendingUpload ofA = enqueue("a.png");
  ASSERT_TRUE(store->boxExists(UploadQueueService::boxNameFor(slotB)));

  Q_EMIT profiles.accountRemoved(slotB);
  EXPECT_FALSE(store->boxExists(UploadQueueService::boxNameFor(slotB)));
  EXPECT_TRUE(queue->entry(ofA.uuid));
  // Switching to B afterwards shows that its entries are gone from memory as well as from disk.
  identity.setActiveSlot(slotB);
  EXPECT_FALSE(queue->entry(ofB.uuid));
  EXPECT_TRUE(queue->items().empty());
}

// Ownership of a file goes by its place: the queue deletes a file inside its folder along with the
// entry, and leaves a file elsewhere to its sender.
TEST_F(UploadQueue, AFileInTheQueuesFolderOutlivesARestartAndGoesWithItsEntry) {
  const QString folder = UploadQueueService::filesFolderFor(dir.file("data"));
  ASSERT_TRUE(queue->setFilesFolder(folder));
  // In Qt's permission flags this mask covers read, write and execute for the group and for
  // others.
  EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0) << "only this user may read it";
  QFile kept(folder + "/kept.bin");
  ASSERT_TRUE(kept.open(QIODevice::WriteOnly));
  kept.write("kept");
  // Closed before enqueueing, so that the four bytes are on disk when the queue looks at the file.
  kept.close();
  const PendingUpload owned = runTask(queue->enqueue(1, std::nullopt, kept.fileName(), QStringLiteral("image/png")));
  const PendingUpload outside = enqueue("outside.png");
  restart();
  // The folder setting does not survive in the queue object, so the new one is told again, before
  // it loads its entries.
  ASSERT_TRUE(queue->setFilesFolder(folder));
  queue->initialize();
  ASSERT_TRUE(QFile::exists(kept.fileName()));
  bindApiRunner();
  ASSERT_TRUE(reaches(owned.uuid, PendingUploadStatus::uploaded));
  ASSERT_TRUE(reaches(outside.uuid, PendingUploadStatus::uploaded));
  EXPECT_EQ(files.file(toQString((*state(owned.uuid).responseData)["file"]["id"].get<std::string>()))->bytes, "kept");
  queue->remove(owned.uuid);
  queue->remove(outside.uuid);
  EXPECT_FALSE(QFile::exists(kept.fileName()));
  EXPECT_TRUE(QFile::exists(outside.filePath)) << "a sender's own file is not the queue's";
}

// A missing store is logged as an error, yet the queue still counts as initialized and uploads.
// The price is that nothing is written to a box, so such entries would not survive a restart.
TEST_F(UploadQueue, WithoutABoxEntriesUploadInMemory) {
  queue->setBoxStore(nullptr);
  queue->initialize();
  EXPECT_TRUE(queue->isInitialized());
  EXPECT_EQ(linesWith(QStringLiteral("❌ UploadQueueService init error:")), 1);
  bindApiRunner();
  const PendingUpload entry = enqueue("memory.png");
  ASSERT_TRUE(reaches(entry.uuid, PendingUploadStatus::uploaded));
  EXPECT_FALSE(boxOf(slotA)->containsKey(entry.uuid));
}

TEST_F(UploadQueue, AWatchGivesTheCurrentStateThenEachChangeAndNothingForAnUnknownEntry) {
  // An unknown id still yields an object that can be connected to; it just never reports a state.
  // The counter is checked at the very end, so changes of the other entry must not leak into it
  // either.
  UploadWatch* unknown = queue->watch(QStringLiteral("up_nobody"));
  int unknownStates = 0;
  QObject::connect(unknown, &UploadWatch::changed, [&](const PendingUpload&) { ++unknownStates; });
  const PendingUpload entry = enqueue("watched.png");
  std::vector<PendingUploadStatus> seen;
  QObject::connect(queue->watch(entry.uuid), &UploadWatch::changed,
                   [&](const PendingUpload& state) { seen.push_back(state.status); });
  // Nobody is connected while watch() itself runs, so the current state can reach the slot only
  // afterwards, and the test waits for it.
  ASSERT_TRUE(waitUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen, std::vector<PendingUploadStatus>{PendingUploadStatus::queued});
  bindApiRunner();
  const auto final = runTask(queue->waitUntilFinal(entry.uuid));
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, PendingUploadStatus::uploaded);
  EXPECT_EQ(seen.front(), PendingUploadStatus::queued);
  EXPECT_EQ(seen.back(), PendingUploadStatus::uploaded);
  // Progress may report uploading several times, so the test fixes the first and last states and
  // just looks for uploading between them.
  EXPECT_NE(std::find(seen.begin(), seen.end(), PendingUploadStatus::uploading), seen.end());
  EXPECT_EQ(unknownStates, 0);
}

// Uploads over the loopback QUIC listener when the routing sends them there.
class UploadQueueOverQuic : public UploadQueue {
protected:
  // The HTTP side is up first, because the QUIC service is built on it. Routing state left by an
  // earlier test is cleared before the new settings, and the addressing comes last since the port
  // is known only after the QUIC server has started.
  void SetUp() override {
    UploadQueue::SetUp();
    QuicRoutingConfig::resetForTests();
    ApiConfig::configure(tamrix::testing::loopbackHosts());
    tamrix::testing::ensureQuicLibrary();
    QuicRoutingConfig::setQuicLibraryReady(true);
    prefs = platform::Preferences::open(dir.file("prefs"));
    QuicRoutingConfig::setPreferences(prefs.get());
    QuicRoutingConfig::setServiceMode(QuicServiceKind::filesUpload, QuicServiceRouteMode::quic);
    QuicLibrary::setClientDefaults(tamrix::testing::FakeQuicService::trustingClientConfig());
    files.installQuic(quic);
    ASSERT_TRUE(quic.start());
    QuicServerAddressing::install(tamrix::testing::loopbackAddressing(quic.port()));
  }
  // The base goes first, so the queue and its runner are gone before the settings they use are
  // reset. These settings are static and would otherwise reach later tests; the preferences
  // pointer in particular would outlive `prefs`.
  void TearDown() override {
    UploadQueue::TearDown();
    QuicServerAddressing::reset();
    QuicLibrary::setClientDefaults({});
    QuicRoutingConfig::setPreferences(nullptr);
    ApiConfig::configure(ServerHostSettings{});
  }
  std::unique_ptr<platform::Preferences> prefs;
  tamrix::testing::FakeQuicService quic{&http};
};

TEST_F(UploadQueueOverQuic, AnEntryGoesOverQuicWithItsProgressAndFields) {
  bindApiRunner();
  // 614400 bytes, enough for progress to be reported more than once.
  const QByteArray bytes(600 * 1024, 'q');
  const PendingUpload entry = enqueue("quic.bin", bytes);
  std::vector<int64_t> progress;
  // The signal does not say which entry changed, so the slot looks the entry up and records its
  // progress only while it is uploading.
  QObject::connect(queue.get(), &UploadQueueService::changed, [&] {
    if (auto e = queue->entry(entry.uuid); e && e->status == PendingUploadStatus::uploading)
      progress.push_back(e->progressBytes);
  });
  ASSERT_TRUE(reaches(entry.uuid, PendingUploadStatus::uploaded));
  const auto* stored = files.file(toQString((*state(entry.uuid).responseData)["file"]["id"].get<std::string>()));
  ASSERT_TRUE(stored);
  // Without this check an upload that went over plain HTTP would pass the rest of the test too.
  EXPECT_TRUE(stored->overQuic);
  EXPECT_EQ(stored->bytes, bytes);
  EXPECT_EQ(stored->fields["encryption_version"], "2");
  EXPECT_EQ(stored->ownerSlot, slotA);
  ASSERT_GE(progress.size(), 2u);
  // The last value seen while still uploading must be the full size, before the status turns to
  // uploaded.
  EXPECT_EQ(progress.back(), bytes.size());
  EXPECT_EQ(state(entry.uuid).totalBytes, bytes.size());
}

}  // namespace

#include "logging/remote_logger_service.h"

#include "core/clock.h"
#include "support/clock_waits.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_client_log_sink.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QSignalSpy>
#include <QThread>

#include <gtest/gtest.h>

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::LogLevel;
using tamrix::ManualClock;
using tamrix::RemoteLoggerDeviceFacts;
using tamrix::RemoteLoggerService;
using tamrix::StaticRemoteLoggerContext;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::runTask;
using tamrix::testing::TempDir;
using tamrix::testing::waitUntil;

namespace {

constexpr const char* kLogs = "/api/v1/logs/client";
constexpr const char* kHeartbeat = "/api/v1/users/client-devices/heartbeat";

QList<QByteArray> fileLines(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  QList<QByteArray> lines = file.readAll().split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.pop_back();
  return lines;
}

// Local wall time as the service writes it, formatted here independently.
QByteArray localStamp(const QDateTime& utc) { return utc.toLocalTime().toString(Qt::ISODateWithMs).toUtf8(); }

class RemoteLoggerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(fake.start());
    status = 200;
    fake.on("POST", kLogs, [this](const auto&) {
      return FakeResponse::json(Json{{"ok", true}}, status).after(delayMs);
    });
    fake.on("POST", kHeartbeat, [](const auto&) { return FakeResponse::json(Json{{"ok", true}}); });
  }

  std::unique_ptr<RemoteLoggerService> makeService(const QString& base = {}) {
    RemoteLoggerDeviceFacts facts{"1.5.5", "30", "macos_Mac14_ab12cd34", "Test Mac"};
    return std::make_unique<RemoteLoggerService>(
        clock, dir.path() + "/tamrix_data",
        std::make_shared<StaticRemoteLoggerContext>(base.isEmpty() ? fake.baseUrl() : base, facts));
  }

  void waitForUploads(int n) {
    ASSERT_TRUE(waitUntil([&] { return fake.countOf("POST", kLogs) >= n; }, 5000ms))
        << "uploads seen " << fake.countOf("POST", kLogs);
  }
  void waitIdle(RemoteLoggerService& service) {
    ASSERT_TRUE(waitUntil([&] { return !service.isSending(); }, 5000ms));
  }

  ManualClock clock;
  TempDir dir;
  FakeService fake;
  int status = 200;
  int delayMs = 0;
};

TEST_F(RemoteLoggerTest, UploadCarriesTheBodyAndHeadersOfTheEndpoint) {
  auto service = makeService();
  runTask(service->initialize());
  service->setUserId("42");
  service->setAuthToken("tok-abc");
  ASSERT_TRUE(waitUntil([&] { return fake.countOf("POST", kHeartbeat) == 1; }));

  service->i("hello", Json{{"b", 1}, {"a", 1.0}});
  service->logHttp("GET", "/chats", 200, 12);  // a debug entry waits for the timer
  EXPECT_EQ(fake.countOf("POST", kLogs), 0);
  service->e("boom", QString("E1"));  // an error goes at once
  waitForUploads(1);
  waitIdle(*service);

  const QByteArray ts = localStamp(clock.nowUtc());
  const auto upload = fake.requestsTo(kLogs).front();
  EXPECT_EQ(upload.body, QByteArray(R"({"app_version":"1.5.5+30","device":{"device_id":"macos_Mac14_ab12cd34",)"
                                    R"("device_name":"Test Mac","device_type":"macos","platform":"macos"},)"
                                    R"("user_id":"42","logs":[)"
                                    R"({"timestamp":")" +
                                    ts +
                                    R"(","level":"info","message":"hello","extra":{"b":1,"a":1.0}},)"
                                    R"({"timestamp":")" +
                                    ts +
                                    R"(","level":"debug","message":"HTTP GET /chats",)"
                                    R"("extra":{"status_code":200,"duration_ms":12}},)"
                                    R"({"timestamp":")" +
                                    ts +
                                    R"(","level":"error","message":"boom","error":"E1"}],)"
                                    R"("sent_at":")" +
                                    ts + R"("})"));
  EXPECT_EQ(upload.header("Content-Type"), QByteArray("application/json; charset=utf-8"));
  EXPECT_EQ(upload.header("X-Client-Version"), QByteArray("1.5.5+30"));
  EXPECT_EQ(upload.header("Authorization"), QByteArray("Bearer tok-abc"));

  const auto heartbeat = fake.requestsTo(kHeartbeat).front();
  EXPECT_EQ(heartbeat.body,
            QByteArray(R"({"app_version":"1.5.5+30","build_number":30,"heartbeat_at":")" + ts +
                       R"(","session":{"reason":"set_auth","user_id":"42"},)"
                       R"("device":{"device_id":"macos_Mac14_ab12cd34","device_name":"Test Mac",)"
                       R"("device_type":"macos","platform":"macos","app_version":"1.5.5","build_number":30}})"));
  EXPECT_EQ(heartbeat.header("Authorization"), QByteArray("Bearer tok-abc"));

  // Everything sent: the queue is empty and the buffer file is gone.
  EXPECT_TRUE(service->queuedEntries().empty());
  EXPECT_FALSE(QFile::exists(service->bufferFilePath()));
  EXPECT_TRUE(service->bufferFilePath().startsWith(dir.path() + "/tamrix_data/logs/"));

  // The timer carries the next batch; a 404 of an HTTP exchange is an error sent at once.
  service->i("later");
  clock.advance(10s);
  waitForUploads(2);
  waitIdle(*service);
  service->logHttp("POST", "/x", 404, 3);
  waitForUploads(3);
}

TEST_F(RemoteLoggerTest, FailedUploadsBackOffQuietlyAndOneSuccessResets) {
  auto service = makeService();
  runTask(service->initialize());
  status = 500;
  service->e("first failure");
  waitForUploads(1);
  waitIdle(*service);
  int uploads = 1;

  // After each failure no upload starts before the quiet time; the first timer tick after it does.
  struct Step {
    int quietSeconds;
    int streakAfterNext;
  };
  const Step steps[] = {{40, 2}, {80, 3}, {160, 4}, {180, 5}, {180, 6}};
  for (const Step& step : steps) {
    EXPECT_EQ(service->quietUntil(), clock.nowUtc().addSecs(step.quietSeconds)) << step.quietSeconds;
    service->i("while quiet: printed only");
    service->e("error while quiet: queued, not sent");
    clock.advance(std::chrono::seconds(step.quietSeconds - 1));
    // An upload is under way from the moment it starts (the queued error and the send timer's
    // ticks would start it at once): none is.
    EXPECT_FALSE(service->isSending()) << "sent during quiet time " << step.quietSeconds;
    EXPECT_EQ(fake.countOf("POST", kLogs), uploads) << "sent during quiet time " << step.quietSeconds;
    ASSERT_TRUE(tamrix::testing::advanceWhenArmed(clock, 1s)) << "the send timer at the end of the quiet time";
    waitForUploads(++uploads);
    waitIdle(*service);
    EXPECT_EQ(service->failureStreak(), step.streakAfterNext);
  }
  // Failed entries stay queued; the info entries made while quiet were never queued.
  for (const auto& entry : service->queuedEntries()) EXPECT_NE(entry.message, QString("while quiet: printed only"));
  EXPECT_EQ(service->queuedEntries().size(), 6u);

  status = 200;
  clock.advance(180s);
  waitForUploads(++uploads);
  waitIdle(*service);
  EXPECT_EQ(service->failureStreak(), 0);
  EXPECT_FALSE(service->isQuiet());
  EXPECT_TRUE(service->queuedEntries().empty());
  const Json sent = *fake.requestsTo(kLogs).back().json();
  EXPECT_EQ(sent["logs"].size(), 6u);

  // The streak starts again from the first step.
  status = 503;
  service->e("again");
  waitForUploads(++uploads);
  waitIdle(*service);
  EXPECT_EQ(service->quietUntil(), clock.nowUtc().addSecs(40));
}

TEST_F(RemoteLoggerTest, ADroppedConnectionCountsAsAFailure) {
  auto service = makeService();
  runTask(service->initialize());
  fake.on("POST", kLogs, [](const auto&) { return FakeResponse::dropped(); });
  service->e("x");
  ASSERT_TRUE(waitUntil([&] { return service->failureStreak() == 1; }));
  EXPECT_EQ(service->quietUntil(), clock.nowUtc().addSecs(40));
  EXPECT_EQ(service->queuedEntries().size(), 1u);
}

TEST_F(RemoteLoggerTest, OnlyTheEntriesSentAreRemovedEvenWithAFullQueue) {
  auto service = makeService();
  for (int i = 0; i < 199; ++i) service->i(QString("fill %1").arg(i));
  runTask(service->initialize());
  delayMs = 300;
  service->e("the 200th");
  ASSERT_TRUE(waitUntil([&] { return service->isSending(); }));
  // Arriving while the request runs: the three oldest leave the full queue to make room.
  service->w("late 1");
  service->w("late 2");
  service->w("late 3");
  ASSERT_EQ(service->queuedEntries().size(), 200u);
  waitForUploads(1);
  waitIdle(*service);

  EXPECT_EQ(fake.requestsTo(kLogs).front().json()->at("logs").size(), 200u);
  std::vector<QString> left;
  for (const auto& entry : service->queuedEntries()) left.push_back(entry.message);
  EXPECT_EQ(left, (std::vector<QString>{"late 1", "late 2", "late 3"}));
  const auto lines = fileLines(service->bufferFilePath());
  ASSERT_EQ(lines.size(), 3);
  EXPECT_EQ(tamrix::parseJson(lines[2])->at("message"), "late 3");
}

TEST_F(RemoteLoggerTest, TheBufferIsRestoredAfterARestartSkippingUnreadableLines) {
  QString path;
  {
    auto first = makeService();
    first->w("one");
    first->e("two", QString("cause"), QString("frame 1\nframe 2"));
    first->i("three", Json{{"k", "v"}});
    path = first->bufferFilePath();
    ASSERT_EQ(fileLines(path).size(), 3);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::Append));
    file.write("\n   \nnot json\n{\"timestamp\":5}\n");
  }
  auto second = makeService();
  runTask(second->initialize());
  EXPECT_EQ(second->bufferFilePath(), path);
  const auto entries = second->queuedEntries();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].message, QString("one"));
  EXPECT_EQ(entries[0].level, LogLevel::warning);
  EXPECT_EQ(entries[1].error, QString("cause"));
  EXPECT_EQ(entries[1].stackTrace, QString("frame 1\nframe 2"));
  EXPECT_EQ(entries[2].extra, (Json{{"k", "v"}}));
  EXPECT_EQ(entries[0].timestamp, clock.nowUtc());
  EXPECT_EQ(fileLines(path).size(), 7) << "restoring does not rewrite the file";
}

TEST_F(RemoteLoggerTest, TheBufferFileStaysBoundedWhileNothingIsSent) {
  QString path;
  {
    auto offline = makeService("http://127.0.0.1:1");  // nothing listens: every entry stays
    for (int i = 0; i < 1000; ++i) offline->i(QString("entry %1").arg(i));
    path = offline->bufferFilePath();
    const auto lines = fileLines(path);
    EXPECT_GE(lines.size(), RemoteLoggerService::kMaxQueue);
    EXPECT_LE(lines.size(), 2 * RemoteLoggerService::kMaxQueue + 1);
    EXPECT_EQ(tamrix::parseJson(lines.back())->at("message"), "entry 999");
  }
  // A restart restores the newest entries, as if the file had held every one of them.
  auto restarted = makeService("http://127.0.0.1:1");
  runTask(restarted->initialize());
  const auto entries = restarted->queuedEntries();
  ASSERT_EQ(entries.size(), size_t(RemoteLoggerService::kMaxQueue));
  EXPECT_EQ(entries.front().message, QString("entry 800"));
  EXPECT_EQ(entries.back().message, QString("entry 999"));
}

TEST_F(RemoteLoggerTest, EachRunningInstanceKeepsItsOwnBuffer) {
  auto first = makeService("http://127.0.0.1:1");  // nothing listens: its entries stay
  first->w("first window");
  auto second = makeService();
  second->w("second window");
  ASSERT_NE(first->bufferFilePath(), second->bufferFilePath());
  runTask(second->initialize());
  EXPECT_EQ(second->queuedEntries().size(), 1u) << "the other instance's entries are not taken over";
  second->e("send");
  waitForUploads(1);
  waitIdle(*second);
  EXPECT_FALSE(QFile::exists(second->bufferFilePath()));
  const auto lines = fileLines(first->bufferFilePath());
  ASSERT_EQ(lines.size(), 1);
  EXPECT_EQ(tamrix::parseJson(lines[0])->at("message"), "first window");
}

TEST_F(RemoteLoggerTest, TwelveEqualEntriesPassPerWindowBelowError) {
  struct Case {
    LogLevel level;
    size_t queued;
  };
  const Case cases[] = {{LogLevel::debug, 12},
                        {LogLevel::info, 12},
                        {LogLevel::warning, 12},
                        {LogLevel::error, 13},
                        {LogLevel::fatal, 13}};
  for (const Case& c : cases) {
    TempDir own;
    RemoteLoggerService service(clock, own.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>());
    QSignalSpy printed(&service, &RemoteLoggerService::entryLogged);
    for (int i = 0; i < 13; ++i) service.log(c.level, "same");
    EXPECT_EQ(service.queuedEntries().size(), c.queued) << tamrix::logLevelName(c.level).toStdString();
    EXPECT_EQ(static_cast<size_t>(fileLines(service.bufferFilePath()).size()), c.queued);
    EXPECT_EQ(printed.count(), 13) << "every entry is printed";
  }

  TempDir own;
  RemoteLoggerService service(clock, own.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>());
  for (int i = 0; i < 13; ++i) service.w("flood");
  service.i("flood");  // another level is another key
  clock.advance(30s);
  service.w("flood");  // exactly 30 s: still the same window
  EXPECT_EQ(service.queuedEntries().size(), 13u);
  clock.advance(1ms);
  service.w("flood");
  EXPECT_EQ(service.queuedEntries().size(), 14u);
}

TEST_F(RemoteLoggerTest, AnEntryCutByTheRateLimitNeverBuildsItsExtraMap) {
  RemoteLoggerService service(clock, dir.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>());
  int built = 0;
  for (int i = 0; i < 20; ++i) {
    service.i("per recipient", [&built, i] {
      ++built;
      return Json{{"n", i}, {"token", "secret-value"}};
    });
  }
  EXPECT_EQ(built, RemoteLoggerService::kRateLimitPerWindow);
  const auto entries = service.queuedEntries();
  ASSERT_EQ(entries.size(), size_t(RemoteLoggerService::kRateLimitPerWindow));
  EXPECT_EQ(entries.back().extra->at("n"), RemoteLoggerService::kRateLimitPerWindow - 1);
  EXPECT_EQ(entries.back().extra->at("token"), "<redacted>") << "a built map is redacted like any other";
}

// A call's audio thread logs through the same service: its entries are made on the service's own
// thread, in the order given, with the extra maps built while what they read still lived.
TEST_F(RemoteLoggerTest, EntriesFromAnotherThreadArriveInOrderWithTheirExtraMaps) {
  RemoteLoggerService service(clock, dir.path() + "/tamrix_data", std::make_shared<StaticRemoteLoggerContext>());
  std::unique_ptr<QThread> other(QThread::create([&service] {
    std::string decoder = "opus-7";
    service.i("first from the audio thread");
    service.i("second from the audio thread", [&decoder] { return Json{{"decoder", decoder}}; });
    service.w("third from the audio thread", QStringLiteral("decode failed"));
  }));
  other->start();
  ASSERT_TRUE(other->wait(5000));
  ASSERT_TRUE(waitUntil([&] { return service.queuedEntries().size() == 3; }));
  const auto entries = service.queuedEntries();
  EXPECT_EQ(entries[0].message, QStringLiteral("first from the audio thread"));
  EXPECT_EQ(entries[1].message, QStringLiteral("second from the audio thread"));
  ASSERT_TRUE(entries[1].extra);
  EXPECT_EQ(entries[1].extra->at("decoder"), "opus-7");
  EXPECT_EQ(entries[2].level, LogLevel::warning);
  EXPECT_EQ(entries[2].error, QStringLiteral("decode failed"));
}

TEST_F(RemoteLoggerTest, SecretsNeverReachAnEntryTheFileOrTheUpload) {
  auto service = makeService();
  runTask(service->initialize());
  delayMs = 0;
  struct Case {
    QString message;
    QString expected;
  };
  const Case cases[] = {
      {"ws connect wss://h/ws?token=abc.def&x=1", "ws connect wss://h/ws?token=<redacted>&x=1"},
      {"refresh_token=r-123 failed", "refresh_token=<redacted> failed"},
      {"Authorization: Bearer eyJhbGciOi.abc", "Authorization: <redacted>"},
      {R"(body {"password":"hunter 2","ok":true})", R"(body {"password":"<redacted>","ok":true})"},
      {"sig check signature=AbC== bad", "sig check signature=<redacted> bad"},
      {"key -----BEGIN RSA PRIVATE KEY-----\nMIIE\n-----END RSA PRIVATE KEY----- end",
       "key <redacted private key> end"},
      {"jwt eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOjF9.c2lnbmF0dXJl seen", "jwt <redacted> seen"},
      {"tokens=5 token_count=2 plain text", "tokens=5 token_count=2 plain text"},
      // Names and schemes in any case.
      {"PASSWORD=abc OK", "PASSWORD=<redacted> OK"},
      {"sent BEARER abc123", "sent Bearer <redacted>"},
  };
  QSignalSpy printed(service.get(), &RemoteLoggerService::entryLogged);
  for (const Case& c : cases) service->w(c.message);
  service->e("with extra", QString("accessToken: xyz"), std::nullopt,
             Json{{"token", "t1"},
                  {"nested", {{"private_key", "pk"}, {"url", "https://h/a?token=u1"}}},
                  {"has_token", true},
                  {"count", 3}});
  ASSERT_EQ(printed.count(), static_cast<int>(std::size(cases)) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(printed.at(static_cast<int>(i)).at(1).toString(), cases[i].expected);
  }
  waitForUploads(1);
  waitIdle(*service);
  const QByteArray upload = fake.requestsTo(kLogs).front().body;
  for (const char* secret : {"abc.def", "r-123", "hunter", "AbC==", "MIIE", "c2lnbmF0dXJl", "xyz", "t1", "pk", "u1"}) {
    EXPECT_FALSE(upload.contains(secret)) << secret;
  }
  const Json last = fake.requestsTo(kLogs).front().json()->at("logs").back();
  EXPECT_EQ(last["error"], "accessToken: <redacted>");
  EXPECT_EQ(last["extra"], Json::parse(R"({"token":"<redacted>","nested":{"private_key":"<redacted>",)"
                                       R"("url":"https://h/a?token=<redacted>"},"has_token":true,"count":3})"));
}

TEST_F(RemoteLoggerTest, HeartbeatNeedsATokenAndWaitsTwoMinutesUnlessForced) {
  auto service = makeService();
  runTask(service->initialize());
  EXPECT_EQ(fake.countOf("POST", kHeartbeat), 0) << "no token, no heartbeat";
  // A heartbeat counts as sent once its answer is read, some turns after the server saw it.
  QSignalSpy heartbeats(service.get(), &RemoteLoggerService::heartbeatFinished);
  service->setAuthToken("t");
  ASSERT_TRUE(waitUntil([&] { return fake.countOf("POST", kHeartbeat) == 1; }));
  ASSERT_TRUE(waitUntil([&] { return !fake.requests().empty(); }));
  ASSERT_TRUE(waitUntil([&] { return heartbeats.count() == 1; }));

  service->didChangeAppLifecycleState(Qt::ApplicationActive);  // within 120 s: skipped
  service->setAuthToken("t2");  // forced
  ASSERT_TRUE(waitUntil([&] { return fake.countOf("POST", kHeartbeat) == 2; }));
  ASSERT_TRUE(waitUntil([&] { return heartbeats.count() == 2; }));
  // The second heartbeat the server saw is the forced one: a heartbeat of the skipped change would
  // have gone before it, with the old token.
  const auto sent = fake.requestsTo(kHeartbeat);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].header("Authorization"), QByteArray("Bearer t2"));

  clock.advance(120s);
  service->didChangeAppLifecycleState(Qt::ApplicationActive);
  ASSERT_TRUE(waitUntil([&] { return fake.countOf("POST", kHeartbeat) == 3; }));
  EXPECT_EQ(fake.requestsTo(kHeartbeat).back().json()->at("session"), (Json{{"reason", "app_resumed"}}));
  EXPECT_EQ(fake.requestsTo(kHeartbeat).back().header("Authorization"), QByteArray("Bearer t2"));
}

TEST(RemoteLoggerDevService, TheLocalServiceTakesLogsAndHeartbeats) {
  FakeService dev;
  const auto routes = tamrix::testing::installDevRoutes(dev);
  ASSERT_TRUE(dev.start());
  ManualClock clock;
  TempDir dir;
  RemoteLoggerDeviceFacts facts{"1.5.5", "30", "macos_Mac14_ab12cd34", "Test Mac"};
  RemoteLoggerService service(clock, dir.path() + "/tamrix_data",
                              std::make_shared<StaticRemoteLoggerContext>(dev.baseUrl(), facts));
  QSignalSpy sent(&service, &RemoteLoggerService::sendFinished);
  QSignalSpy beat(&service, &RemoteLoggerService::heartbeatFinished);
  runTask(service.initialize());
  service.setAuthToken("tok-abc");
  service.e("boom", QString("E1"));
  ASSERT_TRUE(waitUntil([&] { return sent.count() == 1 && beat.count() == 1; }));
  EXPECT_TRUE(sent.front().front().toBool());
  EXPECT_TRUE(beat.front().front().toBool());
  EXPECT_FALSE(service.isQuiet());
  ASSERT_FALSE(routes.clientLogs->entries().empty());
  EXPECT_EQ(routes.clientLogs->entries().back()["message"], "boom");
  ASSERT_EQ(routes.clientLogs->heartbeats().size(), 1u);
  EXPECT_EQ(routes.clientLogs->heartbeats().front()["device"]["device_id"], "macos_Mac14_ab12cd34");
}

TEST(RemoteLoggerBackoff, DoublesFromFortyUpToThreeMinutes) {
  const std::pair<int, int> table[] = {{0, 20}, {1, 40}, {2, 80}, {3, 160}, {4, 180}, {7, 180}, {-1, 20}};
  for (auto [streak, seconds] : table) EXPECT_EQ(RemoteLoggerService::backoffFor(streak).count(), seconds) << streak;
}

}  // namespace

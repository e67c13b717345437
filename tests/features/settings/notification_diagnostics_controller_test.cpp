/*
 * Drives the notification diagnostics sheet's controller against a fake HTTP service on the
 * loopback interface. The controller reaches the outside through a set of function ports: the REST
 * ports use a real client, the local ones read and write fields of the fixture. A test prepares
 * the account and those fields, opens a controller, waits for its load to end and then compares
 * the sections computed from the loaded data. The timestamp test needs none of this and calls a
 * static formatter under a fixed time zone.
 */
#include "features/settings/notification_diagnostics_controller.h"

#include "config/api_config.h"
#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/realtime/api_config_sse_server_routing.h"
#include "services/realtime/sse_notification_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"
#include "support/loopback_hosts.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <stdexcept>

namespace notification_diagnostics_controller_test {

using tamrix::Json;
using tamrix::NotificationDiagnosticsController;
using tamrix::PermissionStatus;
using tamrix::PermissionStatuses;
using tamrix::testing::runTask;
using tamrix::testing::waitUntil;
using Tone = NotificationDiagnosticsController::Tone;

namespace {

// One account on the loopback service, its REST client, and what the sheet reads locally.
class NotificationDiagnosticsTest : public ::testing::Test {
protected:
  static inline const QString kSlot = QStringLiteral("DIAG01");

  void SetUp() override {
    tamrix::ApiConfig::configure(tamrix::testing::loopbackHosts());
    // The service must be running before its base URL is handed to the client below.
    ASSERT_TRUE(service.start());
    routes = tamrix::testing::installDevRoutes(service);
    routes.auth->addAccount(QByteArray(32, 'd'), kSlot);
    token = routes.auth->issueAccessToken(kSlot);
    api = std::make_unique<tamrix::ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, token, nullptr});
  }
  // The host configuration is shared by the whole process, so the defaults are put back for the
  // tests that follow.
  void TearDown() override { tamrix::ApiConfig::configure(tamrix::ServerHostSettings{}); }

  // The functions read the fixture when they are called, not when they are made, so a test can
  // change a field between two loads of one controller. They hold plain pointers to the fixture
  // and its client, and a controller must therefore not outlive either.
  NotificationDiagnosticsController::Ports ports() {
    NotificationDiagnosticsController::Ports p;
    tamrix::ApiService* client = api.get();
    // A coroutine lambda reads its captures from the closure object, so the port has to stay alive
    // until the task it started has finished.
    p.fetchBackend = [client]() -> QCoro::Task<Json> {
      Json answer = co_await client->get(QStringLiteral("/notifications/diagnostics"));
      co_return answer;
    };
    // The body is taken by value, which keeps it in the coroutine's own frame while the request is
    // under way.
    p.sendTest = [client](Json body) -> QCoro::Task<void> {
      co_await client->post(QStringLiteral("/notifications/test"), std::move(body));
    };
    p.lastPush = [this] { return lastPush; };
    p.forceSseForeground = [this] { return forceSse; };
    p.setForceSseForeground = [this](bool on) -> QCoro::Task<void> {
      forceSse = on;
      co_return;
    };
    p.permissionStatuses = [this]() -> QCoro::Task<PermissionStatuses> {
      // Thrown inside a coroutine, this reaches the caller when the task is awaited and stands for
      // a local step that fails.
      if (permissionsFail) throw std::runtime_error("host gone");
      PermissionStatuses read = statuses;  // a member named in `co_return` would be moved from
      co_return read;
    };
    // Runs last, so that a test can add ports or replace the ones set above.
    if (extra) extra(p);
    return p;
  }

  // Returns once the first load has ended, whether it succeeded or failed; callers check the phase
  // themselves. The check here is an EXPECT because a fatal assertion cannot be used in a function
  // that returns a value.
  std::unique_ptr<NotificationDiagnosticsController> open() {
    auto controller = std::make_unique<NotificationDiagnosticsController>(ports());
    EXPECT_TRUE(waitUntil([&] { return controller->phase() != NotificationDiagnosticsController::Phase::loading; }));
    return controller;
  }

  // The result refers into the given vector, so the caller must keep that vector in a named
  // variable for as long as it uses the section.
  static const NotificationDiagnosticsController::Section& section(
      const std::vector<NotificationDiagnosticsController::Section>& all, const QString& title) {
    for (const auto& s : all)
      if (s.title == title) return s;
    // Static, so that the reference stays valid after the return. An unknown title is recorded as
    // a failure and the test goes on with an empty section.
    static const NotificationDiagnosticsController::Section kNone;
    ADD_FAILURE() << "no section " << title.toStdString();
    return kNone;
  }

  tamrix::testing::FakeService service;
  tamrix::testing::DevRoutes routes;
  QString token;
  std::unique_ptr<tamrix::ApiService> api;
  std::optional<Json> lastPush;
  bool forceSse = false;
  bool permissionsFail = false;
  std::function<void(NotificationDiagnosticsController::Ports&)> extra;
  tamrix::ManualClock clock;
  PermissionStatuses statuses{{QStringLiteral("notification"), PermissionStatus::granted},
                              {QStringLiteral("microphone"), PermissionStatus::granted},
                              {QStringLiteral("camera"), PermissionStatus::granted}};
};

// This machine as it stands: its system and desktop, whether a notification service answers, and
// the event stream's real connection, down and then up; no row of another kind of device.
TEST_F(NotificationDiagnosticsTest, TheSectionsShowThisMachineAndTheEventStreamAsItStands) {
  auto* account = routes.auth->account(kSlot);
  for (int i = 0; i < 4; ++i)
    account->signedInDevices.push_back({QStringLiteral("macos_dev_%1").arg(i), QStringLiteral("Ноутбук %1").arg(i),
                                        QStringLiteral("2025-03-07T06:05:00Z"), QStringLiteral("macos")});
  account->signedInDevices.push_back({QString(), QString(), QString(), QString()});
  // Moves the nameless device to the front. The order is then nameless, 1, 2, 3, 0, and the first
  // three are the ones expected in the list.
  std::swap(account->signedInDevices[0], account->signedInDevices[4]);
  // The event stream of the account, against the loopback service as the program opens it.
  tamrix::ApiConfig::applyBaseUrl(service.baseUrl());
  tamrix::SseNotificationService stream(clock);
  stream.setServerRouting(std::make_shared<tamrix::ApiConfigSseServerRouting>());
  stream.updateAuthToken(token);
  // Keeps a reference to the local stream, so controllers may be opened only while this test body
  // runs.
  extra = [&stream](NotificationDiagnosticsController::Ports& p) {
    p.system = [] {
      return NotificationDiagnosticsController::SystemFacts{"Debian GNU/Linux 12 (bookworm)", "GNOME", "wayland"};
    };
    p.notificationServiceAnswers = []() -> QCoro::Task<bool> { co_return true; };
    p.sseConnected = [&stream] { return stream.isConnected(); };
    p.realtime = [] { return NotificationDiagnosticsController::RealtimeState{true, false, "QUIC"}; };
  };
  // Opens a new controller for every reading, so the rows show the stream's state at that moment.
  // They are copied into tuples, which outlive the local sections and can be compared as a whole.
  auto rowsOf = [&](const QString& title) {
    auto controller = open();
    EXPECT_EQ(controller->phase(), NotificationDiagnosticsController::Phase::shown);
    std::vector<std::tuple<QString, QString, Tone>> rows;
    const auto all = NotificationDiagnosticsController::sections(controller->data());
    for (const auto& row : section(all, title).rows) rows.emplace_back(row.label, row.value, row.tone);
    return rows;
  };
  using Rows = std::vector<std::tuple<QString, QString, Tone>>;
  EXPECT_EQ(rowsOf(QStringLiteral("Устройство")), (Rows{{"Система", "Debian GNU/Linux 12 (bookworm)", Tone::plain},
                                                        {"Рабочий стол", "GNOME (wayland)", Tone::plain},
                                                        {"Служба уведомлений", "Отвечает", Tone::green}}));
  const Rows stopped{{"Уведомления", "Разрешены", Tone::green},
                     {"SSE подключение", "Нет", Tone::orange},
                     {"Канал реального времени", "QUIC, подключён", Tone::green}};
  EXPECT_EQ(rowsOf(QStringLiteral("Разрешения и каналы")), stopped);
  runTask(stream.connect());
  // The connection may come up after connect() has returned, hence the separate wait.
  ASSERT_TRUE(waitUntil([&] { return stream.isConnected(); }));
  // Only the SSE row may differ once the stream is up; permission and realtime channel have to
  // stay the same.
  Rows running = stopped;
  running[1] = {"SSE подключение", "Активно", Tone::green};
  EXPECT_EQ(rowsOf(QStringLiteral("Разрешения и каналы")), running);
  stream.disconnect(QStringLiteral("test"));
  // No wait here: the stream has to count as disconnected as soon as disconnect() returns.
  EXPECT_EQ(rowsOf(QStringLiteral("Разрешения и каналы")), stopped);

  // The server counts the five devices and lists three, the nameless one as "Device".
  auto controller = open();
  const auto all = NotificationDiagnosticsController::sections(controller->data());
  const auto& backend = section(all, QStringLiteral("Backend"));
  EXPECT_FALSE(backend.note);
  // Two rows of figures come first, the second being the device count, and three devices follow.
  // The count of 5 covers the devices that are not listed too.
  ASSERT_EQ(backend.rows.size(), 5u);
  EXPECT_EQ(backend.rows[1].value, QStringLiteral("5"));
  EXPECT_EQ(backend.rows[2].label, QStringLiteral("Device"));
  EXPECT_EQ(backend.rows[2].value, QStringLiteral("видели —"));
  EXPECT_EQ(backend.rows[3].label, QStringLiteral("Ноутбук 1"));
  EXPECT_EQ(backend.rows[4].label, QStringLiteral("Ноутбук 2"));
  const auto& last = section(all, QStringLiteral("Последний push"));
  // With no push recorded, the section has a note in place of rows.
  EXPECT_EQ(last.note, QStringLiteral("Данных нет"));
  EXPECT_TRUE(last.rows.empty());
}

TEST_F(NotificationDiagnosticsTest, NotificationsDeniedInTheAuditReadDeniedHere) {
  // Set before the controller opens, because the permissions are read during the load.
  statuses[QStringLiteral("notification")] = PermissionStatus::denied;
  auto controller = open();
  const auto all = NotificationDiagnosticsController::sections(controller->data());
  const auto& row = section(all, QStringLiteral("Разрешения и каналы")).rows.front();
  EXPECT_EQ((std::pair{row.value, row.tone}), (std::pair{QStringLiteral("Запрещены"), Tone::red}));
}

TEST_F(NotificationDiagnosticsTest, AFailingServerStandsInItsSectionAndAFailingLocalStepFailsTheLoad) {
  // The server answers this token with 401. The error is kept as the note of the backend section,
  // and the load as a whole still succeeds.
  api->setToken(QStringLiteral("not-a-token"));
  auto controller = open();
  ASSERT_EQ(controller->phase(), NotificationDiagnosticsController::Phase::shown);
  const auto failedSections = NotificationDiagnosticsController::sections(controller->data());
  const auto& backend = section(failedSections, QStringLiteral("Backend"));
  // Fatal, because the following lines dereference the note.
  ASSERT_TRUE(backend.note) << controller->data().dump();
  EXPECT_TRUE(backend.note->contains(QStringLiteral("[401]"))) << backend.note->toStdString();
  EXPECT_EQ(backend.noteTone, Tone::error);
  EXPECT_TRUE(backend.rows.empty());

  permissionsFail = true;
  controller->refresh();
  // This relies on refresh() entering the loading phase before it returns. Otherwise the wait
  // would end at once on the phase of the previous load.
  ASSERT_TRUE(waitUntil([&] { return controller->phase() != NotificationDiagnosticsController::Phase::loading; }));
  EXPECT_EQ(controller->phase(), NotificationDiagnosticsController::Phase::failed);
}

TEST_F(NotificationDiagnosticsTest, TwoQuickTapsSendOneTestPushThatReachesTheCallersStream) {
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(service.baseUrl() + QStringLiteral("/api/v1/notifications/stream"))};
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  // Declared after the manager, so the reply is destroyed before the manager that created it.
  std::unique_ptr<QNetworkReply> stream(nam.get(request));
  QByteArray received;
  QObject::connect(stream.get(), &QNetworkReply::readyRead, [&] { received += stream->readAll(); });
  // The greeting shows that the server has accepted the stream. A push sent earlier could miss it.
  ASSERT_TRUE(waitUntil([&] { return received.contains(": connected"); }));

  auto controller = open();
  const auto shown = NotificationDiagnosticsController::sections(controller->data());
  EXPECT_EQ(section(shown, QStringLiteral("Backend")).rows[0].value, QStringLiteral("1"));
  controller->sendTestPush();
  // No event loop runs between the two calls, so the first request is still under way and the
  // second call must be dropped. The single recorded POST below confirms it.
  controller->sendTestPush();
  EXPECT_TRUE(controller->sending());
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  EXPECT_EQ(controller->result(), QStringLiteral("✅ Тестовое уведомление отправлено"));
  const auto posts = service.requestsTo(QStringLiteral("/api/v1/notifications/test"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json(), (Json{{"type", "chat_message"},
                                   {"title", "Tamrix test"},
                                   {"body", "Проверка доставки push-уведомлений"}}));
  // The push arrives over a different connection than the answer to the POST, so it needs its own
  // wait.
  ASSERT_TRUE(waitUntil([&] { return received.contains("Tamrix test"); }));
  EXPECT_TRUE(received.contains("\"type\":\"chat_message\""));
  // Sending does not reload the data.
  EXPECT_EQ(service.countOf(QStringLiteral("GET"), QStringLiteral("/api/v1/notifications/diagnostics")), 1);

  // The controller's ports use this same client, so the next send fails with 401, and the error
  // line has to replace the earlier success line.
  api->setToken(QStringLiteral("not-a-token"));
  controller->sendTestPush();
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  ASSERT_TRUE(controller->result());
  EXPECT_TRUE(controller->result()->startsWith(QStringLiteral("❌ Ошибка отправки: ")) &&
              controller->result()->contains(QStringLiteral("[401]")))
      << controller->result()->toStdString();
  EXPECT_FALSE(NotificationDiagnosticsController::isSuccessLine(*controller->result()));
}

TEST_F(NotificationDiagnosticsTest, TheReliabilitySwitchIsStoredAndTheSheetLoadsAgain) {
  lastPush = Json{{"ts", "2025-03-07T06:05:00Z"}, {"source", "sse"}, {"type", "chat_message"}};
  auto controller = open();
  // The fallback is the opposite of the expected value, so a missing key fails the check instead
  // of passing as false.
  EXPECT_EQ(controller->data().value("forceSseForeground", true), false);
  controller->setReliabilityMode(true);
  // Both conditions are needed: the phase shows that the reload has finished, the value that the
  // data is the new one.
  ASSERT_TRUE(waitUntil([&] { return controller->phase() == NotificationDiagnosticsController::Phase::shown &&
                                     controller->data().value("forceSseForeground", false); }));
  EXPECT_TRUE(forceSse);
  const auto reloaded = NotificationDiagnosticsController::sections(controller->data());
  const auto& last = section(reloaded, QStringLiteral("Последний push"));
  ASSERT_EQ(last.rows.size(), 3u);
  EXPECT_EQ(last.rows[1].value, QStringLiteral("sse"));
  EXPECT_EQ(last.rows[2].value, QStringLiteral("chat_message"));
}

TEST(NotificationDiagnosticsTimestamps, ShownInLocalTimeAndUnparsableTextStaysAsItIs) {
  const QByteArray before = qgetenv("TZ");
  // POSIX zones count westward, so "XST-3" lies three hours ahead of UTC and 06:05Z reads 09:05.
  // The call to tzset() makes the C library take over the changed variable.
  qputenv("TZ", "XST-3");
  tzset();
  struct Case {
    std::optional<QString> in;
    const char* out;
  };
  const Case cases[] = {
      {QStringLiteral("2025-03-07T06:05:00Z"), "2025-03-07 09:05"},
      {QStringLiteral("2025-03-07T06:05:00.250Z"), "2025-03-07 09:05"},
      {QStringLiteral("yesterday"), "yesterday"},
      {QString(), "—"},
      {std::nullopt, "—"},
  };
  // EXPECT lets the test go on after a mismatch, so the time zone below is restored in any case.
  for (const Case& c : cases)
    EXPECT_EQ(NotificationDiagnosticsController::formatTimestamp(c.in), QString::fromUtf8(c.out))
        << c.in.value_or(QStringLiteral("<none>")).toStdString();
  // An unset variable was read as empty, so it is removed again rather than set to an empty text.
  if (before.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", before);
  tzset();
}

}  // namespace

}  // namespace notification_diagnostics_controller_test

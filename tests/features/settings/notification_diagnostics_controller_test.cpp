#include "features/settings/notification_diagnostics_controller.h"

#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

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
using tamrix::testing::waitUntil;
using Tone = NotificationDiagnosticsController::Tone;

namespace {

// One account on the loopback service, its REST client, and what the sheet reads locally.
class NotificationDiagnosticsTest : public ::testing::Test {
protected:
  static inline const QString kSlot = QStringLiteral("DIAG01");

  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = tamrix::testing::installDevRoutes(service);
    routes.auth->addAccount(QByteArray(32, 'd'), kSlot);
    token = routes.auth->issueAccessToken(kSlot);
    api = std::make_unique<tamrix::ApiService>(tamrix::ApiServiceOptions{service.baseUrl(), nullptr, token, nullptr});
  }

  NotificationDiagnosticsController::Ports ports() {
    NotificationDiagnosticsController::Ports p;
    tamrix::ApiService* client = api.get();
    p.fetchBackend = [client]() -> QCoro::Task<Json> {
      Json answer = co_await client->get(QStringLiteral("/notifications/diagnostics"));
      co_return answer;
    };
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
      if (permissionsFail) throw std::runtime_error("host gone");
      co_return statuses;
    };
    return p;
  }

  std::unique_ptr<NotificationDiagnosticsController> open() {
    auto controller = std::make_unique<NotificationDiagnosticsController>(ports());
    EXPECT_TRUE(waitUntil([&] { return controller->phase() != NotificationDiagnosticsController::Phase::loading; }));
    return controller;
  }

  static const NotificationDiagnosticsController::Section& section(
      const std::vector<NotificationDiagnosticsController::Section>& all, const QString& title) {
    for (const auto& s : all)
      if (s.title == title) return s;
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
  PermissionStatuses statuses{{QStringLiteral("notification"), PermissionStatus::granted},
                              {QStringLiteral("microphone"), PermissionStatus::granted},
                              {QStringLiteral("camera"), PermissionStatus::granted}};
};

TEST_F(NotificationDiagnosticsTest, TheSectionsShowThisPlatformTheServersDevicesAndTheLastPush) {
  auto* account = routes.auth->account(kSlot);
  for (int i = 0; i < 4; ++i)
    account->signedInDevices.push_back({QStringLiteral("macos_dev_%1").arg(i), QStringLiteral("Mac %1").arg(i),
                                        QStringLiteral("2025-03-07T06:05:00Z")});
  account->signedInDevices.push_back({QString(), QString(), QString()});
  std::swap(account->signedInDevices[0], account->signedInDevices[4]);
  auto controller = open();
  ASSERT_EQ(controller->phase(), NotificationDiagnosticsController::Phase::shown);
  const auto all = NotificationDiagnosticsController::sections(controller->data());
  const auto& device = section(all, QStringLiteral("Устройство"));
  ASSERT_EQ(device.rows.size(), 4u);
  EXPECT_EQ(device.rows[0].value, QStringLiteral("Android"));
  EXPECT_EQ(device.rows[1].value, QStringLiteral("—"));
  EXPECT_EQ(device.rows[2].value, QStringLiteral("—"));
  EXPECT_EQ((std::pair{device.rows[3].value, device.rows[3].tone}), (std::pair{QStringLiteral("Нет"), Tone::orange}));
  const auto& channels = section(all, QStringLiteral("Разрешения и каналы"));
  std::vector<std::pair<QString, Tone>> values;
  for (const auto& row : channels.rows) values.emplace_back(row.value, row.tone);
  const std::vector<std::pair<QString, Tone>> expected = {
      {QStringLiteral("Разрешены"), Tone::green}, {QStringLiteral("Без ограничений"), Tone::green},
      {QStringLiteral("Нет"), Tone::orange},      {QStringLiteral("0 / 0 / 0"), Tone::plain},
      {QStringLiteral("0 / 0"), Tone::plain},     {QStringLiteral("Нет"), Tone::plain}};
  EXPECT_EQ(values, expected);
  // The server counts the five devices and lists three, the nameless one as "Device".
  const auto& backend = section(all, QStringLiteral("Backend"));
  EXPECT_FALSE(backend.note);
  ASSERT_EQ(backend.rows.size(), 6u);
  EXPECT_EQ(backend.rows[0].value, QStringLiteral("0"));
  EXPECT_EQ(backend.rows[2].value, QStringLiteral("5"));
  EXPECT_EQ(backend.rows[3].label, QStringLiteral("Device"));
  EXPECT_EQ(backend.rows[3].value, QStringLiteral("видели —"));
  EXPECT_EQ(backend.rows[4].label, QStringLiteral("Mac 1"));
  EXPECT_EQ(backend.rows[5].label, QStringLiteral("Mac 2"));
  const auto& last = section(all, QStringLiteral("Последний push"));
  EXPECT_EQ(last.note, QStringLiteral("Данных нет"));
  EXPECT_TRUE(last.rows.empty());
}

TEST_F(NotificationDiagnosticsTest, NotificationsDeniedInTheAuditReadDeniedHere) {
  statuses[QStringLiteral("notification")] = PermissionStatus::denied;
  auto controller = open();
  const auto all = NotificationDiagnosticsController::sections(controller->data());
  const auto& row = section(all, QStringLiteral("Разрешения и каналы")).rows.front();
  EXPECT_EQ((std::pair{row.value, row.tone}), (std::pair{QStringLiteral("Запрещены"), Tone::red}));
}

TEST_F(NotificationDiagnosticsTest, AFailingServerStandsInItsSectionAndAFailingLocalStepFailsTheLoad) {
  api->setToken(QStringLiteral("not-a-token"));
  auto controller = open();
  ASSERT_EQ(controller->phase(), NotificationDiagnosticsController::Phase::shown);
  const auto failedSections = NotificationDiagnosticsController::sections(controller->data());
  const auto& backend = section(failedSections, QStringLiteral("Backend"));
  ASSERT_TRUE(backend.note) << controller->data().dump();
  EXPECT_TRUE(backend.note->contains(QStringLiteral("[401]"))) << backend.note->toStdString();
  EXPECT_EQ(backend.noteTone, Tone::error);
  EXPECT_TRUE(backend.rows.empty());

  permissionsFail = true;
  controller->refresh();
  ASSERT_TRUE(waitUntil([&] { return controller->phase() != NotificationDiagnosticsController::Phase::loading; }));
  EXPECT_EQ(controller->phase(), NotificationDiagnosticsController::Phase::failed);
}

TEST_F(NotificationDiagnosticsTest, TwoQuickTapsSendOneTestPushThatReachesTheCallersStream) {
  QNetworkAccessManager nam;
  QNetworkRequest request{QUrl(service.baseUrl() + QStringLiteral("/api/v1/notifications/stream"))};
  request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
  std::unique_ptr<QNetworkReply> stream(nam.get(request));
  QByteArray received;
  QObject::connect(stream.get(), &QNetworkReply::readyRead, [&] { received += stream->readAll(); });
  ASSERT_TRUE(waitUntil([&] { return received.contains(": connected"); }));

  auto controller = open();
  const auto shown = NotificationDiagnosticsController::sections(controller->data());
  EXPECT_EQ(section(shown, QStringLiteral("Backend")).rows[0].value, QStringLiteral("1"));
  controller->sendTestPush();
  controller->sendTestPush();
  EXPECT_TRUE(controller->sending());
  ASSERT_TRUE(waitUntil([&] { return !controller->sending(); }));
  EXPECT_EQ(controller->result(), QStringLiteral("✅ Тестовое уведомление отправлено"));
  const auto posts = service.requestsTo(QStringLiteral("/api/v1/notifications/test"));
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].json(), (Json{{"type", "chat_message"},
                                   {"title", "Tamrix test"},
                                   {"body", "Проверка доставки push-уведомлений"}}));
  ASSERT_TRUE(waitUntil([&] { return received.contains("Tamrix test"); }));
  EXPECT_TRUE(received.contains("\"type\":\"chat_message\""));
  // Sending does not reload the data.
  EXPECT_EQ(service.countOf(QStringLiteral("GET"), QStringLiteral("/api/v1/notifications/diagnostics")), 1);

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
  EXPECT_EQ(controller->data().value("forceSseForeground", true), false);
  controller->setReliabilityMode(true);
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
  for (const Case& c : cases)
    EXPECT_EQ(NotificationDiagnosticsController::formatTimestamp(c.in), QString::fromUtf8(c.out))
        << c.in.value_or(QStringLiteral("<none>")).toStdString();
  if (before.isEmpty())
    qunsetenv("TZ");
  else
    qputenv("TZ", before);
  tzset();
}

}  // namespace

}  // namespace notification_diagnostics_controller_test

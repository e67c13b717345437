// Webhook set-up and its delivery log against the loopback service, with a second loopback server
// as the outside site: the set-up, the first call with the secret, each later message of a member
// delivered and logged with its outcome, and the refusals.
#include "features/bots/controllers/bot_webhook_setup_controller.h"

#include "bots_fixture.h"
#include "features/bots/controllers/bot_webhook_log_controller.h"

namespace tamrix::testing {
namespace {

// Each test starts with a fresh bot of the owner's that already sits in the shared chat, and with
// ports that write down what the controller would show. The lists and the counter below therefore
// tell which way a set-up went. site is a server apart from service, so calls to the outside
// webhook and calls to the program's own API are recorded separately.
class WebhookTest : public BotsFixture {
protected:
  void SetUp() override {
    // The base comes first: routes, me and chatId, used below, are filled there.
    BotsFixture::SetUp();
    ASSERT_TRUE(site.start());
    // The manual clock starts at the real time. qr() counts its expiry from it, while the log
    // views below are given the system's current time, so the two agree.
    clock.setNow(QDateTime::currentDateTimeUtc());
    routes.bots->createBot(me, "hook_bot");
    bot = routes.bots->botNamed("hook_bot");
    // Creating a bot puts it in no chat. Without this membership a friend's post would have no
    // webhook to go to.
    routes.chats->chat(chatId)->members.push_back(bot->slot);
  }
  // The lambdas hold this and api is a plain pointer, so a controller built from these ports must
  // not outlive the fixture. The tests keep theirs as locals.
  BotWebhookSetupController::Ports ports() {
    BotWebhookSetupController::Ports p;
    p.api = api.get();
    p.clock = &clock;
    // The answer is yes at once, so a payload that gets this far goes on to the server. Host and
    // site name are joined by a bar, so one comparison checks both and their order.
    p.confirm = [this](QString host, QString siteName) {
      confirmations << (host + "|" + siteName);
      return ready(true);
    };
    p.showSuccess = [this](QString host, QString siteName) {
      successes << (host + "|" + siteName);
      return done();
    };
    p.showError = [this](QString text) {
      errors << text;
      return done();
    };
    p.showLoading = [](QString) {};
    p.dismissLoading = [] {};
    p.leave = [this] { ++left; };
    return p;
  }
  // Builds the text a site would put in its QR. secondsLeft counts from the test clock: 600 gives
  // ten minutes of validity, -1 a code that ran out a second ago. Qt::ISODate drops the
  // milliseconds, so the written moment may lie a fraction of a second earlier.
  QString qr(const QString& url, qint64 secondsLeft = 600) {
    return QString::fromUtf8(dumpJson(Json{{"type", "tamrix-webhook-setup"},
                                           {"v", 1},
                                           {"webhook_url", toStd(url)},
                                           {"site_name", "Мой сайт"},
                                           {"expires_at", toStd(clock.nowUtc().addSecs(secondsLeft).toString(Qt::ISODate))}}));
  }

  FakeService site;
  // Points at the fake server's own record and owns nothing. Tests read the secret and the
  // deliveries through it as they change, and may alter the stored address behind the client's
  // back.
  FakeBotServer::Bot* bot = nullptr;
  QStringList confirmations;
  QStringList successes;
  QStringList errors;
  int left = 0;
};

TEST_F(WebhookTest, SetUpDeliversEachLaterMemberMessageAndLogsIt) {
  // The handler reads status by reference at the moment of each call, so the test can turn the
  // site from 200 to 503 later without registering it again.
  int status = 200;
  site.on("POST", "/hook", [&status](const RecordedRequest&) { return FakeResponse::json(Json{{"ok", true}}, status); });
  BotWebhookSetupController controller(ports(), QString::number(bot->id), "hook_bot");
  runTask(controller.handlePayload(qr(site.baseUrl() + "/hook")));
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  // The user is asked about the host alone; the path /hook is not part of what is shown.
  EXPECT_EQ(confirmations, QStringList{"127.0.0.1|Мой сайт"});
  EXPECT_EQ(successes, QStringList{"127.0.0.1|Мой сайт"});
  EXPECT_EQ(left, 1);
  // The body carries the whole address.
  const Json setup = service.requestsTo(QStringLiteral("/api/v1/bots/%1/webhook-setup").arg(bot->id)).back().json().value();
  EXPECT_EQ(setup["webhook_url"], toStd(site.baseUrl() + "/hook"));

  // The first call hands the secret over; later ones carry it in their header.
  ASSERT_TRUE(waitUntil([&] { return site.countOf("POST", "/hook") == 1 && routes.bots->deliveriesInFlight() == 0; }));
  const RecordedRequest first = site.requestsTo("/hook").front();
  EXPECT_EQ(first.json().value()["secret_token"], toStd(bot->webhookSecret));
  postAsFriend("привет боту");
  ASSERT_TRUE(waitUntil([&] { return site.countOf("POST", "/hook") == 2 && routes.bots->deliveriesInFlight() == 0; }));
  const RecordedRequest update = site.requestsTo("/hook").back();
  EXPECT_EQ(update.header("X-Tamrix-Bot-Api-Secret-Token"), bot->webhookSecret.toUtf8());
  EXPECT_EQ(update.json().value()["message"]["text"], "привет боту");
  // The bot's own messages go nowhere.
  EXPECT_EQ(sendAsBot(bot->token, chatId, "ответ"), 200);
  // Changed only after the second delivery has ended, so the log holds two answers of 200 and then
  // one of 503. If the bot's own message above had been delivered too, the log would hold four
  // entries instead of the three asserted below.
  status = 503;
  postAsFriend("ещё");
  ASSERT_TRUE(waitUntil([&] { return site.countOf("POST", "/hook") == 3 && routes.bots->deliveriesInFlight() == 0; }));

  BotWebhookLogController log(api.get(), QString::number(bot->id));
  log.load();
  ASSERT_TRUE(waitUntil([&] { return log.body() != BotWebhookLogController::Body::loading; }));
  ASSERT_EQ(log.body(), BotWebhookLogController::Body::list);
  ASSERT_EQ(log.entries().size(), 3);
  const QDateTime now = QDateTime::currentDateTimeUtc();
  // Entries come newest first: index 0 is the post answered with 503 and index 2 the verification
  // call made by the set-up.
  const WebhookLogEntryView newest = BotWebhookLogController::view(log.entries()[0], now);
  EXPECT_EQ(newest.outcome, WebhookLogEntryView::Outcome::http5xx);
  EXPECT_EQ(newest.statusChip, "HTTP 503");
  // The chip is optional, so it is tested before it is read. The time itself varies from run to
  // run, hence the check of the unit alone.
  EXPECT_TRUE(newest.latencyChip && newest.latencyChip->endsWith("ms"));
  EXPECT_EQ(newest.updateType, "message");
  EXPECT_EQ(newest.webhookUrl, site.baseUrl() + "/hook");
  EXPECT_EQ(newest.time.size(), 8);  // today: with seconds
  EXPECT_EQ(BotWebhookLogController::view(log.entries()[2], now).updateType, "webhook_verification");
  EXPECT_EQ(service.requestsTo(QStringLiteral("/api/v1/bots/%1/webhook-delivery-log").arg(bot->id))
                .back()
                .query.queryItemValue("limit"),
            "100");
}

TEST_F(WebhookTest, AnAbsentSiteIsLoggedAsANetworkFailure) {
  site.on("POST", "/hook", [](const RecordedRequest&) { return FakeResponse::json(Json::object()); });
  // The site answers during the set-up, so the webhook is accepted first and the failure comes
  // from a later delivery.
  BotWebhookSetupController controller(ports(), QString::number(bot->id), "hook_bot");
  runTask(controller.handlePayload(qr(site.baseUrl() + "/hook")));
  // Nothing in flight is also true before the verification call has begun, so the log must hold an
  // entry as well.
  ASSERT_TRUE(waitUntil([&] { return routes.bots->deliveriesInFlight() == 0 && !bot->deliveries.empty(); }));
  // The address is swapped in the server's record, without a second set-up. Nothing is expected to
  // listen on loopback port 1, so the connection itself fails and no HTTP status exists.
  bot->webhookUrl = QStringLiteral("http://127.0.0.1:1/closed");
  postAsFriend("в пустоту");
  ASSERT_TRUE(waitUntil([&] { return bot->deliveries.size() == 2 && routes.bots->deliveriesInFlight() == 0; }));
  const WebhookLogEntryView view = BotWebhookLogController::view(bot->deliveries.front(), QDateTime::currentDateTimeUtc());
  EXPECT_EQ(view.outcome, WebhookLogEntryView::Outcome::network);
  EXPECT_TRUE(view.errorText.has_value());
}

TEST_F(WebhookTest, RefusalsOfTheClientAndOfTheServer) {
  BotWebhookSetupController controller(ports(), QString::number(bot->id), "hook_bot");
  // The first code is expired and stops before the question. The second is valid, gets a yes and
  // is refused by the server with 422. That is why two errors stand against one confirmation.
  runTask(controller.handlePayload(qr("https://hooks.example/in", -1)));
  runTask(controller.handlePayload(qr("https://hooks.example/in")));
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0], "QR истёк. Попросите сайт обновить QR");
  EXPECT_TRUE(errors[1].startsWith("Не удалось подключить: [422] ")) << errors[1].toStdString();
  EXPECT_EQ(confirmations.size(), 1);
  // After either refusal the controller must be idle again, the page still open and no address
  // stored on the server.
  EXPECT_FALSE(controller.isBusy());
  EXPECT_EQ(left, 0);
  EXPECT_TRUE(bot->webhookUrl.isEmpty());
}

TEST_F(WebhookTest, EmptyAndFailedLogs) {
  BotWebhookLogController log(api.get(), QString::number(bot->id));
  log.load();
  ASSERT_TRUE(waitUntil([&] { return log.body() != BotWebhookLogController::Body::loading; }));
  EXPECT_EQ(log.body(), BotWebhookLogController::Body::empty);
  const QString path = QStringLiteral("/api/v1/bots/%1/webhook-delivery-log").arg(bot->id);
  // A null list counts as an empty log, not as a failure.
  service.onJson("GET", path, Json{{"entries", nullptr}});
  log.load();
  ASSERT_TRUE(waitUntil([&] { return log.body() != BotWebhookLogController::Body::loading; }));
  EXPECT_EQ(log.body(), BotWebhookLogController::Body::empty);
  service.onJson("GET", path, Json{{"error", Json{{"message", "журнал недоступен"}}}}, 500);
  log.load();
  // This wait relies on load() putting the body back to loading before it returns. Otherwise it
  // would end at once on the empty state left by the load before.
  ASSERT_TRUE(waitUntil([&] { return log.body() != BotWebhookLogController::Body::loading; }));
  EXPECT_EQ(log.body(), BotWebhookLogController::Body::error);
  EXPECT_EQ(log.error(), "[500] журнал недоступен");
}

}  // namespace
}  // namespace tamrix::testing

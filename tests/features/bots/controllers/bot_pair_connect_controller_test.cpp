// Pair-connect against the loopback service: a site's session bound to the chosen bot and chat,
// the choice of the bot waiting for the list (or loading it again), and the refusals on the way.
#include "features/bots/controllers/bot_pair_connect_controller.h"

#include "bots_fixture.h"

namespace tamrix::testing {
namespace {

// The ports answer at once from the fields below and write down what they were called with, so a
// test runs a payload to its end and then reads the whole flow from the lists and counters. The
// lists are not cleared between payloads: a second payload in the same test adds to them.
class PairConnectTest : public BotsFixture {
protected:
  // The lambdas hold `this` and read the answers when they are called, not when the ports are
  // built. A test can therefore change `confirmAnswer` between two payloads of one controller.
  BotPairConnectController::Ports ports() {
    BotPairConnectController::Ports p;
    p.api = api.get();
    p.pickBot = [this](QList<Json> rows) {
      // The number of rows is recorded, so an empty `botSheets` means that the choice never opened
      // and `{2}` that it opened once with two bots.
      botSheets << rows.size();
      return ready(std::optional<QString>(pickedBot));
    };
    p.pickChat = [this] { return ready(std::optional<int64_t>(chatId)); };
    p.confirm = [this](QString username, QString origin, QString site) {
      confirmations << (username + "|" + origin + "|" + site);
      return ready(confirmAnswer);
    };
    p.showSuccess = [this](QString username, QString site) {
      successes << (username + "|" + site);
      return done();
    };
    p.showError = [this](QString text) {
      errors << text;
      return done();
    };
    p.showLoading = [this](QString text) { loading << text; };
    p.dismissLoading = [this] { ++dismissed; };
    p.leave = [this] { ++left; };
    return p;
  }

  QList<int> botSheets;
  // The port wraps this in an engaged optional even while it is empty, which is not the same as a
  // closed sheet (`nullopt`). A test that reaches the choice of the bot has to set it first.
  QString pickedBot;
  bool confirmAnswer = true;
  QStringList confirmations;
  QStringList successes;
  QStringList errors;
  QStringList loading;
  int dismissed = 0;
  int left = 0;
};

TEST_F(PairConnectTest, BindsTheSessionToTheOnlyBotWithoutAskingAndLeaves) {
  routes.bots->createBot(me, "crm_bot");
  const QString session = routes.bots->createPairSession("", "https://crm.example");
  BotPairConnectController controller(ports(), std::nullopt, {});
  controller.loadBots();
  // The list has to be in before the payload is handled, so that this test covers a choice made
  // from loaded rows. The wait for a list still on its way has its own test.
  ASSERT_TRUE(waitUntil([&] { return controller.botRows().size() == 1; }));
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  EXPECT_TRUE(botSheets.isEmpty());
  // No site name anywhere: "сервис".
  EXPECT_EQ(confirmations, QStringList{"crm_bot|https://crm.example|сервис"});
  EXPECT_EQ(successes, QStringList{"crm_bot|сервис"});
  EXPECT_EQ(loading, QStringList{"Подключаем..."});
  // The loading opened once and closed once. Leaving is counted apart, since a failed bind closes
  // the loading but stays on the screen.
  EXPECT_EQ(dismissed, 1);
  EXPECT_EQ(left, 1);
  EXPECT_FALSE(controller.isBusy());
  EXPECT_TRUE(routes.bots->pairSessions().at(session).bound);
  EXPECT_TRUE(isMember(routes.bots->botNamed("crm_bot")->slot));
  // `back()` takes the latest bind request of this session. A body that does not parse becomes
  // null and fails the comparison below, where `bot_id` is expected as a string and `chat_id` as a
  // number.
  const Json bind = service.requestsTo("/api/v1/pair/" + session + "/bind").back().json().value_or(Json());
  EXPECT_EQ(bind, Json({{"bot_id", std::to_string(routes.bots->botNamed("crm_bot")->id)}, {"chat_id", chatId}}));

  // The same QR again: the session was used, no choice opens.
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  // `errors` was empty up to here, so comparing the whole list also proves that there was exactly
  // one refusal.
  EXPECT_EQ(errors, QStringList{"Эта сессия уже использована"});
  EXPECT_EQ(confirmations.size(), 1);
}

TEST_F(PairConnectTest, ChoosingTheBotWaitsForTheListUnderWay) {
  routes.bots->createBot(me, "one_bot", "Один");
  routes.bots->createBot(me, "two_bot", "Два");
  // The second bot is picked on purpose: code that simply took the first row would confirm
  // `one_bot` and fail below.
  pickedBot = QString::number(routes.bots->botNamed("two_bot")->id);
  // The list arrives well after the session info: the choice has to wait for it.
  int lists = 0;
  const Json rows = Json{{"bots", Json::array({Json{{"id", routes.bots->botNamed("one_bot")->id}, {"username", "one_bot"}},
                                               Json{{"id", routes.bots->botNamed("two_bot")->id}, {"username", "two_bot"}}})}};
  // This handler replaces the fixture's list route to count the requests and to hold the answer
  // for 400 ms.
  service.on("GET", "/api/v1/bots", [&lists, rows](const RecordedRequest&) {
    ++lists;
    return FakeResponse::json(rows).after(400);
  });
  const QString session = routes.bots->createPairSession("CRM Pro");
  BotPairConnectController controller(ports(), std::nullopt, {});
  controller.loadBots();
  // There is no wait between `loadBots` and this call, otherwise the list could be complete before
  // the choice needs it.
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, "CRM")));
  EXPECT_TRUE(errors.isEmpty()) << errors.join("\n").toStdString();
  EXPECT_EQ(lists, 1);  // joined the load under way
  EXPECT_EQ(botSheets, QList<int>{2});
  // The middle part is empty because the session was created without an origin.
  EXPECT_EQ(confirmations, QStringList{"two_bot||CRM Pro"});  // the session's name before the QR's
}

TEST_F(PairConnectTest, AFailedListLoadsAgainAndAFailedRetryIsShown) {
  routes.bots->createBot(me, "solo_bot");
  const QString session = routes.bots->createPairSession("S");
  // The failing route stays in place for the first load and for the retry, until `install` below
  // puts the working one back.
  service.onJson("GET", "/api/v1/bots", Json{{"error", Json{{"message", "занято"}}}}, 500);
  BotPairConnectController controller(ports(), std::nullopt, {});
  controller.loadBots();
  // The wait ends when the request reaches the service, which can be before the controller has
  // seen the 500. The payload may thus meet the load either failed or about to fail.
  ASSERT_TRUE(waitUntil([&] { return service.countOf("GET", "/api/v1/bots") >= 1; }));
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  ASSERT_EQ(errors.size(), 1);
  EXPECT_EQ(errors[0], "Не удалось загрузить список ботов: [500] занято");
  // At least two: the load from `loadBots` and one more made for the payload.
  EXPECT_GE(service.countOf("GET", "/api/v1/bots"), 2);

  routes.bots->install(service);
  // The same session still works, since the first attempt ended before anything was bound.
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  EXPECT_EQ(errors.size(), 1);
  EXPECT_EQ(successes.size(), 1);
}

TEST_F(PairConnectTest, NoBotsAndUnknownSessionsAreExplained) {
  BotPairConnectController controller(ports(), std::nullopt, {});
  controller.loadBots();
  const QString session = routes.bots->createPairSession("S");
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  // The user still has no bots here, yet the error is about the session, so the session is looked
  // up before the lack of bots is reported.
  runTask(controller.handlePayload(FakeBotServer::pairQrText("ps_unknown", {})));
  ASSERT_EQ(errors.size(), 2);
  EXPECT_EQ(errors[0], "У вас нет ботов. Сначала создайте бота.");
  EXPECT_TRUE(errors[1].startsWith("Сессия недействительна или истекла: [404] ")) << errors[1].toStdString();
}

TEST_F(PairConnectTest, BusyWhileBindingAndAFailedBindReturnsToIdle) {
  routes.bots->createBot(me, "b_bot");
  const QString botId = QString::number(routes.bots->botNamed("b_bot")->id);
  const QString session = routes.bots->createPairSession("S");
  // The bot is given by id and username, so no list is loaded in this test.
  BotPairConnectController controller(ports(), botId, "b_bot");
  bool busySeen = false;
  // The busy state is over by the time `runTask` returns, so it is sampled on each `changed`
  // signal, and `|=` keeps a single true.
  QObject::connect(&controller, &BotPairConnectController::changed, [&] { busySeen |= controller.isBusy(); });
  service.on("POST", "/api/v1/pair/" + session + "/bind",
             [](const RecordedRequest&) { return FakeResponse::json(Json{{"detail", "сайт не ответил"}}, 502); });
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  EXPECT_TRUE(busySeen);
  EXPECT_FALSE(controller.isBusy());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("Не удалось подключить: [502] ")) << errors[0].toStdString();
  EXPECT_EQ(left, 0);
  EXPECT_EQ(dismissed, 1);

  // Cancelling the confirmation binds nothing.
  confirmAnswer = false;
  // The working bind route is back, so a session left unbound can be due to the declined
  // confirmation alone. The loading count stays at the one from the failed attempt.
  routes.bots->install(service);
  runTask(controller.handlePayload(FakeBotServer::pairQrText(session, {})));
  EXPECT_FALSE(routes.bots->pairSessions().at(session).bound);
  EXPECT_EQ(loading.size(), 1);
}

}  // namespace
}  // namespace tamrix::testing

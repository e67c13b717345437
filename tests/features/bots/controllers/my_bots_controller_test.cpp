// The my-bots console against the loopback Bot API: the list and its odd answers, creation with
// the token shown once, regeneration that reloads nothing, deletion and adding a bot to a chat.
#include "features/bots/controllers/my_bots_controller.h"

#include "bots_fixture.h"

namespace tamrix::testing {
namespace {

// Ports here agree to every question and record tokens, errors, names and subscriptions in lists
// shared by all controllers of one test. A test that wants another answer takes a copy of the
// ports and replaces one of them before building its controller. askCreate is left unset, so a
// test that calls create() has to supply it.
class MyBotsControllerTest : public BotsFixture {
protected:
  MyBotsController::Ports ports() {
    MyBotsController::Ports p;
    p.api = api.get();
    p.showToken = [this](QString token) {
      tokens << token;
      return done();
    };
    p.showError = [this](QString text) { errors << text; };
    p.confirmRegenerate = [] { return ready(true); };
    p.confirmDelete = [this](QString name) {
      deleteNames << name;
      return ready(true);
    };
    // By default the user picks the shared chat of the owner and the friend.
    p.pickChat = [this] { return ready(std::optional<int64_t>(chatId)); };
    p.showSubscribed = [this](BotSubscription s) {
      subscriptions.push_back(s);
      return done();
    };
    return p;
  }
  // Waits for the end of loading, not for a certain body, because tests use it for lists, empty
  // answers and errors alike.
  void loaded(MyBotsController& controller) {
    controller.load();
    ASSERT_TRUE(waitUntil([&] { return !controller.isLoading(); }));
  }

  QStringList tokens;
  QStringList errors;
  QStringList deleteNames;
  std::vector<BotSubscription> subscriptions;
};

TEST_F(MyBotsControllerTest, OddListsAreEmptyAndFailuresPickTheirState) {
  using B = MyBotsController::Body;
  // A missing list, a null one and one whose items are not objects all count as having no bots:
  // the array of 1, "x" and null leaves no row. Among failures, 403 has a state of its own, while
  // 500 gets the general one.
  const std::pair<FakeResponse, B> answers[] = {
      {FakeResponse::json(Json::object()), B::empty},
      {FakeResponse::json(Json{{"bots", nullptr}}), B::empty},
      {FakeResponse::json(Json{{"bots", Json::array({1, "x", nullptr})}}), B::empty},
      {FakeResponse::json(Json{{"detail", "x"}}, 403), B::permissionError},
      {FakeResponse::json(Json{{"detail", "y"}}, 500), B::genericError},
  };
  for (const auto& [answer, body] : answers) {
    // The handler keeps its own copy of the answer, since it is called after this line has run. A
    // new controller for each case keeps one answer's state out of the next.
    service.on("GET", "/api/v1/bots", [answer = answer](const RecordedRequest&) { return answer; });
    MyBotsController controller(ports());
    loaded(controller);
    EXPECT_EQ(controller.body(), body);
  }
  // Puts the Bot API's own handlers back in place of the canned answer. The owner has made no bot
  // yet, so the true list is empty as well.
  routes.bots->install(service);
  MyBotsController controller(ports());
  loaded(controller);
  EXPECT_EQ(controller.body(), B::empty);
}

TEST_F(MyBotsControllerTest, CreateShowsTheTokenOnceAndReloadsTheList) {
  MyBotsController::Ports p = ports();
  // The spaces are deliberate: the server must end up with news_bot and Новости trimmed, and the
  // blank description must arrive as null, not as spaces.
  p.askCreate = [] { return ready(std::optional<CreateBotForm>(CreateBotForm{" news_bot ", " Новости ", "  "})); };
  MyBotsController controller(std::move(p));
  loaded(controller);
  runTask(controller.create());
  // create() ending does not mean that the reload it starts has ended. The list was empty before,
  // so one row proves that the new answer is in.
  ASSERT_TRUE(waitUntil([&] { return !controller.isLoading() && controller.rows().size() == 1; }));
  const Json sent = service.requestsTo("/api/v1/bots").back().json().value_or(Json());
  ASSERT_EQ(tokens.size(), 1);
  const FakeBotServer::Bot* bot = routes.bots->botNamed("news_bot");
  ASSERT_NE(bot, nullptr);
  EXPECT_EQ(tokens[0], bot->token);
  EXPECT_EQ(bot->displayName, "Новости");
  EXPECT_TRUE(bot->description.is_null());
  const Json row = controller.rows()[0];
  // The row gives away the first ten characters of the token, followed by an ellipsis.
  EXPECT_EQ(MyBotsController::tokenLine(row), "token: " + bot->token.left(10) + QChar(0x2026));
  // The list never carries the whole token.
  EXPECT_EQ(QString::fromUtf8(dumpJson(row)).indexOf(bot->token), -1);

  // A name the server refuses: an error toast, no dialog, no reload.
  MyBotsController::Ports refused = ports();
  refused.askCreate = [] { return ready(std::optional<CreateBotForm>(CreateBotForm{"news", "N", ""})); };
  MyBotsController second(std::move(refused));
  loaded(second);
  // Counted after the second controller's own first load, so any rise from here on would come from
  // create().
  const int lists = service.countOf("GET", "/api/v1/bots");
  runTask(second.create());
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("Ошибка: [422] ")) << errors[0].toStdString();
  EXPECT_EQ(service.countOf("GET", "/api/v1/bots"), lists);
  EXPECT_EQ(tokens.size(), 1);
}

TEST_F(MyBotsControllerTest, RegenerateKeepsTheOldPrefixUntilTheNextLoad) {
  // createBot returns the whole token, kept here to be compared with the new one.
  const QString first = routes.bots->createBot(me, "old_bot");
  MyBotsController controller(ports());
  loaded(controller);
  ASSERT_EQ(controller.rows().size(), 1);
  const int lists = service.countOf("GET", "/api/v1/bots");
  runTask(controller.regenerateToken(controller.rows()[0]));
  ASSERT_EQ(tokens.size(), 1);
  EXPECT_NE(tokens[0], first);
  EXPECT_EQ(service.countOf("GET", "/api/v1/bots"), lists);
  // The row still shows the start of the old token, because the new one reached showToken alone
  // and the list was not asked for again.
  EXPECT_EQ(MyBotsController::tokenLine(controller.rows()[0]), "token: " + first.left(10) + QChar(0x2026));
  // The old token no longer sends, the new one does.
  routes.chats->chat(chatId)->members.push_back(routes.bots->botNamed("old_bot")->slot);
  // The bot has just been added to the chat, so membership cannot be the cause of a refusal; the
  // two sends differ in their token alone.
  EXPECT_EQ(sendAsBot(first, chatId, "x"), 401);
  EXPECT_EQ(sendAsBot(tokens[0], chatId, "x"), 200);
}

TEST_F(MyBotsControllerTest, DeleteAsksWithTheNameThenReloads) {
  routes.bots->createBot(me, "gone_bot", "Уходящий");
  MyBotsController controller(ports());
  loaded(controller);
  runTask(controller.deleteBot(controller.rows()[0]));
  // The question names the bot by its display name, not by gone_bot.
  EXPECT_EQ(deleteNames, QStringList{"Уходящий"});
  // The empty body appears only when the reload after the deletion has been answered, so the
  // server is looked at after that.
  ASSERT_TRUE(waitUntil([&] { return !controller.isLoading() && controller.body() == MyBotsController::Body::empty; }));
  EXPECT_EQ(routes.bots->botNamed("gone_bot"), nullptr);
}

TEST_F(MyBotsControllerTest, AddToChatJoinsOnceAndDismissingSendsNothing) {
  routes.bots->createBot(me, "helper_bot");
  const QString botSlot = routes.bots->botNamed("helper_bot")->slot;
  MyBotsController controller(ports());
  loaded(controller);
  const Json row = controller.rows()[0];
  // The same row is used twice on purpose. The first call makes the bot a member; the second finds
  // it there, and this is reported as a success with a flag, not as an error.
  runTask(controller.addToChat(row));
  runTask(controller.addToChat(row));
  ASSERT_EQ(subscriptions.size(), 2u);
  EXPECT_FALSE(subscriptions[0].alreadySubscribed);
  EXPECT_TRUE(subscriptions[1].alreadySubscribed);
  EXPECT_EQ(subscriptions[0].chatId, chatId);
  EXPECT_EQ(subscriptions[0].username, "helper_bot");
  EXPECT_TRUE(isMember(botSlot));

  MyBotsController::Ports dismissed = ports();
  // An empty optional is what the picker gives when it is dismissed.
  dismissed.pickChat = [] { return ready(std::optional<int64_t>()); };
  MyBotsController other(std::move(dismissed));
  loaded(other);
  // The two calls above already count on this path, so the check compares before and after instead
  // of expecting zero.
  const int subscribes = service.countOf("POST", QStringLiteral("/api/v1/bots/%1/subscribe").arg(MyBotsController::idOf(row)));
  runTask(other.addToChat(row));
  EXPECT_EQ(service.countOf("POST", QStringLiteral("/api/v1/bots/%1/subscribe").arg(MyBotsController::idOf(row))),
            subscribes);

  // A chat the owner is not in is refused by the server: the error toast.
  const int64_t foreign = routes.chats->createChat(friendSlot, {}, QStringLiteral("group"), QStringLiteral("Чужой"));
  MyBotsController::Ports elsewhere = ports();
  elsewhere.pickChat = [foreign] { return ready(std::optional<int64_t>(foreign)); };
  MyBotsController third(std::move(elsewhere));
  // This controller never loaded a list: addToChat() works from the row it is given.
  runTask(third.addToChat(row));
  // errors is shared by the three controllers, so a size of one also shows that the joins and the
  // dismissal before raised none.
  ASSERT_EQ(errors.size(), 1);
  EXPECT_TRUE(errors[0].startsWith("Ошибка: [403] ")) << errors[0].toStdString();
}

TEST_F(MyBotsControllerTest, AlreadySubscribedCountsOnlyAsJsonTrue) {
  routes.bots->createBot(me, "text_bot");
  MyBotsController controller(ports());
  loaded(controller);
  const QString path = QStringLiteral("/api/v1/bots/%1/subscribe").arg(MyBotsController::idOf(controller.rows()[0]));
  // The string "true", the number 1 and null could pass for a yes or for a missing value under
  // loose reading. Each must come out as false, so that a join is not reported as an old one.
  for (const Json& flag : {Json("true"), Json(1), Json(nullptr)}) {
    service.onJson("POST", path, Json{{"alreadySubscribed", flag}});
    runTask(controller.addToChat(controller.rows()[0]));
    EXPECT_FALSE(subscriptions.back().alreadySubscribed) << flag.dump();
  }
}

}  // namespace
}  // namespace tamrix::testing

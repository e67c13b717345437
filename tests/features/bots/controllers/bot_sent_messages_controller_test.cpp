// The sent history against the loopback Bot API: messages sent with the bot's token come back
// newest first in pages of fifty behind a cursor, and a refresh drops a load-more begun before it.
#include "features/bots/controllers/bot_sent_messages_controller.h"

#include "bots_fixture.h"

#include <QPointer>
#include <QTcpSocket>

namespace tamrix::testing {
namespace {

class SentMessagesTest : public BotsFixture {
protected:
  void SetUp() override {
    BotsFixture::SetUp();
    token = routes.bots->createBot(me, "news_bot");
    bot = routes.bots->botNamed("news_bot");
    routes.chats->chat(chatId)->members.push_back(bot->slot);
    path = QStringLiteral("/api/v1/bots/%1/sent-messages").arg(bot->id);
  }
  void send(int count) {
    for (int i = 0; i < count; ++i) ASSERT_EQ(sendAsBot(token, chatId, QStringLiteral("новость %1").arg(sent++)), 200);
  }
  QStringList texts(const BotSentMessagesController& controller) {
    QStringList out;
    for (const Json& m : controller.messages()) out << BotSentMessagesController::copyText(m);
    return out;
  }
  static QStringList expected(int from, int to) {  // newest first, `from` down to `to`
    QStringList out;
    for (int i = from; i >= to; --i) out << QStringLiteral("новость %1").arg(i);
    return out;
  }

  QString token;
  FakeBotServer::Bot* bot = nullptr;
  QString path;
  int sent = 0;
};

TEST_F(SentMessagesTest, PagesOfFiftyUntilTheLastDropsTheFooter) {
  send(120);
  // The chat got them as the bot's own messages.
  EXPECT_EQ(routes.chats->chat(chatId)->messages.back().value("sender_slot_id", std::string()), toStd(bot->slot));
  BotSentMessagesController controller(api.get(), QString::number(bot->id));
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return controller.body() != BotSentMessagesController::Body::loading; }));
  EXPECT_EQ(texts(controller), expected(119, 70));
  EXPECT_TRUE(controller.hasFooter());
  EXPECT_EQ(BotSentMessagesController::chatLabel(controller.messages()[0]), "Команда");
  controller.loadMore();
  controller.loadMore();  // one at a time
  ASSERT_TRUE(waitUntil([&] { return !controller.isLoadingMore(); }));
  controller.loadMore();
  ASSERT_TRUE(waitUntil([&] { return !controller.isLoadingMore(); }));
  EXPECT_EQ(texts(controller), expected(119, 0));
  EXPECT_FALSE(controller.hasFooter());
  const auto requests = service.requestsTo(path);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].query.queryItemValue("limit"), "50");
  EXPECT_FALSE(requests[0].query.hasQueryItem("before"));
  EXPECT_TRUE(requests[1].query.hasQueryItem("before"));
}

TEST_F(SentMessagesTest, ACursorWithoutMessagesKeepsTheFooterAndOddPagesFail) {
  service.onJson("GET", path, Json{{"messages", Json::array()}, {"nextCursor", 17}});
  BotSentMessagesController controller(api.get(), QString::number(bot->id));
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return controller.body() != BotSentMessagesController::Body::loading; }));
  EXPECT_EQ(controller.body(), BotSentMessagesController::Body::empty);
  EXPECT_EQ(controller.nextCursor(), "17");
  EXPECT_TRUE(controller.hasFooter());

  service.onJson("GET", path, Json{{"messages", "нет"}});
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return controller.body() != BotSentMessagesController::Body::loading; }));
  EXPECT_EQ(controller.body(), BotSentMessagesController::Body::error);

  service.onJson("GET", path, Json{{"nextCursor", nullptr}});
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return controller.body() != BotSentMessagesController::Body::loading; }));
  EXPECT_EQ(controller.body(), BotSentMessagesController::Body::empty);
  EXPECT_FALSE(controller.hasFooter());
}

TEST_F(SentMessagesTest, ARefreshDropsTheLoadMoreBegunBeforeIt) {
  send(60);
  BotSentMessagesController controller(api.get(), QString::number(bot->id));
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return controller.body() == BotSentMessagesController::Body::list; }));
  ASSERT_EQ(controller.messages().size(), 50);

  // The older page is held on its way until the refresh has its fresh first page.
  QPointer<QTcpSocket> held;
  bool holdOlder = true;
  service.on("GET", path, [&](const RecordedRequest& request) {
    if (!request.query.hasQueryItem("before")) {
      // The first page as the server gives it now: two more were sent since.
      Json page = Json::array();
      for (int i = sent - 1; i >= sent - 50; --i) page.push_back(Json{{"text", toStd(QStringLiteral("новость %1").arg(i))}});
      return FakeResponse::json(Json{{"messages", page}, {"nextCursor", "x"}});
    }
    if (!holdOlder) return FakeResponse::json(Json{{"messages", Json::array()}});
    FakeResponse streamed;
    streamed.headers = {{"Content-Type", "application/json"}};
    streamed.stream = [&held](QTcpSocket* socket) { held = socket; };
    return streamed;
  });
  controller.loadMore();
  ASSERT_TRUE(waitUntil([&] { return held != nullptr; }));
  send(2);
  controller.load();
  ASSERT_TRUE(waitUntil([&] { return controller.body() == BotSentMessagesController::Body::list; }));
  ASSERT_EQ(texts(controller), expected(61, 12));
  held->write(dumpJson(Json{{"messages", Json::array({Json{{"text", "старая страница"}}})}, {"nextCursor", "old"}}));
  held->disconnectFromHost();
  ASSERT_TRUE(waitUntil([&] { return held == nullptr || held->state() == QAbstractSocket::UnconnectedState; }));
  // A load-more of the fresh generation goes after it and lands on the fresh list alone.
  holdOlder = false;
  controller.loadMore();
  ASSERT_TRUE(waitUntil([&] { return !controller.isLoadingMore(); }));
  EXPECT_EQ(texts(controller), expected(61, 12));
  EXPECT_FALSE(controller.hasFooter());
}

}  // namespace
}  // namespace tamrix::testing

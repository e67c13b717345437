// The reading pages against the loopback service, in both themes: the webhook log with its
// outcomes, the sent history with its footer and full-text sheet, and the public profile with its
// facts, commands, share button and not-found state.
#include "bot_screens_fixture.h"
#include "features/bots/controllers/bot_profile_controller.h"
#include "features/bots/controllers/bot_sent_messages_controller.h"
#include "features/bots/controllers/bot_webhook_log_controller.h"
#include "features/bots/screens/bot_profile_screen.h"
#include "features/bots/screens/bot_sent_messages_screen.h"
#include "features/bots/screens/bot_webhook_log_screen.h"
#include "widgets/glass/header_icon_action.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace tamrix::testing {
namespace {

// Every test gets a bot that is a member of the shared chat, so it may post there and its pages
// have something to show. The tests run each page in the dark and the light theme, taking it down
// between the two, and steer what it shows either by canned answers on the service or by editing
// the bot's record on the fake server.
class BotPagesScreensTest : public BotScreensFixture {
protected:
  void SetUp() override {
    BotScreensFixture::SetUp();
    // The token is kept because the history test posts as the bot over HTTP, where the token is
    // part of the path.
    token = routes.bots->createBot(me, "news_bot", "Новости");
    bot = routes.bots->botNamed("news_bot");
    routes.chats->chat(chatId)->members.push_back(bot->slot);
  }
  QString token;
  // The fake server's live record, not a copy: the profile test writes the description and
  // commands through it.
  FakeBotServer::Bot* bot = nullptr;
  int backs = 0;
};

TEST_F(BotPagesScreensTest, WebhookLogEmptyErrorAndEntries) {
  const QString path = QStringLiteral("/api/v1/bots/%1/webhook-delivery-log").arg(bot->id);
  const QString now = clock.nowUtc().toString(Qt::ISODate);
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    // Set before the page is placed, because the page asks for its log on opening. An object
    // without entries counts as an empty log. The second theme needs this line again, as the first
    // leaves the full list behind.
    service.onJson("GET", path, Json::object());
    auto* screen = place<BotWebhookLogScreen>(dark, pageSize(), services, QString::number(bot->id), "news_bot", [this] { ++backs; });
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == BotWebhookLogController::Body::empty; }));
    EXPECT_TRUE(texts().contains("Журнал пока пуст"));
    shoot("bot_webhook_log_empty_" + themeName(dark));
    service.onJson("GET", path, Json{{"error", Json{{"message", "журнал недоступен"}}}}, 500);
    // The same page goes from empty to error and then to the list through its refresh button, so
    // this also checks that one state gives way to the next.
    button("Обновить")->click();
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == BotWebhookLogController::Body::error; }));
    shoot("bot_webhook_log_error_" + themeName(dark));
    // Seven items, each odd in its own way: a full one, an older one without an address, failures
    // with a text but no status, a 502 with nothing else, an outcome the page does not know and a
    // plain string. None of them may turn the page into the error state, and the unknown outcome
    // is shown by its own name.
    service.onJson("GET", path,
                   Json{{"entries",
                         Json::array({Json{{"outcome", "ok"}, {"status_code", 200}, {"latency_ms", 38},
                                           {"attempted_at", toStd(now)}, {"update_type", "message"},
                                           {"webhook_url", "https://hooks.example/in/42"}},
                                      Json{{"outcome", "http_4xx"}, {"status_code", 404}, {"latency_ms", 120},
                                           {"attempted_at", "2026-01-02T03:04:05Z"}, {"update_type", "message"}},
                                      Json{{"outcome", "timeout"}, {"error_text", "no answer within 5 s"}},
                                      Json{{"outcome", "network"}, {"error_text", "Connection refused"}},
                                      Json{{"outcome", "http_5xx"}, {"status_code", 502}},
                                      Json{{"outcome", "queued"}}, "не объект"})}});
    button("Обновить")->click();
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == BotWebhookLogController::Body::list; }));
    // One snapshot of the page's texts serves all the checks. contains() on a string list compares
    // whole entries, so "5xx" must be a text of its own and not a part of a longer one.
    const QStringList shown = texts();
    for (const char* text : {"OK", "4xx", "HTTP 404", "120ms", "timeout", "no answer within 5 s", "network", "5xx",
                             "queued", "?"})
      EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    shoot("bot_webhook_log_" + themeName(dark));
    // Takes this theme's page down before the next one is placed, so texts() and button() cannot
    // find widgets of the old page.
    host.reset();
  }
}

TEST_F(BotPagesScreensTest, SentHistoryPagesAndTheFullTextSheet) {
  QNetworkAccessManager network;
  // 55 messages against a page of 50: the first page holds numbers 54 down to 5, and five remain
  // for the second.
  for (int i = 0; i < 55; ++i) {
    QNetworkRequest request(QUrl(service.baseUrl() + "/bot" + token + "/sendMessage"));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    Json body{{"chat_id", chatId}, {"text", toStd(QStringLiteral("Новость дня №%1: курс, погода и пробки").arg(i))}};
    // Formatting goes on every third message and a keyboard on every fourth. Number 54 has the
    // first and number 52 the second, so both labels can be found on the first page. Length 7
    // covers the word Новость.
    if (i % 3 == 0) body["entities"] = Json::array({Json{{"type", "bold"}, {"offset", 0}, {"length", 7}}});
    if (i % 4 == 0) body["reply_markup"] = Json{{"inline_keyboard", Json::array()}};
    QNetworkReply* reply = network.post(request, dumpJson(body));
    // Each post is finished before the next is sent, which fixes their order; without it number 54
    // might not be the newest.
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    reply->deleteLater();
  }
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    auto* screen = place<BotSentMessagesScreen>(dark, pageSize(), services, QString::number(bot->id), "news_bot", [this] { ++backs; });
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == BotSentMessagesController::Body::list; }));
    EXPECT_EQ(screen->controller().messages().size(), 50);
    ASSERT_NE(button("Загрузить ещё"), nullptr);
    EXPECT_TRUE(texts().contains("формат"));
    EXPECT_TRUE(texts().contains("клавиатура"));
    shoot("bot_sent_messages_" + themeName(dark));
    // Index 0 is the newest message, number 54, whose full text the copy button must put on the
    // clipboard.
    screen->openMessage(0);
    ASSERT_TRUE(waitOverlay());
    shoot("bot_sent_message_sheet_" + themeName(dark));
    button("Скопировать")->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Новость дня №54: курс, погода и пробки");
    EXPECT_TRUE(toasts.take().contains("Текст скопирован"));
    button("Закрыть")->click();
    // The sheet must be gone before the page's own button is used again.
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    button("Загрузить ещё")->click();
    // 50 and 5 make 55. The wait also covers the end of loading, since the button's absence is
    // checked right after and must reflect the final state.
    ASSERT_TRUE(waitUntil([&] { return screen->controller().messages().size() == 55 && !screen->controller().isLoadingMore(); }));
    EXPECT_EQ(button("Загрузить ещё"), nullptr);
    host.reset();
  }
  const QString path = QStringLiteral("/api/v1/bots/%1/sent-messages").arg(bot->id);
  // From here on canned answers replace the true history on this path, so this loop has to follow
  // the one that needs all 55 messages.
  for (const bool dark : {true, false}) {
    service.onJson("GET", path, Json{{"messages", Json::array()}});
    auto* empty = place<BotSentMessagesScreen>(dark, pageSize(), services, QString::number(bot->id), "news_bot", [this] { ++backs; });
    ASSERT_TRUE(waitUntil([&] { return empty->controller().body() == BotSentMessagesController::Body::empty; }));
    EXPECT_TRUE(texts().contains("Бот ещё ничего не отправил"));
    shoot("bot_sent_messages_empty_" + themeName(dark));
    service.onJson("GET", path, Json{{"error", Json{{"message", "история недоступна"}}}}, 500);
    // The page is still open and showing the empty state; reloading through its controller must
    // move it on to the error.
    empty->controller().load();
    ASSERT_TRUE(waitUntil([&] { return empty->controller().body() == BotSentMessagesController::Body::error; }));
    shoot("bot_sent_messages_error_" + themeName(dark));
    host.reset();
  }
}

TEST_F(BotPagesScreensTest, ProfileFactsCommandsShareAndNotFound) {
  bot->description = "Главные новости города";
  // The last command has no name on purpose. It must not break the page and appears as a bare
  // slash, which is the "/" looked for below.
  bot->commands = Json::array({Json{{"command", "start"}, {"description", "Подписаться"}},
                               Json{{"command", "today"}, {"description", "Новости за сегодня"}},
                               Json{{"description", "без команды"}}});
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    auto* screen = place<BotProfileScreen>(dark, pageSize(), services, "news_bot", [this] { ++backs; });
    // Has to stand before the wait: the profile has not arrived yet, so there is nothing to share.
    EXPECT_FALSE(screen->shareButton()->isEnabled());  // while loading
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == BotProfileController::Body::profile; }));
    EXPECT_TRUE(screen->shareButton()->isEnabled());
    const QStringList shown = texts();
    // These texts are compared whole, so "/" is not satisfied by "/start"; it has to be the label
    // of the nameless command.
    for (const char* text : {"Новости", "@news_bot", "Главные новости города", "Сообщений отправлено", "Да", "/start",
                             "Подписаться", "/", "Только команды + @упоминания"})
      EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    shoot("bot_profile_" + themeName(dark));
    screen->shareButton()->click();
    // The shared link is the site's address with the username, not the bot's number or display
    // name.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "https://site.example/bot/news_bot");
    EXPECT_TRUE(toasts.take().contains("Ссылка скопирована: https://site.example/bot/news_bot"));
    // The bot has been in this chat since SetUp, so both themes meet the same case: a bot that is
    // already a member still gets the sheet, with the chat's number in it.
    button("Добавить в чат")->click();
    ASSERT_TRUE(waitOverlay());
    EXPECT_TRUE(texts().contains("chat_id: " + QString::number(chatId)));
    shoot("bot_profile_subscribed_" + themeName(dark));
    button("Закрыть")->click();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    host.reset();

    // No bot of this name exists on the server. The page must settle in the not-found state, and
    // its share button must stay off even though loading has ended.
    auto* missing = place<BotProfileScreen>(dark, pageSize(), services, "ghost_bot", [this] { ++backs; });
    ASSERT_TRUE(waitUntil([&] { return missing->controller().body() == BotProfileController::Body::notFound; }));
    EXPECT_TRUE(texts().contains("Бот не найден"));
    EXPECT_FALSE(missing->shareButton()->isEnabled());
    shoot("bot_profile_not_found_" + themeName(dark));
    host.reset();
  }
}

}  // namespace
}  // namespace tamrix::testing

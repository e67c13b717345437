// "/my-bots" against the loopback Bot API: its states in both themes, a bot's card, creating a bot
// through the dialog with its token shown once, and adding a bot to a chat up to the subscribe
// dialog with its Bot API example.
#include "features/bots/screens/my_bots_screen.h"

#include "bot_screens_fixture.h"
#include "features/bots/controllers/my_bots_controller.h"
#include "features/bots/screens/bot_dialogs.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/states/error_state.h"

#include <QLineEdit>

namespace tamrix::testing {
namespace {

class MyBotsScreenTest : public BotScreensFixture {
protected:
  // Loading starts with the page itself, so the answers of the service must be set before this
  // call.
  MyBotsScreen* open(bool dark) {
    auto* screen = place<MyBotsScreen>(dark, pageSize(), services, [this] { ++backs; });
    return screen;
  }
  int backs = 0;
};

TEST_F(MyBotsScreenTest, LoadingEmptyErrorAndListInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    // Takes the place of the bot server's own route and answers late, so that the loading state
    // can be seen. The empty object holds no bots and leads to the empty state.
    service.on("GET", "/api/v1/bots", [](const RecordedRequest&) { return FakeResponse::json(Json::object()).after(400); });
    MyBotsScreen* screen = open(dark);
    EXPECT_EQ(screen->controller().body(), MyBotsController::Body::loading);
    EXPECT_FALSE(button("Обновить")->isEnabled());
    shoot("my_bots_loading_" + themeName(dark));
    ASSERT_TRUE(waitUntil([&] { return !screen->controller().isLoading(); }));
    EXPECT_TRUE(texts().contains("У вас пока нет ботов"));
    EXPECT_TRUE(button("Обновить")->isEnabled());
    shoot("my_bots_empty_" + themeName(dark));

    // From here the same route fails. The page builds its text from status and message: 500 and
    // "y" give "[500] y".
    service.onJson("GET", "/api/v1/bots", Json{{"error", Json{{"message", "y"}}}}, 500);
    button("Обновить")->click();
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MyBotsController::Body::genericError; }));
    EXPECT_TRUE(texts().contains("[500] y"));
    EXPECT_NE(button("Повторить"), nullptr);
    shoot("my_bots_error_" + themeName(dark));

    // Puts the bot server's own handlers back over the two answers set above.
    routes.bots->install(service);
    // The server outlives the page, so in the light round the bots of the dark round are still
    // there and must not be created twice.
    if (!routes.bots->botNamed("weather_bot")) {
      routes.bots->createBot(me, "weather_bot", "Погода");
      routes.bots->botNamed("weather_bot")->description = "Прогноз на завтра каждое утро";
      routes.bots->createBot(me, "shop_bot");
    }
    screen->controller().load();
    ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MyBotsController::Body::list; }));
    const QStringList shown = texts();
    EXPECT_TRUE(shown.contains("Погода"));
    EXPECT_TRUE(shown.contains("@weather_bot"));
    EXPECT_TRUE(shown.contains("Прогноз на завтра каждое утро"));
    EXPECT_TRUE(shown.contains("0 сообщений"));
    // A card shows the first ten characters of the token and an ellipsis, not the token itself.
    EXPECT_TRUE(shown.contains("token: " + routes.bots->botNamed("weather_bot")->token.left(10) + QChar(0x2026)));
    // The name of the bot is part of the button's name, which tells it from the same button on the
    // card of the other bot.
    QAbstractButton* add = button("Добавить в чат @weather_bot");
    ASSERT_NE(add, nullptr);
    // The policy is a set of flags; masking accepts one that allows more than the Tab key, such as
    // StrongFocus.
    EXPECT_EQ(add->focusPolicy() & Qt::TabFocus, Qt::TabFocus);
    shoot("my_bots_list_" + themeName(dark));
    host.reset();
  }
}

TEST_F(MyBotsScreenTest, ForbiddenShowsThePermissionStateWithoutRetry) {
  service.onJson("GET", "/api/v1/bots", Json{{"error", Json{{"message", "x"}}}}, 403);
  MyBotsScreen* screen = open(true);
  ASSERT_TRUE(waitUntil([&] { return !screen->controller().isLoading(); }));
  EXPECT_EQ(screen->controller().body(), MyBotsController::Body::permissionError);
  // Unlike the 500 above, a 403 gets a state of its own that offers no second try.
  EXPECT_EQ(button("Повторить"), nullptr);
  shoot("my_bots_permission_dark");
}

TEST_F(MyBotsScreenTest, CreateThroughTheDialogShowsTheTokenOnce) {
  for (const bool dark : {true, false}) {
    MyBotsScreen* screen = open(dark);
    // The first load has to end before the dialog is opened, so that the row count checked later
    // comes from the load after creating.
    ASSERT_TRUE(waitUntil([&] { return !screen->controller().isLoading(); }));
    button("Новый бот")->click();
    ASSERT_TRUE(waitOverlay());
    const auto fields = overlay()->findChildren<GlassTextField*>();
    // Guards the access by index below. The third field stays empty, so the bot must be accepted
    // without it.
    ASSERT_EQ(fields.size(), 3);
    const QString name = dark ? "night_bot" : "day_bot";
    // The spaces must be cut off before sending: " night_bot " has to reach the server as
    // "night_bot", or botNamed below finds nothing.
    fields[0]->setText(" " + name + " ");
    fields[1]->setText("Сова");
    shoot("my_bots_create_dialog_" + themeName(dark));
    button("Создать")->click();
    // The creation dialog gives way to the token dialog, so waiting for just some overlay could
    // catch the wrong one; the label named botToken tells them apart.
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->findChild<QLabel*>("botToken"); }));
    const FakeBotServer::Bot* bot = routes.bots->botNamed(name);
    ASSERT_NE(bot, nullptr);
    EXPECT_EQ(overlay()->findChild<QLabel*>("botToken")->text(), bot->token);
    // The token can be selected with the mouse, a second way to take it along besides a button.
    EXPECT_TRUE(overlay()->findChild<QLabel*>("botToken")->textInteractionFlags() & Qt::TextSelectableByMouse);
    waitOverlay();
    shoot("my_bots_token_dialog_" + themeName(dark));
    button("OK")->click();
    // The bot of the dark round is still on the server, hence one row first and two in the light
    // round.
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr && screen->controller().rows().size() == (dark ? 1 : 2); }));
    // The page keeps the prefix only.
    for (const QString& shown : texts()) EXPECT_FALSE(shown.contains(bot->token));
    host.reset();
  }
}

TEST_F(MyBotsScreenTest, AddToChatShowsTheSubscribeDialogAndItsExample) {
  routes.bots->createBot(me, "helper_bot", "Помощник");
  MyBotsScreen* screen = open(false);
  ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MyBotsController::Body::list; }));
  // The chat picker of the fixture answers with `chatId` straight away, so the next overlay is the
  // subscribe dialog.
  button("Добавить в чат @helper_bot")->click();
  ASSERT_TRUE(waitOverlay());
  const QStringList shown = texts();
  // The example carries the real number of the chosen chat, unquoted, while the token remains a
  // placeholder.
  EXPECT_TRUE(shown.contains("POST /bot<TOKEN>/sendMessage\n{ \"chat_id\": " + QString::number(chatId) +
                             ", \"text\": \"Hello\" }"));
  EXPECT_NE(button("Создать QR для one-click интеграции"), nullptr);
  EXPECT_NE(button("Копировать chat_id"), nullptr);
  shoot("my_bots_subscribed_dialog_light");
  button("Копировать chat_id")->click();
  EXPECT_TRUE(toasts.take().contains("chat_id скопирован"));
  button("Закрыть")->click();
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  const auto& members = routes.chats->chat(chatId)->members;
  // Looks at the chat server's own member list, so the test proves that the bot joined the chat
  // and not merely that a dialog came up. Members are compared by slot.
  EXPECT_NE(std::find(members.begin(), members.end(), routes.bots->botNamed("helper_bot")->slot), members.end());
}

TEST_F(MyBotsScreenTest, DeleteAsksWithTheBotsName) {
  routes.bots->createBot(me, "old_bot", "Старый");
  MyBotsScreen* screen = open(true);
  ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MyBotsController::Body::list; }));
  // Asks through the controller for the sole row. The question must use the display name "Старый",
  // not the user name "old_bot".
  screen->controller().deleteBot(screen->controller().rows()[0]);
  ASSERT_TRUE(waitOverlay());
  EXPECT_TRUE(texts().contains("\"Старый\" будет удалён без возможности восстановления."));
  shoot("my_bots_delete_dialog_dark");
  button("Удалить")->click();
  // With its one bot deleted the page has to move from the list to the empty state.
  ASSERT_TRUE(waitUntil([&] { return screen->controller().body() == MyBotsController::Body::empty; }));
}

}  // namespace
}  // namespace tamrix::testing

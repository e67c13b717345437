// The integration QR page on the test clock: the drawn code reads back as the server's deep link,
// the countdown ticks once a second repainting only its pill, and the expired page fades the code
// and stops the copy button; the request's refusals end in their toasts.
#include "features/bots/screens/bot_integration_qr_screen.h"

#include "bot_screens_fixture.h"
#include "features/bots/screens/my_bots_screen.h"
#include "support/qr_decode.h"
#include "widgets/qr/qr_code_view.h"

#include <QEvent>

namespace tamrix::testing {
namespace {

using namespace std::chrono_literals;

class PaintCounter : public QObject {
public:
  int paints = 0;

protected:
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

class IntegrationQrScreenTest : public BotScreensFixture {
protected:
  BotIntegrationQrScreen* open(bool dark, qint64 secondsLeft) {
    BotIntegrationQrValues values{"crm_bot", "itk_demo_token",
                                  R"({"type":"tamrix-bot-integration","v":1,"token":"itk_demo_token"})",
                                  clock.nowUtc().addSecs(secondsLeft)};
    auto* screen = place<BotIntegrationQrScreen>(
        dark, {440, 1000}, values, "https://site.example/api/v1/integrations/redeem", clock, [this] { ++backs; });
    return screen;
  }
  int backs = 0;
};

TEST_F(IntegrationQrScreenTest, ValidAndExpiredInBothThemes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    BotIntegrationQrScreen* screen = open(dark, 300);
    EXPECT_EQ(screen->pillText(), "Действителен ещё 05:00");
    const QImage drawn = QrCodeView::renderImage(screen->qr()->text(), 480);
    EXPECT_EQ(decodeQr(drawn), screen->qr()->text());
    EXPECT_EQ(screen->qr()->text(), R"({"type":"tamrix-bot-integration","v":1,"token":"itk_demo_token"})");
    EXPECT_TRUE(screen->copyButton()->isEnabled());
    EXPECT_TRUE(
        texts().contains("curl -X POST 'https://site.example/api/v1/integrations/redeem' \\\n"
                         "  -H 'Content-Type: application/json' \\\n"
                         "  -d '{\"token\":\"itk_demo_token\"}'"));
    shoot("bot_integration_qr_" + themeName(dark));
    screen->copyButton()->click();
    EXPECT_TRUE(toasts.take().contains("Токен скопирован"));
    host.reset();

    BotIntegrationQrScreen* expired = open(dark, -5);
    EXPECT_TRUE(expired->isExpired());
    EXPECT_EQ(expired->pillText(), "Код истёк");
    EXPECT_FALSE(expired->copyButton()->isEnabled());
    shoot("bot_integration_qr_expired_" + themeName(dark));
    host.reset();
  }
}

TEST_F(IntegrationQrScreenTest, CountsDownOnceASecondRepaintingOnlyThePill) {
  BotIntegrationQrScreen* screen = open(true, 62);
  ASSERT_TRUE(waitUntil([&] { return clock.activeTimerCount() > 0; }));
  PaintCounter qrPaints;
  PaintCounter pillPaints;
  screen->qr()->installEventFilter(&qrPaints);
  screen->pill()->installEventFilter(&pillPaints);
  clock.advance(1s);
  EXPECT_EQ(screen->pillText(), "Действителен ещё 01:01");
  ASSERT_TRUE(waitUntil([&] { return pillPaints.paints > 0; }));
  // Once the page stands, a tick repaints the pill and nothing of the code. Standing: the window's
  // activation applied (it repaints what the active palette changes) and its first look drawn
  // whole, so no repaint still owed from the page's appearance lands among the tick's.
  ASSERT_TRUE(waitUntil([&] { return screen->isActiveWindow(); }));
  screen->window()->repaint();
  QCoreApplication::processEvents();
  // A repaint the platform still owed the window (an expose that a loaded machine delivers late)
  // may land among one tick's paints; a tick that repaints the code does so at every tick, so one
  // clean tick out of a few tells them apart.
  int ticks = 0;
  bool cleanTick = false;
  while (!cleanTick && ticks < 3) {
    qrPaints.paints = 0;
    pillPaints.paints = 0;
    clock.advance(1s);
    ++ticks;
    const int left = 61 - ticks;
    EXPECT_EQ(
        screen->pillText(),
        QStringLiteral("Действителен ещё %1:%2").arg(left / 60, 2, 10, QChar('0')).arg(left % 60, 2, 10, QChar('0')));
    ASSERT_TRUE(waitUntil([&] { return pillPaints.paints > 0; }));
    QCoreApplication::processEvents();
    cleanTick = qrPaints.paints == 0;
  }
  EXPECT_TRUE(cleanTick) << "every tick repainted the code";
  clock.advance(std::chrono::seconds(61 - ticks));
  EXPECT_EQ(screen->pillText(), "Действителен ещё 00:00");
  EXPECT_TRUE(screen->copyButton()->isEnabled());
  clock.advance(1s);
  EXPECT_EQ(screen->pillText(), "Код истёк");
  EXPECT_FALSE(screen->copyButton()->isEnabled());
}

TEST_F(IntegrationQrScreenTest, RequestRefusalsEndInToastsAndOpenNothing) {
  routes.bots->createBot(me, "crm_bot");
  const QString id = QString::number(routes.bots->botNamed("crm_bot")->id);
  const QString path = "/api/v1/bots/" + id + "/integration-tokens";
  int opened = 0;
  services->openIntegrationQr = [&opened](BotIntegrationQrValues) {
    ++opened;
    return []() -> QCoro::Task<void> { co_return; }();
  };
  QWidget context;
  const std::pair<Json, QString> answers[] = {
      {Json::array({1}), "Неожиданный ответ сервера"},
      {Json{{"token", "t"}, {"expires_at", "2030-01-01T00:00:00Z"}}, "Сервер не вернул token / deep_link"},
      {Json{{"token", "t"}, {"deep_link", "x"}, {"expires_at", "soon"}}, "Невалидный expires_at"},
  };
  for (const auto& [answer, toast] : answers) {
    service.onJson("POST", path, answer);
    runTask(MyBotsScreen::openBotIntegrationQr(services, id, "crm_bot", chatId, &context));
    const QStringList shown = toasts.take();
    EXPECT_TRUE(shown.contains("Создаём QR...")) << shown.join("|").toStdString();
    EXPECT_EQ(shown.last(), toast);
  }
  // Another bot, in no chat yet: the server's own refusal.
  routes.bots->createBot(me, "erp_bot");
  const QString other = QString::number(routes.bots->botNamed("erp_bot")->id);
  runTask(MyBotsScreen::openBotIntegrationQr(services, other, "erp_bot", chatId, &context));
  EXPECT_TRUE(toasts.take().last().startsWith("Не удалось создать QR: [422] "));
  EXPECT_EQ(opened, 0);
  // In the chat: the page opens with a token the outside service redeems once.
  routes.chats->chat(chatId)->members.push_back(routes.bots->botNamed("erp_bot")->slot);
  BotIntegrationQrValues seen;
  services->openIntegrationQr = [&](BotIntegrationQrValues values) {
    seen = values;
    ++opened;
    return []() -> QCoro::Task<void> { co_return; }();
  };
  runTask(MyBotsScreen::openBotIntegrationQr(services, other, "erp_bot", chatId, &context));
  ASSERT_EQ(opened, 1);
  EXPECT_TRUE(seen.deepLink.contains(seen.token));
  ApiService anonymous(ApiServiceOptions{service.baseUrl(), nullptr, std::nullopt, &clock});
  const Json redeemed = runTask(anonymous.post("/integrations/redeem", Json{{"token", toStd(seen.token)}}));
  EXPECT_EQ(redeemed["bot_token"], toStd(routes.bots->botNamed("erp_bot")->token));
  EXPECT_EQ(redeemed["chat_id"], chatId);
  EXPECT_THROW(runTask(anonymous.post("/integrations/redeem", Json{{"token", toStd(seen.token)}})), std::exception);
}

}  // namespace
}  // namespace tamrix::testing

// The two scanning pages with the scanner replaced by a hook that hands over a text: pair-connect
// up to the typed confirmation, the bind and its success, the guard that holds leaving while
// binding; webhook set-up up to its confirmation; and the explanations of the wrong codes.
#include "bot_screens_fixture.h"
#include "features/bots/controllers/bot_pair_connect_controller.h"
#include "features/bots/controllers/bot_webhook_setup_controller.h"
#include "features/bots/screens/bot_dialogs.h"
#include "features/bots/screens/bot_pair_connect_screen.h"
#include "features/bots/screens/bot_webhook_setup_screen.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/unsaved_form_guard.h"

namespace tamrix::testing {
namespace {

class QrFlowScreensTest : public BotScreensFixture {
protected:
  // The leave callback of a page adds one here. The count is kept over both theme rounds of a
  // test, so expectations compare with the running total.
  int backs = 0;
};

TEST_F(QrFlowScreensTest, PairConnectConfirmsByTypedWordAndBinds) {
  // Both rounds use the same fake server, so each takes its own bot name; botNamed then finds the
  // bot of this round.
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    const QString name = dark ? "crm_bot" : "erp_bot";
    routes.bots->createBot(me, name);
    const QString botId = QString::number(routes.bots->botNamed(name)->id);
    const QString session = routes.bots->createPairSession("CRM Pro", "https://crm.example");
    auto* screen = place<BotPairConnectScreen>(dark, pageSize(), services, botId, name, [this] { ++backs; });
    shoot("bot_pair_connect_" + themeName(dark));
    EXPECT_TRUE(texts().contains("Документация: https://site.example/bots/pair-connect.html"));
    // The scan hook reads `scanned` at the moment the page calls it, so the text must be set
    // before the scan button is pressed.
    scanned = FakeBotServer::pairQrText(session, {});
    button("Сканировать QR сервиса")->click();
    ASSERT_TRUE(waitOverlay());
    // The pointer is kept through the typed cases below, so the checks follow one and the same
    // button as it turns on and off.
    QAbstractButton* connect = button("Подключить");
    ASSERT_NE(connect, nullptr);
    EXPECT_FALSE(connect->isEnabled());
    auto* field = overlay()->findChild<GlassTextField*>("botTypedConfirm");
    // Case and outer spaces do not matter (" ДА " passes), while a trailing dot does ("да."
    // fails). "нет" after "Yes" shows that the button goes off again. The last entry has to be an
    // accepted word, because click() does nothing on a disabled button.
    for (const auto& [typed, enabled] : std::vector<std::pair<QString, bool>>{
             {"да.", false}, {" ДА ", true}, {"Yes", true}, {"нет", false}, {"да", true}}) {
      field->setText(typed);
      EXPECT_EQ(connect->isEnabled(), enabled) << typed.toStdString();
    }
    EXPECT_TRUE(texts().contains("https://crm.example"));
    EXPECT_TRUE(texts().contains("CRM Pro"));
    shoot("bot_pair_confirm_" + themeName(dark));
    connect->click();
    // The confirmation closes before the success dialog is there, and overlay() may be null in
    // between, hence the null test before findChild.
    ASSERT_TRUE(waitUntil([&] { return overlay() && overlay()->findChild<QWidget*>("botSuccessDialog"); }));
    // The bind is over, yet the page stays busy and its scan button off while the success dialog
    // is open.
    EXPECT_TRUE(screen->controller().isBusy());
    EXPECT_FALSE(screen->scanButton()->isEnabled());
    EXPECT_TRUE(routes.bots->pairSessions().at(session).bound);
    // The result is not checked: the dialog was found above, and this wait lets it open fully for
    // the picture.
    waitOverlay();
    shoot("bot_pair_success_" + themeName(dark));
    button("Готово")->click();
    // One leave after the dark round, two after the light one.
    ASSERT_TRUE(waitUntil([&] { return backs == (dark ? 1 : 2); }));
    host.reset();
  }
}

TEST_F(QrFlowScreensTest, LeavingWhileBindingAsksAndWaitStays) {
  routes.bots->createBot(me, "slow_bot");
  const QString botId = QString::number(routes.bots->botNamed("slow_bot")->id);
  const QString session = routes.bots->createPairSession("S");
  auto* screen = place<BotPairConnectScreen>(true, pageSize(), services, botId, "slow_bot", [this] { ++backs; });
  // The bind answers late: the page is busy meanwhile.
  service.on("POST", "/api/v1/pair/" + session + "/bind",
             [](const RecordedRequest&) { return FakeResponse::json(Json{{"ok", true}}).after(30'000); });
  screen->controller().handlePayload("");  // a wrong code first: explained, then idle
  // handlePayload already got its own text, so this value serves the scan button pressed further
  // down.
  scanned = FakeBotServer::pairQrText(session, {});
  ASSERT_TRUE(waitUntil([&] { return overlay() != nullptr; }));
  EXPECT_TRUE(texts().contains("QR не содержит валидный pair payload"));
  button("OK")->click();
  // The explanation has to be gone before the next scan; otherwise the following waitOverlay could
  // be met by the old dialog.
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  button("Сканировать QR сервиса")->click();
  ASSERT_TRUE(waitOverlay());
  overlay()->findChild<GlassTextField*>("botTypedConfirm")->setText("да");
  button("Подключить")->click();
  // Both conditions count: busy means that the bind is under way, and no overlay means that the
  // next one to appear is the question about leaving.
  ASSERT_TRUE(waitUntil([&] { return screen->controller().isBusy() && overlay() == nullptr; }));
  screen->requestBack();
  ASSERT_TRUE(waitOverlay());
  EXPECT_TRUE(texts().contains(
      "Идёт подключение бота к сервису. Если уйти, credentials могут не дойти до сайта — придётся повторить "
      "сканирование."));
  shoot("bot_pair_leave_dark");
  button("Подождать")->click();
  ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
  // Choosing to wait closes the question and keeps the page, so the leave callback has not run.
  // The second requestBack then has to ask again.
  EXPECT_EQ(backs, 0);
  screen->requestBack();
  ASSERT_TRUE(waitOverlay());
  button("Прервать")->click();
  // Breaking off leaves the page at once, while the bind's answer is still held back.
  ASSERT_TRUE(waitUntil([&] { return backs == 1; }));
}

TEST_F(QrFlowScreensTest, WebhookSetUpConfirmsTheHostAndExplainsWrongCodes) {
  for (const bool dark : {true, false}) {
    SCOPED_TRACE(themeName(dark).toStdString());
    const QString name = dark ? "hook_bot" : "hook2_bot";
    routes.bots->createBot(me, name);
    auto* screen = place<BotWebhookSetupScreen>(dark, pageSize(), services, QString::number(routes.bots->botNamed(name)->id), name,
                                             [this] { ++backs; });
    shoot("bot_webhook_setup_" + themeName(dark));
    // The code has nothing but a type and a version, which is enough for the page to tell a
    // Pair-Connect code and explain where it belongs.
    scanned = QString::fromUtf8(dumpJson(Json{{"type", "tamrix-pair-connect"}, {"v", 7}}));
    button("Сканировать QR")->click();
    ASSERT_TRUE(waitOverlay());
    EXPECT_TRUE(texts().contains(
        "Это QR подключения к сервису (Pair-Connect), не webhook.\n\nЗакройте этот экран → «Мои боты» → иконка QR в "
        "правом верхнем углу («Подключить к сервису») → сканируйте там."));
    shoot("bot_webhook_error_" + themeName(dark));
    button("OK")->click();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    // The expiry is 600 seconds after the fixture's clock, the same clock that the page's services
    // hold, so the code is still valid when it is scanned.
    scanned = QString::fromUtf8(dumpJson(Json{{"type", "tamrix-webhook-setup"},
                                              {"v", 1},
                                              {"webhook_url", "https://hooks.example:8443/in/42"},
                                              {"site_name", "Hooks"},
                                              {"expires_at", toStd(clock.nowUtc().addSecs(600).toString(Qt::ISODate))}}));
    button("Сканировать QR")->click();
    ASSERT_TRUE(waitOverlay());
    EXPECT_TRUE(texts().contains("hooks.example"));
    EXPECT_FALSE(texts().contains("https://hooks.example:8443/in/42"));
    shoot("bot_webhook_confirm_" + themeName(dark));
    button("Отмена")->click();
    ASSERT_TRUE(waitUntil([&] { return overlay() == nullptr; }));
    // Cancelling must free the page again, or it could not take another scan.
    EXPECT_FALSE(screen->controller().isBusy());
    host.reset();
  }
}

}  // namespace
}  // namespace tamrix::testing

/*
 * Taps the inline buttons of a bot message and watches where each tap ends up: callback data goes
 * by POST to a local fake service, web links go to a recording opener, and failures become toasts.
 * BotMessageInteractions reaches the service through a ConversationServer and the toasts through
 * the global AppNotificationService instance, which the fixture installs and removes. Busy and
 * pressed states are kept per button key, revealed spoilers per message id.
 */
#include "features/conversation/links/bot_message_interactions.h"

#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/notifications/app_notification_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"
#include "support/recording_url_opener.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

using namespace tamrix;
using tamrix::testing::FakeService;
using tamrix::testing::RecordingUrlOpener;
using tamrix::testing::runTask;

namespace {

using Key = BotMessageInteractions::ButtonKey;

// An unset url and an empty one are different inputs here, and the tests use both. The last field
// stays unset; the one test that needs it builds its button by hand.
InlineKeyboardButton button(std::optional<QString> url, std::optional<QString> callback) {
  return {QStringLiteral("Кнопка"), std::move(url), std::move(callback), std::nullopt};
}

struct BotFixture : ::testing::Test {
  FakeService service;
  // Started in the initialiser because api, declared next, reads the base URL. The result is kept
  // for the tests to assert.
  bool started = service.start();
  std::unique_ptr<ApiService> api =
      std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
  ManualClock clock;
  AppNotificationService toasts{clock};
  RecordingUrlOpener opener;
  // Held by pointer so that a test can destroy it while a tap is still running.
  std::unique_ptr<BotMessageInteractions> bots = std::make_unique<BotMessageInteractions>(
      BotMessageInteractions::Deps{std::make_shared<ConversationServer>(api.get()), &opener});
  Message message = [] {
    Message m;
    m.id = 9;
    m.chatId = 5;
    m.uuid = QStringLiteral("7d1f0c4e-3b7a-4c59-9d1e-2f9a8b6c5d4e");
    return m;
  }();
  // Reads message, so it has to be declared after it.
  Key key{message.stableMessageId(), 0, 1};

  BotFixture() { AppNotificationService::setInstance(&toasts); }
  // The instance is a plain pointer to a member of this fixture, so it is cleared before toasts is
  // destroyed.
  ~BotFixture() override { AppNotificationService::setInstance(nullptr); }
  int callbacks() const { return service.countOf("POST", "/api/v1/bot-callbacks/send"); }
};

TEST_F(BotFixture, ACallbackButtonPostsItsDataAndEachTapSendsOne) {
  ASSERT_TRUE(started);
  service.onJson("POST", "/api/v1/bot-callbacks/send", Json{{"ok", true}});
  // An empty url counts as no url, so this tap falls through to the callback data. It has finished
  // by the time the next one starts, so the second is not ignored as busy and posts as well.
  runTask(bots->tap(message, key, button(QString(), QStringLiteral("vote:1"))));
  runTask(bots->tap(message, key, button(std::nullopt, QStringLiteral("vote:1"))));
  const auto sent = service.requestsTo(QStringLiteral("/api/v1/bot-callbacks/send"));
  ASSERT_EQ(sent.size(), 2u);
  // Compared as bytes, so the order of the keys counts too. The message is named by its uuid, not
  // by its numeric id 9.
  EXPECT_EQ(sent[0].body, QByteArray(R"({"chat_id":5,"message_id":"7d1f0c4e-3b7a-4c59-9d1e-2f9a8b6c5d4e",)"
                                     R"("callback_data":"vote:1"})"));
  EXPECT_FALSE(bots->buttonState(key).busy);
  EXPECT_FALSE(toasts.current());  // success shows nothing
  EXPECT_TRUE(opener.external.isEmpty());
}

TEST_F(BotFixture, AFailedCallbackIsToldWhileTheListLives) {
  ASSERT_TRUE(started);
  service.onJson("POST", "/api/v1/bot-callbacks/send", Json{{"detail", "bot is gone"}}, 400);
  runTask(bots->tap(message, key, button(std::nullopt, QStringLiteral("x"))));
  ASSERT_TRUE(toasts.current());
  EXPECT_EQ(toasts.current()->type, AppNotifyType::error);
  EXPECT_TRUE(toasts.current()->message.startsWith(QStringLiteral("Не удалось отправить: ")));
  // Some reason has to follow the prefix; its wording is left open.
  EXPECT_GT(toasts.current()->message.size(), QStringLiteral("Не удалось отправить: ").size());
  // Clears the first toast, so that the last check can only see one raised by the late tap.
  toasts.dismissCurrent();

  // A QCoro task runs at once up to its first suspension, so the POST is under way before the
  // object goes. The tap then has to finish without touching it: the second request is counted,
  // but its failure is not shown.
  auto late = bots->tap(message, key, button(std::nullopt, QStringLiteral("x")));
  bots.reset();
  runTask(std::move(late));
  EXPECT_EQ(callbacks(), 2);
  EXPECT_FALSE(toasts.current());
}

TEST_F(BotFixture, UrlButtonsOpenOnlyWebLinksAndSendNothing) {
  ASSERT_TRUE(started);
  // With both a url and callback data the url wins, so the count of callbacks stays 0.
  runTask(bots->tap(message, key, button(QStringLiteral("https://a.example/p"), QStringLiteral("x"))));
  for (const char* url : {"file:///etc/passwd", "smb://h/s", "tamrix://device-link?code=1", "bad url"}) {
    runTask(bots->tap(message, key, button(QString::fromLatin1(url), std::nullopt)));
  }
  runTask(bots->tap(message, key, InlineKeyboardButton{QStringLiteral("q"), std::nullopt, std::nullopt, "query"}));
  EXPECT_EQ(opener.external, QList<QUrl>{QUrl(QStringLiteral("https://a.example/p"))});
  EXPECT_TRUE(opener.inApp.isEmpty());
  EXPECT_EQ(callbacks(), 0);
}

// Opens nothing of its own: taps the same button again while the first tap is handing it over.
class TappingAgainOpener : public RecordingUrlOpener {
public:
  std::function<void()> again;
  bool openExternal(const QUrl& url) override {
    // Emptied before it is called, so a second tap that did get through to the opener could not
    // start a third.
    if (auto once = std::exchange(again, nullptr)) once();
    return RecordingUrlOpener::openExternal(url);
  }
};

TEST_F(BotFixture, ATapWhileBusyIsIgnored) {
  TappingAgainOpener reentrant;
  BotMessageInteractions local({std::make_shared<ConversationServer>(api.get()), &reentrant});
  const auto link = button(QStringLiteral("https://a.example"), std::nullopt);
  BotMessageInteractions::ButtonState seen;
  // Runs inside openExternal, in the middle of the outer tap. The inner tap has to return at once,
  // as the outer one cannot go on before it does; just the outer opening is recorded.
  reentrant.again = [&] {
    seen = local.buttonState(key);
    runTask(local.tap(message, key, link));
  };
  runTask(local.tap(message, key, link));
  EXPECT_TRUE(seen.busy);
  EXPECT_EQ(reentrant.external.size(), 1);
  EXPECT_FALSE(local.buttonState(key).busy);
}

TEST_F(BotFixture, PressedButtonsAndRevealedSpoilersAreKeptPerMessage) {
  QStringList changed;
  QObject::connect(bots.get(), &BotMessageInteractions::messageChanged, [&](const QString& id) { changed << id; });
  bots->setPressed(key, true);
  EXPECT_TRUE(bots->buttonState(key).pressed);
  EXPECT_FALSE(bots->buttonState(Key{key.messageId, 0, 0}).pressed);
  bots->revealSpoiler(key.messageId, 2);
  bots->revealSpoiler(key.messageId, 2);
  EXPECT_EQ(bots->revealedSpoilers(key.messageId), QSet<int>{2});
  EXPECT_TRUE(bots->revealedSpoilers(QStringLiteral("other")).isEmpty());
  // Three calls, two signals: one for the press and one for the first reveal.
  EXPECT_EQ(changed, QStringList({key.messageId, key.messageId}));  // a second reveal changes nothing
}

}  // namespace

/*
 * Follows an incoming chat event to its effects: a delivery receipt over REST, an unread count, a
 * stored last-push record and a desktop notification. The first two tests call static helpers with
 * plain values; the others start the shared fixture, push events on its loopback stream and wait
 * for the effect. Whatever must be in force for the first event, such as a mode, an empty token
 * store or the server's capabilities, is set before start(). Events are handled while the event
 * loop runs, so a check that something did not happen first waits for another effect or for
 * sseRoundTrip().
 */
#include "app_shell/notification_router/delivery_receipt_sender.h"
#include "app_shell/notification_router/message_notification_texts.h"
#include "features/chat/chat_service.h"
#include "notification_service_fixture.h"
#include "services/policy/client_runtime_control_prefs.h"
#include "services/storage/current_identity.h"
#include "support/clock_waits.h"
#include "support/log_capture.h"

namespace {

using namespace std::chrono_literals;
using tamrix::DeliveryReceiptSender;
using tamrix::Json;
using tamrix::MessageNotificationTexts;
using namespace tamrix::testing;

using MessageNotifications = NotificationServiceFixture;

TEST(MessageNotificationTexts, BrokenUtf16AndEmptyTexts) {
  // high and low form one surrogate pair, bad is U+FFFD. A half without its partner is replaced
  // one for one: low, high, low turns into bad, high, low, since the first low has no high before
  // it while the next two units are a valid pair.
  const QChar high(0xD83D), low(0xDE00), bad(0xFFFD);
  const struct {
    QString in, out;
  } cases[] = {
      {QString("a") + QChar(0xD800) + "b", QString("a") + bad + "b"},
      {QString(high) + low, QString(high) + low},
      {QString(low), QString(bad)},
      {QString("x") + high, QString("x") + bad},
      {QString(low) + high + low, QString(bad) + high + low},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MessageNotificationTexts::sanitizeMalformedUtf16(c.in), c.out);
  // Text is trimmed before the check for emptiness: three blanks give the fallback, just as a
  // missing value does, and " hi " comes back as "hi".
  EXPECT_EQ(MessageNotificationTexts::ensureText(QString("   "), "fallback"), "fallback");
  EXPECT_EQ(MessageNotificationTexts::ensureText(std::nullopt, "fallback"), "fallback");
  EXPECT_EQ(MessageNotificationTexts::ensureText(QString(" hi "), "fallback"), "hi");
  // The own name is matched without regard to case or outer blanks, and the chat title then takes
  // its place. Without a title the own name stays, and a name that is not the own one wins over
  // the title.
  EXPECT_EQ(MessageNotificationTexts::preferNonSelfSender(QString(" вера петрова"), QString("Семья"), " Вера Петрова "),
            "Семья");
  EXPECT_EQ(MessageNotificationTexts::preferNonSelfSender(QString("Вера"), std::nullopt, "Вера"), "Вера");
  EXPECT_EQ(MessageNotificationTexts::preferNonSelfSender(QString("Вера"), QString("Семья"), "Анна"), "Анна");
  // An event without an id takes its notification id from the clock. 1'700'000'000'000 does not
  // fit a 32-bit int, so the value has to be reduced, and the result must not turn negative even
  // at INT64_MAX.
  for (int64_t now : {int64_t(0), int64_t(1'700'000'000'000), int64_t(INT64_MAX)}) {
    const int id = MessageNotificationTexts::notificationId(Json::object(), now);
    EXPECT_GE(id, 0);
  }
  EXPECT_EQ(MessageNotificationTexts::notificationId({{"id", "n1"}}, 1),
            MessageNotificationTexts::notificationId({{"id", "n1"}}, 2))
      << "one event, one notification id";
}

// Slash, question mark, blank and hash are percent-encoded, so the id cannot open a new segment, a
// query or a fragment. Dots stay as they are, which is why "." and ".." give no path: they would
// survive the encoding and be resolved as directory steps. An absent id is a different case and
// yields the receipt path of the whole chat.
TEST(DeliveryReceiptSender, TheMessageIdIsOnePathSegment) {
  EXPECT_EQ(DeliveryReceiptSender::receiptPath(3, QString("m1")), "/chat/3/messages/m1/delivered");
  EXPECT_EQ(DeliveryReceiptSender::receiptPath(3, QString("m/../x?y")), "/chat/3/messages/m%2F..%2Fx%3Fy/delivered");
  EXPECT_EQ(DeliveryReceiptSender::receiptPath(3, QString("a b#c")), "/chat/3/messages/a%20b%23c/delivered");
  EXPECT_EQ(DeliveryReceiptSender::receiptPath(3, std::nullopt), "/chat/3/delivered");
  EXPECT_FALSE(DeliveryReceiptSender::receiptPath(3, QString(".")));
  EXPECT_FALSE(DeliveryReceiptSender::receiptPath(3, QString("..")));
  // A chat id without a type is enough to ask for a receipt, and so is the type chat_mention
  // without a chat id. An update of a message is refused even though it names its chat.
  EXPECT_TRUE(DeliveryReceiptSender::isCandidate({{"chatId", 3}}));
  EXPECT_TRUE(DeliveryReceiptSender::isCandidate({{"type", "chat_mention"}}));
  EXPECT_FALSE(DeliveryReceiptSender::isCandidate({{"type", "chat_message_updated"}, {"chat_id", 3}}));
}

TEST_F(MessageNotifications, AMessageOfAnotherAccountIsReceiptedRecordedAndCounted) {
  start();
  pushSse({{"type", "chat_message"},
           {"chat_id", 3},
           {"message_id", "m1"},
           {"sender_id", 9},
           {"message", "привет"},
           {"sender_name", "Анна"}});
  // The count is the signal to go on: the request and the stored record are read below without
  // another wait, so both have to be there by the time the count shows.
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(3) == 1; }));
  const auto receipts = http.requestsTo("/api/v1/chat/3/messages/m1/delivered");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(receipts[0].method, "POST");
  EXPECT_EQ(receipts[0].header("authorization"), "Bearer tok-7");
  EXPECT_EQ(receipts[0].header("content-type"), "application/json");
  EXPECT_EQ(receipts[0].body, "{}");
  const auto info = service->readLastPushInfo();
  ASSERT_TRUE(info);
  std::vector<std::string> keys;
  for (auto it = info->begin(); it != info->end(); ++it) keys.push_back(it.key());
  // The keys were collected in iteration order, so this pins the order in which the record is
  // written as well as its content.
  EXPECT_EQ(keys, (std::vector<std::string>{"ts", "source", "type", "messageId", "chatId"}));
  EXPECT_EQ((*info)["source"], "sse");
  EXPECT_EQ((*info)["type"], "chat_message");
  EXPECT_EQ((*info)["messageId"], "m1");
  // The event carries the chat id as the number 3; the record holds it as text.
  EXPECT_EQ((*info)["chatId"], "3");
  EXPECT_FALSE(QString::fromStdString((*info)["ts"].get<std::string>()).endsWith('Z'));
}

// One stored message reaches the device twice: on the event stream, named by its uuid, and on the
// realtime channel as the whole message with its number and uuid (read as the chat facade reads
// it). Whichever comes first counts; the other copy does not.
TEST_F(MessageNotifications, AMessageThatArrivesOnTheStreamAndTheRealtimeChannelCountsOnce) {
  start();
  // User 7 in slot AB12CD is the reader, as in the fixture's account list. The messages come from
  // user 9 in slot EF34GH, so neither id nor slot marks them as own.
  tamrix::ManualIdentity identity;
  identity.setActiveSlot(QStringLiteral("AB12CD"));
  identity.setUser(7, Json{{"id", 7}});
  // The two shapes name things differently: the id is under "uuid" here and under "message_id" in
  // the announcement. What ties the copies together is the value, msg-5 for number 5, within the
  // same chat.
  const auto stored = [](int64_t id) {
    return Json{{"id", id},        {"uuid", "msg-" + std::to_string(id)}, {"chat_id", 3},
                {"sender_id", 9},  {"sender_slot_id", "EF34GH"},          {"sender_name", "Анна"},
                {"text", "привет"}};
  };
  const auto announced = [](int64_t id) {
    return Json{{"type", "chat_message"},
                {"chat_id", 3},
                {"message_id", "msg-" + std::to_string(id)},
                {"sender_id", 9},
                {"sender_slot_id", "EF34GH"},
                {"sender_name", "Анна"},
                {"message", "привет"}};
  };
  // The router counts a streamed message in the same turn that records it as the last push.
  const auto streamed = [&](int64_t id) {
    // The fixture prepares a receipt answer for m1 alone, so the ids used here bring their own.
    http.onJson("POST", QStringLiteral("/api/v1/chat/3/messages/msg-%1/delivered").arg(id), Json::object());
    pushSse(announced(id));
    // The count cannot serve as the signal for a second copy, because it must not move: after
    // overRealtime(6) it is 2 already. The stored message id does change, and shows that the
    // streamed copy was handled.
    return waitUntil([&] {
      const auto info = service->readLastPushInfo();
      return info && info->value("messageId", std::string()) == "msg-" + std::to_string(id);
    });
  };
  // Hands the event straight to the counters instead of sending it over the channel, so the count
  // can be read at once without a wait.
  const auto overRealtime = [&](int64_t id) {
    const auto event = tamrix::ChatService::unreadEventOf(stored(id), identity);
    ASSERT_TRUE(event.has_value());
    unread->onNewMessage(*event);
  };

  ASSERT_TRUE(streamed(5));
  EXPECT_EQ(unread->getUnreadForChat(3), 1);
  overRealtime(5);
  EXPECT_EQ(unread->getUnreadForChat(3), 1);

  // Now in reverse order: the realtime copy lifts the count to 2 and the streamed one leaves it
  // there.
  overRealtime(6);
  EXPECT_EQ(unread->getUnreadForChat(3), 2);
  ASSERT_TRUE(streamed(6));
  EXPECT_EQ(unread->getUnreadForChat(3), 2);
  EXPECT_EQ(unread->totalUnread(), 2);

  // The same number in another chat is another message.
  Json elsewhere = stored(5);
  // The uuid is still msg-5, so remembering ids without their chat would drop this message as a
  // repeat.
  elsewhere["chat_id"] = 4;
  unread->onNewMessage(*tamrix::ChatService::unreadEventOf(elsewhere, identity));
  EXPECT_EQ(unread->getUnreadForChat(4), 1);
}

TEST_F(MessageNotifications, OwnMessagesAndUnusableIdsSendNoReceipt) {
  start();
  LogCapture logs;
  // In order: is_mine as text in capitals, the own sender id 7 as text, chat id zero, a negative
  // chat id, and a message id that is a directory step.
  const Json cases[] = {
      {{"type", "chat_message"}, {"chat_id", 4}, {"message_id", "a"}, {"sender_id", 9}, {"is_mine", "TRUE"}},
      {{"type", "chat_message"}, {"chat_id", 4}, {"message_id", "b"}, {"sender_id", "7"}},
      {{"type", "chat_message"}, {"chat_id", "0"}, {"message_id", "c"}, {"sender_id", 9}},
      {{"type", "chat_message"}, {"chat_id", "-3"}, {"message_id", "d"}, {"sender_id", 9}},
      {{"type", "chat_message"}, {"chat_id", 4}, {"message_id", ".."}, {"sender_id", 9}},
  };
  for (const Json& event : cases) pushSse(event);
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(0) == 1 && unread->getUnreadForChat(-3) == 1; }))
      << "a chat id that parses is still counted";
  // The wait above is met by the third and fourth events; the round trip makes sure the fifth has
  // been handled too before the requests are searched.
  ASSERT_TRUE(sseRoundTrip());
  for (const auto& request : http.requests())
    EXPECT_FALSE(request.path.contains("delivered")) << request.path.toStdString();
  EXPECT_FALSE(logs.warningsWith("unusable message id").isEmpty());
  // The counters skip the account's own sender id; "is_mine" only stops the receipt.
  EXPECT_EQ(unread->getUnreadForChat(4), 2);

  // The path of a hostile id stays one segment on the server.
  http.onJson("POST", "/api/v1/chat/4/messages/m/../x?y/delivered", Json::object());
  pushSse({{"type", "chat_message"}, {"chat_id", 4}, {"message_id", "m/../x?y"}, {"sender_id", 9}});
  ASSERT_TRUE(waitUntil([&] {
    for (const auto& r : http.requests())
      if (r.path.contains("delivered")) return true;
    return false;
  }));
  // The answer above is registered under the decoded path, whereas target keeps the escapes as
  // sent. Comparing the whole list with one entry also shows that the message led to a single
  // receipt.
  std::vector<QByteArray> targets;
  for (const auto& r : http.requests())
    if (r.path.contains("delivered")) targets.push_back(r.target);
  EXPECT_EQ(targets, std::vector<QByteArray>{"/api/v1/chat/4/messages/m%2F..%2Fx%3Fy/delivered"});
}

TEST_F(MessageNotifications, RuntimeControlCanSwitchTheCountsAndNotificationsOff) {
  // The fixture hands the router no runtime control service, so the mode has to come from this
  // stored preference.
  prefs->setString(tamrix::ClientRuntimeControlPrefs::kSystemNotificationsModeKey, "forceDisabled");
  start();
  pushSse({{"type", "chat_message"}, {"chat_id", 3}, {"message_id", "m1"}, {"sender_id", 9}});
  // An event without a chat is normally shown at once, so this one tests the switch for
  // notifications as the first does for counts.
  pushSse({{"type", "chat_message"}, {"message", "без чата"}});
  ASSERT_TRUE(waitUntil([&] { return http.requestsTo("/api/v1/chat/3/messages/m1/delivered").size() == 1; }));
  ASSERT_TRUE(sseRoundTrip());
  ASSERT_TRUE(waitUntil([&] { return service->readLastPushInfo().has_value(); }));
  EXPECT_EQ(unread->getUnreadForChat(3), 0);
  EXPECT_TRUE(notificationServer->notifications().empty());
}

TEST_F(MessageNotifications, AnEventWithoutAChatIsShownAtOnceWithItsPayload) {
  start();
  const Json event{
      {"type", "chat_message"}, {"id", 42}, {"message", ""}, {"text", "Hi"}, {"sender_name", " вера петрова "},
      {"chat_title", "Семья"}};
  pushSse(event);
  ASSERT_TRUE(waitUntil([&] { return notificationServer->notifications().size() == 1; }));
  const auto shown = notificationServer->notifications().front();
  EXPECT_EQ(shown.body, "Новое сообщение") << "a present but empty message is not replaced by text";
  EXPECT_EQ(shown.summary, "Семья") << "the own name is never shown as the sender";
  // A tap hands back the whole event.
  QString tapped;
  QObject::connect(gateway.get(), &tamrix::LocalNotificationsGateway::tapped, [&](const QString& p) { tapped = p; });
  // The event has id 42, so the time argument 0 does not matter and the test arrives at the same
  // id as the router.
  const int id = MessageNotificationTexts::notificationId(event, 0);
  // The click names the server's id. The gateway must have tied that id to its own before the
  // click can be traced back to the payload.
  ASSERT_TRUE(waitUntil([&] { return gateway->serviceIdOf(id) == shown.id; }));
  notificationServer->click(shown.id);
  ASSERT_TRUE(waitUntil([&] { return !tapped.isEmpty(); }));
  EXPECT_EQ(tamrix::parseJson(tapped.toUtf8()), event);

  // With neither sender nor message, "title" and "body" are used. The tags arrive untouched here,
  // unlike in the markup test below, where the server announces body-markup.
  pushSse({{"type", "chat_message"}, {"title", "Сервер"}, {"body", "<b>обновление</b>"}});
  ASSERT_TRUE(waitUntil([&] { return notificationServer->notifications().size() == 2; }));
  EXPECT_EQ(notificationServer->notifications().back().summary, "Сервер");
  EXPECT_EQ(notificationServer->notifications().back().body, "<b>обновление</b>");
  EXPECT_TRUE(http.requests().empty() || [&] {
    for (const auto& r : http.requests())
      if (r.path.contains("delivered")) return false;
    return true;
  }()) << "an event without a chat gets no receipt";
}

TEST_F(MessageNotifications, WithoutATokenNoReceiptIsSent) {
  // The REST client keeps the tok-7 it was built with, so the missing receipt comes from the empty
  // token store and not from a client without credentials.
  runTask(tokens->clearTokens());
  // Plain values an older installation left behind are no token.
  prefs->setString("auth_token", "plain-auth");
  prefs->setString("access_token", "plain-access");
  start();
  LogCapture logs;
  pushSse({{"type", "chat_message"}, {"chat_id", 3}, {"message_id", "m1"}, {"sender_id", 9}});
  ASSERT_TRUE(waitUntil([&] { return unread->getUnreadForChat(3) == 1; }));
  // Counting does not depend on the receipt: the message is unread although the receipt was
  // skipped.
  EXPECT_EQ(logs.warningsWith("Delivery receipt skipped: no auth token (sse, chatId=3)").size(), 1);
  EXPECT_TRUE(http.requestsTo("/api/v1/chat/3/messages/m1/delivered").empty());
}

}  // namespace

namespace {

using tamrix::testing::NotificationServiceFixture;
using MessageNotificationMarkup = NotificationServiceFixture;

TEST_F(MessageNotificationMarkup, AServiceThatReadsMarkupGetsTheBodyEscaped) {
  notificationServer->setCapabilities({"actions", "body", "body-markup"});
  start();
  pushSse({{"type", "chat_message"}, {"message", R"(<a href="https://x.example">жми</a> & <b>всё</b>)"}});
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return notificationServer->notifications().size() == 1; }));
  // Angle brackets and the ampersand are escaped, double quotes are not, so a server that parses
  // markup shows the sender's tags as plain text.
  EXPECT_EQ(notificationServer->notifications().front().body,
            R"(&lt;a href="https://x.example"&gt;жми&lt;/a&gt; &amp; &lt;b&gt;всё&lt;/b&gt;)");
  // A second notification is needed to show that the capabilities are remembered: after one, the
  // number of queries would be 1 either way.
  pushSse({{"type", "chat_message"}, {"message", "ещё"}});
  ASSERT_TRUE(tamrix::testing::waitUntil([&] { return notificationServer->notifications().size() == 2; }));
  EXPECT_EQ(notificationServer->capabilityQueries(), 1) << "the service is asked once";
}

}  // namespace

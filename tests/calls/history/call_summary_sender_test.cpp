/*
 * Checks the chat message that a call leaves behind, from its text to the row stored on the
 * loopback chat server. The first test passes call values straight to the static builders of the
 * text and the message id. The two fixture tests post through a ChatApiService built on Anna's
 * client: one drives CallSummarySender directly with a send that fails twice, stepping the clock
 * through its retry waits, and the other places a call and lets its clean-up ask for the summary.
 * Both end by asking for the summary again and expecting no second message.
 */
#include "calls/history/call_summary_sender.h"

#include "calls/core/call_placing_fixture.h"
#include "core/errors/app_exception.h"
#include "features/chat/data/mappers/message_mapper.h"
#include "features/chat/domain/entities/call_message_data.h"
#include "services/chat/chat_api_service.h"
#include "services/chat/idempotent_payload_memory.h"

#include <gtest/gtest.h>

namespace call_summary_sender_test {

using namespace tamrix;
using namespace tamrix::testing;
using namespace std::chrono_literals;

namespace {

// The text is compared as one string, so the order of the keys counts too. Calls c1 and c4 carry
// no detail, and there the text goes from result straight to duration.
TEST(CallSummaryText, KeysComeInOrderWithTheDetailOnlyWhenGiven) {
  struct Case {
    CallSummarySender::Call call;
    const char* text;
  };
  // An explicit result wins over the phase and is trimmed, as c4 shows. Without one, 125 seconds
  // on an ended call give completed, while at zero seconds the phase and the detail decide: ended
  // with busy is cancelled, but idle with no_answer is missed.
  const Case cases[] = {
      {{QStringLiteral("c1"), 7, true, 125, false, CallPhase::ended, std::nullopt, std::nullopt},
       R"([call:{"call_id":"c1","result":"completed","duration":125,"is_video":false,"is_outgoing":true}])"},
      {{QStringLiteral("c2"), 7, true, 0, true, CallPhase::idle, std::nullopt, QStringLiteral("no_answer")},
       R"([call:{"call_id":"c2","result":"missed","result_detail":"no_answer","duration":0,"is_video":true,"is_outgoing":true}])"},
      // The peer's decline is told as one, not as the caller's cancel.
      {{QStringLiteral("c5"), 7, true, 0, false, CallPhase::ended, std::nullopt, QStringLiteral("declined")},
       R"([call:{"call_id":"c5","result":"declined","result_detail":"declined","duration":0,"is_video":false,"is_outgoing":true}])"},
      {{QStringLiteral("c6"), 7, true, 0, false, CallPhase::ended, std::nullopt, QStringLiteral("busy")},
       R"([call:{"call_id":"c6","result":"cancelled","result_detail":"busy","duration":0,"is_video":false,"is_outgoing":true}])"},
      {{QStringLiteral("c3"), 7, true, 0, false, CallPhase::failed, std::nullopt, QStringLiteral("not_reached")},
       R"([call:{"call_id":"c3","result":"missed","result_detail":"not_reached","duration":0,"is_video":false,"is_outgoing":true}])"},
      {{QStringLiteral("c4"), 7, true, 0, false, CallPhase::ended, QStringLiteral(" answered_elsewhere "),
        std::nullopt},
       R"([call:{"call_id":"c4","result":"answered_elsewhere","duration":0,"is_video":false,"is_outgoing":true}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(CallSummarySender::summaryText(c.call).toStdString(), c.text);
  // The call id is trimmed before it joins the message id, and the 99 is used only when there is
  // no call id, so repeated posts for one call share an id.
  EXPECT_EQ(CallSummarySender::buildCallClientMessageId(7, "call-summary", QStringLiteral(" c1 "), 99),
            "call-summary-7-c1");
  EXPECT_EQ(CallSummarySender::buildCallClientMessageId(7, "call-summary", std::nullopt, 99), "call-summary-7-99");
}

// The summary through Anna's chat client into the loopback chat server.
class CallSummarySenderTest : public CallPlacingFixture {
protected:
  // The base set-up must come first, because anna is dereferenced here, and sent must exist before
  // chatApi, which is built on it.
  void SetUp() override {
    CallPlacingFixture::SetUp();
    sent = std::make_unique<IdempotentPayloadMemory>(clock);
    chatApi = std::make_unique<ChatApiService>(*anna->api, anna->identity, *anna->messages, clock, *sent);
  }
  // Teardown runs against the order of construction: calls may hold a send function with a raw
  // pointer to chatApi, and chatApi was built on objects of anna, so each goes before what it
  // uses.
  void TearDown() override {
    calls.reset();
    chatApi.reset();
    CallPlacingFixture::TearDown();
  }
  std::vector<QString> lines;
  std::unique_ptr<IdempotentPayloadMemory> sent;
  std::unique_ptr<ChatApiService> chatApi;
};

TEST_F(CallSummarySenderTest, TwoFailedSendsAreRetriedAndTheThirdLandsOnce) {
  const int64_t chat = directChat();
  int failures = 2;
  CallSummarySender::Send send = [this, &failures](int64_t chatId, QString text,
                                                   ChatSendOptions options) -> QCoro::Task<Json> {
    // The counter is tested before it drops, so 2 and 1 throw and 0 lets the third attempt
    // through. A failed attempt never reaches chatApi.
    if (failures-- > 0) throw AppException(QStringLiteral("[503] busy"));
    return chatApi->sendMessage(chatId, std::move(text), std::move(options));
  };
  CallSummarySender sender(send, clock, [this](const QString& line) { lines.push_back(line); });
  bool started = false;
  bool done = false;
  // Everything the coroutine needs comes in as a parameter and so lives in its frame. The task is
  // started here and not awaited, because the test has to move the clock while the sender waits.
  auto run = [](CallSummarySender* s, CallSummarySender::Call call, bool* started, bool* done) -> QCoro::Task<void> {
    auto sending = s->sendCallMessageToChat(std::move(call), started);
    co_await sending;
    *done = true;
  };
  auto running =
      run(&sender, {QStringLiteral("c1"), chat, true, 125, false, CallPhase::ended, {}, {}}, &started, &done);
  // The wait doubles after the first failure, so 350 ms and then 700 ms must be stepped through in
  // this order before the third attempt is made.
  ASSERT_TRUE(advanceWhenArmedFor(clock, 350ms));
  ASSERT_TRUE(advanceWhenArmedFor(clock, 700ms));
  ASSERT_TRUE(waitUntil([&] { return done; }));
  EXPECT_EQ(lines, (std::vector<QString>{"⏳ Ошибка отправки call-message, повтор через 350ms",
                                         "⏳ Ошибка отправки call-message, повтор через 700ms",
                                         "✅ Сообщение о звонке отправлено в чат"}));
  ASSERT_EQ(chats.chat(chat)->messages.size(), 1u);
  const Json& stored = chats.chat(chat)->messages.back();
  EXPECT_EQ(stored.value("text", std::string()),
            R"([call:{"call_id":"c1","result":"completed","duration":125,"is_video":false,"is_outgoing":true}])");
  // The default is true, so a stored message without the field fails here as well.
  EXPECT_EQ(stored.value("encrypted", true), false);
  // The conversation reads the stored message back as the call's card.
  const Message card = MessageMapper::fromMap(stored, service.baseUrl(), Json::object(), anna->userId);
  EXPECT_EQ(card.type, MessageType::call);
  ASSERT_TRUE(card.metadata);
  const CallMessageData data = CallMessageData::fromJson(*card.metadata);
  EXPECT_EQ(data.callId, "c1");
  EXPECT_EQ(data.result, CallResult::completed);
  EXPECT_EQ(data.duration, std::chrono::seconds(125));
  const std::vector<Json> bodies = bodiesOf(service, QStringLiteral("/api/v1/chat/%1/messages").arg(chat));
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["client_message_id"], QStringLiteral("call-summary-%1-c1").arg(chat).toStdString());
  EXPECT_EQ(bodies[0]["message_subtype"], "call_summary");
  EXPECT_EQ(bodies[0]["encrypted"], false);

  // Started once: a repeat is skipped; a device that did not place the call posts nothing.
  runTask(
      sender.sendCallMessageToChat({QStringLiteral("c1"), chat, true, 125, false, CallPhase::ended, {}, {}}, &started));
  // A fresh flag makes sure that this skip comes from the call not being placed here, and not from
  // the flag that the first send has set.
  bool other = false;
  runTask(
      sender.sendCallMessageToChat({QStringLiteral("c9"), chat, false, 5, false, CallPhase::ended, {}, {}}, &other));
  EXPECT_EQ(chats.chat(chat)->messages.size(), 1u);
  EXPECT_EQ(lines[3],
            "ℹ️ Пропускаем повторный call-message: отправка уже начата");
  EXPECT_EQ(lines[4], "ℹ️ Пропускаем call-message в чат на не-host устройстве");
}

TEST_F(CallSummarySenderTest, AnUnansweredPlacedCallPostsMissedWithItsReasonAndASecondCleanUpNothing) {
  ChatApiService* api = chatApi.get();
  int sends = 0;
  calls->panel().controls().sendMessage = [api, &sends](int64_t chatId, QString text, ChatSendOptions options) {
    ++sends;
    return api->sendMessage(chatId, std::move(text), std::move(options));
  };
  const int64_t chat = directChat();
  const QString callId = placeCall(chat);
  ASSERT_FALSE(callId.isEmpty());
  // The reason decides over the type of the signal: a decline with no_answer is posted as missed,
  // not as declined.
  runTask(calls->handleSignalingMessage(Json{{"type", "decline"}, {"userId", boris->userId}, {"reason", "no_answer"}}));
  ASSERT_TRUE(waitUntil([&] { return chats.chat(chat)->messages.size() == 1; }));
  EXPECT_EQ(
      chats.chat(chat)->messages.back().value("text", std::string()),
      QStringLiteral(
          R"([call:{"call_id":"%1","result":"missed","result_detail":"no_answer","duration":0,"is_video":false,"is_outgoing":true}])")
          .arg(callId)
          .toStdString());
  // A summary starts its first post before the clean-up that asks for it returns, so a second one
  // on its way would have been counted here by now; no pause could tell more.
  ASSERT_EQ(sends, 1);
  runTask(calls->cleanupInternal(CallPhase::ended));
  EXPECT_EQ(sends, 1);
  EXPECT_EQ(chats.postsTo(chat), 1);
  ASSERT_EQ(calls->history().history().size(), 1u);
  // The entry names the other party, never the caller herself.
  EXPECT_EQ(calls->history().history().front().peerUserId, std::optional<int64_t>(boris->userId));
}

}  // namespace

}  // namespace call_summary_sender_test

// The conversation's REST data source against the loopback chat server.
#include "features/chat/data/datasources/chat_remote_data_source_impl.h"

#include "core/clock.h"
#include "services/api/api_service.h"
#include "services/chat/idempotent_payload_memory.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <memory>

using tamrix::ApiService;
using tamrix::ApiServiceOptions;
using tamrix::ChatRemoteDataSourceImpl;
using tamrix::Json;
using tamrix::testing::runTask;

namespace {

// Two accounts share one chat on the loopback server, and the data source acts as the first of
// them. Members are declared so that whatever is passed by reference comes earlier: auth before
// chats, clock before sent, api and sent before source.
class ChatRemoteDataSource : public ::testing::Test {
protected:
  void SetUp() override {
    auth.install(service);
    chats.install(service);
    ASSERT_TRUE(service.start());
    me = auth.addAccount(QByteArray(32, 'm'));
    other = auth.addAccount(QByteArray(32, 'o'));
    // Built after the service has started and the account exists, since it needs the base URL and
    // a token issued for that account.
    api =
        std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, auth.issueAccessToken(me), &clock});
    source = std::make_unique<ChatRemoteDataSourceImpl>(*api, sent);
    chat = chats.createChat(me, {other});
  }

  // The raw target with its query and percent escapes, as received. It reads the latest request,
  // so call it right after the step being checked; with no request recorded, back() would be
  // undefined.
  QString lastTarget() const { return QString::fromUtf8(service.requests().back().target); }

  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeChatServer chats{auth};
  tamrix::ManualClock clock;
  std::unique_ptr<ApiService> api;
  tamrix::IdempotentPayloadMemory sent{clock};
  std::unique_ptr<ChatRemoteDataSourceImpl> source;
  QString me;
  QString other;
  int64_t chat = 0;
};

TEST_F(ChatRemoteDataSource, ReadsPagesOfFiftyAndTheMembers) {
  for (int i = 0; i < 60; ++i) {
    // Messages lie one second apart, so each has its own created_at and the time can serve as an
    // exact cursor between pages.
    chats.addMessage(chat, other, Json{{"text", std::to_string(i)}},
                     QDateTime::fromMSecsSinceEpoch(1'735'689'600'000 + i * 1000, Qt::UTC).toString(Qt::ISODateWithMs));
  }
  const Json newest = runTask(source->getMessages(chat));
  ASSERT_EQ(newest.size(), 50u);
  // Of the texts 0 to 59 the page holds the newest fifty, oldest first, so it starts at 10.
  EXPECT_EQ(newest[0]["text"], "10");
  EXPECT_EQ(lastTarget(), QStringLiteral("/api/v1/chat/%1/messages?limit=50").arg(chat));
  // The cursor is the time of message 10 and excludes that message: the ten older ones, 0 to 9,
  // come back and nothing is repeated.
  const Json older = runTask(source->getMessages(chat, tamrix::toQString(newest[0]["created_at"].get<std::string>())));
  EXPECT_EQ(older.size(), 10u);
  EXPECT_EQ(older.back()["text"], "9");

  const Json members = runTask(source->getChatMembers(chat));
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[1]["slot_id"], tamrix::toStd(other));
  EXPECT_THROW(runTask(source->getChatMembers(chat + 100)), std::exception);
}

// One message is carried through its whole life, and each step builds on the one before. The
// search, for example, finds the text left by the edit, and forwarding needs the message to be
// still there.
TEST_F(ChatRemoteDataSource, WritesGoWhereTheyBelong) {
  const Json posted = runTask(source->sendMessage(chat, Json{{"text", "привет"}, {"encrypted", false}})).message;
  const QString id = tamrix::toQString(posted["uuid"].get<std::string>());
  EXPECT_EQ(runTask(source->editMessage(chat, id, "пока"))["text"], "пока");

  runTask(source->addReaction(chat, id, "❤️"));
  EXPECT_EQ(chats.chat(chat)->messages[0]["reactions"][0]["emoji"], "❤️");
  runTask(source->removeReaction(chat, id, "❤️"));
  // The emoji is two code points, the heart and a variation selector. Both must be escaped as
  // UTF-8, three bytes each, or the path would name a different reaction.
  EXPECT_EQ(service.requests().back().target, QByteArray("/api/v1/chat/") +
                                                  QByteArray::number(static_cast<qlonglong>(chat)) + "/messages/" +
                                                  id.toUtf8() + "/reactions/%E2%9D%A4%EF%B8%8F");
  EXPECT_TRUE(chats.chat(chat)->messages[0]["reactions"].empty());

  const int64_t target = chats.createChat(me, {});
  EXPECT_EQ(runTask(source->forwardMessage(chat, id, target))["chat_id"], target);
  EXPECT_EQ(tamrix::parseJson(service.requests().back().body).value(), (Json{{"target_chat_id", target}}));

  // The stored text is "пока" and the query is in capitals, so a hit also shows that letter case
  // is ignored for Cyrillic.
  EXPECT_EQ(runTask(source->searchMessages(chat, "ПОК")).size(), 1u);
  EXPECT_EQ(service.requests().back().query.queryItemValue("q"), "ПОК");

  runTask(source->deleteMessage(chat, id, "for_everyone"));
  EXPECT_EQ(lastTarget(), QStringLiteral("/api/v1/chat/%1/messages/%2?scope=for_everyone").arg(chat).arg(id));
  EXPECT_TRUE(chats.chat(chat)->messages.empty());
  // After the deletion the id is unknown to the server, and the refusal surfaces as an exception.
  EXPECT_THROW(runTask(source->editMessage(chat, id, "x")), std::exception);
}

TEST_F(ChatRemoteDataSource, AMessageIdIsOnePathSegmentWhateverItHolds) {
  const QByteArray prefix = "/api/v1/chat/" + QByteArray::number(static_cast<qlonglong>(chat)) + "/messages/";
  struct Case {
    QString id;
    QByteArray segment;
  };
  // Each id holds characters that would otherwise end the segment or change the request: a slash,
  // a question mark, a hash, a space. In the last one the percent sign itself is escaped, %2E to
  // %252E, so an id that looks escaped is not decoded into dots.
  const Case cases[] = {
      {"../../users/me", "..%2F..%2Fusers%2Fme"},
      {"m1?scope=for_everyone", "m1%3Fscope%3Dfor_everyone"},
      {"a b#c", "a%20b%23c"},
      {"%2E%2E", "%252E%252E"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id.toStdString());
    const size_t before = service.requests().size();
    // The server may reject these ids, since no such message exists. The calls are made for the
    // targets they leave behind, so the exceptions are swallowed.
    try {
      runTask(source->editMessage(chat, c.id, "x"));
    } catch (const std::exception&) {  // no such message
    }
    try {
      runTask(source->deleteMessage(chat, c.id, "for_me"));
    } catch (const std::exception&) {
    }
    try {
      runTask(source->addReaction(chat, c.id, "👍"));
    } catch (const std::exception&) {
    }
    // Exactly three new requests, in the order edit, delete, reaction. The indexes used below
    // depend on it.
    ASSERT_EQ(service.requests().size(), before + 3);
    EXPECT_EQ(service.requests()[before].target, prefix + c.segment);
    EXPECT_EQ(service.requests()[before + 1].target, prefix + c.segment + "?scope=for_me");
    EXPECT_EQ(service.requests()[before + 2].target, prefix + c.segment + "/reactions");
  }
  // "." and ".." would climb however they are written: nothing is asked.
  const size_t before = service.requests().size();
  // The null string stands for an id without any characters, which has no segment of its own to
  // form.
  for (const QString& id : {QStringLiteral("."), QStringLiteral(".."), QString()}) {
    EXPECT_THROW(runTask(source->editMessage(chat, id, "x")), std::exception);
    EXPECT_THROW(runTask(source->deleteMessage(chat, id, "for_me")), std::exception);
  }
  EXPECT_EQ(service.requests().size(), before);
}

TEST_F(ChatRemoteDataSource, TypingIsBestEffort) {
  runTask(source->sendTypingIndicator(chat, true));
  EXPECT_EQ(tamrix::parseJson(service.requests().back().body).value(), (Json{{"is_typing", true}}));
  // The same kind of unknown chat id makes getChatMembers throw. Here the failure is swallowed, so
  // a lost typing notice can't disturb the conversation.
  EXPECT_NO_THROW(runTask(source->sendTypingIndicator(chat + 100, false)));
}

}  // namespace

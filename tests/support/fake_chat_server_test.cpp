/*
 * Runs the fake chat server behind a real local HTTP service and checks what clients would see of
 * it: status codes, stored messages, web socket pushes and the notification stream. Each test gets
 * a fresh service with three accounts, sets up chats either directly on the fake or through
 * requests, and acts as one account at a time. An HTTP answer is complete once the request helper
 * returns. Pushed events arrive later through the event loop, so tests wait for them in the
 * per-account lists before reading them.
 */
#include "support/fake_chat_server.h"

#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_file_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QUrlQuery>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace fake_chat_server_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::FakeAuthServer;
using tamrix::testing::FakeChatServer;
using tamrix::testing::FakeRealtimeEndpoint;
using tamrix::testing::FakeService;
using tamrix::testing::FakeSseEndpoint;
using tamrix::testing::waitUntil;

namespace {

// The status stays 0 when no HTTP answer came, and the body is null when the reply was not JSON.
struct Answer {
  int status = 0;
  Json body;
};

// Accounts are named by index: 0, 1 and 2 stand for AAAAA1, BBBBB2 and CCCCC3 in both the tokens
// and the received events, and a negative index sends a request without a token.
class FakeChatServerTest : public ::testing::Test {
protected:
  // The service has to run and carry the auth and chat handlers before the first request. A failed
  // start ends the setup at once.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    chats.install(service);
    for (const char* slot : {"AAAAA1", "BBBBB2", "CCCCC3"}) {
      auth.addAccount(QByteArray(32, slot[0]), QString::fromLatin1(slot));
      auth.account(QString::fromLatin1(slot))->displayName = QStringLiteral("User ") + QLatin1Char(slot[0]);
      // Pushed in slot order, which is what ties an index to its account.
      tokens.push_back(auth.issueAccessToken(QString::fromLatin1(slot)));
    }
  }

  // Sends one request and blocks until its reply has finished. A null body sends no bytes at all,
  // whereas Json::object() sends an empty JSON object.
  Answer call(const QByteArray& method, const QString& target, int who, const Json& body = Json()) {
    QNetworkRequest request{QUrl(service.baseUrl() + "/api/v1" + target)};
    if (who >= 0) request.setRawHeader("Authorization", "Bearer " + tokens[who].toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    // Qt leaves deleting a reply to the caller, so it is owned here and freed on return, after its
    // status and body have been read.
    std::unique_ptr<QNetworkReply> reply(
        nam.sendCustomRequest(request, method, body.is_null() ? QByteArray() : tamrix::dumpJson(body)));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
            tamrix::parseJson(reply->readAll()).value_or(Json())};
  }

  // The caller must hold on to the returned socket, because destroying it closes the connection
  // and ends the account's events.
  std::unique_ptr<QWebSocket> connectRealtime(int who) {
    auto socket = std::make_unique<QWebSocket>();
    // The socket is also the context object of the connection, so the handler goes away with it.
    QObject::connect(socket.get(), &QWebSocket::textMessageReceived, socket.get(), [this, who](const QString& frame) {
      const Json event = tamrix::parseJson(frame.toUtf8()).value_or(Json());
      // The greeting is left out so that tests can count exact numbers of events.
      if (event.value("type", "") != "welcome") received[who].push_back(event);
    });
    socket->open(QUrl(service.wsUrl() + "/ws?token=" + tokens[who]));
    // Opening a socket returns before the connection exists, so the count read here does not
    // include it yet, and the wait sees it rise by this one.
    const int before = realtime.connectionCount();
    EXPECT_TRUE(waitUntil([&] { return realtime.connectionCount() > before; }));
    return socket;
  }

  // The order of the members matters: the realtime endpoint is built from the service, and the
  // chat server from the auth server and the endpoint. Destruction runs the other way round.
  FakeService service;
  FakeAuthServer auth;
  FakeRealtimeEndpoint realtime{service};
  FakeChatServer chats{auth, &realtime};
  QNetworkAccessManager nam;
  std::vector<QString> tokens;
  std::map<int, std::vector<Json>> received;
};

// Members get 200, an outsider 403 and a request without a token 401, while the chat list simply
// leaves out chats the account does not belong to.
TEST_F(FakeChatServerTest, ChatsBelongToTheirMembers) {
  // The slot is sent in lower case with blanks around it and must still resolve to BBBBB2. The
  // creator is not named, yet becomes a member.
  const Answer created = call("POST", "/chat", 0, Json{{"type", "group"}, {"member_slot_ids", {" bbbbb2 "}}});
  ASSERT_EQ(created.status, 201);
  const int64_t id = created.body["id"].get<int64_t>();
  // The whole array is compared, which also fixes the order: the creator first, then the invited
  // member.
  EXPECT_EQ(created.body["members"], Json::parse(R"([{"user_id":100,"slot_id":"AAAAA1","display_name":"User A"},
                            {"user_id":101,"slot_id":"BBBBB2","display_name":"User B"}])"));
  EXPECT_EQ(created.body["encryption_policy"], FakeChatServer::secureDefaultPolicy());

  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1").arg(id), 1).status, 200);
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1").arg(id), 2).status, 403);
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1/messages").arg(id), 2).status, 403);
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1").arg(id), -1).status, 401);
  EXPECT_EQ(call("GET", "/chat", 1).body["chats"].size(), 1u);
  EXPECT_EQ(call("GET", "/chat", 2).body["chats"].size(), 0u);

  // A direct chat has exactly one other member.
  EXPECT_EQ(call("POST", "/chat", 0, Json{{"type", "direct"}, {"member_slot_ids", Json::array()}}).status, 422);
  // A direct chat without another member is a malformed request, 422, while a slot that belongs to
  // no account is a 404.
  EXPECT_EQ(call("POST", "/chat", 0, Json{{"type", "direct"}, {"member_slot_ids", {"ZZZZZ9"}}}).status, 404);

  const Answer added =
      call("POST", QStringLiteral("/chat/%1/members").arg(id), 0, Json{{"member_slot_ids", {"CCCCC3"}}});
  EXPECT_EQ(added.body["members"].size(), 3u);
  // The same account was refused with 403 before it was added.
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1/members").arg(id), 2).status, 200);
}

// A member connected to the realtime endpoint reads as online in the chat's members, so a peer
// opening the chat sees "в сети" without waiting for the next presence push.
TEST_F(FakeChatServerTest, MembersConnectedNowReadAsOnline) {
  const Answer created = call("POST", "/chat", 0, Json{{"type", "direct"}, {"member_slot_ids", {"BBBBB2"}}});
  ASSERT_EQ(created.status, 201);
  const QString path = QStringLiteral("/chat/%1/members").arg(created.body["id"].get<int64_t>());
  // Fetches the member list anew on each call, so it shows the state at that moment.
  auto onlineOf = [&](const char* slot) {
    const Answer members = call("GET", path, 0);
    for (const Json& member : members.body["members"])
      if (member.value("slot_id", "") == slot) return member.value("is_online", false);
    // The lambda returns a value, so a fatal ASSERT cannot be used here; the failure is recorded
    // and false returned.
    ADD_FAILURE() << slot << " is not a member";
    return false;
  };
  EXPECT_FALSE(onlineOf("BBBBB2"));
  auto b = connectRealtime(1);
  // Waits until the endpoint itself counts the slot as online before asking over HTTP.
  ASSERT_TRUE(waitUntil([&] { return realtime.isOnline(QStringLiteral("BBBBB2")); }));
  EXPECT_TRUE(onlineOf("BBBBB2"));
  // Account A has been sending requests all along, but has no socket, and the socket is what
  // counts as being online.
  EXPECT_FALSE(onlineOf("AAAAA1"));
  b->close();
  // Closing is asynchronous as well, so the status is read after the endpoint has noticed.
  ASSERT_TRUE(waitUntil([&] { return !realtime.isOnline(QStringLiteral("BBBBB2")); }));
  EXPECT_FALSE(onlineOf("BBBBB2"));
}

TEST_F(FakeChatServerTest, TheChatMapCarriesTheStoredPolicyDiscussionAndSourceFields) {
  const int64_t id = chats.createChat(QStringLiteral("AAAAA1"), {QStringLiteral("BBBBB2")}, QStringLiteral("channel"),
                                      QStringLiteral("Новости"));
  // Written straight into the stored chat. Chat 9 does not exist in this test: the fields are
  // handed through as they are, at the top level next to type and title.
  chats.chat(id)->details = Json{{"posting_policy", "admins_only"},   {"comments_policy", "linked_discussion_chat"},
                                 {"discussion_chat_id", 9},           {"created_by", 100},
                                 {"source_type", "telegram_channel"}, {"source_ref", "@news"}};
  // Read by the other member, so the fields are not just the creator's view.
  const Answer chat = call("GET", QStringLiteral("/chat/%1").arg(id), 1);
  ASSERT_EQ(chat.status, 200);
  EXPECT_EQ(chat.body["type"], "channel");
  EXPECT_EQ(chat.body["title"], "Новости");
  EXPECT_EQ(chat.body["posting_policy"], "admins_only");
  EXPECT_EQ(chat.body["comments_policy"], "linked_discussion_chat");
  EXPECT_EQ(chat.body["discussion_chat_id"], 9);
  EXPECT_EQ(chat.body["created_by"], 100);
  EXPECT_EQ(chat.body["source_type"], "telegram_channel");
  EXPECT_EQ(chat.body["source_ref"], "@news");
  // The same map in the chat list.
  EXPECT_EQ(call("GET", "/chat", 1).body["chats"][0]["posting_policy"], "admins_only");
}

// Without strict mode, the client id alone decides what a repeat is: a different body under the
// same id is dropped and the first message comes back.
TEST_F(FakeChatServerTest, KeepsPostsAsSentAndAnswersARepeatWithTheStoredMessage) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  const Json sealed{{"encrypted", true},
                    {"encrypted_text", "b3BhcXVl"},
                    {"nonce", "bm9uY2U="},
                    {"encrypted_keys", {{"101:dev", "a2V5"}}},
                    {"client_message_id", "c1"}};
  const Answer first = call("POST", QStringLiteral("/chat/%1/messages").arg(id), 0, sealed);
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(first.body["encrypted_text"], "b3BhcXVl");
  // The body names no sender; the id comes from the account behind the token.
  EXPECT_EQ(first.body["sender_id"], 100);

  Json other = sealed;
  other["encrypted_text"] = "ZGlmZmVyZW50";
  // The blanks around the id must not make it a new one.
  other["client_message_id"] = " c1 ";
  const Answer repeat = call("POST", QStringLiteral("/chat/%1/messages").arg(id), 0, other);
  EXPECT_EQ(repeat.body, first.body);
  EXPECT_EQ(chats.chat(id)->messages.size(), 1u);
  // The counter counts requests, so the repeat is included although one message is stored.
  EXPECT_EQ(chats.postsTo(id), 2);

  // Plaintext is searchable, ciphertext is not.
  call("POST", QStringLiteral("/chat/%1/messages").arg(id), 1, Json{{"text", "Hello World"}, {"encrypted", false}});
  // The search ignores case, so "world" finds "Hello World".
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1/messages/search?q=world").arg(id), 0).body["messages"].size(), 1u);
  // The query is the beginning of the stored ciphertext, so a hit would mean that encrypted
  // messages are searched.
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1/messages/search?q=b3Bh").arg(id), 0).body["messages"].size(), 0u);
}

// In strict mode a reused client id has to come with an equal body, otherwise the answer is 409.
TEST_F(FakeChatServerTest, StrictAboutClientIdsItRefusesASecondBodyButNotTheSameOneAgain) {
  chats.setStrictClientMessageIds(true);
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  const QString path = QStringLiteral("/chat/%1/messages").arg(id);
  const Json sealed{
      {"encrypted", true}, {"encrypted_text", "b3BhcXVl"}, {"nonce", "bjE="}, {"client_message_id", "c1"}};
  const Answer first = call("POST", path, 0, sealed);
  ASSERT_EQ(first.status, 200);

  // The same four fields in reverse order, which must count as the same body.
  const Json reordered{
      {"client_message_id", "c1"}, {"nonce", "bjE="}, {"encrypted_text", "b3BhcXVl"}, {"encrypted", true}};
  const Answer same = call("POST", path, 0, reordered);
  EXPECT_EQ(same.status, 200);
  EXPECT_EQ(same.body, first.body);

  Json renewed = sealed;
  // One changed value under the old id is enough for the refusal; under a new id the same body is
  // stored.
  renewed["nonce"] = "bjI=";
  EXPECT_EQ(call("POST", path, 0, renewed).status, 409);
  renewed["client_message_id"] = "c2";
  EXPECT_EQ(call("POST", path, 0, renewed).status, 200) << "another id is another message";
  EXPECT_EQ(chats.chat(id)->messages.size(), 2u);
  // Four requests: the first, its reordered repeat, the refused one and the one under the new id.
  // Two of them stored a message.
  EXPECT_EQ(chats.postsTo(id), 4);
}

TEST_F(FakeChatServerTest, PagesOlderMessagesByCursorLimitAndOffset) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  // Explicit times one second apart, from 00 to 04, so that a time cursor can point exactly at a
  // message.
  for (int i = 0; i < 5; ++i) {
    chats.addMessage(id, "AAAAA1", Json{{"text", "m" + std::to_string(i)}},
                     QStringLiteral("2025-01-01T00:00:0%1.000Z").arg(i));
  }
  auto texts = [](const Answer& answer) {
    std::vector<std::string> out;
    for (const Json& message : answer.body["messages"]) out.push_back(message["text"].get<std::string>());
    return out;
  };
  using V = std::vector<std::string>;
  const QString base = QStringLiteral("/chat/%1/messages").arg(id);
  // The limit counts from the newest message, but the page reads oldest first. An offset of 1
  // skips m4 and moves the window to m2 and m3.
  EXPECT_EQ(texts(call("GET", base + "?limit=2", 0)), (V{"m3", "m4"}));
  EXPECT_EQ(texts(call("GET", base + "?limit=2&offset=1", 0)), (V{"m2", "m3"}));
  // This is exactly the time of m2, which must stay out, as just older messages are returned.
  EXPECT_EQ(texts(call("GET", base + "?limit=50&before=2025-01-01T00:00:02.000Z", 0)), (V{"m0", "m1"}));
  // Index 3 is the message m3, so the two messages before it are m1 and m2.
  const std::string third = call("GET", base, 0).body["messages"][3]["uuid"];
  EXPECT_EQ(texts(call("GET", base + "?limit=2&before=" + QString::fromStdString(third), 0)), (V{"m1", "m2"}));
  // A time before the whole history gives an empty page and not an error.
  EXPECT_EQ(texts(call("GET", base + "?before=2024-01-01T00:00:00.000Z", 0)), V{});
}

// Takes one message through an edit, a reaction, a forward and both kinds of deletion, each step
// working on what the earlier ones left.
TEST_F(FakeChatServerTest, EditsDeletesAndReactsOnStoredMessages) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  // Account B belongs to both chats and A does not belong to this one, which is what makes B's
  // forward succeed and A's fail below.
  const int64_t target = chats.createChat("BBBBB2", {"CCCCC3"});
  const std::string uuid = chats.addMessage(id, "AAAAA1", Json{{"text", "draft"}})["uuid"];
  const QString path = QStringLiteral("/chat/%1/messages/").arg(id) + QString::fromStdString(uuid);

  EXPECT_EQ(call("PATCH", path, 1, Json{{"text", "not yours"}}).status, 403);
  const Answer edited = call("PATCH", path, 0, Json{{"text", "final"}});
  EXPECT_EQ(edited.body["text"], "final");
  EXPECT_EQ(edited.body["edited"], true);

  call("POST", path + "/reactions", 1, Json{{"emoji", "👍"}});
  EXPECT_EQ(chats.chat(id)->messages[0]["reactions"].size(), 1u);
  // The emoji travels in the path, so it is percent-encoded here and has to match again once
  // decoded.
  call("DELETE", path + "/reactions/" + QString::fromUtf8(QUrl::toPercentEncoding("👍")), 1);
  EXPECT_EQ(chats.chat(id)->messages[0]["reactions"].size(), 0u);

  // Made after the edit, so the copy must carry the new text.
  const Answer forwarded = call("POST", path + "/forward", 1, Json{{"target_chat_id", target}});
  EXPECT_EQ(forwarded.body["chat_id"], target);
  EXPECT_EQ(forwarded.body["text"], "final");
  EXPECT_EQ(call("POST", path + "/forward", 0, Json{{"target_chat_id", target}}).status, 403);

  // Hides the message for B alone: B's list becomes empty while A still sees it. The deletion for
  // everyone then removes it from the chat itself.
  call("DELETE", path + "?scope=for_me", 1);
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1/messages").arg(id), 1).body["messages"].size(), 0u);
  EXPECT_EQ(call("GET", QStringLiteral("/chat/%1/messages").arg(id), 0).body["messages"].size(), 1u);
  call("DELETE", path + "?scope=for_everyone", 0);
  EXPECT_TRUE(chats.chat(id)->messages.empty());
}

// A's pin must not show up for B, whereas a policy set by A must.
TEST_F(FakeChatServerTest, PreferencesArePerMemberAndThePolicyPerChat) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  const QString path = QStringLiteral("/chat/%1/preferences").arg(id);
  Json open = FakeChatServer::secureDefaultPolicy();
  // One field is changed from the default, so the comparison at the end cannot pass with an
  // untouched policy.
  open["text"]["allow_plaintext_on_failure"] = true;
  const Answer patched =
      call("PATCH", path, 0, Json{{"pinned", true}, {"muted_until", nullptr}, {"encryption_policy", open}});
  EXPECT_EQ(patched.body["preferences"]["pinned"], true);
  EXPECT_EQ(call("GET", path, 1).body["preferences"]["pinned"], false);
  EXPECT_EQ(call("GET", path, 1).body["preferences"]["encryption_policy"], open);
}

// Account A sets all the marks and B writes all the messages, so a mark or a count in the wrong
// list is noticed.
TEST_F(FakeChatServerTest, EachAccountsChatListCarriesItsOwnMarksUnreadCountAndTheNewestMessage) {
  // A chat made between two accounts is in both lists at once.
  const Answer created = call("POST", "/chat", 0, Json{{"type", "direct"}, {"member_slot_ids", {"BBBBB2"}}});
  const int64_t id = created.body["id"].get<int64_t>();
  const Answer folder = call("POST", "/chat-folders", 0, Json{{"name", "Работа"}});
  // Accepts the folder either wrapped in a "folder" field or as the answer itself.
  const Json folderId = folder.body.contains("folder") ? folder.body["folder"]["id"] : folder.body["id"];
  // Pinned and archived are sent as flags and come back in the list as times, pinned_at and
  // archived_at. The muting time and the folder come back as sent.
  call(
      "PATCH", QStringLiteral("/chat/%1/preferences").arg(id), 0,
      Json{{"pinned", true}, {"archived", true}, {"muted_until", "2030-01-01T00:00:00.000Z"}, {"folder_id", folderId}});
  call("POST", QStringLiteral("/chat/%1/messages").arg(id), 1, Json{{"content", "первое"}});
  const Answer second = call("POST", QStringLiteral("/chat/%1/messages").arg(id), 1, Json{{"content", "второе"}});

  // Loads the list again on each call. A missing chat gives a null value, which the object checks
  // below catch.
  auto listed = [&](int who) {
    const Json chats = call("GET", "/chat", who).body["chats"];
    for (const Json& chat : chats)
      if (chat["id"] == id) return chat;
    return Json();
  };
  const Json mine = listed(0);
  const Json theirs = listed(1);
  ASSERT_TRUE(mine.is_object());
  ASSERT_TRUE(theirs.is_object());
  EXPECT_EQ(mine["unread_count"], 2) << "messages the account has not read";
  EXPECT_EQ(theirs["unread_count"], 0) << "their own messages";
  // It must match the second post, so the entry has moved on from the first one.
  EXPECT_EQ(mine["last_message_at"], second.body["created_at"]);
  EXPECT_TRUE(mine["pinned_at"].is_string());
  EXPECT_TRUE(mine["archived_at"].is_string());
  EXPECT_EQ(mine["muted_until"], "2030-01-01T00:00:00.000Z");
  EXPECT_EQ(mine["folder_id"], folderId);
  for (const char* key : {"pinned_at", "archived_at", "muted_until", "folder_id"})
    EXPECT_TRUE(theirs[key].is_null()) << key << ": the marks are each account's own";
  // Unpinned, the pin's moment goes.
  call("PATCH", QStringLiteral("/chat/%1/preferences").arg(id), 0, Json{{"pinned", false}});
  EXPECT_TRUE(listed(0)["pinned_at"].is_null());
}

// Counts events exactly: A should get two, both messages, and B three, the typing event between
// them.
TEST_F(FakeChatServerTest, PushesStoredMessagesToEveryMemberAndTypingToTheOthers) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  auto a = connectRealtime(0);
  auto b = connectRealtime(1);
  // Account C is connected but not a member, and must receive nothing by the end.
  auto c = connectRealtime(2);
  call("POST", QStringLiteral("/chat/%1/messages").arg(id), 0, Json{{"text", "hi"}, {"client_message_id", "c1"}});
  ASSERT_TRUE(waitUntil([&] { return received[0].size() == 1 && received[1].size() == 1; }));
  EXPECT_EQ(received[0][0]["type"], "chat_message");
  EXPECT_EQ(received[0][0]["data"]["text"], "hi");
  // The sender's own socket gets the message too, with the same data as the other member's.
  EXPECT_EQ(received[1][0]["data"], received[0][0]["data"]);

  call("POST", QStringLiteral("/chat/%1/typing").arg(id), 0, Json{{"is_typing", true}});
  ASSERT_TRUE(waitUntil([&] { return received[1].size() == 2; }));
  EXPECT_EQ(received[1][1]["type"], "typing");
  EXPECT_EQ(received[1][1]["data"]["is_typing"], true);
  // A repeat answers the stored message without a second push; the sender never sees its typing.
  call("POST", QStringLiteral("/chat/%1/messages").arg(id), 0, Json{{"text", "hi"}, {"client_message_id", "c1"}});
  call("POST", QStringLiteral("/chat/%1/messages").arg(id), 1, Json{{"text", "bye"}});
  // The new message after the repeat serves as a marker. Had the repeat been pushed, "hi" would
  // stand in front of "bye" in A's list.
  ASSERT_TRUE(waitUntil([&] { return received[0].size() == 2 && received[1].size() == 3; }));
  EXPECT_EQ(received[0][1]["data"]["text"], "bye");
  EXPECT_TRUE(received[2].empty());
}

// Checks that a receipt marks other people's messages once, that each sender hears about their own
// alone, and that scripted answers can stand in front of the real one.
TEST_F(FakeChatServerTest, BulkDeliveryMarksTheCallersMessagesAndTellsTheirSenders) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2", "CCCCC3"});
  chats.addMessage(id, "BBBBB2", Json{{"text", "from b"}});
  chats.addMessage(id, "CCCCC3", Json{{"text", "from c"}});
  chats.addMessage(id, "AAAAA1", Json{{"text", "own"}});
  auto a = connectRealtime(0);
  auto b = connectRealtime(1);
  auto c = connectRealtime(2);
  const QString path = QStringLiteral("/chat/%1/delivered").arg(id);

  const Answer first = call("POST", path, 0, Json::object());
  ASSERT_EQ(first.status, 200);
  // Three messages are stored, but the third is the caller's own, so two are marked.
  EXPECT_EQ(first.body["count"], 2);
  ASSERT_TRUE(waitUntil([&] { return received[1].size() == 1 && received[2].size() == 1; }));
  EXPECT_EQ(received[1][0]["type"], "messages_delivered");
  EXPECT_EQ(received[1][0]["data"]["message_ids"], Json::array({"1"}));
  EXPECT_EQ(received[1][0]["data"]["user_id"], 100);
  EXPECT_EQ(received[2][0]["data"]["message_ids"], Json::array({"2"}));
  EXPECT_EQ(chats.chat(id)->messages[2].value("is_delivered", Json(false)), Json(false));

  // Delivered once: a second receipt marks nothing and tells nobody.
  EXPECT_EQ(call("POST", path, 0, Json::object()).body["count"], 0);
  // Scripted answers serve one request each, in order, then the server answers again.
  chats.script("POST", path, {503, 0, QStringLiteral("down")});
  // The first scripted answer is a refusal. The second has status 0, which delays the server's
  // ordinary answer instead of replacing it.
  chats.script("POST", path, {0, 50});
  const Answer refused = call("POST", path, 1, Json::object());
  EXPECT_EQ(refused.status, 503);
  EXPECT_EQ(refused.body["detail"], "down");
  // The refusal marked nothing, so there is still something to deliver. It is one message, because
  // A's receipt has already covered the one from C.
  EXPECT_EQ(call("POST", path, 1, Json::object()).body["count"], 1);
  EXPECT_EQ(call("POST", path, 1, Json::object()).body["count"], 0);
  // Two requests from A and three from B; the scripted refusal is counted as well.
  EXPECT_EQ(chats.requestsTo("POST", path), 5);
  ASSERT_TRUE(waitUntil([&] { return received[0].size() == 1; }));
  EXPECT_EQ(received[0][0]["data"]["message_ids"], Json::array({"3"}));
  // Still the one event from the first receipt, so A's repeat told nobody.
  EXPECT_EQ(received[1].size(), 1u);
}

// All three accounts open a stream and A posts: B's stream must carry the message, while A's and
// C's stay empty.
TEST_F(FakeChatServerTest, EachAccountsNotificationStreamCarriesOnlyTheMessagesOfOthersToIt) {
  FakeSseEndpoint sse(service);
  chats.setSse(&sse);
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  std::map<int, QByteArray> streamed;
  // Declared after the buffers and so destroyed before them, because the read handlers write into
  // those buffers.
  std::vector<std::unique_ptr<QNetworkReply>> streams;
  for (int who : {0, 1, 2}) {
    QNetworkRequest request{QUrl(service.baseUrl() + "/api/v1/notifications/stream")};
    request.setRawHeader("Authorization", "Bearer " + tokens[who].toUtf8());
    streams.emplace_back(nam.get(request));
    // A stream does not finish like an ordinary reply, so its bytes are gathered as they come in.
    QObject::connect(streams.back().get(), &QNetworkReply::readyRead, streams.back().get(),
                     [&streamed, who, reply = streams.back().get()] { streamed[who] += reply->readAll(); });
  }
  // All streams have to be open before the post, so that an empty one means that nothing was sent
  // to it.
  ASSERT_TRUE(waitUntil([&] { return sse.openStreamCount() == 3; }));
  auto a = connectRealtime(0);
  const Answer posted = call("POST", QStringLiteral("/chat/%1/messages").arg(id), 0, Json{{"text", "hi"}});
  ASSERT_EQ(posted.status, 200);
  // A blank line ends an event in a stream, so from here on the first one is complete.
  ASSERT_TRUE(waitUntil([&] { return streamed[1].contains("\n\n"); }));
  // Skips the six characters of "data: " and stops at the blank line, which leaves the JSON.
  const auto event = tamrix::parseJson(streamed[1].mid(6, streamed[1].indexOf("\n\n") - 6));
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (Json{{"type", "chat_message"},
                          {"chat_id", id},
                          {"message_id", "1"},
                          {"sender_id", 100},
                          {"sender_slot_id", "AAAAA1"},
                          {"sender_name", "User A"},
                          {"message", "hi"}}));
  // The member's receipt of that message tells the sender.
  ASSERT_EQ(call("POST", QStringLiteral("/chat/%1/messages/1/delivered").arg(id), 1, Json::object()).status, 200);
  // Searches all of A's events, because the sender also receives its own posted message there.
  ASSERT_TRUE(waitUntil([&] {
    for (const Json& e : received[0])
      if (e.value("type", "") == "message_delivered") return true;
    return false;
  }));
  EXPECT_TRUE(streamed[0].isEmpty()) << "the sender's stream carries nothing of its own message";
  EXPECT_TRUE(streamed[2].isEmpty()) << "no member, nothing on its stream";
}

// Access to a file follows the chats: the uploader may fetch it at once, others as soon as a chat
// they belong to has a message with it.
TEST_F(FakeChatServerTest, AFileGoesToMembersOfAChatCarryingItAndAForwardCarriesItOn) {
  tamrix::testing::FakeFileServer files{auth};
  files.install(service);
  // The file server asks through this callback whether a slot belongs to a chat carrying the file,
  // so its answers change as messages are stored.
  files.setCarriesFile([this](const QString& slot, const QString& id) { return chats.memberOfChatCarrying(slot, id); });
  const QString id = files.addFile("AAAAA1", "bytes", "a.bin");
  const int64_t first = chats.createChat("AAAAA1", {"BBBBB2"});
  const int64_t second = chats.createChat("BBBBB2", {"CCCCC3"});
  const QString download = "/files/" + id + "/download";
  EXPECT_EQ(call("GET", download, 0).status, 200) << "the uploader";
  EXPECT_EQ(call("GET", download, 1).status, 403) << "no chat carries it yet";
  // An id that was not added gives 404, unlike the 403 for a file that exists but is not shared
  // with the caller.
  EXPECT_EQ(call("GET", "/files/file-404/download", 0).status, 404);
  EXPECT_EQ(call("GET", download, -1).status, 401);

  const Answer posted =
      call("POST", QStringLiteral("/chat/%1/messages").arg(first), 0, Json{{"file_id", tamrix::toStd(id)}});
  EXPECT_EQ(call("GET", download, 1).status, 200);
  // Account C is not in the first chat, so it has to wait for the forward.
  EXPECT_EQ(call("GET", download, 2).status, 403);
  // The copy a forward stores reaches the target's members and lets them fetch the file.
  auto carol = connectRealtime(2);
  const QString uuid = tamrix::toQString(posted.body["uuid"].get<std::string>());
  // Forwarded by B, the one account that belongs to both chats.
  const Answer copy = call("POST", QStringLiteral("/chat/%1/messages/%2/forward").arg(first).arg(uuid), 1,
                           Json{{"target_chat_id", second}});
  EXPECT_EQ(copy.status, 200);
  EXPECT_EQ(copy.body["file_id"], tamrix::toStd(id));
  EXPECT_EQ(call("GET", download, 2).status, 200);
  ASSERT_TRUE(waitUntil([&] { return !received[2].empty(); }));
  // The event names the target chat, not the one the message came from.
  EXPECT_EQ(received[2].back()["data"]["chat_id"], second);
}

}  // namespace

namespace {

// Each accepted edit reaches the other member as one event, and a removed member loses access at
// once.
TEST_F(FakeChatServerTest, ChatEditsReachTheMembersAndRemovedMembersLoseTheChat) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"}, QStringLiteral("group"), QStringLiteral("Team"));
  // Just A gets a role, so the answer must show one for A and leave the field out for B.
  chats.chat(id)->roles["AAAAA1"] = QStringLiteral("admin");
  auto b = connectRealtime(1);
  const QString path = QStringLiteral("/chat/%1").arg(id);
  const Answer renamed = call("PATCH", path, 0, Json{{"title", " Crew "}});
  EXPECT_EQ(renamed.status, 200);
  EXPECT_EQ(renamed.body["title"], "Crew");
  EXPECT_EQ(renamed.body["members"][0]["role"], "admin");
  EXPECT_FALSE(renamed.body["members"][1].contains("role"));
  EXPECT_EQ(call("PATCH", path, 0, Json{{"avatar_url", "https://h/a.png"}}).body["avatar_url"], "https://h/a.png");
  // An explicit null clears the picture, while an empty patch below is refused.
  EXPECT_TRUE(call("PATCH", path, 0, Json{{"avatar_url", nullptr}}).body["avatar_url"].is_null());
  EXPECT_EQ(call("PATCH", path, 0, Json{{"title", "  "}}).status, 422);
  EXPECT_EQ(call("PATCH", path, 0, Json::object()).status, 422);
  // Three edits were accepted, the title and the picture twice. The two refused ones must not add
  // events.
  ASSERT_TRUE(waitUntil([&] { return received[1].size() == 3; }));
  EXPECT_EQ(received[1][0]["type"], "chat_updated");
  EXPECT_EQ(received[1][0]["data"]["title"], "Crew");
  EXPECT_TRUE(received[1][2]["data"]["avatar_url"].is_null());

  const int64_t userB = auth.account("BBBBB2")->userId;
  EXPECT_EQ(call("DELETE", path + QStringLiteral("/members/%1").arg(userB), 0).status, 200);
  EXPECT_EQ(call("GET", path, 1).status, 403);
  EXPECT_EQ(call("GET", "/chat", 1).body["chats"].size(), 0u);
  // Removing the same member twice gives 404, and so does an id that is not a number.
  EXPECT_EQ(call("DELETE", path + QStringLiteral("/members/%1").arg(userB), 0).status, 404);
  EXPECT_EQ(call("DELETE", path + QStringLiteral("/members/x"), 0).status, 404);
}

// An import into a channel answers straight away with nothing imported and no run in progress.
TEST_F(FakeChatServerTest, TelegramImportsOfAChannelCopyAreIdle) {
  const int64_t channel = chats.createChat("AAAAA1", {}, QStringLiteral("channel"), QStringLiteral("News"));
  const Answer imported = call("POST", QStringLiteral("/chat/%1/import/telegram").arg(channel), 0,
                               Json{{"channel_ref", "@news"}, {"limit", 20}});
  EXPECT_EQ(imported.body["imported_count"], 0);
  EXPECT_EQ(imported.body["sync_status"], "idle");
  EXPECT_EQ(imported.body["already_running"], false);
}

// Clearing for oneself, also the default when no scope is sent, empties the caller's view and
// leaves both messages to the other member. The scope "all" empties both.
TEST_F(FakeChatServerTest, ClearingAHistoryFollowsTheScopeTheScreensSend) {
  struct Case {
    const char* name;
    Json scope;  // null: no scope sent
    size_t leftForCaller, leftForOther;
  };
  const Case cases[] = {
      {"for the user alone", "self", 0, 2},
      {"without a scope", nullptr, 0, 2},
      {"for all participants", "all", 0, 0},
  };
  for (const Case& c : cases) {
    // A new chat for each case, so that one clearing cannot affect the next.
    const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
    // One message from each member shows that clearing covers the caller's own messages and those
    // of others.
    chats.addMessage(id, "AAAAA1", Json{{"text", "one"}});
    chats.addMessage(id, "BBBBB2", Json{{"text", "two"}});
    Json body{{"clear_history", true}};
    // The field is left out altogether for the null case, not sent as null.
    if (!c.scope.is_null()) body["clear_scope"] = c.scope;
    ASSERT_EQ(call("PATCH", QStringLiteral("/chat/%1/preferences").arg(id), 0, body).status, 200) << c.name;
    const QString messages = QStringLiteral("/chat/%1/messages").arg(id);
    EXPECT_EQ(call("GET", messages, 0).body["messages"].size(), c.leftForCaller) << c.name;
    EXPECT_EQ(call("GET", messages, 1).body["messages"].size(), c.leftForOther) << c.name;
  }
}

// A message's number, written as text, serves as its uuid, in the path, in a forward's source and
// in delivery events.
TEST_F(FakeChatServerTest, MessagesAreNamedByTheirNumberWhereverTheyAreNamed) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  // A chat with B as its sole member, so B can forward into it.
  const int64_t notes = chats.createChat("BBBBB2", {}, QStringLiteral("group"), QStringLiteral("Заметки"));
  auto a = connectRealtime(0);
  const Answer posted = call("POST", QStringLiteral("/chat/%1/messages").arg(id), 0, Json{{"text", "hi"}});
  const int64_t number = posted.body["id"].get<int64_t>();
  EXPECT_EQ(posted.body["uuid"], std::to_string(number)) << "the id's text, as the client reads a message's id";
  const QString path = QStringLiteral("/chat/%1/messages/%2").arg(id).arg(number);
  // A forward into the notes names its source by that id: the note links of the source chat.
  const Answer saved = call("POST", path + "/forward", 1, Json{{"target_chat_id", notes}});
  // The source message is named by text, the source chat by a number.
  EXPECT_EQ(saved.body["forwarded_from_message_id"], std::to_string(number));
  EXPECT_EQ(saved.body["forwarded_from_chat_id"], id);
  // Deliveries name it the same way.
  call("POST", QStringLiteral("/chat/%1/delivered").arg(id), 1, Json::object());
  ASSERT_TRUE(waitUntil([&] { return !received[0].empty(); }));
  EXPECT_EQ(received[0].back()["data"]["message_ids"], Json::array({std::to_string(number)}));
}

// Reactions and read marks are part of the stored message, so both members must find them when
// they load the chat again.
TEST_F(FakeChatServerTest, ReactionsAndReadMarksStayWithTheMessages) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  const Json own = chats.addMessage(id, "AAAAA1", Json{{"text", "mine"}});
  chats.addMessage(id, "BBBBB2", Json{{"text", "theirs"}});
  const QString messages = QStringLiteral("/chat/%1/messages").arg(id);
  const QString path = messages + "/" + QString::number(own["id"].get<int64_t>());
  call("POST", path + "/reactions", 1, Json{{"emoji", "👍"}});
  // The same reaction a second time, which must not add another entry.
  call("POST", path + "/reactions", 1, Json{{"emoji", "👍"}});
  call("POST", QStringLiteral("/chat/%1/read").arg(id), 1, Json::object());

  // As either member loads the chat again.
  for (int who : {0, 1}) {
    const Json loaded = call("GET", messages, who).body["messages"];
    ASSERT_EQ(loaded.size(), 2u);
    ASSERT_EQ(loaded[0]["reactions"].size(), 1u) << "one reaction an account and emoji";
    EXPECT_EQ(loaded[0]["reactions"][0]["emoji"], "👍");
    EXPECT_EQ(loaded[0]["reactions"][0]["user_id"], auth.account("BBBBB2")->userId);
    EXPECT_EQ(loaded[0].value("is_read", Json(false)), Json(true)) << "read by the other member";
    EXPECT_TRUE(loaded[0]["read_at"].is_string());
    // The field is missing altogether on the reader's own message, not set to false.
    EXPECT_FALSE(loaded[1].contains("is_read")) << "the reader's own message is not read by its reader";
  }
  call("DELETE", path + "/reactions/" + QString::fromUtf8(QUrl::toPercentEncoding("👍")), 1);
  EXPECT_TRUE(call("GET", messages, 0).body["messages"][0]["reactions"].empty());
}

// New wrapped keys are added beside the existing ones, both on the message and in its file
// metadata, and just a member may add them.
TEST_F(FakeChatServerTest, RewrappedFileKeysJoinTheMessagesKeysForMembersOnly) {
  const int64_t id = chats.createChat("AAAAA1", {"BBBBB2"});
  // The key of the first device is stored in two places, so the test can see that the repair
  // reaches both.
  const Json file =
      chats.addMessage(id, "AAAAA1",
                       Json{{"file_id", "file-1"},
                            {"encrypted", true},
                            {"encrypted_keys", {{"100:mac", "k-a"}}},
                            {"encrypted_keys_meta", {{"100:mac", {{"user_id", 100}}}}},
                            {"metadata", {{"file", {{"id", "file-1"}, {"encrypted_keys", {{"100:mac", "k-a"}}}}}}}});
  const std::string message = std::to_string(file["id"].get<int64_t>());
  const Json repair{{"chat_id", id},
                    {"message_id", message},
                    {"file_id", "file-1"},
                    {"encrypted_keys", {{"101:pc", "k-b"}}},
                    {"encrypted_keys_meta", {{"101:pc", {{"user_id", 101}, {"repair", true}}}}},
                    {"encrypted_keys_format", "v2"}};
  // Each case starts from the valid request and breaks one thing, so the expected status can be
  // traced to that one change.
  struct Case {
    const char* name;
    int who;
    std::function<void(Json&)> change;
    int status;
  };
  const Case refused[] = {
      {"no member", 2, [](Json&) {}, 403},
      {"signed out", -1, [](Json&) {}, 401},
      {"another chat", 0, [](Json& b) { b["chat_id"] = 999; }, 404},
      {"another message", 0, [](Json& b) { b["message_id"] = "999"; }, 404},
      {"another file", 0, [](Json& b) { b["file_id"] = "file-2"; }, 422},
      {"no keys", 0, [](Json& b) { b["encrypted_keys"] = Json::object(); }, 422},
  };
  for (const Case& c : refused) {
    // A copy for each case keeps the valid request unchanged for the next one and for the
    // successful call below.
    Json body = repair;
    c.change(body);
    EXPECT_EQ(call("POST", "/encryption/messages/rewrap-keys", c.who, body).status, c.status) << c.name;
  }
  EXPECT_EQ(chats.chat(id)->messages[0]["encrypted_keys"].size(), 1u) << "a refused repair changes nothing";

  // Sent by B, so being a member is enough; the message itself came from A.
  const Answer repaired = call("POST", "/encryption/messages/rewrap-keys", 1, repair);
  EXPECT_EQ(repaired.status, 200);
  // One, although the key is written to two places.
  EXPECT_EQ(repaired.body["added"], 1);
  const Json stored = call("GET", QStringLiteral("/chat/%1/messages").arg(id), 1).body["messages"][0];
  // The old key must still be there: the request adds to the map and does not replace it.
  EXPECT_EQ(stored["encrypted_keys"], (Json{{"100:mac", "k-a"}, {"101:pc", "k-b"}}));
  EXPECT_EQ(stored["encrypted_keys_meta"]["101:pc"]["repair"], true);
  EXPECT_EQ(stored["metadata"]["file"]["encrypted_keys"], (Json{{"100:mac", "k-a"}, {"101:pc", "k-b"}}));
  EXPECT_EQ(call("POST", "/encryption/messages/rewrap-keys", 1, repair).body["added"], 0) << "a repeat adds nothing";
}

}  // namespace

}  // namespace fake_chat_server_test

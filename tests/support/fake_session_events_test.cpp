/*
 * Exercises the session events end to end with two accounts, AAAAA1 at index 0 and BBBBB2 at index
 * 1, each listening on its own web socket. Tests act through HTTP posts or the auth server
 * directly, then read which event types came in over the sockets. No event stream is opened here,
 * so only the realtime side of each push is observed.
 */
#include "support/fake_session_events.h"

#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_service.h"
#include "support/fake_sse_endpoint.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

#include <gtest/gtest.h>

#include <memory>

namespace fake_session_events_test {

using tamrix::Json;
using tamrix::testing::FakeAuthServer;
using tamrix::testing::FakeRealtimeEndpoint;
using tamrix::testing::FakeService;
using tamrix::testing::FakeSessionEvents;
using tamrix::testing::FakeSseEndpoint;
using tamrix::testing::waitUntil;

namespace {

// Two accounts, each with a realtime connection of its own.
class FakeSessionEventsTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    events.install(service);
    // In place before the sockets open, because pushes to named accounts depend on knowing which
    // account a connection's token belongs to.
    realtime.setAccountOfToken([this](const QString& token) { return auth.slotOfToken(token); });
    for (const char* slot : {"AAAAA1", "BBBBB2"}) {
      auth.addAccount(QByteArray(32, slot[0]), QString::fromLatin1(slot));
      tokens.push_back(auth.issueAccessToken(QString::fromLatin1(slot)));
    }
    for (int who = 0; who < 2; ++who) {
      sockets.push_back(std::make_unique<QWebSocket>());
      // `who` is captured by value, since the handler runs long after the loop variable has
      // changed. The greeting is dropped so that it never counts as an event, however late it
      // arrives.
      QObject::connect(sockets.back().get(), &QWebSocket::textMessageReceived, sockets.back().get(),
                       [this, who](const QString& frame) {
                         const Json event = tamrix::parseJson(frame.toUtf8()).value_or(Json());
                         if (event.value("type", "") != "welcome") received[who].push_back(event);
                       });
      sockets.back()->open(QUrl(service.wsUrl() + "/ws?token=" + tokens[who]));
    }
    // A push reaches only connections that are already there, so no test body starts before both
    // are open. If this assertion fails, the test body is skipped.
    ASSERT_TRUE(waitUntil([&] { return realtime.openConnections() == 2; }));
  }

  // `who` is the index of the account whose token is sent; a negative value sends no Authorization
  // header. Without an HTTP answer the status attribute is empty and the result is 0, which
  // matches none of the codes the tests expect.
  int post(const QString& path, const Json& body, int who) {
    QNetworkRequest request{QUrl(service.baseUrl() + path)};
    if (who >= 0) request.setRawHeader("Authorization", "Bearer " + tokens[who].toUtf8());
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    std::unique_ptr<QNetworkReply> reply(nam.post(request, tamrix::dumpJson(body)));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  }

  // The types that reached `who`, after a round trip that reaches both.
  std::vector<std::string> typesOf(int who) {
    // Messages on one web socket arrive in order, so once this marker is the last entry of both
    // lists, everything pushed to those sockets earlier has been received. That avoids a fixed
    // sleep. The markers are filtered out of the result below.
    post("/dev/service-announcement", Json{{"title", "marker"}}, -1);
    EXPECT_TRUE(waitUntil([&] {
      return !received[0].empty() && received[0].back().value("type", "") == "service_announcement" &&
             !received[1].empty() && received[1].back().value("type", "") == "service_announcement";
    }));
    std::vector<std::string> types;
    for (const Json& event : received[who])
      if (event.value("type", "") != "service_announcement") types.push_back(event.value("type", ""));
    received.clear();
    return types;
  }

  FakeService service;
  FakeAuthServer auth;
  // The endpoints and `events` keep references to the members above them, so this order matters.
  // It also makes `sse` go before `service`: it is a child object of the service, which would
  // otherwise try to delete a member that is not on the heap.
  FakeSseEndpoint sse{service};
  FakeRealtimeEndpoint realtime{service};
  FakeSessionEvents events{auth, sse, realtime};
  QNetworkAccessManager nam;
  std::vector<QString> tokens;
  std::vector<std::unique_ptr<QWebSocket>> sockets;
  std::map<int, std::vector<Json>> received;
};

TEST_F(FakeSessionEventsTest, ARevokedSessionOrDeviceHearsItOnItsOwnChannelOnly) {
  auth.revokeDevice(QStringLiteral("AAAAA1"), QStringLiteral("linux_dev1"));
  EXPECT_EQ(typesOf(0), std::vector<std::string>{"session_revoked"});
  EXPECT_TRUE(typesOf(1).empty());
  EXPECT_TRUE(auth.account(QStringLiteral("AAAAA1"))->revokedDevices.contains(QStringLiteral("linux_dev1")));

  // A refresh token presented twice revokes the session: its account hears of it.
  const auto [access, refresh] = auth.issueTokenPair(QStringLiteral("BBBBB2"));
  // The first use spends the token and succeeds. The second is refused, and the event follows from
  // the auth server's callback, with no direct call to `events`.
  EXPECT_EQ(post("/api/v1/auth/refresh-token", Json{{"refresh_token", tamrix::toStd(refresh)}}, -1), 200);
  EXPECT_EQ(post("/api/v1/auth/refresh-token", Json{{"refresh_token", tamrix::toStd(refresh)}}, -1), 401);
  EXPECT_EQ(typesOf(1), std::vector<std::string>{"session_revoked"});
}

TEST_F(FakeSessionEventsTest, SignOutUnregistersTheDeviceOfTheBearer) {
  // The body names no account: the slot stored below, BBBBB2, comes from the bearer token of index
  // 1.
  EXPECT_EQ(post("/api/v1/users/unregister-fcm-token", Json{{"deviceId", "linux_a"}, {"reason", "logout"}}, 1), 200);
  EXPECT_EQ(post("/api/v1/users/unregister-fcm-token", Json{{"deviceId", "linux_b"}}, -1), 401);
  EXPECT_EQ(post("/api/v1/users/unregister-fcm-token", Json{{"fcmToken", "x"}}, 0), 400);
  // Only the first request is kept. The second has no bearer and stops at 401; the third is
  // authenticated but has no `deviceId` and stops at 400.
  ASSERT_EQ(events.unregistrations().size(), 1u);
  EXPECT_EQ(events.unregistrations()[0].slotId, QStringLiteral("BBBBB2"));
  EXPECT_EQ(events.unregistrations()[0].deviceId, QStringLiteral("linux_a"));
  EXPECT_EQ(events.unregistrations()[0].reason, QStringLiteral("logout"));
}

TEST_F(FakeSessionEventsTest, DevelopmentRuntimeActionsReachTheNamedAccountAndAcknowledgementsAreKept) {
  // The slot is in lower case on purpose: the route upper-cases it before looking for the account.
  EXPECT_EQ(post("/dev/runtime-action", Json{{"slot_id", "aaaaa1"}, {"action", {{"id", "act-1"}, {"type", "x"}}}}, -1),
            200);
  EXPECT_EQ(typesOf(0), std::vector<std::string>{"client_runtime_action"});
  EXPECT_TRUE(typesOf(1).empty());
  EXPECT_EQ(post("/dev/runtime-action", Json{{"action", "not a map"}}, -1), 400);
  EXPECT_EQ(post("/api/v1/client-config/runtime-control/actions/act-1/ack", Json{{"status", "done"}}, 0), 200);
  // The id is taken from the request path; the `status` in the body is not stored.
  EXPECT_EQ(events.acknowledgedActions(), std::vector<QString>{QStringLiteral("act-1")});
}

}  // namespace

}  // namespace fake_session_events_test

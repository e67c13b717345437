/*
 * Drives the fake service from real Qt clients and checks what it records, what it answers and how
 * it behaves while requests are still open. Routes are registered on a started service, a request
 * goes out through a network manager or a web socket, and `waitUntil` then runs the event loop
 * until the expected state is reached. Nothing arrives without that loop, so network steps are
 * followed by a wait before their results are read. The later tests add answers held back by a
 * gate, and realtime and event-stream endpoints whose frames the service logs.
 */
#include "support/fake_service.h"

#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_realtime_endpoint.h"
#include "support/fake_sse_endpoint.h"
#include "support/open_requests.h"

#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>
#include <QWebSocket>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

namespace fake_service_test {

using namespace std::chrono_literals;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::FakeService;
using tamrix::testing::networkWorkEnded;
using tamrix::testing::openReplies;
using tamrix::testing::waitUntil;

namespace {

// The caller owns the reply. The tests keep it in a `unique_ptr` declared after `nam`, so it is
// deleted before the manager. Headers are a list of pairs, not a map, because they must be set in
// the order given.
QNetworkReply* get(QNetworkAccessManager& nam, const QString& url, QList<QPair<QByteArray, QByteArray>> headers = {}) {
  // The braces matter: with parentheses, `QNetworkRequest request(QUrl(url))` would declare a
  // function instead of an object.
  QNetworkRequest request{QUrl(url)};
  for (const auto& [k, v] : headers) request.setRawHeader(k, v);
  return nam.get(request);
}

TEST(FakeService, RecordsRequestsAsSentAndAnswersByRoute) {
  FakeService service;
  ASSERT_TRUE(service.start());
  service.onJson("GET", "/api/v1/x", Json{{"ok", true}});
  // The trailing `*` stands for the rest of the path, so the later POST to `/api/v1/items/7` lands
  // here. A request for which `json()` gives no value is echoed as null.
  service.on("POST", "/api/v1/items/*", [](const tamrix::testing::RecordedRequest& r) {
    return FakeResponse::json(Json{{"echo", r.json().value_or(nullptr)}}, 201);
  });
  QNetworkAccessManager nam;
  std::unique_ptr<QNetworkReply> reply(
      get(nam, service.baseUrl() + "/api/v1/x?q=a%20b&n=3", {{"X-Second", "2"}, {"X-First", "1"}}));
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  EXPECT_EQ(reply->readAll(), QByteArray(R"({"ok":true})"));
  ASSERT_EQ(service.requests().size(), 1u);
  const auto& r = service.requests()[0];
  // `target` keeps the request line's encoding and query, `path` drops the query, and the parsed
  // query decodes its values: `q=a%20b` reads as "a b".
  EXPECT_EQ(r.target, QByteArray("/api/v1/x?q=a%20b&n=3"));
  EXPECT_EQ(r.path, QString("/api/v1/x"));
  EXPECT_EQ(r.query.queryItemValue("q"), QString("a b"));
  // The names are sent against alphabetical order, so a container that sorted headers would fail
  // here.
  EXPECT_LT(r.headerNames().indexOf("X-Second"), r.headerNames().indexOf("X-First"));

  QNetworkRequest post{QUrl(service.baseUrl() + "/api/v1/items/7")};
  post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  std::unique_ptr<QNetworkReply> created(nam.post(post, QByteArray(R"({"b":1,"a":2})")));
  ASSERT_TRUE(waitUntil([&] { return created->isFinished(); }));
  EXPECT_EQ(created->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
  // `b` comes back before `a`, as it was sent. This pins that `Json` keeps insertion order through
  // parsing and dumping; sorted keys would give `{"a":2,"b":1}`.
  EXPECT_EQ(created->readAll(), QByteArray(R"({"echo":{"b":1,"a":2}})"));

  std::unique_ptr<QNetworkReply> missing(get(nam, service.baseUrl() + "/nope"));
  ASSERT_TRUE(waitUntil([&] { return missing->isFinished(); }));
  EXPECT_EQ(missing->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 404);
  // A request that matches no route gets a 404 but is still recorded and counted.
  EXPECT_EQ(service.countOf("GET", "/nope"), 1);
}

TEST(FakeService, TheDevServiceNamesTheAddressItListensOnThoughItsRoutesCameFirst) {
  // `tamrix-dev-service` installs its routes before it starts listening: a QR sign-in session must
  // still tell the program where to poll, or every poll is refused.
  FakeService service;
  tamrix::testing::installDevRoutes(service);
  ASSERT_TRUE(service.start());
  QNetworkAccessManager nam;
  QNetworkRequest post{QUrl(service.baseUrl() + "/api/v1/auth/qr-session")};
  post.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
  std::unique_ptr<QNetworkReply> created(nam.post(post, QByteArray("{}")));
  ASSERT_TRUE(waitUntil([&] { return created->isFinished(); }));
  const Json session = Json::parse(created->readAll().toStdString());
  // An address captured while the routes were being installed would predate listening, so the
  // route has to look it up when it answers.
  EXPECT_EQ(QString::fromStdString(session.value("server_url", "")), service.baseUrl());
}

TEST(FakeService, DelaysDropsAndStreams) {
  FakeService service;
  ASSERT_TRUE(service.start());
  service.on("GET", "/slow", [](const auto&) { return FakeResponse::text("late").after(150); });
  service.on("GET", "/drop", [](const auto&) { return FakeResponse::dropped(); });
  service.on("GET", "/events", [](const auto&) {
    FakeResponse r = FakeResponse::text("", 200, "text/event-stream");
    // The callback takes over the socket and writes the body itself.
    r.stream = [](QTcpSocket* socket) {
      socket->write("data: {\"n\":1}\n\n");
      // The socket is also the timer's context, so the timer is dropped if the socket is destroyed
      // within the 50 ms and the captured pointer is not used afterwards. Closing the connection
      // is what ends the reply for the client.
      QTimer::singleShot(50, socket, [socket] {
        socket->write("data: {\"n\":2}\n\n");
        socket->disconnectFromHost();
      });
    };
    return r;
  });
  QNetworkAccessManager nam;
  QElapsedTimer timer;
  timer.start();
  std::unique_ptr<QNetworkReply> slow(get(nam, service.baseUrl() + "/slow"));
  std::unique_ptr<QNetworkReply> drop(get(nam, service.baseUrl() + "/drop"));
  std::unique_ptr<QNetworkReply> events(get(nam, service.baseUrl() + "/events"));
  QByteArray streamed;
  QObject::connect(events.get(), &QNetworkReply::readyRead, [&] { streamed += events->readAll(); });
  ASSERT_TRUE(waitUntil([&] { return slow->isFinished() && drop->isFinished() && events->isFinished(); }));
  // The clock starts before the requests, so the 150 ms of `/slow` falls inside it. Asking for 140
  // leaves 10 ms of slack for timer rounding.
  EXPECT_GE(timer.elapsed(), 140);
  EXPECT_EQ(slow->readAll(), QByteArray("late"));
  EXPECT_NE(drop->error(), QNetworkReply::NoError);
  // Picks up bytes that no `readyRead` handler has taken. Whatever the handler already read is
  // gone from the reply, so the two parts join without overlap.
  streamed += events->readAll();
  EXPECT_EQ(streamed, QByteArray("data: {\"n\":1}\n\ndata: {\"n\":2}\n\n"));
}

// What a fixture waits for before its clients go: a request is open at the service until its answer
// is written or its connection drops, and at the client until its reply finished.
TEST(FakeService, KeepsARequestOpenUntilItsAnswerIsWrittenOrItsConnectionDrops) {
  FakeService service;
  ASSERT_TRUE(service.start());
  // Shared by the route and the test: the route parks each answer on it, `waiting()` counts the
  // parked ones and `release()` lets them go.
  auto gate = std::make_shared<tamrix::testing::AnswerHold>();
  service.on("GET", "/held", [gate](const auto&) { return FakeResponse::text("late").heldBy(gate); });
  service.on("GET", "/slow", [](const auto&) { return FakeResponse::text("slow").after(30); });
  QNetworkAccessManager nam;
  std::unique_ptr<QNetworkReply> held(get(nam, service.baseUrl() + "/held"));
  std::unique_ptr<QNetworkReply> abandoned(get(nam, service.baseUrl() + "/held"));
  std::unique_ptr<QNetworkReply> slow(get(nam, service.baseUrl() + "/slow"));
  // Both held requests must have reached the service, and `/slow` must be over, before the list is
  // read. Otherwise it could hold fewer `/held` entries or an extra `/slow`.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 2 && slow->isFinished(); }));
  // One entry per request, not per route, so the same path appears twice.
  EXPECT_EQ(service.openRequests(), QStringList({"GET /held", "GET /held"}));

  // This wait is expected to fail, so a short limit keeps the test quick. The message has to name
  // both sides: the request unanswered at the service, and the reply unfinished at the client with
  // its full URL.
  const ::testing::AssertionResult whileHeld = networkWorkEnded({&nam}, &service, 100ms);
  EXPECT_FALSE(whileHeld);
  EXPECT_THAT(whileHeld.message(), ::testing::HasSubstr("unanswered: GET /held"));
  EXPECT_THAT(whileHeld.message(), ::testing::HasSubstr(("GET " + service.baseUrl() + "/held").toStdString()));

  // The client gives up on one: its connection closes, and with it the request at the service.
  abandoned->abort();
  // `abort()` finishes the reply on the client at once, but the service notices the closed
  // connection only when the event loop runs, hence the wait for two entries to become one.
  ASSERT_TRUE(waitUntil([&] { return service.openRequests().size() == 1; }));
  // `slow` and `abandoned` still exist as objects but are finished, so only `held` counts as open.
  EXPECT_EQ(openReplies(nam), QStringList({"GET " + service.baseUrl() + "/held"}));
  gate->release();
  EXPECT_TRUE(networkWorkEnded({&nam}, &service));
  EXPECT_EQ(held->readAll(), QByteArray("late"));
}

TEST(FakeService, GoesAwayWithARequestStillHeld) {
  auto service = std::make_unique<FakeService>();
  ASSERT_TRUE(service->start());
  auto gate = std::make_shared<tamrix::testing::AnswerHold>();
  service->on("GET", "/held", [gate](const auto&) { return FakeResponse::text("late").heldBy(gate); });
  QNetworkAccessManager nam;
  std::unique_ptr<QNetworkReply> reply(get(nam, service->baseUrl() + "/held"));
  // The request has to be parked at the service before the service goes; a request that had not
  // arrived yet would test a refused connection instead.
  ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
  service.reset();
  ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
  EXPECT_NE(reply->error(), QNetworkReply::NoError);
  // The test's own `shared_ptr` keeps the gate alive after the service and its route are gone.
  // Releasing it now must not reach for the service's destroyed sockets.
  gate->release();
}

TEST(FakeService, AcceptsWebSocketsWithTheirQuery) {
  FakeService service;
  ASSERT_TRUE(service.start());
  QUrl seen;
  QObject::connect(&service, &FakeService::webSocketConnected, [&](QWebSocket* socket, const QUrl& url) {
    seen = url;
    socket->sendTextMessage(R"({"type":"hello"})");
  });
  QString received;
  // Holds the text the service received from the client; nothing is sent back for it.
  QString echoed;
  QObject::connect(&service, &FakeService::webSocketMessage, [&](QWebSocket*, const QString& m) { echoed = m; });
  QWebSocket client;
  QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& m) { received = m; });
  // Sent from the `connected` handler because a message sent before the handshake completes would
  // not go out.
  QObject::connect(&client, &QWebSocket::connected, [&] { client.sendTextMessage("ping"); });
  // `error` names both a getter and a signal, so `QOverload` picks the signal. A socket error is
  // reported here with its text, before the wait below runs out.
  QObject::connect(
      &client, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error),
      [&](QAbstractSocket::SocketError e) { ADD_FAILURE() << "ws error " << e << client.errorString().toStdString(); });
  client.open(QUrl(service.wsUrl() + "/ws?token=abc"));
  ASSERT_TRUE(waitUntil([&] { return !received.isEmpty() && !echoed.isEmpty(); }, 5s));
  EXPECT_EQ(seen.path(), QString("/ws"));
  EXPECT_EQ(QUrlQuery(seen).queryItemValue("token"), QString("abc"));
  EXPECT_EQ(received, QString(R"({"type":"hello"})"));
  EXPECT_EQ(echoed, QString("ping"));
  EXPECT_EQ(service.webSockets().size(), 1);
}

TEST(FakeService, RecordsEveryRealtimeAndEventStreamFrameEitherWayWithItsAccount) {
  using tamrix::testing::RecordedFrame;
  FakeService service;
  tamrix::testing::FakeRealtimeEndpoint realtime(service);
  tamrix::testing::FakeSseEndpoint sse(service);
  // Only "t-anna" has an account. Both endpoints get the same resolver, so frames on either
  // channel are logged under ANNA01.
  const auto accountOf = [](const QString& token) -> std::optional<QString> {
    return token == "t-anna" ? std::optional<QString>("ANNA01") : std::nullopt;
  };
  realtime.setAccountOfToken(accountOf);
  sse.setAccountOfToken(accountOf);
  ASSERT_TRUE(service.start());

  QWebSocket client;
  QStringList received;
  QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& m) { received << m; });
  QObject::connect(&client, &QWebSocket::connected, [&] { client.sendTextMessage(R"({"type":"ping"})"); });
  client.open(QUrl(service.wsUrl() + "/ws?token=t-anna"));
  QNetworkAccessManager nam;
  std::unique_ptr<QNetworkReply> stream(
      get(nam, service.baseUrl() + "/api/v1/notifications/stream", {{"Authorization", "Bearer t-anna"}}));
  QByteArray streamed;
  QObject::connect(stream.get(), &QNetworkReply::readyRead, [&] { streamed += stream->readAll(); });
  // The two messages are the one the endpoint sends on its own and the pong for the client's ping.
  // The event stream must be open as well, since a push reaches only streams open at that moment.
  ASSERT_TRUE(waitUntil([&] { return received.size() == 2 && sse.openStreamCount() == 1; }, 5s));
  realtime.pushToAccounts({"ANNA01"}, "chat_message", Json{{"id", 7}});
  sse.pushToAccounts({"ANNA01"}, Json{{"type", "chat_message"}, {"message_id", "7"}});
  ASSERT_TRUE(waitUntil([&] { return received.size() == 3 && streamed.contains("message_id"); }, 5s));

  // Each frame as it went, the way it went and on whose connection: exactly what the client got.
  std::vector<std::tuple<RecordedFrame::Channel, bool, QString, QByteArray>> frames;
  for (const RecordedFrame& frame : service.frames())
    frames.emplace_back(frame.channel, frame.fromService, frame.account, frame.bytes);
  const auto ws = RecordedFrame::Channel::webSocket;
  const auto events = RecordedFrame::Channel::serverSentEvents;
  // A set, because the order of frames between the two connections is not fixed. The client's ping
  // is logged with an empty account, while frames sent by the service carry ANNA01.
  const std::set<std::tuple<RecordedFrame::Channel, bool, QString, QByteArray>> expected{
      {ws, true, "ANNA01", received[0].toUtf8()}, {ws, false, "", R"({"type":"ping"})"},
      {ws, true, "ANNA01", received[1].toUtf8()}, {ws, true, "ANNA01", received[2].toUtf8()},
      {events, true, "ANNA01", streamed},
  };
  EXPECT_EQ(std::set(frames.begin(), frames.end()), expected);
  // A set hides repeats, so the count is compared too: a frame logged twice would pass the line
  // above and fail here.
  EXPECT_EQ(frames.size(), expected.size());
  EXPECT_TRUE(received[1].contains("pong"));
}

}  // namespace

}  // namespace fake_service_test

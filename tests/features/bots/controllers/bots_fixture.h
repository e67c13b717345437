/*
 * Starts a loopback service with the fake auth, chat and bot endpoints on it and gives tests a
 * client that talks to it over real HTTP as the bot owner. Tests act through api or the helpers
 * and then look at the server's side through routes, comparing what was sent with what was stored.
 * The service must be running before the client is built, because the client takes its base
 * address and access token from it.
 */
#pragma once

#include "core/clock.h"
#include "features/bots/data/bots_api.h"
#include "services/api/api_service.h"
#include "support/dev_routes.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_bot_server.h"
#include "support/fake_chat_server.h"
#include "support/fake_service.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <gtest/gtest.h>

#include <memory>

namespace tamrix::testing {

// A task that ends with the given value without waiting for anything, so a port that would open a
// dialog can answer at once. The value is taken by copy and lives in the coroutine's own frame;
// done() is the same for ports without a result.
template <typename T>
QCoro::Task<T> ready(T value) {
  co_return value;
}
inline QCoro::Task<void> done() { co_return; }

// One signed-in owner on the loopback service with its Bot API, and a chat of his with a friend.
class BotsFixture : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    routes = installDevRoutes(service);
    me = routes.auth->addAccount(QByteArray(32, 'a'), QStringLiteral("OWNER1"));
    friendSlot = routes.auth->addAccount(QByteArray(32, 'b'), QStringLiteral("FRIEND"));
    chatId = routes.chats->createChat(me, {friendSlot}, QStringLiteral("group"), QStringLiteral("Команда"));
    rest = std::make_unique<ApiService>(
        ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(me), &clock});
    api = std::make_unique<BotsApi>(*rest);
  }

  // The Bot API's sendMessage as an outside script calls it; the HTTP status.
  int sendAsBot(const QString& token, int64_t chat, const QString& text) {
    // The bot's token travels in the path, so this request needs no access token of a member.
    QNetworkRequest request(QUrl(service.baseUrl() + QStringLiteral("/bot") + token + QStringLiteral("/sendMessage")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = network.post(request, dumpJson(Json{{"chat_id", chat}, {"text", toStd(text)}}));
    EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    // If no HTTP answer came at all, the attribute is empty and toInt() gives 0, which matches no
    // expected status.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    reply->deleteLater();
    return status;
  }
  // A member's post into the chat through the chat endpoints, as the program sends it.
  void postAsFriend(const QString& text) {
    // A client of its own with the friend's token, since rest speaks as the owner. It is a local,
    // so the post is run to its end before it goes.
    ApiService other(ApiServiceOptions{service.baseUrl(), nullptr, routes.auth->issueAccessToken(friendSlot), &clock});
    runTask(other.post(QStringLiteral("/chat/%1/messages").arg(chatId), Json{{"text", toStd(text)}}));
  }
  bool isMember(const QString& slot) {
    const auto& members = routes.chats->chat(chatId)->members;
    return std::find(members.begin(), members.end(), slot) != members.end();
  }

  ManualClock clock;
  FakeService service;
  DevRoutes routes;
  QString me;
  QString friendSlot;
  int64_t chatId = 0;
  // Members are destroyed in reverse order, so api goes before the rest client it was built on,
  // and both go before service and clock.
  std::unique_ptr<ApiService> rest;
  std::unique_ptr<BotsApi> api;
  QNetworkAccessManager network;
};

}  // namespace tamrix::testing

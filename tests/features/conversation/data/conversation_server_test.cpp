// The conversation's calls of the service once the session's REST client went (a conversation
// outlives a sign-out by a few turns of the loop): each call fails with the message the screens
// show for a missing server, and nothing reaches the service.
#include "features/conversation/data/conversation_server.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"
#include "support/event_loop.h"
#include "support/fake_service.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tamrix;
using tamrix::testing::FakeService;
using tamrix::testing::runTask;

namespace {

QCoro::Task<void> ignore(QCoro::Task<Json> call) {
  (void)co_await std::move(call);
}

TEST(ConversationServer, AfterItsClientWentEveryCallFailsAsAMissingServerAndNothingIsSent) {
  FakeService service;
  ASSERT_TRUE(service.start());
  auto api = std::make_unique<ApiService>(ApiServiceOptions{service.baseUrl(), nullptr, QStringLiteral("tok"), nullptr});
  ConversationServer server(api.get());
  EXPECT_TRUE(server.reachable());
  EXPECT_EQ(server.baseUrl(), api->baseUrl());

  // While the client is there a call reaches the service.
  service.onJson("POST", "/api/v1/bot-callbacks/send", Json{{"ok", true}});
  runTask(server.sendBotCallback(Json{{"chat_id", 5}}));
  ASSERT_EQ(service.requests().size(), 1u);

  api.reset();
  EXPECT_FALSE(server.reachable());
  EXPECT_EQ(server.baseUrl(), QString());
  const struct {
    const char* name;
    std::function<QCoro::Task<void>()> call;
  } cases[] = {
      {"chat", [&] { return ignore(server.chat(5)); }},
      {"patchChat", [&] { return ignore(server.patchChat(5, Json{{"title", "Новое"}})); }},
      {"removeMember", [&] { return ignore(server.removeMember(5, 7)); }},
      {"contacts", [&] { return ignore(server.contacts()); }},
      {"markChatDelivered", [&] { return ignore(server.markChatDelivered(5)); }},
      {"encryptionCoverage", [&] { return ignore(server.encryptionCoverage(5)); }},
      {"addMembers", [&] { return ignore(server.addMembers(5, Json{{"member_ids", Json::array({7})}})); }},
      {"sendBotCallback", [&] { return server.sendBotCallback(Json{{"chat_id", 5}}); }},
  };
  for (const auto& c : cases) {
    try {
      runTask(c.call());
      ADD_FAILURE() << c.name << " went through without a client";
    } catch (const AppException& error) {
      EXPECT_EQ(error.message(), QStringLiteral("Сервер недоступен")) << c.name;
    }
  }
  try {
    runTask(server.fileShareLink(QStringLiteral("f1")));
    ADD_FAILURE() << "a share link without a client";
  } catch (const AppException& error) {
    EXPECT_EQ(error.message(), QStringLiteral("Сервер недоступен"));
  }
  EXPECT_EQ(service.requests().size(), 1u);
}

}  // namespace

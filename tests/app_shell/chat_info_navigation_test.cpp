// Opening a chat's info screen by program and leaving it for a chat: the pushed page carries what
// the opener knows, and writing to a member leaves every pushed page before the chat opens.
#include "app_shell/chat_info_navigation.h"

#include "core/frame_scheduler.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "support/event_loop.h"
#include "support/navigation_fixture.h"

#include <gtest/gtest.h>

namespace tamrix {
namespace {

using namespace std::chrono_literals;

class ChatInfoOpening : public testing::NavigationFixture {};

TEST_F(ChatInfoOpening, PushesThePagelessRouteWithWhatTheOpenerKnows) {
  router->push("/chat/7?title=Team");
  ChatInfoScreenArgs args;
  args.title = QStringLiteral("Команда");
  args.type = QStringLiteral("group");
  args.mutedUntil = QDateTime::fromString(QStringLiteral("2031-05-06T10:08:09+03:00"), Qt::ISODate);
  args.initialTab = QStringLiteral("links");
  args.embedded = true;
  const QString key = ChatInfoNavigation::openChatInfo(context(), 7, args);
  ASSERT_FALSE(key.isEmpty());
  const NavigatorEntry& route = router->entries().back();
  EXPECT_EQ(route.key, key);
  EXPECT_EQ(route.name, "chat-info");
  // Times travel as UTC with "Z"; a pushed page is never the pane.
  EXPECT_EQ(route.extra["muted_until"], "2031-05-06T07:08:09.000Z");
  EXPECT_FALSE(route.extra.contains("embedded"));
  const ChatInfoScreenArgs back = ChatInfoScreenArgs::fromRouteValues(route.extra);
  EXPECT_EQ(back.chatId, 7);
  EXPECT_EQ(back.title, args.title);
  EXPECT_EQ(back.type, args.type);
  EXPECT_EQ(back.initialTab, args.initialTab);
  EXPECT_EQ(back.mutedUntil, args.mutedUntil);
  EXPECT_FALSE(back.embedded);
  EXPECT_FALSE(back.pinnedAt);
  // Without a chat id nothing is pushed.
  EXPECT_TRUE(ChatInfoNavigation::openChatInfo(context(), 0).isEmpty());

  ChatListItemVM row;
  row.chatId = 9;
  row.title = QStringLiteral("Анна");
  row.type = QStringLiteral("direct");
  row.avatarRef = QStringLiteral("  /avatars/anna.png ");
  const ChatInfoScreenArgs fromRow = ChatInfoNavigation::argsOf(row);
  EXPECT_EQ(fromRow.chatId, 9);
  EXPECT_EQ(fromRow.avatarUrl, QStringLiteral("/avatars/anna.png"));
}

TEST_F(ChatInfoOpening, WritingToAMemberLeavesEveryPushedPageBeforeTheChatOpens) {
  router->push("/chat/7?title=Team");
  ChatInfoNavigation::openChatInfo(context(), 7);
  router->pushPageless("fullscreen-media");
  auto source = [this] { return context(); };
  ChatInfoNavigation::openChatFromOverlay(source, 12, QStringLiteral("Анна"));
  // At once: only the router's own pages are left; the chat is not open yet.
  EXPECT_EQ(stack(), (QStringList{"/?tab=0", "/chat/7?title=Team"}));
  EXPECT_EQ(router->entries().size(), 2u);
  // After the frame it opens, leaving back to the main screen.
  FrameScheduler::instance().frameRendered();
  ASSERT_TRUE(testing::waitUntil([&] { return top().matchedLocation == "/chat/12"; }, 2000ms));
  EXPECT_TRUE(top().location.contains("title="));
  ASSERT_TRUE(top().page.argsAs<ChatOpenRequest>());
  EXPECT_TRUE(top().page.argsAs<ChatOpenRequest>()->backToRoot);
}

}  // namespace
}  // namespace tamrix

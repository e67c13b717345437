/*
 * Opens a chat's info screen as a pageless route, builds that screen's arguments from a chat list
 * row, and leads from such pushed pages back into a conversation. The way back has two steps: the
 * pushed pages are popped at once, and the chat is opened in a callback after the frame.
 */
#include "app_shell/chat_info_navigation.h"

#include "core/frame_scheduler.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "navigation/navigation_intent_layer.h"
#include "router/router.h"

namespace tamrix {

QString ChatInfoNavigation::openChatInfo(const NavigationContext& context, int64_t chatId, ChatInfoScreenArgs args) {
  Router* router = context.router.data();
  if (!router || chatId <= 0) return {};
  args.chatId = chatId;
  // A pushed page is never the split view's pane.
  args.embedded = false;
  return router->pushPageless(kRouteName, args.toRouteValues());
}

void ChatInfoNavigation::openChatFromOverlay(std::function<NavigationContext()> context, int64_t chatId,
                                             QString title) {
  if (!context) return;
  const NavigationContext now = context();
  if (Router* router = now.router.data()) router->popPagelessRoutes();
  // The context is asked for again inside the callback, so the navigation works with the window as
  // it is after the pop, not with `now`.
  FrameScheduler::instance().addPostFrameCallback([context, chatId, title] {
    ChatOpenRequest request;
    request.chatId = chatId;
    request.title = title;
    NavigationIntentLayer::ChatOptions chat;
    chat.forceBackToRootOnPop = true;
    NavigationIntentLayer::navigateToChat(context(), request, chat);
  });
}

ChatInfoScreenArgs ChatInfoNavigation::argsOf(const ChatListItemVM& row) {
  ChatInfoScreenArgs args;
  args.chatId = row.chatId;
  args.title = row.title;
  args.type = row.type;
  // A blank avatar reference leaves the address unset, and a real one is stored trimmed.
  if (row.avatarRef && !row.avatarRef->trimmed().isEmpty()) args.avatarUrl = row.avatarRef->trimmed();
  args.pinnedAt = row.pinnedAt;
  args.mutedUntil = row.mutedUntil;
  return args;
}

}  // namespace tamrix

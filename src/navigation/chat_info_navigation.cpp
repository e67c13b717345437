/*
 * Opens the chat info page as a pushed page without a location, and fills its arguments from a
 * chat list row.
 */
#include "navigation/chat_info_navigation.h"

#include "features/chat/presentation/controllers/chat_list_item_vm.h"
#include "navigation/app_navigator.h"
#include "router/router.h"

namespace tamrix {

QString ChatInfoNavigation::openChatInfo(const NavigationContext& context, int64_t chatId, ChatInfoScreenArgs args) {
  // The asking view's own router wins; the main window's serves callers without one.
  Router* router = context.router ? context.router.data() : AppNavigator::instance().router();
  // An empty string tells the caller that nothing was opened.
  if (!router || chatId <= 0) return {};
  args.chatId = chatId;
  // A pushed page is never the split view's pane.
  args.embedded = false;
  return router->pushPageless(kRouteName, args.toRouteValues());
}

ChatInfoScreenArgs ChatInfoNavigation::argsOf(const ChatListItemVM& row) {
  ChatInfoScreenArgs args;
  args.chatId = row.chatId;
  args.title = row.title;
  args.type = row.type;
  // A blank reference leaves avatarUrl unset.
  if (row.avatarRef && !row.avatarRef->trimmed().isEmpty()) args.avatarUrl = row.avatarRef->trimmed();
  args.pinnedAt = row.pinnedAt;
  args.mutedUntil = row.mutedUntil;
  return args;
}

}  // namespace tamrix

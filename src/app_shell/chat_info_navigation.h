#pragma once

#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "navigation/navigation_context.h"

#include <QString>

#include <cstdint>
#include <functional>

namespace tamrix {

struct ChatListItemVM;

// Opening a chat's info screen from anywhere (the conversation's "Свойства чата", the chat list's
// options): the screen has no route of its own and is pushed over the window's pages as the
// pageless route "chat-info", with what the opener already knows of the chat as its values.
class ChatInfoNavigation {
public:
  static inline const QString kRouteName = QStringLiteral("chat-info");

  // Pushes the screen of `chatId` on the context's router; its key, or empty without a router or
  // a chat id.
  static QString openChatInfo(const NavigationContext& context, int64_t chatId, ChatInfoScreenArgs args = {});
  // Leaves every page pushed over the router's pages (the info screen, a contact page, viewers)
  // at once, then opens the chat after the frame, returning to the main screen when it is left.
  static void openChatFromOverlay(std::function<NavigationContext()> context, int64_t chatId, QString title);
  // What a chat list row tells the screen: title, type, avatar, pin and mute times.
  static ChatInfoScreenArgs argsOf(const ChatListItemVM& row);
};

}  // namespace tamrix

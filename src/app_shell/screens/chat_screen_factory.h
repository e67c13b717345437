#pragma once

#include "features/chat_list/screens/chat_screen.h"

namespace tamrix {

class ChatFolderProvider;
class Router;
class PagePorts;
class UnreadTotalSource;

// Builds the chat list tab over the window's services: its list controller from the signed-in
// session's collaborators, the folder provider, the router's location and navigation, and the
// host channel. `select` and `openInfo` are the split view's callbacks (none elsewhere).
class ChatScreenFactory {
public:
  ChatScreenFactory() = delete;

  static ChatScreen* create(const PagePorts& pages, Router* router, ChatFolderProvider* folders,
                            const ChatScreenController::Inputs& inputs, double topInset, QWidget* parent,
                            std::function<void(const ChatOpenRequest&)> select = {},
                            std::function<void(const ChatListItemVM&)> openInfo = {},
                            UnreadTotalSource* unread = nullptr);
};

}  // namespace tamrix

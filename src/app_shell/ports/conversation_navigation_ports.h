#pragma once

#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "navigation/navigation_context.h"

#include <functional>

namespace tamrix {

// The conversation screen's ways out through the navigation intents: another conversation,
// leaving, pushed routes, and calls. The call ports are given only when the context has a call
// service as the screen opens, so a window without one offers no call.
class ConversationNavigationPorts {
public:
  using ContextSource = std::function<NavigationContext()>;
  static void fill(ChatConversationScreenPorts& ports, ContextSource context);
};

}  // namespace tamrix

#pragma once

#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/tasks/controllers/task_card_actions.h"
#include "features/tasks/controllers/task_comments_controller.h"
#include "features/voice/voice_messages_module.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace tamrix {

class ChatController;
class QRContactService;
class ServiceGraph;

// What the pages of a window are built from, taken from its service graph: the one place beside
// the graph that hands the REST client on, so the pages and screens themselves never reach it.
// Each builder fills what the graph knows; the page adds its own parts (navigation, dialogs,
// the stores it owns).
class PagePorts {
public:
  PagePorts() = delete;

  // The conversation screen's services and the signed-in user.
  static ChatConversationScreenPorts conversation(ServiceGraph& graph);
  // What this account's voice services are built from when the conversation first needs them.
  static VoiceMessagesModule::Services voice(ServiceGraph& graph, QPointer<ChatController> controller);
  // The task cards' requests (the page adds how comments open).
  static TaskCardActions::Ports taskCards(ServiceGraph& graph);
  // A task's comments, following the task events of the process.
  static TaskCommentsController::Ports taskComments(ServiceGraph& graph);
  // The page's own adding of contacts from QR codes, without a camera confirmation.
  static std::unique_ptr<QRContactService> qrContacts(ServiceGraph& graph);

  // The chat info screen's loads and the signed-in user (the factory adds navigation, the picker
  // and the screen's own keys).
  static ChatInfoScreenState::Ports chatInfo(ServiceGraph& graph);
  // The base URL the screens' media addresses are resolved against.
  static QString apiBase(ServiceGraph& graph);
};

}  // namespace tamrix

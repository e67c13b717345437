#pragma once

#include "features/chat_creation/controllers/share_target_sheet_state.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/chat_list/controllers/chat_screen_controller.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/controllers/contacts_screen_sources.h"
#include "features/conversation/media/encrypted_image_loader.h"
#include "features/profile/controllers/profile_sources.h"
#include "features/tasks/controllers/chat_list_task_creation.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/tasks/controllers/task_card_actions.h"
#include "features/tasks/controllers/task_comments_controller.h"
#include "features/voice/voice_messages_module.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace tamrix {

class BotsApi;
class ChatController;
class ContactKeysService;
class MiniAppsApi;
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

  // The chat tab's server calls (creation sheets, channel import); the notes service it reads
  // takes the session's client from here on.
  static void chatTab(ServiceGraph& graph, ChatScreenController::Ports& ports);
  // The add-chat menu's task creation (the screen adds its rows, queue and navigation).
  static ChatListTaskCreation::Ports chatListTasks(ServiceGraph& graph);
  // The bot tools' calls.
  static std::shared_ptr<BotsApi> bots(ServiceGraph& graph);
  // The mini app catalog's calls.
  static std::shared_ptr<MiniAppsApi> miniApps(ServiceGraph& graph);
  // The contacts tab's sources over the graph's book and the screen's own key store `keys`.
  static std::unique_ptr<ContactsScreenSources> contactsSources(ServiceGraph& graph, ContactKeysService& keys);
  // A direct chat with account `slot`, found or made; none when the graph is gone.
  static QCoro::Task<std::optional<ContactsScreenSources::OpenedChat>> openChatBySlot(QPointer<ServiceGraph> graph,
                                                                                      QString slot);
  // A contact's page and gallery (the page adds its own key store).
  static ContactDetailsSources::Services contactDetails(ServiceGraph& graph);
  // The user profile sheet's loads.
  static ContactDetailsSources::SheetPorts profileSheet(ServiceGraph& graph);
  // The chats the share sheet offers the signed-in account.
  static ShareTargetSheetState::Sources shareTargets(ServiceGraph& graph);
  // The own profile's session and server (the screen adds the contact card service).
  static ProfileSources::Services profile(ServiceGraph& graph);
  // The re-wrap of a picture's file key for this device, sent for its message.
  static std::function<QCoro::Task<void>(QByteArray fileKey, Json message)> repairFileKeys(
      QPointer<ServiceGraph> graph);
};

}  // namespace tamrix

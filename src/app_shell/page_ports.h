#pragma once

#include "features/chat_creation/controllers/share_target_sheet_state.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/chat_list/controllers/tab/chat_screen_controller.h"
#include "features/contacts/controllers/contact_details_sources.h"
#include "features/contacts/controllers/contacts_screen_sources.h"
#include "features/conversation/media/encrypted_image_loader.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "features/profile/controllers/profile_sources.h"
#include "features/tasks/controllers/chat_list_task_creation.h"
#include "features/tasks/controllers/task_card_actions.h"
#include "features/tasks/controllers/task_comments_controller.h"
#include "features/voice/voice_messages_module.h"

#include <QPointer>
#include <QString>

#include <memory>

namespace tamrix {

class AuthProvider;
class BotsApi;
class CallNavigationPort;
class CallScreenPort;
class CallService;
class ChatController;
class ChatService;
class ContactKeysService;
class ContactsService;
class MediaViewServices;
class MiniAppsApi;
class NotesChatPorts;
class NotesChatService;
class ProcessServices;
class QRContactService;
class RemoteCallEngine;
class Router;
class ServiceGraph;
class SignedInChatList;
class UnifiedDecryptService;

// What the pages of a window are built from, taken from its service graph: the pages and screens
// hold this, never the graph, so they reach only the services named here and never the REST
// client. Each builder fills what the graph knows; the page adds its own parts (navigation,
// dialogs, the stores it owns). A copy is as good as the original; once the window's graph is gone
// `alive` is false and nothing else may be asked.
class PagePorts {
public:
  PagePorts() = default;
  explicit PagePorts(ServiceGraph& graph);

  bool alive() const { return !_graph.isNull(); }
  explicit operator bool() const { return alive(); }

  // The services of the process and of the signed-in window that pages read.
  ProcessServices& process() const;
  AuthProvider& auth() const;
  ContactsService& contacts() const;
  ChatService& chat() const;
  UnifiedDecryptService& unifiedDecrypt() const;
  NotesChatService& notes() const;
  NotesChatPorts& notesPorts() const;
  SignedInChatList& chatList() const;
  Router& router() const;
  // The window's call: none in a window built without it.
  bool hasCallService() const;
  CallService& calls() const;
  CallScreenPort& callScreen() const;
  // Where calls are placed and opened: the window's own call, or the profile's main window's.
  CallNavigationPort* callNavigation() const;
  // The main window's call engine, reached from a window that has none of its own.
  RemoteCallEngine* remoteCalls() const;

  // The conversation screen's services and the signed-in user.
  ChatConversationScreenPorts conversation() const;
  // What this account's voice services are built from when the conversation first needs them.
  VoiceMessagesModule::Services voice(QPointer<ChatController> controller) const;
  // The task cards' requests (the page adds how comments open).
  TaskCardActions::Ports taskCards() const;
  // A task's comments, following the task events of the process.
  TaskCommentsController::Ports taskComments() const;
  // The page's own adding of contacts from QR codes, without a camera confirmation.
  std::unique_ptr<QRContactService> qrContacts() const;

  // The chat info screen's loads and the signed-in user (the factory adds navigation, the picker
  // and the screen's own keys).
  ChatInfoScreenState::Ports chatInfo() const;
  // The base URL the screens' media addresses are resolved against.
  QString apiBase() const;

  // The chat tab's server calls (creation sheets, channel import); the notes service it reads
  // takes the session's client from here on.
  void chatTab(ChatScreenController::Ports& ports) const;
  // The add-chat menu's task creation (the screen adds its rows, queue and navigation).
  ChatListTaskCreation::Ports chatListTasks() const;
  // The bot tools' calls.
  std::shared_ptr<BotsApi> bots() const;
  // The mini app catalog's calls.
  std::shared_ptr<MiniAppsApi> miniApps() const;
  // The contacts tab's sources over the graph's book and the screen's own key store `keys`.
  std::unique_ptr<ContactsScreenSources> contactsSources(ContactKeysService& keys) const;
  // A direct chat with account `slot`, found or made; none when the graph is gone.
  static QCoro::Task<std::optional<ContactsScreenSources::OpenedChat>> openChatBySlot(PagePorts pages, QString slot);
  // A contact's page and gallery (the page adds its own key store).
  ContactDetailsSources::Services contactDetails() const;
  // The user profile sheet's loads.
  ContactDetailsSources::SheetPorts profileSheet() const;
  // The chats the share sheet offers the signed-in account.
  ShareTargetSheetState::Sources shareTargets() const;
  // The own profile's session and server (the screen adds the contact card service).
  ProfileSources::Services profile() const;
  // The re-wrap of a picture's file key for this device, sent for its message.
  std::function<QCoro::Task<void>(QByteArray fileKey, Json message)> repairFileKeys() const;

private:
  // The full-screen viewers are built over the graph by the conversation's media services, a
  // widgets part this one cannot include.
  friend class MediaViewServices;

  QPointer<ServiceGraph> _graph;
};

}  // namespace tamrix

#include "app_shell/screens/chat_screen_factory.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/chat_info_navigation.h"
#include "app_shell/page_ports.h"
#include "app_shell/ports/notes_chat_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/remote_call_engine.h"
#include "app_shell/screens/contacts_screen_factory.h"
#include "app_shell/signed_in_chat_list.h"
#include "calls/audio/voice_persona_service.h"
#include "calls/core/call_service.h"
#include "calls/core/call_service_router_port.h"
#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/chat_list/controllers/tab/chat_share_sender.h"
#include "features/mini_apps/data/mini_apps_api.h"
#include "features/mini_apps/screens/mini_apps_launcher.h"
#include "features/tasks/controllers/chat_list_task_creation.h"
#include "features/tasks/controllers/pending_tasks_queue_impl.h"
#include "features/tasks/widgets/create_task_chat_sheet.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/process/window_launcher.h"
#include "providers/session/auth_provider.h"
#include "router/router.h"
#include "services/contacts/contacts_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/host/share_intent_service.h"
#include "services/keys/contact_keys_service.h"
#include "services/notes/notes_chat_service.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

namespace {

NavigationContext contextOf(Router* router, QWidget* view) {
  NavigationContext context;
  context.router = router;
  QPointer<QWidget> guard(view);
  context.windowSize = [guard]() -> std::optional<QSizeF> {
    if (!guard || !guard->window()) return std::nullopt;
    return QSizeF(guard->window()->size());
  };
  return context;
}

// How a share reaches a chat from the chat list: the chat list's share sender over the chat
// service, told by the toasts.
class ChatShareDelivery final : public ChatShareSender, public ShareIntentService::Toasts {
public:
  ChatShareDelivery(ChatService& chat, Clock& clock) : ChatShareSender(chat, clock) {}
  void loading(const QString& text) override { AppNotificationService::updateLoading(text); }
  void dismissLoading() override { AppNotificationService::dismiss(); }
  void success(const QString& text) override { AppNotificationService::success(text); }
  void error(const QString& text) override { AppNotificationService::error(text); }
};

// The stored key of a contact; the service keeps no state of its own.
QCoro::Task<std::optional<ContactPublicKey>> storedContactKey(std::shared_ptr<ContactKeysService> keys,
                                                              int64_t userId) {
  auto lookup = keys->getContactPublicKey(userId);
  std::optional<ContactPublicKey> key = co_await std::move(lookup);
  co_return key;
}

// The preview's newest messages, decrypted where this device can.
QCoro::Task<Json> previewMessages(QPointer<ChatService> chat, UnifiedDecryptService* decrypt,
                                  const ActiveSlotIdentity* identity, int64_t chatId, int limit) {
  if (!chat) co_return Json::array();
  auto load = chat->getMessages(chatId, limit);
  const Json answer = co_await std::move(load);
  Json list = answer.is_array() ? answer : answer.value("messages", Json::array());
  if (!decrypt || !identity || !chat) co_return list;
  auto decrypting = decrypt->decryptMessages(std::move(list), *identity);
  Json decrypted = co_await std::move(decrypting);
  co_return decrypted;
}

// The add-chat menu's "Задачи": the task sheet over the window; the creation lives while the
// sheet is open (or until the screen that owns it goes).
QCoro::Task<void> openTaskSheet(QPointer<QWidget> window, QPointer<ChatListTaskCreation> creation,
                                RecentInputHistoryService* history) {
  auto opening = CreateTaskChatSheet::openFromChatList(window, creation, history);
  co_await std::move(opening);
  if (creation) creation->deleteLater();
}

}  // namespace

ChatScreen* ChatScreenFactory::create(const PagePorts& pages, Router* router, ChatFolderProvider* folders,
                                      const ChatScreenController::Inputs& inputs, double topInset, QWidget* parent,
                                      std::function<void(const ChatOpenRequest&)> select,
                                      std::function<void(const ChatListItemVM&)> openInfo, UnreadTotalSource* unread) {
  ProcessServices& services = pages.process();
  ChatScreenController::Ports ports;
  ports.clock = &services.clock();
  PagePorts pagesCopy = pages;
  // The tab reads the session's one list (its owner starts, switches and disposes it): one first
  // load and one follower of the realtime events per window.
  ports.sharedList = [pagesCopy] { return pagesCopy.chatList().controller(); };
  ports.folders = folders;
  // The call pill accepts the ringing call or joins the chat's call (in the window that runs the
  // profile's calls).
  if (pages.hasCallService()) ports.calls = &pages.calls().routerPort();
  ports.host = &services.hostChannel();
  QPointer<Router> routerGuard(router);
  ports.currentPath = [routerGuard] { return routerGuard ? routerGuard->locationUrl().path() : QString(); };
  ports.go = [routerGuard](const QString& location) {
    if (routerGuard) routerGuard->go(location);
  };
  ports.push = [routerGuard](const QString& location) {
    if (routerGuard) routerGuard->push(location);
  };
  auto view = std::make_shared<QPointer<QWidget>>();
  ports.navigateToChat = [routerGuard, view](const ChatOpenRequest& request) {
    NavigationIntentLayer::navigateToChat(contextOf(routerGuard, *view), request);
  };
  ports.navigateToCall = [routerGuard, view] { NavigationIntentLayer::navigateToCall(contextOf(routerGuard, *view)); };
  // The call shows in the window that runs it.
  if (RemoteCallEngine* remote = pages.remoteCalls()) {
    QPointer<RemoteCallEngine> engine(remote);
    ports.navigateToCall = [engine] {
      if (engine) engine->openCallScreen();
    };
  }
  ports.isSplitLayout = [routerGuard, view] {
    return NavigationIntentLayer::isSplitLayout(contextOf(routerGuard, *view));
  };
  ports.onChatSelected = std::move(select);
  ports.onOpenChatInfo = std::move(openInfo);
  // Outside the split view the chat's info is pushed over the window's pages.
  ports.openChatInfoPage = [routerGuard, view](const ChatListItemVM& row) {
    ChatInfoNavigation::openChatInfo(contextOf(routerGuard, *view), row.chatId, ChatInfoNavigation::argsOf(row));
  };
  ContactsService* contacts = &pages.contacts();
  ports.loadLocalContacts = [contacts]() -> QCoro::Task<std::vector<Contact>> {
    auto load = contacts->loadLocalContacts();
    std::vector<Contact> list = co_await std::move(load);
    co_return list;
  };
  // The chat options menu's second window, preview and chat info; the creation sheets' server
  // and contacts; share mode's pending share and its delivery.
  static platform::DesktopWindowLauncher windows;
  ports.windows = &windows;
  ChatService* chatService = &pages.chat();
  UnifiedDecryptService* decrypt = &pages.unifiedDecrypt();
  const ActiveSlotIdentity* previewIdentity = &services.identity();
  ports.loadMessages = [chatService, decrypt, previewIdentity](int64_t chatId, int limit) {
    return previewMessages(QPointer<ChatService>(chatService), decrypt, previewIdentity, chatId, limit);
  };
  pages.chatTab(ports);
  auto keys = std::make_shared<ContactKeysService>(services.contactKeys());
  ports.contactKey = [keys](int64_t userId) { return storedContactKey(keys, userId); };
  ActiveSlotIdentity* identity = &services.identity();
  ports.accountSlot = [identity] { return identity->activeSlotId(); };
  ports.contacts = contacts;
  ports.share = &services.shareIntent();
  // The list recognises the notes chat by the notes service's id and hides it while hidden.
  NotesChatService* notesService = &pages.notes();
  ports.notes = &pages.notesPorts();
  ports.sendShareToNotes = [notes = QPointer<NotesChatService>(notesService)](SharePayload payload) {
    if (!notes) throw AppException(QStringLiteral("Заметки недоступны"));
    return notes->sendSharePayloadToServer(std::move(payload));
  };
  auto delivery = std::make_shared<ChatShareDelivery>(pages.chat(), services.clock());
  ports.shareSender = delivery.get();
  ports.shareToasts = delivery.get();
  ports.navigateToChatReplacing = [routerGuard, view](int64_t chatId) {
    NavigationIntentLayer::ChatOptions options;
    options.mode = NavigationIntentMode::replace;
    NavigationIntentLayer::navigateToChat(contextOf(routerGuard, *view), chatId, options);
  };
  auto navigateToChat = ports.navigateToChat;
  auto* screen = new ChatScreen(ChatScreen::Config{std::move(ports), inputs, topInset, unread, &services.avatarCache(),
                                                   ContactsScreenFactory::profileSheetLoading(pages)},
                                parent);
  AuthProvider* auth = &pages.auth();
  RecentInputHistoryService* history = &services.recentInputHistory();
  PendingTasksQueue* pendingTasks = &services.pendingTasks();
  QPointer<ChatScreen> screenGuard(screen);
  VoicePersonaService* personas = &services.voicePersonas();
  screen->setMiniAppsHandler([pagesCopy, screenGuard, personas](std::optional<int64_t> chatId) {
    if (!screenGuard) return;
    auto api = pagesCopy.miniApps();
    QPointer<QWidget> window = screenGuard->window();
    MiniAppsLauncher::open(window, std::move(api), chatId, [window, personas](MiniAppLaunchSession session) {
      if (window) MiniAppsLauncher::openContainer(window, std::move(session), ApiConfig::publicBaseUrl(), personas);
    });
  });
  screen->setCreateTaskHandler([pagesCopy, auth, history, pendingTasks, screenGuard, navigateToChat] {
    if (!screenGuard) return;
    ChatListTaskCreation::Ports task = pagesCopy.chatListTasks();
    task.rows = [screenGuard]() -> std::vector<ChatListItemVM> {
      ChatListController* list = screenGuard ? screenGuard->controller().list() : nullptr;
      return list ? list->items() : std::vector<ChatListItemVM>{};
    };
    QPointer<AuthProvider> authGuard(auth);
    // A creation that meets a lost network is queued and sent when the connection is back.
    task.queue = pendingTasks;
    task.ownUserId = [authGuard]() -> std::optional<int64_t> {
      if (!authGuard) return std::nullopt;
      if (const auto postgres = authGuard->postgresUserId()) return postgres;
      return authGuard->numericUserId();
    };
    task.refresh = [screenGuard] {
      ChatListController* list = screenGuard ? screenGuard->controller().list() : nullptr;
      // Not awaited: the list reports the refresh through its own changes.
      if (list) list->refresh();
    };
    task.navigateToChat = [navigateToChat](int64_t chatId, QString title, QString type, Json extra) {
      ChatOpenRequest request = ChatOpenRequest::fromExtra(chatId, extra);
      request.title = std::move(title);
      request.type = std::move(type);
      if (navigateToChat) navigateToChat(request);
    };
    auto* creation = new ChatListTaskCreation(std::move(task), screenGuard.data());
    openTaskSheet(QPointer<QWidget>(screenGuard->window()), creation, history);
  });
  // The delivery lives as long as the screen that uses it.
  QObject::connect(screen, &QObject::destroyed, [delivery] {});
  // Navigation reads the view's window, known once the view exists.
  *view = screen;
  return screen;
}

}  // namespace tamrix

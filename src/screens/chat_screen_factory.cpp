/*
 * Assembles a ChatScreen by filling its ports with callbacks into the service graph, the router
 * and the navigation layer. The callbacks run long after create has returned, so they hold guarded
 * pointers to the router and the view, but plain pointers to the graph and its services, which
 * have to outlive the screen. Navigation also needs the view, which does not exist while the ports
 * are being built; a shared slot is captured first and filled at the end.
 */
#include "screens/chat_screen_factory.h"

#include "app_shell/active_slot_identity.h"
#include "app_shell/process_services.h"
#include "app_shell/service_graph.h"
#include "navigation/navigation_intent_layer.h"
#include "providers/auth_provider.h"
#include "router/router.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"

namespace tamrix {

namespace {

// Built afresh for each navigation call, because the context keeps the router as a plain pointer.
// The window size is read when asked for, so it follows resizing, and it is absent when there is
// no view.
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

}  // namespace

ChatScreen* ChatScreenFactory::create(ServiceGraph& graph, Router* router, ChatFolderProvider* folders,
                                      const ChatScreenController::Inputs& inputs, double topInset, QWidget* parent,
                                      std::function<void(const ChatScreenController::ChatSelection&)> select,
                                      std::function<void(const ChatListItemVM&)> openInfo, UnreadTotalSource* unread) {
  ProcessServices& services = graph.processServices();
  ChatScreenController::Ports ports;
  ports.clock = &services.clock();
  ServiceGraph* graphPtr = &graph;
  ports.makeList = [graphPtr]() -> std::unique_ptr<ChatListController> {
    LocalCacheService* cache = LocalCacheService::instance();
    // No list can be made without a local cache and a session, so the screen may receive null
    // here.
    if (!cache || !graphPtr->auth().hasSession()) return nullptr;
    ProcessServices& process = graphPtr->processServices();
    ChatListController::Services parts{graphPtr->api(),      process.identity(),         graphPtr->chat(),
                                       graphPtr->contacts(), graphPtr->unifiedDecrypt(), *cache,
                                       process.clock()};
    parts.unread = &process.unreadCounts();
    parts.host = &process.hostChannel();
    // The epoch is read when the list is made, so each list carries the one current at its
    // creation.
    parts.accountSwitchEpoch = graphPtr->auth().accountSwitchEpoch();
    return std::make_unique<ChatListController>(parts);
  };
  ports.folders = folders;
  ports.host = &services.hostChannel();
  // Once the router is gone, the path is empty and go and push do nothing.
  QPointer<Router> routerGuard(router);
  ports.currentPath = [routerGuard] { return routerGuard ? routerGuard->locationUrl().path() : QString(); };
  ports.go = [routerGuard](const QString& location) {
    if (routerGuard) routerGuard->go(location);
  };
  ports.push = [routerGuard](const QString& location) {
    if (routerGuard) routerGuard->push(location);
  };
  // The callbacks share this slot by pointer, so the one assignment after construction reaches all
  // of them. Until then it is null, and a call made from inside the ChatScreen constructor sees no
  // window size.
  auto view = std::make_shared<QPointer<QWidget>>();
  ports.navigateToChat = [routerGuard, view](int64_t chatId, const QString& title, const QString& type,
                                             const Json& extra) {
    NavigationIntentLayer::ChatOptions options;
    options.title = title;
    options.type = type;
    options.extra = extra;
    NavigationIntentLayer::navigateToChat(contextOf(routerGuard, *view), chatId, options);
  };
  ports.navigateToCall = [routerGuard, view] { NavigationIntentLayer::navigateToCall(contextOf(routerGuard, *view)); };
  ports.isSplitLayout = [routerGuard, view] {
    return NavigationIntentLayer::isSplitLayout(contextOf(routerGuard, *view));
  };
  ports.onChatSelected = std::move(select);
  ports.onOpenChatInfo = std::move(openInfo);
  ContactsService* contacts = &graph.contacts();
  // Contacts cross into the controller as JSON, in the order the service gave them. The captured
  // pointer is read only before the suspension, as the closure is not part of the coroutine frame.
  ports.loadLocalContacts = [contacts]() -> QCoro::Task<std::vector<Json>> {
    std::vector<Json> maps;
    auto load = contacts->loadLocalContacts();
    const auto list = co_await std::move(load);
    for (const auto& contact : list) maps.push_back(contact.toJson());
    co_return maps;
  };
  auto* screen = new ChatScreen(ChatScreen::Config{std::move(ports), inputs, topInset, unread}, parent);
  // Navigation reads the view's window, known once the view exists.
  *view = screen;
  return screen;
}

}  // namespace tamrix

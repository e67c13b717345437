/*
 * Assembles the call screen from a call history screen, a controller and the ports that link them
 * to the window's services. Both entry points build the history first, then the controller, then
 * fill the active-call options and hand all three to CallScreen. Whether the window has a call
 * service decides the wiring: with one, history and calls are local; without one, the history
 * ports are empty and calls go to the remote engine. Most ports hold weak handles and fall back to
 * empty results when their target is gone.
 */
#include "app_shell/screens/call_history_screen_factory.h"

#include "app_shell/page_ports.h"
#include "app_shell/process_services.h"
#include "app_shell/remote_call_engine.h"
#include "calls/core/call_service.h"
#include "calls/history/call_history_manager.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "navigation/navigation_intent_layer.h"
#include "platform/video_texture_registry.h"
#include "router/app_router.h"
#include "services/chat/chat_api_service.h"
#include "services/contacts/contacts_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/avatars/avatar_pictures.h"

namespace tamrix {

namespace {

// The id is a by-value parameter, so it stays in the coroutine frame until the deletion finishes.
// The port that starts this coroutine drops the task without waiting; a QCoro task starts at once
// and runs on without its handle.
QCoro::Task<void> deleteEntry(QPointer<calls::CallHistoryManager> history, QString callId) {
  if (!history) co_return;
  auto deleting = history->deleteEntry(callId);
  co_await deleting;
}

QCoro::Task<void> confirmDelete(QPointer<calls::CallHistoryManager> history, QString callId) {
  if (!history) co_return;
  auto confirming = history->confirmDelete(callId);
  co_await confirming;
}

// Takes the whole entry, not an id, so the restore does not depend on the history still holding
// it.
QCoro::Task<void> restoreEntry(QPointer<calls::CallHistoryManager> history, calls::CallHistoryEntry entry) {
  if (!history) co_return;
  auto restoring = history->restoreEntry(entry);
  co_await restoring;
}

}  // namespace

// Once the manager is destroyed, the ports report an empty history and a count of 0, and the
// actions do nothing. The contact ports and openChat are not set here either; historyOf adds them.
CallHistoryScreenPorts CallHistoryScreenFactory::historyPorts(calls::CallHistoryManager& manager) {
  QPointer<calls::CallHistoryManager> history(&manager);
  CallHistoryScreenPorts ports;
  ports.history = [history] { return history ? history->history() : std::vector<calls::CallHistoryEntry>{}; };
  ports.unviewedMissedCount = [history] { return history ? history->unviewedMissedCount() : 0; };
  ports.markMissedAsViewed = [history] {
    if (history) history->markMissedAsViewed();
  };
  ports.deleteEntry = [history](QString callId) { deleteEntry(history, std::move(callId)); };
  ports.confirmDelete = [history](QString callId) { confirmDelete(history, std::move(callId)); };
  ports.restoreEntry = [history](calls::CallHistoryEntry entry) { restoreEntry(history, std::move(entry)); };
  // The context object bounds the subscription: Qt drops the connection when it is destroyed. If
  // the history is already gone, the caller gets an invalid connection, which tests as false.
  ports.subscribe = [history](QObject* context, std::function<void()> onChange) {
    if (!history) return QMetaObject::Connection();
    return QObject::connect(history.data(), &calls::CallHistoryManager::changed, context, std::move(onChange));
  };
  return ports;
}

void CallHistoryScreenFactory::startCall(CallScreenPort* calls, const CallHistoryCallRequest& request) {
  if (!calls) return;
  // Starting from an array keeps an empty participant list as [], where a default Json would be
  // null.
  Json members = Json::array();
  for (const Json& member : request.participants) members.push_back(member);
  calls->startCallFromChat(request.chatId, request.name, members, request.withVideo, request.chatType);
}

namespace {

// The history of a window whose calls run in the profile's main window: kept and written there,
// none here.
CallHistoryScreenPorts noHistoryPorts() {
  // Every history port gets a callable that does nothing, because calling an empty std::function
  // throws. startCall stays unset, as in historyPorts, and the caller must fill it.
  CallHistoryScreenPorts ports;
  ports.history = [] { return std::vector<calls::CallHistoryEntry>{}; };
  ports.unviewedMissedCount = [] { return 0; };
  ports.markMissedAsViewed = [] {};
  ports.deleteEntry = [](QString) {};
  ports.confirmDelete = [](QString) {};
  ports.restoreEntry = [](calls::CallHistoryEntry) {};
  ports.subscribe = [](QObject*, std::function<void()>) { return QMetaObject::Connection(); };
  return ports;
}

CallHistoryScreen* historyOf(const PagePorts& pages, Clock& clock, CallHistoryScreen::Inputs inputs,
                             CallHistoryScreen::Callbacks callbacks) {
  CallHistoryScreenPorts ports;
  if (pages.hasCallService()) {
    ports = CallHistoryScreenFactory::historyPorts(pages.calls().history());
    // A weak pointer is captured because a row can be tapped after the call screen's port has
    // gone; startCall then receives null and returns.
    QPointer<CallScreenPort> calls(&pages.callScreen());
    ports.startCall = [calls](CallHistoryCallRequest request) { CallHistoryScreenFactory::startCall(calls, request); };
  } else {
    ports = noHistoryPorts();
    QPointer<RemoteCallEngine> remote(pages.remoteCalls());
    // Builds the same member array as startCall, but sends it to the remote engine and does
    // nothing if that has been destroyed.
    ports.startCall = [remote](CallHistoryCallRequest request) {
      Json members = Json::array();
      for (const Json& member : request.participants) members.push_back(member);
      if (remote) remote->startCallFromChat(request.chatId, request.name, members, request.withVideo, request.chatType);
    };
  }
  // Captured as a plain pointer, so the contacts service has to outlive the screen.
  ContactsService* contacts = &pages.contacts();
  ports.loadContacts = [contacts]() { return contacts->loadLocalContacts(); };
  ports.syncContacts = [contacts] { contacts->syncWithServer(); };
  PagePorts services(pages);
  // Uses the default navigation options, unlike the active call's openChat in fillCallSide, which
  // replaces.
  ports.openChat = [services](int64_t chatId, QString title) {
    NavigationContext context;
    if (services) context.router = &services.router();
    ChatOpenRequest request;
    request.chatId = chatId;
    request.title = title;
    NavigationIntentLayer::navigateToChat(context, request);
  };
  auto* screen = new CallHistoryScreen(std::move(ports), clock, AppNotificationService::instance(), std::move(inputs),
                                       std::move(callbacks));
  // The rows show the peers' pictures from the avatar cache.
  screen->rowsView()->setAvatarPictures(new AvatarPictures(pages.process().avatarCache(), screen));
  return screen;
}

// The caller's ports are the starting point, and the call port, missed-call pair and contact
// loader are then overwritten. Anything a caller sets in those four is lost, while its location
// and navigation ports pass through.
CallScreenController::Ports controllerPorts(const PagePorts& pages, CallScreenController::Ports router) {
  CallScreenController::Ports ports = std::move(router);
  ports.calls = pages.hasCallService() ? &pages.callScreen() : nullptr;
  // Without a call service this pointer is null from the start, so the same two lambdas give a
  // count of 0 and mark nothing.
  QPointer<calls::CallHistoryManager> history(pages.hasCallService() ? &pages.calls().history() : nullptr);
  ports.unviewedMissedCount = [history] { return history ? history->unviewedMissedCount() : 0; };
  ports.markMissedAsViewed = [history] {
    if (history) history->markMissedAsViewed();
  };
  ContactsService* contacts = &pages.contacts();
  ports.loadContacts = [contacts]() { return contacts->loadLocalContacts(); };
  return ports;
}

// The active-call side's reach into the window: the call's pictures, the reply's send and the
// chat it opens.
void fillCallSide(const PagePorts& pages, CallScreen::Options& options) {
  options.textures = &pages.process().videoTextures();
  options.personas = &pages.process().voicePersonas();
  options.avatars = &pages.process().avatarCache();
  options.portraits = pages.process().mediaPictures();
  PagePorts services(pages);
  // Captures live in the closure, not in the coroutine frame, so the ports are read only before
  // the first suspension. If the window's services are gone, the exception reaches whoever awaits
  // the task, so the reply is not silently dropped.
  options.sendMessage = [services](int64_t chatId, QString text) -> QCoro::Task<void> {
    if (!services) throw AppException(QStringLiteral("ChatService недоступен"));
    auto sending = services.chat().chatApiService().sendMessage(chatId, std::move(text));
    co_await sending;
  };
  options.openChat = [services](int64_t chatId, QString title, QString type) {
    NavigationContext context;
    if (services) context.router = &services.router();
    ChatOpenRequest request;
    request.chatId = chatId;
    request.title = title;
    request.type = type;
    NavigationIntentLayer::ChatOptions chat;
    // Opening the chat from the call replaces the current place instead of adding the chat over
    // it.
    chat.mode = NavigationIntentMode::replace;
    NavigationIntentLayer::navigateToChat(context, request, chat);
  };
}

}  // namespace

// The controller gets null route arguments and empty router ports, since a tab has no route of its
// own. The form reaches only the controller; the history is built the same way for each form.
CallScreen* CallHistoryScreenFactory::create(const PagePorts& pages, Clock& clock, CallHistoryScreen::Inputs inputs,
                                             CallHistoryScreen::Callbacks callbacks, QWidget* parent,
                                             CallScreenController::Form form) {
  CallHistoryScreen* history = historyOf(pages, clock, std::move(inputs), std::move(callbacks));
  auto* controller = new CallScreenController(form, Json(), controllerPorts(pages, {}), clock);
  CallScreen::Options options;
  fillCallSide(pages, options);
  return new CallScreen(controller, history, std::move(options), clock, parent);
}

// The history gets no callbacks and no top inset here. The caller's options are kept except for
// the six fields fillCallSide sets: textures, personas, avatars, portraits, sendMessage and
// openChat.
CallScreen* CallHistoryScreenFactory::createStandalone(const PagePorts& pages, Clock& clock, Json routeArgs,
                                                       CallScreenController::Ports router, CallScreen::Options options,
                                                       QWidget* parent) {
  CallHistoryScreen::Inputs inputs;
  inputs.topInset = 0;
  inputs.standalone = true;
  CallHistoryScreen* history = historyOf(pages, clock, inputs, {});
  auto* controller = new CallScreenController(CallScreenController::Form::standalone, std::move(routeArgs),
                                              controllerPorts(pages, std::move(router)), clock);
  fillCallSide(pages, options);
  return new CallScreen(controller, history, std::move(options), clock, parent);
}

}  // namespace tamrix

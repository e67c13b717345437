/*
 * Wires the call history page to a history manager, the app router and the notification service.
 * The page gets a set of ports, closures that each hold a guarded pointer, so a port called after
 * the manager is gone does nothing or answers with an empty value. The three changes to an entry
 * go through small coroutines that the ports start without waiting for them. A finished change
 * comes back to the page by the manager's change signal, through the subscription port.
 */
#include "features/calls/screens/call_history_screen_factory.h"

#include "app_shell/service_graph.h"
#include "calls/core/call_service.h"
#include "calls/history/call_history_manager.h"
#include "navigation/navigation_intent_layer.h"
#include "router/app_router.h"
#include "services/logging/logger.h"
#include "services/notifications/app_notification_service.h"

namespace tamrix {

namespace {

// The coroutine takes its arguments by value, so its frame owns them across the suspension. The
// pointer is checked before the call and not used again after the await, when the manager may
// already be gone.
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

QCoro::Task<void> restoreEntry(QPointer<calls::CallHistoryManager> history, calls::CallHistoryEntry entry) {
  if (!history) co_return;
  auto restoring = history->restoreEntry(entry);
  co_await restoring;
}

}  // namespace

CallHistoryScreenPorts CallHistoryScreenFactory::historyPorts(calls::CallHistoryManager& manager) {
  QPointer<calls::CallHistoryManager> history(&manager);
  CallHistoryScreenPorts ports;
  // The manager is looked up on each call, so the page reads the current list, and an empty one
  // once the manager is destroyed.
  ports.history = [history] { return history ? history->history() : std::vector<calls::CallHistoryEntry>{}; };
  ports.unviewedMissedCount = [history] { return history ? history->unviewedMissedCount() : 0; };
  ports.markMissedAsViewed = [history] {
    if (history) history->markMissedAsViewed();
  };
  // The returned task is dropped: a QCoro task starts running at the call and goes on by itself
  // after its handle is destroyed.
  ports.deleteEntry = [history](QString callId) { deleteEntry(history, std::move(callId)); };
  ports.confirmDelete = [history](QString callId) { confirmDelete(history, std::move(callId)); };
  ports.restoreEntry = [history](calls::CallHistoryEntry entry) { restoreEntry(history, std::move(entry)); };
  // The connection is bound to the context object, so Qt removes it when that object dies. Without
  // a manager the caller gets a default connection, which tests false.
  ports.subscribe = [history](QObject* context, std::function<void()> onChange) {
    if (!history) return QMetaObject::Connection();
    return QObject::connect(history.data(), &calls::CallHistoryManager::changed, context, std::move(onChange));
  };
  return ports;
}

CallHistoryScreen* CallHistoryScreenFactory::create(ServiceGraph& graph, Clock& clock, CallHistoryScreen::Inputs inputs,
                                                    CallHistoryScreen::Callbacks callbacks, QWidget* parent) {
  CallHistoryScreenPorts ports = historyPorts(graph.calls().history());
  // Placing the call belongs to the call screen; until it takes the request the tab says what it
  // would start.
  ports.startCall = [](CallHistoryCallRequest request) {
    AppLogger::instance().d(QStringLiteral("[CallHistory] start call chat=%1 video=%2 participants=%3")
                                .arg(request.chatId)
                                .arg(request.withVideo ? QStringLiteral("true") : QStringLiteral("false"))
                                .arg(request.participants.size()));
  };
  QPointer<ServiceGraph> services(&graph);
  ports.openChat = [services](int64_t chatId, QString title) {
    // The router is taken at the moment of the click. If the graph is gone, the context keeps its
    // default router and the navigation request is still made.
    NavigationContext context;
    if (services) context.router = &services->appRouter().router();
    NavigationIntentLayer::ChatOptions options;
    options.title = title;
    NavigationIntentLayer::navigateToChat(context, chatId, options);
  };
  return new CallHistoryScreen(std::move(ports), clock, AppNotificationService::instance(), std::move(inputs),
                               std::move(callbacks), parent);
}

}  // namespace tamrix

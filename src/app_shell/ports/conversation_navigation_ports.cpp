/*
 * Fills the conversation screen's ports with lambdas that ask the context source again on each
 * use, so a port acts on the router and call service of that moment, not on those present when the
 * screen opened. Chat and call ports go through NavigationIntentLayer, while pop, go and push act
 * on the router directly and do nothing when there is none. The call ports are assigned last,
 * behind a single check, so the ports set before it are there even where calls are not offered.
 */
#include "app_shell/ports/conversation_navigation_ports.h"

#include "core/errors/app_exception.h"
#include "navigation/call_navigation_port.h"
#include "navigation/navigation_intent_layer.h"
#include "router/router.h"

namespace tamrix {
namespace {

// The registry may be going away while it is read: that counts as no call service.
CallNavigationPort* callServiceOf(const NavigationContext& context) {
  try {
    return context.callService ? context.callService() : nullptr;
  } catch (...) {
    return nullptr;
  }
}

// The match is exact: "stack" and "replace" pick their modes, while other text, such as "Replace"
// or an empty string, falls to auto_.
NavigationIntentMode modeNamed(const QString& mode) {
  if (mode == QLatin1String("stack")) return NavigationIntentMode::stack;
  if (mode == QLatin1String("replace")) return NavigationIntentMode::replace;
  return NavigationIntentMode::auto_;
}

// The setter keeps its own copy of the context but looks up the call service only when a path
// arrives; with no service by then, the path is dropped.
std::function<void(const QString&)> returnPathSetter(const NavigationContext& context) {
  return [context](const QString& path) {
    if (CallNavigationPort* calls = callServiceOf(context)) calls->setReturnPath(path);
  };
}

QCoro::Task<void> startFromChat(ConversationNavigationPorts::ContextSource context, int64_t chatId, QString title,
                                Json members, bool withVideo, std::optional<QString> chatType) {
  CallNavigationPort* calls = callServiceOf(context());
  // The service can be gone although the port was given, since it is looked up again for each
  // call. Thrown inside a coroutine, the exception is held by the task and reaches the caller on
  // await.
  if (!calls) throw AppException(QStringLiteral("CallService is not available"));
  calls->startCallFromChat(chatId, title, members, withVideo, chatType.value_or(QString()));
  co_return;
}

}  // namespace

void ConversationNavigationPorts::fill(ChatConversationScreenPorts& ports, ContextSource context) {
  if (!context) return;
  ports.openChat = [context](int64_t chatId, QString title, QString scrollTo) {
    ChatOpenRequest request;
    request.chatId = chatId;
    request.title = title;
    // A blank target leaves scrollTo unset; " 42 " is passed on as "42".
    if (!scrollTo.trimmed().isEmpty()) request.scrollTo = scrollTo.trimmed();
    NavigationIntentLayer::navigateToChat(context(), request);
  };
  ports.navigateToChat = [context](int64_t chatId, QString title, QString type, Json extra) {
    // The extra fields are read first, so a non-blank title or type given as an argument overrides
    // theirs. Trimming serves only the blank test here: " Team " is stored with its spaces.
    ChatOpenRequest request = ChatOpenRequest::fromExtra(chatId, extra);
    if (!title.trimmed().isEmpty()) request.title = title;
    if (!type.trimmed().isEmpty()) request.type = type;
    NavigationIntentLayer::navigateToChat(context(), request);
  };
  ports.popNavigation = [context] {
    const NavigationContext now = context();
    Router* router = now.router.data();
    if (!router || !router->canPop()) return false;
    router->pop();
    return true;
  };
  ports.goToLocation = [context](QString location) {
    if (Router* router = context().router.data()) router->go(location);
  };
  ports.pushLocation = [context](QString location) {
    if (Router* router = context().router.data()) router->push(location);
  };
  if (!callServiceOf(context())) return;
  ports.startCallNavigation = [context](QString mode, Json extra) {
    const NavigationContext now = context();
    NavigationIntentLayer::startCall(now, returnPathSetter(now), modeNamed(mode), extra);
  };
  ports.openCallNavigation = [context] {
    const NavigationContext now = context();
    NavigationIntentLayer::startCall(now, returnPathSetter(now));
  };
  ports.startCallFromChat = [context](int64_t chatId, QString title, Json members, bool withVideo,
                                      std::optional<QString> chatType) {
    return startFromChat(context, chatId, std::move(title), std::move(members), withVideo, std::move(chatType));
  };
}

}  // namespace tamrix

/*
 * Supplies the host's call handling with navigation callbacks that fetch a fresh context whenever
 * they need one. Without a router, location gives nullopt, go does nothing, and the two navigate
 * callbacks return false before reaching NavigationIntentLayer. The two normalizing callbacks
 * capture no context, as they work from their arguments alone.
 */
#include "app_shell/ports/root_host_call_navigation.h"

#include "navigation/navigation_intent_layer.h"
#include "router/router.h"

namespace tamrix {
namespace {

Router* routerOf(const NavigationContext& context) { return context.router.data(); }

}  // namespace

HostCallNavigation rootHostCallNavigation(std::function<NavigationContext()> context) {
  HostCallNavigation navigation;
  navigation.location = [context]() -> std::optional<QString> {
    Router* router = routerOf(context());
    if (!router) return std::nullopt;
    return router->location();
  };
  navigation.navigateToCall = [context] {
    // The context is taken once, so the router that was checked belongs to the same context that
    // is then navigated.
    const NavigationContext now = context();
    if (!routerOf(now)) return false;
    return NavigationIntentLayer::navigateToCall(now, Json(), NavigationIntentMode::replace);
  };
  navigation.normalizeStoredCallReturnPath = [](const QString& path) {
    return NavigationIntentLayer::normalizeStoredCallReturnPath(path);
  };
  navigation.resolveReturnPathForLayout = [context](const QString& path) {
    return NavigationIntentLayer::resolveReturnPathForLayout(context(), path);
  };
  navigation.go = [context](const QString& location) {
    if (Router* router = routerOf(context())) router->go(location);
  };
  navigation.normalizePayload = [](const Json& payload, const QString& source) {
    return NavigationIntentLayer::normalizePayload(payload, source);
  };
  navigation.navigateToChat = [context](int64_t chatId, std::optional<QString> scrollToMessageId, Json extra) {
    const NavigationContext now = context();
    if (!routerOf(now)) return false;
    // The tap's payload says what it knows of the chat; only that part travels with the route.
    ChatOpenRequest request = ChatOpenRequest::fromExtra(chatId, extra);
    // This overwrites whatever scroll target was read from the payload, even with nothing: if
    // `extra` named a message but the argument is nullopt, the request has no target.
    request.scrollTo = std::move(scrollToMessageId);
    NavigationIntentLayer::ChatOptions options;
    // Both navigate callbacks use replace mode; only the chat one also sets force.
    options.mode = NavigationIntentMode::replace;
    options.force = true;
    return NavigationIntentLayer::navigateToChat(now, request, options);
  };
  return navigation;
}

}  // namespace tamrix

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
    NavigationIntentLayer::ChatOptions options;
    for (const auto& [key, field] : {std::pair{"title", &options.title}, std::pair{"type", &options.type}}) {
      const auto it = extra.is_object() ? extra.find(key) : extra.end();
      if (extra.is_object() && it != extra.end() && it->is_string()) *field = QString::fromStdString(it->get<std::string>());
    }
    options.extra = std::move(extra);
    options.mode = NavigationIntentMode::replace;
    options.scrollToMessageId = std::move(scrollToMessageId);
    options.force = true;
    return NavigationIntentLayer::navigateToChat(now, chatId, options);
  };
  return navigation;
}

}  // namespace tamrix

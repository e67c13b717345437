#pragma once

#include "app_shell/notification_router/host_call_navigation.h"
#include "navigation/navigation_context.h"

#include <functional>

namespace tamrix {

// The host call handlers' navigation over the navigation intents, on the router of `context`
// (none: nothing to navigate yet), read afresh at every use.
HostCallNavigation rootHostCallNavigation(std::function<NavigationContext()> context);

}  // namespace tamrix

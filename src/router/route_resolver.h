#pragma once

#include "core/json.h"
#include "providers/session/router_auth_state.h"
#include "router/call_route_guard.h"
#include "router/route_location.h"
#include "router/route_table.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// What routes read besides the location and the extra value.
struct RouteContext {
  RouterAuthSnapshot auth;
  CallRouteStateLookup callState;  // may be empty: no call service
};

struct RouteResolution {
  RouteLocation location;  // the location after every redirect
  std::optional<RouteMatch> match;
  QStringList redirects;  // the locations redirected to, in order
  QString error;          // set for an unknown location or a failed redirect: the error page shows it

  bool ok() const { return error.isEmpty() && match.has_value(); }
};

// Matches a location against the route table and follows the redirects: first the sign-in rule,
// then the route's own redirect, again for every new location, at most five in a row.
class RouteResolver {
public:
  static constexpr int kRedirectLimit = 5;

  // Locations of the sign-in side, never redirected by the sign-in rule.
  static bool isFreeLocation(const QString& matchedLocation);
  // "/login" when the location needs a session that is not there.
  static std::optional<QString> globalRedirect(const QString& matchedLocation, const RouterAuthSnapshot& auth);
  static std::optional<QString> routeRedirect(const RouteMatch& match, const RouteLocation& location, const Json& extra,
                                              const RouteContext& context);
  // `/home?...` → `/?...` with the same parameters, each value encoded as a query component.
  static QString homeRedirectLocation(const RouteLocation& location);

  static RouteResolution resolve(const QString& location, const Json& extra, const RouteContext& context);
};

}  // namespace tamrix

/*
 * Follows a location through the route table until a route stays put or an error ends the walk.
 * Each round matches the path, applies the sign-in rule, and asks for the route's own redirect
 * only when that rule has none. Final location, match, hops and error text come back in one value,
 * and nothing carries over between calls.
 */
#include "router/route_resolver.h"

namespace tamrix {

bool RouteResolver::isFreeLocation(const QString& matchedLocation) {
  // The server is chosen before signing in, so its page is reachable signed out.
  static const QStringList free = {QStringLiteral("/splash"), QStringLiteral("/onboarding"), QStringLiteral("/login"),
                                   QStringLiteral("/account-access"), QStringLiteral("/server")};
  return free.contains(matchedLocation) || matchedLocation.startsWith(QLatin1String("/device-link"));
}

std::optional<QString> RouteResolver::globalRedirect(const QString& matchedLocation, const RouterAuthSnapshot& auth) {
  // `/login` is itself a free location; otherwise the redirect below would send it to itself and
  // end in the loop error.
  if (isFreeLocation(matchedLocation)) return std::nullopt;
  // A required device link outweighs the rest: even an authenticated session is sent to `/login`.
  const bool signedIn = !auth.deviceLinkRequired && (auth.authenticated || auth.hasTokenAndUser);
  if (signedIn) return std::nullopt;
  return QStringLiteral("/login");
}

QString RouteResolver::homeRedirectLocation(const RouteLocation& location) {
  if (!location.hasQuery()) return QStringLiteral("/");
  QStringList pairs;
  // The items are decoded and hold each key once, so values are encoded again and
  // `/home?tab=1&tab=2` becomes `/?tab=2`.
  for (const auto& [key, value] : location.queryItems()) {
    pairs << key + QLatin1Char('=') + RouteLocation::encodeQueryComponent(value);
  }
  return QStringLiteral("/?") + pairs.join(QLatin1Char('&'));
}

std::optional<QString> RouteResolver::routeRedirect(const RouteMatch& match, const RouteLocation& location,
                                                    const Json& extra, const RouteContext& context) {
  switch (match.route->id) {
    case RouteId::home:
      return homeRedirectLocation(location);
    case RouteId::myQrCode:
      return QStringLiteral("/my-qr");
    case RouteId::call:
      if (CallRouteGuard::shouldAllowMacOsCallRoute(extra, context.callState)) return std::nullopt;
      return QStringLiteral("/?tab=1");
    default:
      return std::nullopt;
  }
}

RouteResolution RouteResolver::resolve(const QString& location, const Json& extra, const RouteContext& context) {
  RouteResolution result;
  result.location = RouteLocation::parse(location);
  // The starting location counts as seen, so a redirect back to it is a loop.
  QStringList seen{result.location.toString()};
  for (;;) {
    result.match = RouteTable::match(result.location.path());
    if (!result.match) {
      result.error = QStringLiteral("no routes for location: ") + result.location.toString();
      return result;
    }
    std::optional<QString> target = globalRedirect(result.match->matchedLocation, context.auth);
    if (!target) target = routeRedirect(*result.match, result.location, extra, context);
    if (!target) return result;

    const RouteLocation next = RouteLocation::parse(*target);
    // Recorded before the checks, so a failing target is listed too. Five redirects pass; the
    // sixth makes the size 6 and trips the limit.
    result.redirects << next.toString();
    if (seen.contains(next.toString())) {
      result.error = QStringLiteral("redirect loop detected ") + seen.join(QStringLiteral(" => ")) +
                     QStringLiteral(" => ") + next.toString();
      return result;
    }
    if (result.redirects.size() > kRedirectLimit) {
      result.error = QStringLiteral("too many redirects ") + seen.join(QStringLiteral(" => ")) +
                     QStringLiteral(" => ") + next.toString();
      return result;
    }
    seen << next.toString();
    result.location = next;
  }
}

}  // namespace tamrix

/*
 * Builds the query-string locations that screens navigate to; text arguments are encoded, so that
 * an `&` inside one does not begin another parameter.
 */
#include "router/app_routes.h"

#include "router/route_location.h"

namespace tamrix {

QString AppRoutes::tab(int index) { return QStringLiteral("/?tab=") + QString::number(index); }

// The section is reached through tab 3, so both parameters go together.
QString AppRoutes::settingsSection(const QString& sectionId) {
  return QStringLiteral("/?tab=3&section=") + RouteLocation::encodeQueryComponent(sectionId);
}

QString AppRoutes::accountAccessWithReason(const QString& reason) {
  return QStringLiteral("/account-access?reason=") + RouteLocation::encodeQueryComponent(reason);
}

QString AppRoutes::oemSetupFrom(const QString& source) {
  return QStringLiteral("/oem-setup?source=") + RouteLocation::encodeQueryComponent(source);
}

}  // namespace tamrix

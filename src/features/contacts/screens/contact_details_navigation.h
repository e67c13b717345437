#pragma once

#include "core/json.h"

#include <QString>

namespace tamrix {

class Router;

// The contact details page has no route of its own: it is pushed over the window's pages as the
// pageless route "contact-details", with the person's map as its `contact` value.
class ContactDetailsNavigation {
public:
  static inline const QString kRouteName = QStringLiteral("contact-details");

  ContactDetailsNavigation() = delete;

  // Pushes the page on `router`, the router of the window it opens in; the route's key.
  static QString open(Router& router, const Json& person);
  // The person a pushed route names.
  static Json personOf(const Json& routeValues);
};

}  // namespace tamrix

/*
 * Wraps the person's map under `contact` when the page is pushed and unwraps it for the page,
 * turning anything but an object into an empty object.
 */
#include "features/contacts/screens/contact_details_navigation.h"

#include "router/router.h"

namespace tamrix {

QString ContactDetailsNavigation::open(Router& router, const Json& person) {
  return router.pushPageless(kRouteName, Json{{"contact", person.is_object() ? person : Json::object()}});
}

Json ContactDetailsNavigation::personOf(const Json& routeValues) {
  if (!routeValues.is_object() || !routeValues.contains("contact") || !routeValues["contact"].is_object())
    return Json::object();
  return routeValues["contact"];
}

}  // namespace tamrix

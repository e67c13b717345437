#pragma once

#include "core/json.h"
#include "router/page_spec.h"
#include "router/route_location.h"
#include "router/route_resolver.h"
#include "router/route_table.h"

#include <QString>

#include <optional>

namespace tamrix {

// Builds the page of a matched route: which screen, which values it reads from the location and
// the extra value, and how the page moves. An extra value that is not a text-keyed map counts as
// absent on the routes that read a map, so a careless caller gets a page instead of a failure.
class RoutePages {
public:
  // `chat`, when the program opened a conversation by itself, is the request the conversation's
  // page (or the split view's pane) shows as it is; without one, the location and the extra value
  // are read into a request.
  static PageSpec build(const RouteMatch& match, const RouteLocation& location, const Json& extra,
                        const RouteContext& context, const QString& pageKey, const ChatOpenRequest* chat = nullptr);
  static PageSpec errorPage(const QString& message, const QString& pageKey);

  // The main screen on the settings tab with `section` (the settings pages and section frames).
  static MainScreenArgs settingsMainScreenArgs(const QString& section);

  // The extra value when it is a map, else null.
  static Json extraMap(const Json& extra);
  // The text form of `map[key]`; none when the map lacks it or it is null.
  static std::optional<QString> extraText(const Json& map, const char* key);
};

}  // namespace tamrix

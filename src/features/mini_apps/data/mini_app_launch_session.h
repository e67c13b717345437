#pragma once

#include "core/json.h"
#include "features/mini_apps/data/mini_app.h"

#include <QString>
#include <QStringList>

namespace tamrix {

// One launch of a mini app: the page to load, the origins it may navigate to, the session token
// (a run-time value: never stored, never logged) and the context handed to the page unchanged.
struct MiniAppLaunchSession {
  MiniApp app;
  QString launchUrl;
  QStringList allowedOrigins;
  QString sessionToken;
  Json context = Json::object();

  // Throws `AppException` "Mini app launch response is invalid" when the answer is no object or
  // carries no `app` object, so no page opens for it.
  static MiniAppLaunchSession fromJson(const Json& json);
};

}  // namespace tamrix

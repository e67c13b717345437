/*
 * Reads the launch answer strictly for `app` and leniently for the rest, where a missing field
 * keeps its empty default.
 */
#include "features/mini_apps/data/mini_app_launch_session.h"

#include "core/errors/app_exception.h"
#include "utils/json_text_form.h"

namespace tamrix {

MiniAppLaunchSession MiniAppLaunchSession::fromJson(const Json& json) {
  const auto invalid = [] { return AppException(QStringLiteral("Mini app launch response is invalid")); };
  if (!json.is_object()) throw invalid();
  const auto app = json.find("app");
  // Tested here because `MiniApp::fromJson` would turn a wrong type into a default app without
  // complaint.
  if (app == json.end() || !app->is_object()) throw invalid();
  MiniAppLaunchSession session;
  session.app = MiniApp::fromJson(*app);
  if (const auto it = json.find("launch_url"); it != json.end()) session.launchUrl = jsonTextForm(*it).value_or(QString());
  // A missing or non-list value leaves no origins at all, not a wildcard.
  if (const auto it = json.find("allowed_origins"); it != json.end()) session.allowedOrigins = MiniApp::stringList(*it);
  if (const auto it = json.find("session_token"); it != json.end())
    session.sessionToken = jsonTextForm(*it).value_or(QString());
  if (const auto it = json.find("context"); it != json.end() && it->is_object()) session.context = *it;
  return session;
}

}  // namespace tamrix

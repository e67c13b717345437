/*
 * Builds the paths, bodies and timeouts of the mini app requests and turns the answers into types.
 * A list tolerates a malformed answer, while install and launch throw on one, since their callers
 * go on to use the app or session returned.
 */
#include "features/mini_apps/data/mini_apps_api.h"

#include "core/errors/app_exception.h"
#include "services/api/api_service.h"

#include <QUrl>

#include <chrono>

namespace tamrix {

namespace {

constexpr std::chrono::milliseconds kListTimeout{8'000};
constexpr std::chrono::milliseconds kChangeTimeout{10'000};

}  // namespace

QString MiniAppsApi::appPath(const QString& id, const QString& suffix) {
  // The suffix is added after encoding, so its slash stays a separator while one inside the id
  // does not: id "a/b" with "/install" gives "/mini-apps/a%2Fb/install".
  return QStringLiteral("/mini-apps/") + QString::fromLatin1(QUrl::toPercentEncoding(id, "!~*'()")) + suffix;
}

QCoro::Task<QList<MiniApp>> MiniAppsApi::list(std::optional<int64_t> chatId) {
  ApiGetOptions options;
  options.timeout = kListTimeout;
  // Without a chat the parameter is left out, not sent as null.
  if (chatId) options.queryParams = Json{{"chat_id", *chatId}};
  const QString path = QStringLiteral("/mini-apps");
  const Json answer = co_await _api.get(path, options);
  QList<MiniApp> apps;
  if (!answer.is_object()) co_return apps;
  const auto list = answer.find("apps");
  if (list == answer.end() || !list->is_array()) co_return apps;
  for (const Json& element : *list) {
    // Elements that are not objects are skipped; otherwise each would show up as a nameless
    // default app.
    if (element.is_object()) apps.append(MiniApp::fromJson(element));
  }
  co_return apps;
}

QCoro::Task<MiniApp> MiniAppsApi::install(MiniApp app) {
  ApiPostOptions options;
  options.timeout = kChangeTimeout;
  Json scopes = Json::array();
  for (const QString& scope : app.availableScopes) scopes.push_back(toStd(scope));
  const QString path = appPath(app.id, QStringLiteral("/install"));
  Json body = Json::object();
  body["scopes"] = scopes;
  const Json answer = co_await _api.post(path, body, options);
  // Checked before `fromJson`, which would return a default app with an empty id, and the launch
  // that follows would use that id in its path.
  if (!answer.is_object() || !answer.contains("app") || !answer["app"].is_object())
    throw AppException(QStringLiteral("Mini app install response is invalid"));
  MiniApp installed = MiniApp::fromJson(answer["app"]);
  co_return installed;
}

QCoro::Task<void> MiniAppsApi::uninstall(MiniApp app) {
  const QString path = appPath(app.id, QStringLiteral("/install"));
  // Same path as the install; only the HTTP method differs.
  co_await _api.del(path, nullptr, kChangeTimeout);
}

QCoro::Task<MiniAppLaunchSession> MiniAppsApi::launch(MiniApp app, std::optional<int64_t> chatId) {
  ApiPostOptions options;
  options.timeout = kChangeTimeout;
  Json body = Json::object();
  if (chatId) body["chat_id"] = *chatId;
  const QString path = appPath(app.id, QStringLiteral("/launch"));
  const Json answer = co_await _api.post(path, body, options);
  MiniAppLaunchSession session = MiniAppLaunchSession::fromJson(answer);
  co_return session;
}

}  // namespace tamrix

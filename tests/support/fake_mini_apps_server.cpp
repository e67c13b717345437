/*
 * Serves a mini app catalog, per-account installs, launches and capability requests from in-memory
 * maps. `install` on the server object registers the routes and must come first, since a launch
 * takes its default origin from the service. A client then installs an app with some scopes,
 * launches it to get a session token, and sends that token with its capability requests. The
 * session leads back to the account and app, whose current grants decide the answer. Catalog
 * routes identify the caller by the bearer token, the capability route by the session token alone.
 */
#include "support/fake_mini_apps_server.h"

#include "support/fake_auth_server.h"

#include <QFile>
#include <QRandomGenerator>
#include <QUrl>

namespace tamrix::testing {

namespace {

FakeResponse failure(int status, const char* message) {
  return FakeResponse::json(Json{{"error", Json{{"message", message}}}}, status);
}

Json textList(const QStringList& texts) {
  Json out = Json::array();
  for (const QString& text : texts) out.push_back(toStd(text));
  return out;
}

// Anything but an array gives an empty list, and elements that aren't strings are dropped: ["a",
// 3, "b"] gives "a" and "b".
QStringList textsOf(const Json& value) {
  QStringList out;
  if (!value.is_array()) return out;
  for (const Json& element : value) {
    if (element.is_string()) out.append(toQString(element.get<std::string>()));
  }
  return out;
}

constexpr int kSessionMinutes = 15;

}  // namespace

FakeMiniAppsServer::FakeMiniAppsServer(FakeAuthServer& auth) : _auth(auth) { restoreCatalog(); }

// Replaces the catalog only; installs and sessions recorded so far stay as they are.
void FakeMiniAppsServer::restoreCatalog() {
  _apps = {
      {QStringLiteral("app-tasks"), QStringLiteral("taskboard"), QStringLiteral("Доска задач"),
       QStringLiteral("Задачи чата на одной доске."), {QStringLiteral("profile:read"), QStringLiteral("chat:context")},
       Json{{"developer", "Tamrix Labs"}}},
      {QStringLiteral("app-voice"), QStringLiteral("voice-studio"), QStringLiteral("Голоса"), QString(),
       {QStringLiteral("voice:personas:read"), QStringLiteral("voice:persona:set")}, Json::object()},
      {QStringLiteral("app-poll"), QStringLiteral("quick-poll"), QStringLiteral("Опрос"),
       QStringLiteral("Быстрый опрос участников."), {QStringLiteral("message:send")}, Json{{"category", "polls"}}},
  };
}

void FakeMiniAppsServer::install(FakeService& service) {
  _service = &service;
  service.on("GET", "/api/v1/mini-apps", [this](const RecordedRequest& request) { return _list(request); });
  service.on("POST", "/api/v1/mini-apps/host/capabilities/request",
             [this](const RecordedRequest& request) { return _capability(request); });
  service.on("*", "/api/v1/mini-apps/*", [this](const RecordedRequest& request) { return _app(request); });
  // The page comes from the Qt resources compiled into the program and needs no token. A name with
  // a slash is answered 404 like an unknown one, so just the files directly under the resource
  // prefix are served.
  service.on("GET", "/mini-app/*", [](const RecordedRequest& request) {
    const QString name = request.path.mid(QStringLiteral("/mini-app/").size());
    QFile file(QStringLiteral(":/mini_app_page/") + name);
    if (name.contains(QLatin1Char('/')) || !file.open(QIODevice::ReadOnly))
      return FakeResponse::json(Json{{"detail", "Not Found"}}, 404);
    const QByteArray type = name.endsWith(QStringLiteral(".js")) ? "text/javascript" : "text/html; charset=utf-8";
    return FakeResponse::text(file.readAll(), 200, type);
  });
}

// Being installed means having an entry, even an empty one: an app installed without scopes still
// counts.
bool FakeMiniAppsServer::isInstalled(const QString& slot, const QString& appId) const {
  const auto it = _installed.find(slot);
  return it != _installed.end() && it->second.count(appId) > 0;
}

// An empty list means either not installed or installed without scopes; `isInstalled` tells the
// two apart.
QStringList FakeMiniAppsServer::grantedScopes(const QString& slot, const QString& appId) const {
  const auto it = _installed.find(slot);
  if (it == _installed.end()) return {};
  const auto app = it->second.find(appId);
  return app == it->second.end() ? QStringList() : app->second;
}

// Sessions are moved one second into the past rather than erased, so `sessions()` still lists them
// while `_capability` answers 401 for their tokens.
void FakeMiniAppsServer::expireSessions() {
  for (auto& [token, session] : _sessions) session.expiresAt = QDateTime::currentDateTimeUtc().addSecs(-1);
}

// The pointer goes into `_apps`, so it is good only until the catalog changes.
const FakeMiniAppsServer::App* FakeMiniAppsServer::_find(const QString& id) const {
  for (const App& app : _apps) {
    if (app.id == id) return &app;
  }
  return nullptr;
}

// An empty description becomes JSON null, as for "app-voice". The "installation" member is present
// only when `slot` has the app installed.
Json FakeMiniAppsServer::_appJson(const App& app, const QString& slot) const {
  Json json{{"id", toStd(app.id)},
            {"slug", toStd(app.slug)},
            {"name", toStd(app.name)},
            {"description", app.description.isEmpty() ? Json() : Json(toStd(app.description))},
            {"available_scopes", textList(app.scopes)},
            {"installed", isInstalled(slot, app.id)},
            {"manifest", app.manifest}};
  if (isInstalled(slot, app.id))
    json["installation"] = Json{{"status", "active"}, {"granted_scopes", textList(grantedScopes(slot, app.id))}};
  return json;
}

FakeResponse FakeMiniAppsServer::_list(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, FakeAuthServer::kInvalidToken);
  Json apps = Json::array();
  for (const App& app : _apps) apps.push_back(_appJson(app, *slot));
  return FakeResponse::json(Json{{"apps", apps}});
}

// Checks run in a fixed order: bearer token (401), path of exactly an id and an action (404),
// known app (404), then action and method together (405 when no pair matches). The split comes
// before percent-decoding, so "a%2Fb/install" gives the id "a/b" and the action "install".
FakeResponse FakeMiniAppsServer::_app(const RecordedRequest& request) {
  const auto slot = _auth.slotOfBearer(request);
  if (!slot) return failure(401, FakeAuthServer::kInvalidToken);
  // The id is one encoded segment of the target, so an id holding "/" is still one id.
  QByteArray target = request.target;
  if (const int query = target.indexOf('?'); query >= 0) target.truncate(query);
  const QList<QByteArray> parts = target.mid(QByteArrayLiteral("/api/v1/mini-apps/").size()).split('/');
  if (parts.size() != 2) return failure(404, "Not Found");
  const QString id = QUrl::fromPercentEncoding(parts[0]);
  const App* app = _find(id);
  if (!app) return failure(404, "Mini app not found");
  const QString action = QString::fromLatin1(parts[1]);
  if (action == QStringLiteral("install") && request.method == QStringLiteral("POST")) {
    // A missing or unparsable body becomes null and counts as a request for no scopes, so the
    // install still succeeds.
    const Json body = request.json().value_or(Json());
    QStringList granted;
    for (const QString& scope : textsOf(body.is_object() ? body.value("scopes", Json()) : Json())) {
      // Scopes the app doesn't offer are dropped without an error: asking "app-poll" for
      // "message:send" and "chat:context" grants just "message:send".
      if (app->scopes.contains(scope)) granted.append(scope);
    }
    // Installing again replaces the earlier grants instead of adding to them.
    _installed[*slot][id] = granted;
    return FakeResponse::json(Json{{"app", _appJson(*app, *slot)}});
  }
  if (action == QStringLiteral("install") && request.method == QStringLiteral("DELETE")) {
    // Removing an app that isn't installed also answers ok. Sessions stay in the map, but their
    // capability requests now get 403, because the grants are gone.
    if (auto it = _installed.find(*slot); it != _installed.end()) it->second.erase(id);
    return FakeResponse::json(Json{{"ok", true}});
  }
  if (action == QStringLiteral("launch") && request.method == QStringLiteral("POST")) {
    if (!isInstalled(*slot, id)) return failure(403, "Mini app is not installed");
    const Json body = request.json().value_or(Json::object());
    const QString origin = _origin.isEmpty() ? _service->baseUrl() : _origin;
    // The running number keeps tokens distinct even if the random part were to repeat.
    const QString token = QStringLiteral("mas_%1_%2").arg(++_issued).arg(QRandomGenerator::global()->generate64(), 0, 16);
    const QDateTime expires = QDateTime::currentDateTimeUtc().addSecs(kSessionMinutes * 60);
    _sessions[token] = Session{*slot, id, expires};
    Json context{{"app_slug", toStd(app->slug)}};
    // The chat id is passed back as it came, whatever its JSON type, and is left out when the
    // request had none.
    if (body.is_object() && body.contains("chat_id")) context["chat_id"] = body["chat_id"];
    return FakeResponse::json(Json{{"app", _appJson(*app, *slot)},
                                   {"launch_url", toStd(origin + QStringLiteral("/mini-app/index.html"))},
                                   {"allowed_origins", Json::array({toStd(origin)})},
                                   {"session_token", toStd(token)},
                                   {"expires_at", toStd(expires.toString(Qt::ISODate))},
                                   {"context", context}});
  }
  return failure(405, "Method Not Allowed");
}

// The session is checked first (401), then the form of the body (422), then the grant (403).
// Grants are looked up at the time of the request, so a reinstall with other scopes takes effect
// on sessions already issued.
FakeResponse FakeMiniAppsServer::_capability(const RecordedRequest& request) {
  const QString token = QString::fromUtf8(request.header("X-Tamrix-Mini-App-Session"));
  const auto it = _sessions.find(token);
  if (token.isEmpty() || it == _sessions.end() || it->second.expiresAt <= QDateTime::currentDateTimeUtc())
    return failure(401, "Mini app session is invalid or expired");
  const Json body = request.json().value_or(Json());
  if (!body.is_object() || !body.value("scope", Json()).is_string()) return failure(422, "scope is required");
  const QString scope = toQString(body["scope"].get<std::string>());
  if (!grantedScopes(it->second.slot, it->second.appId).contains(scope)) return failure(403, "Scope is not granted");
  // The request's payload is echoed back, or an empty object when there was none.
  Json answer{{"ok", true}, {"scope", toStd(scope)}, {"payload", body.value("payload", Json::object())}};
  // This scope also gets a "data" member. Its persona is the one the payload names, or "robot"
  // when the payload has no "persona_id" or isn't an object; engine and label stay the same for
  // any persona.
  if (scope == QStringLiteral("voice:persona:set")) {
    const Json payload = body.value("payload", Json::object());
    const Json persona = payload.is_object() ? payload.value("persona_id", Json("robot")) : Json("robot");
    answer["data"] = Json{{"persona_id", persona}, {"engine", "dsp"}, {"label", "Робот"}};
  }
  return FakeResponse::json(answer);
}

}  // namespace tamrix::testing

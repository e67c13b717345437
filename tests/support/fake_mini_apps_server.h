#pragma once

#include "core/json.h"
#include "support/fake_service.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <map>
#include <set>
#include <vector>

namespace tamrix::testing {

class FakeAuthServer;

// The mini app host of the loopback service, with real state per account: a catalog whose
// `installed` flags are the account's, install and uninstall, launches that issue a session token
// (valid until it expires) with a `launch_url` to a page this service serves on its own origin,
// the one allowed origin, and the host capability endpoint, which checks the session token and
// answers 200 for the scopes the install granted, 403 for the rest.
class FakeMiniAppsServer {
public:
  struct App {
    QString id;
    QString slug;
    QString name;
    QString description;
    QStringList scopes;
    Json manifest = Json::object();
  };
  struct Session {
    QString slot;
    QString appId;
    QDateTime expiresAt;
  };

  explicit FakeMiniAppsServer(FakeAuthServer& auth);

  // Installs the routes under "/api/v1" and the app page under "/mini-app/"; this object must
  // outlive them. The launch URL and the allowed origin are `service`'s own base URL.
  void install(FakeService& service);

  void addApp(App app) { _apps.push_back(std::move(app)); }
  void clearApps() { _apps.clear(); }
  // The three apps the service starts with: a tasks board, a voice studio and a poll.
  void restoreCatalog();
  bool isInstalled(const QString& slot, const QString& appId) const;
  QStringList grantedScopes(const QString& slot, const QString& appId) const;
  // Every session issued so far runs out.
  void expireSessions();
  const std::map<QString, Session>& sessions() const { return _sessions; }
  // The origin launches name; the service's own by default.
  void setOrigin(const QString& origin) { _origin = origin; }

private:
  FakeResponse _list(const RecordedRequest& request);
  FakeResponse _app(const RecordedRequest& request);
  FakeResponse _capability(const RecordedRequest& request);
  Json _appJson(const App& app, const QString& slot) const;
  const App* _find(const QString& id) const;

  FakeAuthServer& _auth;
  FakeService* _service = nullptr;
  QString _origin;
  std::vector<App> _apps;
  std::map<QString, std::map<QString, QStringList>> _installed;  // slot -> app id -> granted scopes
  std::map<QString, Session> _sessions;                          // token -> session
  int _issued = 0;
};

}  // namespace tamrix::testing

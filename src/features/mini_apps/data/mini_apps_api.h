#pragma once

#include "features/mini_apps/data/mini_app.h"
#include "features/mini_apps/data/mini_app_launch_session.h"

#include <QCoroTask>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

class ApiService;

// The four mini app calls of the REST client. Failures of the client pass through unchanged.
class MiniAppsApi {
public:
  explicit MiniAppsApi(ApiService& api) : _api(api) {}

  // The catalog, for one chat when given; an answer without an `apps` list is an empty catalog.
  QCoro::Task<QList<MiniApp>> list(std::optional<int64_t> chatId = std::nullopt);
  // Installs with every scope the app asks for; the app as the server now holds it.
  QCoro::Task<MiniApp> install(MiniApp app);
  QCoro::Task<void> uninstall(MiniApp app);
  QCoro::Task<MiniAppLaunchSession> launch(MiniApp app, std::optional<int64_t> chatId = std::nullopt);

  // "/mini-apps/<id><suffix>" with the id as one URI component (letters, digits and -_.!~*'()
  // kept), so an id cannot steer the path.
  static QString appPath(const QString& id, const QString& suffix);

private:
  ApiService& _api;
};

}  // namespace tamrix

#pragma once

#include "features/mini_apps/data/mini_app.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>

namespace tamrix {

class MiniAppsApi;

// The installed mini apps of the account, as "/settings/mini-apps" lists them, and their
// uninstall after a confirmation. Results that arrive after `close` change nothing.
class MiniAppsManageController : public QObject {
  Q_OBJECT
public:
  enum class Body { loading, failed, empty, list };

  struct Ports {
    MiniAppsApi* api = nullptr;
    // The confirmation dialog; true to uninstall.
    std::function<QCoro::Task<bool>(MiniApp)> confirmUninstall;
    std::function<void(QString)> showSuccess;
    std::function<void(QString)> showError;
  };

  explicit MiniAppsManageController(Ports ports, QObject* parent = nullptr);

  // A new list request (set-up, retry, pull to refresh); returns once it is started.
  void reload();
  void close() { _closed = true; }
  QCoro::Task<void> uninstall(MiniApp app);

  Body body() const;
  const QString& error() const { return _error; }
  // Only what the answer reports as installed.
  const QList<MiniApp>& installed() const { return _installed; }
  // A row's subtitle: the scopes the app asks for.
  static QString scopesLine(const MiniApp& app) { return app.availableScopes.join(QStringLiteral(", ")); }

Q_SIGNALS:
  void changed();

private:
  QCoro::Task<void> _load(int epoch);

  Ports _ports;
  QList<MiniApp> _installed;
  bool _loading = true;
  bool _failed = false;
  QString _error;
  bool _closed = false;
  int _epoch = 0;
};

}  // namespace tamrix

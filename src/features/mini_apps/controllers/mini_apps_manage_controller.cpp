/*
 * Keeps the account's installed apps for the settings page and removes one on request. A reload
 * fetches the whole catalog and keeps only the installed apps; a confirmed uninstall ends in
 * another reload instead of editing the held list. After each wait the coroutines check that the
 * object still exists and is not closed.
 */
#include "features/mini_apps/controllers/mini_apps_manage_controller.h"

#include "core/errors/app_exception.h"
#include "features/mini_apps/data/mini_apps_api.h"

#include <QPointer>

namespace tamrix {

MiniAppsManageController::MiniAppsManageController(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {}

void MiniAppsManageController::reload() {
  _loading = true;
  _failed = false;
  Q_EMIT changed();
  _load(++_epoch);
}

QCoro::Task<void> MiniAppsManageController::_load(int epoch) {
  QPointer<MiniAppsManageController> self(this);
  MiniAppsApi* api = _ports.api;
  QList<MiniApp> apps;
  QString failure;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    apps = co_await api->list();
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
    // An empty `failure` means success further down, so a blank error text is replaced.
    if (failure.isEmpty()) failure = QStringLiteral("Ошибка");
  }
  // A later reload raises `_epoch`, so an older answer cannot overwrite the newer one.
  if (!self || self->_closed || self->_epoch != epoch) co_return;
  QList<MiniApp> installed;
  for (const MiniApp& app : apps) {
    if (app.installed) installed.append(app);
  }
  self->_installed = installed;
  self->_loading = false;
  self->_failed = !failure.isEmpty();
  self->_error = failure;
  Q_EMIT self->changed();
}

MiniAppsManageController::Body MiniAppsManageController::body() const {
  if (_loading) return Body::loading;
  if (_failed) return Body::failed;
  return _installed.isEmpty() ? Body::empty : Body::list;
}

QCoro::Task<void> MiniAppsManageController::uninstall(MiniApp app) {
  QPointer<MiniAppsManageController> self(this);
  // Without a way to ask, nothing is uninstalled.
  if (!_ports.confirmUninstall || _closed) co_return;
  QCoro::Task<bool> asking = _ports.confirmUninstall(app);
  const bool agreed = co_await asking;
  if (!agreed || !self || self->_closed) co_return;
  MiniAppsApi* api = self->_ports.api;
  try {
    if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
    co_await api->uninstall(app);
    if (!self || self->_closed) co_return;
    if (self->_ports.showSuccess) self->_ports.showSuccess(QStringLiteral("MiniApp удалён"));
    // The row leaves the list only once the new answer arrives; a failed uninstall skips this and
    // leaves the list as it was.
    self->reload();
  } catch (...) {
    const QString text = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
    if (self && !self->_closed && self->_ports.showError) self->_ports.showError(QStringLiteral("Ошибка: ") + text);
  }
}

}  // namespace tamrix

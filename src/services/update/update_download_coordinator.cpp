#include "services/update/update_download_coordinator.h"

#include "core/clock.h"
#include "logging/logger.h"
#include "services/update/update_service_simple.h"

namespace tamrix {

namespace {

AppLogger& coordinatorLog() { return AppLogger::instance(); }

}  // namespace

UpdateDownloadCoordinator::UpdateDownloadCoordinator(std::unique_ptr<UpdateServiceSimple> service, QObject* parent)
    : QObject(parent), _service(std::move(service)) {}

UpdateDownloadCoordinator::~UpdateDownloadCoordinator() = default;

QCoro::Task<std::optional<Json>> UpdateDownloadCoordinator::checkForUpdates() {
  std::optional<Json> result = co_await _service->getLatestVersion();
  co_return result;
}

void UpdateDownloadCoordinator::pause() { _service->pauseDownload(); }

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::download(QString url, QString sha256,
                                                                        std::optional<int64_t> size, QString version) {
  QPointer<UpdateDownloadCoordinator> self(this);
  const std::optional<QString> given = version.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(version);
  const QString label = given ? given->trimmed() : QStringLiteral("latest");
  if (_active && _active->inFlight() && _activeVersion == label) {
    coordinatorLog().d(QStringLiteral("[Coordinator] Download already active for v") + label +
                       QStringLiteral(", joining existing future"));
  } else {
    if (_active && _active->inFlight()) {
      coordinatorLog().d(QStringLiteral("[Coordinator] Replacing active download v") +
                         _activeVersion.value_or(QString()) + QStringLiteral(" → v") + label);
      _service->pauseDownload();
      _active.reset();
      _activeVersion.reset();
      co_await _service->clock().sleep(kReplaceDelay);
      if (!self) co_return std::nullopt;
    }
    self->_active = std::make_shared<SingleFlight<std::optional<QString>>>();
    self->_activeVersion = label;
  }
  std::shared_ptr<SingleFlight<std::optional<QString>>> flight = self->_active;
  std::optional<QString> file = co_await _run(self, flight, url, sha256, size, given, label);
  co_return file;
}

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::_run(
    QPointer<UpdateDownloadCoordinator> self, std::shared_ptr<SingleFlight<std::optional<QString>>> flight, QString url,
    QString sha256, std::optional<int64_t> size, std::optional<QString> version, QString label) {
  UpdateServiceSimple* service = &self->service();
  const std::optional<QString> sha = sha256.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(sha256);
  std::function<QCoro::Task<std::optional<QString>>()> start = [service, url, sha, size, version] {
    return service->downloadApk(url, sha, size, {}, true, version);
  };
  std::exception_ptr failure;
  std::optional<QString> file;
  try {
    QCoro::Task<std::optional<QString>> shared = flight->run(std::move(start));
    file = co_await std::move(shared);
  } catch (...) {
    failure = std::current_exception();
  }
  if (self && self->_active == flight && self->_activeVersion == label) {
    self->_active.reset();
    self->_activeVersion.reset();
  }
  if (failure) std::rethrow_exception(failure);
  co_return file;
}

QCoro::Task<void> UpdateDownloadCoordinator::reset(QString version) {
  _service->pauseDownload();
  _active.reset();
  _activeVersion.reset();
  const std::optional<QString> given = version.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(version);
  co_await _service->resetLocalDownloadState(given);
}

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::getLocalReady(std::optional<int64_t> size,
                                                                             QString version) {
  const QString label = version.trimmed().isEmpty() ? QStringLiteral("latest") : version.trimmed();
  std::optional<QString> file = co_await _service->getLocalDownloadedApk(size, label);
  co_return file;
}

QCoro::Task<void> UpdateDownloadCoordinator::ensureApkReadyForInstall(QString filePath, QString sha256,
                                                                      std::optional<int64_t> size) {
  const std::optional<QString> sha = sha256.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(sha256);
  co_await _service->ensureApkReadyForInstall(filePath, sha, size);
}

}  // namespace tamrix

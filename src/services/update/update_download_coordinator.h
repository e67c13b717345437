#pragma once

#include "services/policy/runtime_update_coordinator.h"

#include "core/single_flight.h"

#include <QObject>

#include <memory>

namespace tamrix {

class UpdateServiceSimple;

// The one guard against parallel package downloads: callers asking for the version that is being
// downloaded share its transfer and outcome; another version pauses the running one and starts
// 80 ms later. It is what the server's runtime-control update actions drive.
class UpdateDownloadCoordinator final : public QObject, public RuntimeUpdateCoordinator {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kReplaceDelay{80};

  explicit UpdateDownloadCoordinator(std::unique_ptr<UpdateServiceSimple> service, QObject* parent = nullptr);
  ~UpdateDownloadCoordinator() override;

  QCoro::Task<std::optional<Json>> checkForUpdates() override;
  QCoro::Task<std::optional<QString>> download(QString url, QString sha256, std::optional<int64_t> size,
                                               QString version) override;
  QCoro::Task<void> reset(QString version) override;
  QCoro::Task<std::optional<QString>> getLocalReady(std::optional<int64_t> size, QString version) override;
  QCoro::Task<void> ensureApkReadyForInstall(QString filePath, QString sha256, std::optional<int64_t> size) override;
  void pause();

  UpdateServiceSimple& service() { return *_service; }
  std::optional<QString> activeVersion() const { return _activeVersion; }

private:
  static QCoro::Task<std::optional<QString>> _run(QPointer<UpdateDownloadCoordinator> self,
                                                  std::shared_ptr<SingleFlight<std::optional<QString>>> flight,
                                                  QString url, QString sha256, std::optional<int64_t> size,
                                                  std::optional<QString> version, QString label);

  std::unique_ptr<UpdateServiceSimple> _service;
  std::shared_ptr<SingleFlight<std::optional<QString>>> _active;
  std::optional<QString> _activeVersion;
};

}  // namespace tamrix

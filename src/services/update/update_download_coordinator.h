#pragma once

#include "core/single_flight.h"
#include "services/policy/runtime_update_coordinator.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace tamrix {

class LinuxUpdateService;
class UpdateServiceSimple;

// The one download path of the self-updater's package, whoever asks for it: the update provider
// (the card's "Скачать") and the server's runtime-control actions download through it, so callers
// asking for the version being downloaded share its transfer, its progress and its outcome;
// another version pauses the running one and starts 80 ms later. Every package it hands out has
// passed the publisher's signature check, and each package seen to pass is announced
// (`packageVerified`), so that "Установить" installs it whichever caller fetched it.
class UpdateDownloadCoordinator final : public QObject, public RuntimeUpdateCoordinator {
  Q_OBJECT
public:
  using ProgressCallback = std::function<void(double)>;
  static constexpr std::chrono::milliseconds kReplaceDelay{80};

  // `downloads` must outlive the coordinator; `checks` answers the runtime actions' check.
  UpdateDownloadCoordinator(LinuxUpdateService& downloads, std::unique_ptr<UpdateServiceSimple> checks,
                            QObject* parent = nullptr);
  ~UpdateDownloadCoordinator() override;

  QCoro::Task<std::optional<Json>> checkForUpdates() override;
  QCoro::Task<std::optional<QString>> download(QString url, QString sha256, std::optional<int64_t> size,
                                               QString version) override;
  QCoro::Task<void> reset(QString version) override;
  // The finished package of that version, once its signature holds; none otherwise.
  QCoro::Task<std::optional<QString>> getLocalReady(std::optional<int64_t> size, QString version) override;
  // The size and SHA-256 validation, then the signature check.
  QCoro::Task<void> ensureApkReadyForInstall(QString filePath, QString sha256, std::optional<int64_t> size) override;

  // The one download: the verified package, or none when paused (or replaced by another version).
  QCoro::Task<std::optional<QString>> fetch(QString url, std::optional<QString> sha256, std::optional<int64_t> size,
                                            std::optional<QString> version, ProgressCallback onProgress);
  // Continues the last started download from its partial file; throws "Nothing to resume".
  QCoro::Task<std::optional<QString>> resume(ProgressCallback onProgress);
  // The signature check of `file` as the package of `version` (see `LinuxUpdateService::
  // verifyPackage`), remembered while the file stays as it was checked; throws like it.
  QCoro::Task<void> verify(QString file, QString version, std::optional<QString> url);
  void pause();

  LinuxUpdateService& service() { return _downloads; }
  UpdateServiceSimple& checks() { return *_checks; }
  std::optional<QString> activeVersion() const;

Q_SIGNALS:
  // A package passed the signature check: `file` holds the release of `version`.
  void packageVerified(QString file, QString version);

private:
  struct Flight;
  struct Verified {
    int64_t sizeBytes = 0;
    int64_t modifiedAtMs = 0;
    QString version;
    bool operator==(const Verified&) const = default;
  };

  static QCoro::Task<std::optional<QString>> _run(QPointer<UpdateDownloadCoordinator> self,
                                                  std::shared_ptr<Flight> flight, QString url,
                                                  std::optional<QString> sha256, std::optional<int64_t> size,
                                                  std::optional<QString> version);
  void _remember(const QString& file, const QString& version);
  std::optional<Verified> _stateOf(const QString& file, const QString& version) const;

  LinuxUpdateService& _downloads;
  std::unique_ptr<UpdateServiceSimple> _checks;
  std::shared_ptr<Flight> _active;
  std::optional<QString> _lastVersion;
  std::map<QString, Verified> _verified;
};

}  // namespace tamrix

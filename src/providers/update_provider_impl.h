#pragma once

#include "providers/update_provider.h"

#include <QPointer>

#include <functional>

namespace tamrix {

class Clock;
class LinuxUpdateService;
class UpdateDownloadCoordinator;
class UpdateReadyPresenter;

// The self-updater the window reads: it turns the package service's check, download and
// installation into plain state and a Russian stage label. Its downloads go through the download
// coordinator, the one path the server's update actions take too, and a package either of them
// got past the publisher's signature check is ready to install here. An install the program may
// update (its versions under a root this user writes) is updated in place; elsewhere (a system
// install) a package whose signature holds goes to the ready presenter instead and stays ready to
// install. No install starts during a call: it waits for the call to end.
class UpdateProviderImpl final : public UpdateProvider {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kCheckTimeout{12'000};
  static constexpr int64_t kNotifyIntervalMs = 120;

  struct Options {
    Clock* clock = nullptr;  // the system clock when none
    UpdateReadyPresenter* presenter = nullptr;
    // Whether a call runs now; the window tells `callStateChanged` when that changes.
    std::function<bool()> callInProgress;
  };

  // `coordinator` (and its service) must outlive the provider.
  UpdateProviderImpl(UpdateDownloadCoordinator& coordinator, Options options, QObject* parent = nullptr);
  ~UpdateProviderImpl() override;

  Json checkResult() const override { return _updateInfo; }
  bool isChecking() const override { return _isChecking; }
  bool isDownloading() const override { return _isDownloading; }
  bool isPaused() const override { return _isPaused; }
  bool isInstalling() const override { return _isInstalling; }
  bool isResetting() const override { return _isResetting; }
  bool hasPartialDownload() const override { return _hasPartialDownload; }
  int64_t localDownloadBytes() const override { return _localDownloadBytes; }
  double downloadProgress() const override { return _downloadProgress; }
  std::optional<QString> downloadedFile() const override { return _downloadedFile; }
  std::optional<QString> errorText() const override { return _error; }
  UpdateDownloadPhase phase() const override { return _phase; }
  std::optional<QString> activeStageLabel() const override;
  bool canResume() const override;

  QCoro::Task<void> checkForUpdates() override;
  void startDownload() override;
  void pauseDownload() override;
  void resumeDownload() override;
  void forceResumeDownload() override;
  QCoro::Task<void> resetDownloadState() override;
  void install() override;

  void setPresenter(UpdateReadyPresenter* presenter) { _options.presenter = presenter; }
  void setCallInProgress(std::function<bool()> callInProgress) { _options.callInProgress = std::move(callInProgress); }
  // A call began or ended: an install that waits for its end starts once none runs.
  void callStateChanged();
  bool waitsForCallEnd() const { return _installAfterCall; }
  LinuxUpdateService& service() { return _service; }
  // The version label of the latest release: `latestVersion`, or "latest".
  QString latestLabel() const;
  void dispose() { _disposed = true; }

private:
  static QCoro::Task<void> _download(QPointer<UpdateProviderImpl> self, bool resume);
  static QCoro::Task<void> _install(QPointer<UpdateProviderImpl> self);
  QCoro::Task<void> _syncLocalDownloadState();
  void _afterTransfer();
  void _onProgress(double value);
  void _onPackageVerified(const QString& file, const QString& version);
  Clock& _clock() const;

  UpdateDownloadCoordinator& _coordinator;
  LinuxUpdateService& _service;
  Options _options;
  Json _updateInfo = nullptr;
  bool _isChecking = false;
  bool _isDownloading = false;
  bool _isPaused = false;
  bool _isInstalling = false;
  bool _isResetting = false;
  double _downloadProgress = 0.0;
  std::optional<QString> _downloadedFile;
  // The release `_downloadedFile` holds, as its signature names it.
  std::optional<QString> _downloadedVersion;
  std::optional<QString> _error;
  UpdateDownloadPhase _phase = UpdateDownloadPhase::idle;
  bool _hasPartialDownload = false;
  int64_t _localDownloadBytes = 0;
  bool _resumeAfterPause = false;
  std::optional<int64_t> _lastProgressNotifyAt;
  bool _disposed = false;
  bool _installAfterCall = false;
};

}  // namespace tamrix

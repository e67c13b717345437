#pragma once

#include "providers/update_provider.h"

#include <QPointer>

#include <memory>

namespace tamrix {

class ApiService;
class Clock;
class MacosUpdateService;
class UpdateReadyPresenter;

// The self-updater the window reads: it turns the image service's check, download and
// installation into plain state and a Russian stage label. Where the program installs no bundle
// itself (`installsBundles` false: Linux), a verified image goes to the ready presenter instead
// and stays ready to install.
class UpdateProviderImpl final : public UpdateProvider {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kCheckTimeout{12'000};
  static constexpr int64_t kNotifyIntervalMs = 120;

  struct Options {
    Clock* clock = nullptr;  // the system clock when none
    bool installsBundles = false;
    UpdateReadyPresenter* presenter = nullptr;
  };

  UpdateProviderImpl(std::unique_ptr<MacosUpdateService> service, Options options, QObject* parent = nullptr);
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
  MacosUpdateService& service() { return *_service; }
  // The version label of the latest release: `latestVersion`, or "latest".
  QString latestLabel() const;
  void dispose() { _disposed = true; }

private:
  static QCoro::Task<void> _download(QPointer<UpdateProviderImpl> self, bool resume);
  static QCoro::Task<void> _install(QPointer<UpdateProviderImpl> self);
  QCoro::Task<void> _syncLocalDownloadState();
  void _afterTransfer();
  void _onProgress(double value);
  Clock& _clock() const;

  std::unique_ptr<MacosUpdateService> _service;
  Options _options;
  Json _updateInfo = nullptr;
  bool _isChecking = false;
  bool _isDownloading = false;
  bool _isPaused = false;
  bool _isInstalling = false;
  bool _isResetting = false;
  double _downloadProgress = 0.0;
  std::optional<QString> _downloadedFile;
  std::optional<QString> _error;
  UpdateDownloadPhase _phase = UpdateDownloadPhase::idle;
  bool _hasPartialDownload = false;
  int64_t _localDownloadBytes = 0;
  bool _resumeAfterPause = false;
  std::optional<int64_t> _lastProgressNotifyAt;
  bool _disposed = false;
};

}  // namespace tamrix

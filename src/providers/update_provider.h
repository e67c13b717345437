#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// Where a download stands between its steps, in this order.
enum class UpdateDownloadPhase {
  idle,
  waitingForTurn,
  preparing,
  downloading,
  retrying,
  verifying,
  finalizing,
  readyToInstall,
  failed
};

// What the main screen reads of the self-updater: the last check result and the state of the
// download. The updater implements it and publishes it in the window's registry; without one the
// screen checks nothing and shows only the files already on disk.
class UpdateProvider : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~UpdateProvider() override = default;

  // The map the last check left (`updateAvailable`, `downloadUrl`, `latestVersion`, …), or null.
  virtual Json checkResult() const = 0;
  virtual bool isChecking() const = 0;
  virtual bool isDownloading() const = 0;
  virtual bool isPaused() const = 0;
  virtual bool isInstalling() const = 0;
  virtual bool isResetting() const = 0;
  // A partial installer of the latest version is on disk, of `localDownloadBytes` bytes.
  virtual bool hasPartialDownload() const = 0;
  virtual int64_t localDownloadBytes() const = 0;
  virtual double downloadProgress() const = 0;  // 0 … 1
  // The absolute path of the finished download, none before.
  virtual std::optional<QString> downloadedFile() const = 0;
  virtual std::optional<QString> errorText() const = 0;
  virtual UpdateDownloadPhase phase() const = 0;
  virtual std::optional<QString> activeStageLabel() const = 0;
  virtual bool canResume() const = 0;
  // `updateAvailable` of the check result is the truth value true.
  bool isUpdateAvailable() const;

  virtual QCoro::Task<void> checkForUpdates() = 0;
  virtual void startDownload() = 0;
  virtual void pauseDownload() = 0;
  virtual void resumeDownload() = 0;
  // Reconnects a running transfer (a stalled one), or starts one.
  virtual void forceResumeDownload() = 0;
  // Back to the initial state, the latest version's local files deleted, then checked again;
  // rethrows a failure after recording it.
  virtual QCoro::Task<void> resetDownloadState() = 0;
  virtual void install() = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix

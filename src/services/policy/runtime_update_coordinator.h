#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// What runtime-control actions need of the self-update's download coordinator.
class RuntimeUpdateCoordinator {
public:
  virtual ~RuntimeUpdateCoordinator() = default;

  // Update metadata (`updateAvailable`, `latestVersion`, `build`, `fileSizeBytes`, `sha256`,
  // `downloadUrl`), or none when the check failed.
  virtual QCoro::Task<std::optional<Json>> checkForUpdates() = 0;
  // The downloaded file's path, or none when the download was cancelled.
  virtual QCoro::Task<std::optional<QString>> download(QString url, QString sha256, std::optional<int64_t> size,
                                                       QString version) = 0;
  virtual QCoro::Task<void> reset(QString version) = 0;
  // The already downloaded file of that version (of exactly `size` bytes when one is given).
  virtual QCoro::Task<std::optional<QString>> getLocalReady(std::optional<int64_t> size, QString version) = 0;
  // Throws when the file is missing, still growing, or its size or hash differ.
  virtual QCoro::Task<void> ensureApkReadyForInstall(QString filePath, QString sha256, std::optional<int64_t> size) = 0;
};

}  // namespace tamrix

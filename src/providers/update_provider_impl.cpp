/*
 * Drives the self-update as a chain of coroutines over shared state: a check fills `_updateInfo`,
 * a look at the disk sets what is already there, a transfer runs through the coordinator, and a
 * finished file goes on to installation. Steps write the fields first and then emit `changed()`,
 * so that a reader pulls a consistent state. The provider may be destroyed during an await, so
 * each coroutine holds a QPointer and tests it before it touches members again. Where more
 * awaiting or rethrowing follows a failure, it is kept as an exception_ptr, since `co_await` is
 * not allowed inside a catch block.
 */
#include "providers/update_provider_impl.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "providers/update_ready_presenter.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_download_coordinator.h"
#include "services/update/update_package_signature.h"
#include "utils/map_readers.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace tamrix {

namespace {

AppLogger& log() { return AppLogger::instance(); }

// `error` must not be null, as rethrowing a null exception_ptr is undefined. A rate limit speaks
// with its own message; anything else passes the empty handler and gets the general text.
QString humanize(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiRateLimitException& e) {
    return e.message();
  } catch (...) {
  }
  return exceptionString(error, QStringLiteral("Exception: unknown error"));
}

// Only an integer of at least 1 counts as a size: 0, -5, 10.5 or a text gives nullopt, which
// callers treat as unknown.
std::optional<int64_t> expectedSizeOf(const Json& info) {
  auto it = info.find("fileSizeBytes");
  if (it == info.end() || !it->is_number_integer() || it->get<int64_t>() < 1) return std::nullopt;
  return it->get<int64_t>();
}

}  // namespace

// With `this` as the connection's context, Qt drops the connection when the provider is destroyed,
// so the lambda cannot run on a dead object.
UpdateProviderImpl::UpdateProviderImpl(UpdateDownloadCoordinator& coordinator, Options options, QObject* parent)
    : UpdateProvider(parent), _coordinator(coordinator), _service(coordinator.service()), _options(options) {
  // A package the server's actions fetched, or one found on disk, is as ready here as one of
  // this provider's own downloads once its signature held.
  connect(&_coordinator, &UpdateDownloadCoordinator::packageVerified, this,
          [this](const QString& file, const QString& version) { _onPackageVerified(file, version); });
}

UpdateProviderImpl::~UpdateProviderImpl() = default;

Clock& UpdateProviderImpl::_clock() const { return _options.clock ? *_options.clock : Clock::system(); }

// The flags are asked before the phase because they can hold at the same time: a package waiting
// for a call to end has the phase `readyToInstall`, yet the label must tell of the wait.
std::optional<QString> UpdateProviderImpl::activeStageLabel() const {
  if (_isInstalling) return QStringLiteral("Запуск установки обновления...");
  if (_installAfterCall) return QStringLiteral("Установка начнётся после завершения звонка");
  if (_isResetting) return QStringLiteral("Сброс загрузки обновления...");
  switch (_phase) {
    case UpdateDownloadPhase::idle:
    case UpdateDownloadPhase::downloading:
      return std::nullopt;
    case UpdateDownloadPhase::waitingForTurn:
      return QStringLiteral("Ожидание активной загрузки...");
    case UpdateDownloadPhase::preparing:
      return QStringLiteral("Подготовка загрузки...");
    case UpdateDownloadPhase::retrying:
      return QStringLiteral("Восстановление загрузки...");
    case UpdateDownloadPhase::verifying:
      return QStringLiteral("Проверка скачанного пакета...");
    case UpdateDownloadPhase::finalizing:
      return QStringLiteral("Подготовка пакета к установке...");
    case UpdateDownloadPhase::readyToInstall:
      return QStringLiteral("Готово к установке");
    case UpdateDownloadPhase::failed:
      return _error;
  }
  return std::nullopt;
}

// Asks the service rather than this provider's flags: a transfer must be known there with at least
// one byte fetched. `resumeDownload` starts afresh when this is false.
bool UpdateProviderImpl::canResume() const {
  return _service.activeDownloadUrl().has_value() && _service.downloadedBytes() >= 1;
}

void UpdateProviderImpl::_onPackageVerified(const QString& file, const QString& version) {
  // During a reset this would bring back the fields just cleared, and during an installation it
  // would swap the package under it.
  if (_disposed || _isInstalling || _isResetting) return;
  // The same file announced again is silent; a new version at the same path still goes through.
  if (_downloadedFile == file && _downloadedVersion == version) return;
  _downloadedFile = file;
  _downloadedVersion = version;
  _downloadProgress = 1.0;
  _hasPartialDownload = false;
  _phase = UpdateDownloadPhase::readyToInstall;
  log().d(QStringLiteral("[UpdateProvider] Verified update ready: v") + version + QStringLiteral(" ") + file);
  Q_EMIT changed();
}

// A missing or blank version gives "latest", and " 1.4.0 " gives "1.4.0". The label is part of the
// names of the files on disk, so the sync and the reset must both take it from here.
QString UpdateProviderImpl::latestLabel() const {
  const std::optional<QString> version =
      _updateInfo.is_object() ? mapread::stringAt(_updateInfo, "latestVersion") : std::nullopt;
  return version && !version->trimmed().isEmpty() ? version->trimmed() : QStringLiteral("latest");
}

QCoro::Task<void> UpdateProviderImpl::checkForUpdates() {
  // A second call returns at once; it does not wait for the running check.
  if (_isChecking) co_return;
  QPointer<UpdateProviderImpl> self(this);
  _isChecking = true;
  _error.reset();
  _phase = UpdateDownloadPhase::idle;
  Q_EMIT changed();
  // The lambda captures the service alone, which outlives the provider, so the check itself never
  // reaches into this object.
  LinuxUpdateService* service = &_service;
  std::function<QCoro::Task<std::optional<Json>>()> start = [service] { return service->checkForUpdate(); };
  std::exception_ptr failure;
  // The outer optional is empty when the time ran out, the inner one when the service answered
  // with nothing.
  std::optional<std::optional<Json>> answer;
  try {
    answer = co_await awaitWithin(_clock(), kCheckTimeout, std::move(start));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    log().w(QStringLiteral("[UpdateProvider] Error checking updates: ") + exceptionMessage(failure, {}));
    _error = humanize(failure);
  } else if (!answer) {
    log().w(QStringLiteral("[UpdateProvider] Update check timed out"));
    _error = QStringLiteral("Таймаут проверки обновлений. Повторите позже.");
  } else {
    // An empty answer becomes JSON null, which makes `isUpdateAvailable` false and `startDownload`
    // do nothing. After an error or a timeout the previous result stays.
    _updateInfo = answer->value_or(Json(nullptr));
    // `_isChecking` stays true until the disk was looked at too, so readers see the check end
    // together with its local state.
    co_await _syncLocalDownloadState();
    if (!self) co_return;
  }
  _isChecking = false;
  Q_EMIT changed();
}

// Brings the fields in line with the files on disk for the current check result. A finished file
// is looked for first, and a partial one only when no finished file is accepted.
QCoro::Task<void> UpdateProviderImpl::_syncLocalDownloadState() {
  QPointer<UpdateProviderImpl> self(this);
  _hasPartialDownload = false;
  _localDownloadBytes = 0;
  if (!isUpdateAvailable()) co_return;
  const QString label = latestLabel();
  const std::optional<int64_t> expected = expectedSizeOf(_updateInfo);
  const std::optional<QString> url = mapread::stringAt(_updateInfo, "downloadUrl");
  try {
    std::optional<QString> ready = co_await _service.getLocalDownloadedDmg(expected, label);
    if (!self) co_return;
    if (ready) {
      // A file on disk is ready only once its publisher's signature holds, as a download is.
      std::exception_ptr refused;
      try {
        co_await _coordinator.verify(*ready, label, url);
      } catch (const UnsignedUpdateException&) {
        refused = std::current_exception();
      }
      if (!self) co_return;
      if (!refused) {
        _downloadedFile = ready;
        _downloadedVersion = label;
        _downloadProgress = 1.0;
        _localDownloadBytes = expected.value_or(0);
        _phase = UpdateDownloadPhase::readyToInstall;
        co_return;
      }
      // A refused file must not stay installable, so it is forgotten before the search goes on to
      // a partial one.
      _downloadedFile.reset();
      _downloadedVersion.reset();
      _downloadProgress = 0.0;
      _error = humanize(refused);
      _phase = UpdateDownloadPhase::failed;
    }
    int64_t partial = co_await _service.getLocalPartialBytes(label);
    if (!self) co_return;
    if (partial >= 1) {
      _hasPartialDownload = true;
      _localDownloadBytes = partial;
      _phase = UpdateDownloadPhase::idle;
      // The cap keeps a partial file from reading as finished: 50 of 200 bytes gives 0.25, 200 of
      // 200 gives 0.999. `expected` is at least 1, so the division is sound; with no known size
      // the progress is left alone.
      if (expected) _downloadProgress = std::clamp(static_cast<double>(partial) / *expected, 0.0, 0.999);
    }
  } catch (const std::exception& e) {
    log().w(QStringLiteral("[UpdateProvider] Failed to sync local download state: ") + QString::fromUtf8(e.what()));
  }
}

void UpdateProviderImpl::startDownload() {
  if (_isDownloading || _updateInfo.is_null()) return;
  if (!mapread::stringAt(_updateInfo, "downloadUrl")) {
    _error = QStringLiteral("Download URL is missing");
    Q_EMIT changed();
    return;
  }
  // The returned task is dropped on purpose: a QCoro task starts at once and runs on without an
  // owner. `_isDownloading` is therefore set before this call returns, and a second start is
  // turned away.
  _download(QPointer<UpdateProviderImpl>(this), false);
}

void UpdateProviderImpl::resumeDownload() {
  if (!canResume()) {
    startDownload();
    return;
  }
  _download(QPointer<UpdateProviderImpl>(this), true);
}

// Static, with the pointer held by value in the coroutine frame, so the code after an await never
// relies on `this`. It carries both a fresh download and a resumed one, and ends by starting the
// installation.
QCoro::Task<void> UpdateProviderImpl::_download(QPointer<UpdateProviderImpl> self, bool resume) {
  if (!self) co_return;
  self->_isDownloading = true;
  self->_isPaused = false;
  self->_error.reset();
  self->_phase = UpdateDownloadPhase::preparing;
  Q_EMIT self->changed();
  QPointer<UpdateProviderImpl> guard = self;
  // The callback may be called after the provider is gone, so it holds its own guarded pointer.
  LinuxUpdateService::ProgressCallback onProgress = [guard](double value) {
    if (guard) guard->_onProgress(value);
  };
  std::exception_ptr failure;
  std::optional<QString> file;
  try {
    if (resume) {
      file = co_await self->_coordinator.resume(onProgress);
    } else {
      const Json info = self->_updateInfo;
      const QString url = mapread::stringAt(info, "downloadUrl").value_or(QString());
      const std::optional<QString> sha = mapread::stringAt(info, "sha256");
      const std::optional<int64_t> size = expectedSizeOf(info);
      const std::optional<QString> version = mapread::stringAt(info, "latestVersion");
      log().d(
          QStringLiteral("[UpdateProvider] Starting download: v%1, size: %2, platform: linux")
              .arg(version.value_or(QStringLiteral("null")), size ? QString::number(*size) : QStringLiteral("null")));
      file = co_await self->_coordinator.fetch(url, sha, size, version, onProgress);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  bool installNow = false;
  if (failure) {
    self->_error = humanize(failure);
    self->_phase = UpdateDownloadPhase::failed;
    log().w((resume ? QStringLiteral("[UpdateProvider] Resume download error: ")
                    : QStringLiteral("[UpdateProvider] Download error: ")) +
            exceptionMessage(failure, {}));
    // What was fetched before the failure may still be on disk; this finds it so that it can be
    // shown as a partial download.
    co_await self->_syncLocalDownloadState();
    if (!self) co_return;
  } else if (file) {
    self->_downloadedFile = file;
    self->_downloadedVersion =
        self->_service.activeDownload() ? self->_service.activeDownload()->version : std::nullopt;
    self->_phase = UpdateDownloadPhase::readyToInstall;
    installNow = true;
  }
  // The transfer is closed and announced before the installation begins, so that readers see the
  // package ready first. `_install` is not awaited.
  self->_isDownloading = false;
  Q_EMIT self->changed();
  if (installNow) _install(self);
  // Listeners of `changed()` run inside the calls above and may delete the provider, hence one
  // more test.
  if (self) self->_afterTransfer();
}

// Second half of `forceResumeDownload`: the interrupted transfer has ended, so a new one may
// begin. If the pause was lifted meanwhile, the request is dropped.
void UpdateProviderImpl::_afterTransfer() {
  if (!_resumeAfterPause) return;
  _resumeAfterPause = false;
  if (!_isPaused) return;
  QPointer<UpdateProviderImpl> self(this);
  // Queued, so that the ending `_download` finishes before the next one starts.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->resumeDownload();
      },
      Qt::QueuedConnection);
}

// The flags change at once, while the `_download` that was waiting on the coordinator ends later
// by itself and then runs `_afterTransfer`.
void UpdateProviderImpl::pauseDownload() {
  _coordinator.pause();
  _isPaused = true;
  _isDownloading = false;
  Q_EMIT changed();
}

void UpdateProviderImpl::forceResumeDownload() {
  if (_isDownloading) {
    // A running transfer is not restarted here: the flag is set, the transfer paused, and
    // `_afterTransfer` resumes it once it has returned, so the two do not overlap.
    _resumeAfterPause = true;
    pauseDownload();
    return;
  }
  QPointer<UpdateProviderImpl> self(this);
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (self) self->startDownload();
      },
      Qt::QueuedConnection);
}

// Clears the state and announces it before touching the disk, then deletes the files and checks
// again. `_isResetting` stays set throughout, which keeps `_onPackageVerified` out.
QCoro::Task<void> UpdateProviderImpl::resetDownloadState() {
  if (_isResetting) co_return;
  QPointer<UpdateProviderImpl> self(this);
  _isResetting = true;
  _installAfterCall = false;
  _isDownloading = false;
  _isPaused = false;
  _isInstalling = false;
  _hasPartialDownload = false;
  _resumeAfterPause = false;
  _downloadProgress = 0.0;
  _localDownloadBytes = 0;
  _phase = UpdateDownloadPhase::idle;
  _lastProgressNotifyAt.reset();
  _downloadedFile.reset();
  _downloadedVersion.reset();
  _error.reset();
  Q_EMIT changed();
  std::exception_ptr failure;
  try {
    // The transfer is told to stop before its files are deleted.
    _coordinator.pause();
    const QString dir = _service.updateDir();
    // Taken before the new check, which may replace `_updateInfo` and with it the label the old
    // files are named by.
    const QString label = latestLabel();
    const QString finished = dir + QLatin1Char('/') + LinuxUpdateService::finishedName(label);
    const QStringList paths{dir + QLatin1Char('/') + LinuxUpdateService::partialName(label), finished,
                            LinuxUpdateService::signatureFile(finished), LinuxUpdateService::checksumFile(finished)};
    for (const QString& path : paths) {
      // A file that is not there is no error. One that cannot be deleted ends the loop and skips
      // the check.
      if (QFileInfo::exists(path) && !QFile::remove(path)) throw AppException(QStringLiteral("Cannot delete ") + path);
    }
    // A check that fails or times out records its own error and does not throw, so it does not
    // count as a failed reset.
    co_await checkForUpdates();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    _error = humanize(failure);
    _phase = UpdateDownloadPhase::failed;
    log().w(QStringLiteral("[UpdateProvider] Reset download error: ") + exceptionMessage(failure, {}));
  }
  // Cleared before the rethrow, as otherwise later resets would return at once.
  _isResetting = false;
  Q_EMIT changed();
  if (failure) std::rethrow_exception(failure);
}

void UpdateProviderImpl::install() {
  if (!_downloadedFile) {
    log().d(QStringLiteral("[UpdateProvider] Install asked with no verified package ready"));
    return;
  }
  _install(QPointer<UpdateProviderImpl>(this));
}

void UpdateProviderImpl::callStateChanged() {
  // May be called at the start of a call as well as at its end: it acts only if an installation
  // waits and no call runs. With no `callInProgress` set, no call is assumed.
  if (!_installAfterCall || (_options.callInProgress && _options.callInProgress())) return;
  _installAfterCall = false;
  log().d(QStringLiteral("[UpdateProvider] The call ended, installing"));
  _install(QPointer<UpdateProviderImpl>(this));
}

// Every way to an installation ends here: a finished download, the person's request and the end of
// a call. The tests for a ready file, a running installation and a call therefore stand here.
QCoro::Task<void> UpdateProviderImpl::_install(QPointer<UpdateProviderImpl> self) {
  if (!self || !self->_downloadedFile || self->_isInstalling) co_return;
  // The handover restarts the program: never while a call runs.
  if (self->_options.callInProgress && self->_options.callInProgress()) {
    if (!self->_installAfterCall) log().d(QStringLiteral("[UpdateProvider] Install waits for the call to end"));
    self->_installAfterCall = true;
    Q_EMIT self->changed();
    co_return;
  }
  self->_installAfterCall = false;
  // Copied before the first await, because a reset can clear both fields while the installation
  // runs.
  const QString file = *self->_downloadedFile;
  const QString version = self->_downloadedVersion.value_or(self->latestLabel());
  self->_isInstalling = true;
  Q_EMIT self->changed();
  std::exception_ptr failure;
  try {
    if (self->_service.installLayout()) {
      // The installation checks the signature once more before it unpacks anything.
      co_await self->_service.installUpdate(file, version);
    } else {
      // A system install is the package manager's or the administrator's: the person installs the
      // file, told that it was checked only once its signature holds.
      if (!QFileInfo(file).isFile()) throw AppException(QStringLiteral("Update file not found: ") + file);
      const QString digest = co_await self->_service.verifyPackage(file, version);
      if (!self) co_return;
      UpdateReadyNotice notice;
      notice.version = version;
      notice.file = file;
      notice.sizeBytes = QFileInfo(file).size();
      notice.prefix = self->_service.installPrefix();
      notice.sha256 = digest;
      // Read after the await, so a presenter set during the verification is the one used. With
      // none, the package simply stays ready.
      UpdateReadyPresenter* presenter = self->_options.presenter;
      if (presenter) co_await presenter->present(notice);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    self->_error = humanize(failure);
    // A package that failed is forgotten, so `install()` does nothing until a check, a download or
    // the coordinator supplies one again.
    self->_downloadedFile.reset();
    self->_downloadedVersion.reset();
    self->_phase = UpdateDownloadPhase::failed;
    log().w(QStringLiteral("[UpdateProvider] Install error: ") + exceptionMessage(failure, {}));
  }
  self->_isInstalling = false;
  Q_EMIT self->changed();
}

void UpdateProviderImpl::_onProgress(double value) {
  if (_disposed) return;
  value = std::clamp(value, 0.0, 1.0);
  // Progress does not run backwards: with 0.6 reached, a report of 0.4 is dropped. The tiny margin
  // lets an equal value through despite rounding.
  if (_downloadProgress > value + 1e-9) return;
  // Only the phases before the transfer turn to `downloading`; a late report must not undo
  // `verifying`, `readyToInstall` or `failed`.
  if (_phase == UpdateDownloadPhase::idle || _phase == UpdateDownloadPhase::preparing ||
      _phase == UpdateDownloadPhase::waitingForTurn || _phase == UpdateDownloadPhase::retrying)
    _phase = UpdateDownloadPhase::downloading;
  _downloadProgress = value;
  const int64_t now = _clock().monotonicMs();
  // The value is stored each time, but the signal is spaced out: after one at 1000 ms, a report at
  // 1080 is silent and one at 1120 signals. The first report and a full 1.0 are announced at once.
  if (value >= 1.0 || !_lastProgressNotifyAt || now - *_lastProgressNotifyAt >= kNotifyIntervalMs) {
    _lastProgressNotifyAt = now;
    Q_EMIT changed();
  }
}

}  // namespace tamrix

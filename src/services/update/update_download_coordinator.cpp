/*
 * Shares a running package transfer among its callers and keeps a record of the packages whose
 * signature held. `fetch` joins the current `Flight` or puts a new one in `_active`; `_run` awaits
 * its result, relays progress, clears `_active` and hands the file to `_remember`, which emits
 * `packageVerified`. `verify` consults the same `_verified` record, so an unchanged file is not
 * checked twice. The coordinator may be destroyed while a coroutine waits, so after a co_await
 * members are used only once a QPointer has been tested.
 */
#include "services/update/update_download_coordinator.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_package_signature.h"
#include "services/update/update_service_simple.h"
#include "services/update/update_version_rules.h"

#include <QDateTime>
#include <QFileInfo>

namespace tamrix {

namespace {

AppLogger& coordinatorLog() { return AppLogger::instance(); }

std::optional<QString> givenText(const QString& text) {
  return text.trimmed().isEmpty() ? std::nullopt : std::optional<QString>(text.trimmed());
}

}  // namespace

// Held by `_active` and by each `_run` waiting on it, so a flight that was replaced lives on until
// its last waiter has its answer.
struct UpdateDownloadCoordinator::Flight {
  QString label;
  SingleFlight<std::optional<QString>> shared;
  // Every caller's progress: the one transfer reports to all who wait for it.
  std::vector<ProgressCallback> listeners;
};

UpdateDownloadCoordinator::UpdateDownloadCoordinator(LinuxUpdateService& downloads,
                                                     std::unique_ptr<UpdateServiceSimple> checks, QObject* parent)
    : QObject(parent), _downloads(downloads), _checks(std::move(checks)) {}

// Defined here because the header only forward-declares `UpdateServiceSimple`, and deleting it
// through unique_ptr needs the full type.
UpdateDownloadCoordinator::~UpdateDownloadCoordinator() = default;

std::optional<QString> UpdateDownloadCoordinator::activeVersion() const {
  if (!_active || !_active->shared.inFlight()) return std::nullopt;
  return _active->label;
}

QCoro::Task<std::optional<Json>> UpdateDownloadCoordinator::checkForUpdates() {
  std::optional<Json> result = co_await _checks->getLatestVersion();
  co_return result;
}

void UpdateDownloadCoordinator::pause() { _downloads.pauseDownload(); }

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::download(QString url, QString sha256,
                                                                        std::optional<int64_t> size, QString version) {
  const std::optional<QString> sha = givenText(sha256);
  const std::optional<QString> named = givenText(version);
  ProgressCallback unheard;
  std::optional<QString> file = co_await fetch(url, sha, size, named, unheard);
  co_return file;
}

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::fetch(QString url, std::optional<QString> sha256,
                                                                     std::optional<int64_t> size,
                                                                     std::optional<QString> version,
                                                                     ProgressCallback onProgress) {
  QPointer<UpdateDownloadCoordinator> self(this);
  if (version) version = givenText(*version);
  const QString label = version.value_or(QStringLiteral("latest"));
  // Only the label is compared; url, hash and size take no part. Callers without a version share
  // the label "latest" and so join each other.
  if (_active && _active->shared.inFlight() && _active->label == label) {
    coordinatorLog().d(QStringLiteral("[Coordinator] Download already active for v") + label +
                       QStringLiteral(", joining existing future"));
  } else {
    if (_active && _active->shared.inFlight()) {
      coordinatorLog().d(QStringLiteral("[Coordinator] Replacing active download v") + _active->label +
                         QStringLiteral(" → v") + label);
      _downloads.pauseDownload();
      // Emptied before the wait, so `activeVersion` reports none during the delay. The log line
      // above still needs the old label and has to come first.
      _active.reset();
      co_await _checks->clock().sleep(kReplaceDelay);
      if (!self) co_return std::nullopt;
    }
    self->_active = std::make_shared<Flight>();
    self->_active->label = label;
    // Kept after the flight ends, because `reset` uses it to tell which version's local state to
    // clear.
    self->_lastVersion = version;
  }
  std::shared_ptr<Flight> flight = self->_active;
  // An empty callback, as `download` passes, is left out: calling an empty std::function throws.
  if (onProgress) flight->listeners.push_back(std::move(onProgress));
  std::optional<QString> file = co_await _run(self, flight, url, sha256, size, version);
  co_return file;
}

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::_run(QPointer<UpdateDownloadCoordinator> self,
                                                                    std::shared_ptr<Flight> flight, QString url,
                                                                    std::optional<QString> sha256,
                                                                    std::optional<int64_t> size,
                                                                    std::optional<QString> version) {
  // Taken before the co_await: the service outlives the coordinator, so the transfer can go on
  // through this pointer when `self` is gone.
  LinuxUpdateService* downloads = &self->_downloads;
  // `start` holds the relay and is handed to the flight's own `shared`, so a strong pointer here
  // could keep the flight alive through itself.
  std::weak_ptr<Flight> heard = flight;
  LinuxUpdateService::ProgressCallback relay = [heard](double value) {
    const std::shared_ptr<Flight> alive = heard.lock();
    if (!alive) return;
    // A copy: a listener may add another caller's by joining from inside its own report.
    const std::vector<ProgressCallback> listeners = alive->listeners;
    for (const ProgressCallback& listener : listeners) listener(value);
  };
  std::function<QCoro::Task<std::optional<QString>>()> start = [downloads, url, sha256, size, relay, version] {
    return downloads->downloadUpdate(url, sha256, size, relay, version);
  };
  std::exception_ptr failure;
  std::optional<QString> file;
  try {
    QCoro::Task<std::optional<QString>> shared = flight->shared.run(std::move(start));
    file = co_await std::move(shared);
  } catch (...) {
    failure = std::current_exception();
  }
  // Compared by identity: when 1.2 has replaced 1.1, the end of 1.1 must not clear the flight of
  // 1.2. It runs before the rethrow, so a failed flight is cleared too.
  if (self && self->_active == flight) self->_active.reset();
  if (failure) std::rethrow_exception(failure);
  // The service hands out only a package whose signature held.
  if (self && file) self->_remember(*file, version.value_or(QStringLiteral("latest")));
  co_return file;
}

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::resume(ProgressCallback onProgress) {
  const std::optional<LinuxUpdateService::ActiveDownload> last = _downloads.activeDownload();
  if (!last) throw AppException(QStringLiteral("Nothing to resume"));
  std::optional<QString> file =
      co_await fetch(last->url, last->sha256, last->sizeBytes, last->version, std::move(onProgress));
  co_return file;
}

// Size, modification time and version together mark a file as already checked without reading it
// again. A later time or another version gives a different state; a missing path or a folder gives
// none.
std::optional<UpdateDownloadCoordinator::Verified> UpdateDownloadCoordinator::_stateOf(const QString& file,
                                                                                       const QString& version) const {
  const QFileInfo info(file);
  if (!info.isFile()) return std::nullopt;
  return Verified{info.size(), info.lastModified().toMSecsSinceEpoch(), version.trimmed()};
}

// Call only after the signature has held. Each waiter of a shared flight comes here, but an equal
// state returns early, so three callers of one download cause one signal. The map is updated
// first, so a slot that calls `verify` returns at once.
void UpdateDownloadCoordinator::_remember(const QString& file, const QString& version) {
  const std::optional<Verified> state = _stateOf(file, version);
  if (!state) return;
  auto known = _verified.find(file);
  if (known != _verified.end() && known->second == *state) return;
  _verified[file] = *state;
  Q_EMIT packageVerified(file, state->version);
}

QCoro::Task<void> UpdateDownloadCoordinator::verify(QString file, QString version, std::optional<QString> url) {
  QPointer<UpdateDownloadCoordinator> self(this);
  const std::optional<Verified> state = _stateOf(file, version);
  auto known = _verified.find(file);
  if (state && known != _verified.end() && known->second == *state) co_return;
  // Erased before the check, so a check that throws leaves no earlier pass on record.
  _verified.erase(file);
  co_await _downloads.verifyPackage(file, version, url);
  if (self) self->_remember(file, version);
}

// The labels are gathered before `_lastVersion` is cleared. With `_active` dropped, a later
// `fetch` of the same version starts a new flight instead of joining the paused one.
QCoro::Task<void> UpdateDownloadCoordinator::reset(QString version) {
  _downloads.pauseDownload();
  _active.reset();
  QStringList labels;
  if (givenText(version)) labels << UpdateVersionRules::fileLabel(version.trimmed());
  if (_lastVersion) labels << UpdateVersionRules::fileLabel(*_lastVersion);
  _lastVersion.reset();
  _verified.clear();
  co_await _checks->resetLocalDownloadState(labels);
}

QCoro::Task<std::optional<QString>> UpdateDownloadCoordinator::getLocalReady(std::optional<int64_t> size,
                                                                             QString version) {
  QPointer<UpdateDownloadCoordinator> self(this);
  const QString label = givenText(version).value_or(QStringLiteral("latest"));
  std::optional<QString> file = co_await _downloads.getLocalDownloadedDmg(size, label);
  if (!self || !file) co_return std::nullopt;
  bool verified = false;
  // Only `UnsignedUpdateException` turns into none; other exceptions reach the caller.
  try {
    co_await self->verify(*file, label, std::nullopt);
    verified = true;
  } catch (const UnsignedUpdateException&) {
    // Logged by the check, and the file is gone: there is nothing ready.
  }
  if (!verified) co_return std::nullopt;
  co_return file;
}

QCoro::Task<void> UpdateDownloadCoordinator::ensureApkReadyForInstall(QString filePath, QString sha256,
                                                                      std::optional<int64_t> size) {
  QPointer<UpdateDownloadCoordinator> self(this);
  co_await _checks->ensureApkReadyForInstall(filePath, givenText(sha256), size);
  // A plain return would read as ready to install, so a vanished coordinator is an exception here,
  // unlike in `getLocalReady`.
  if (!self) throw AppException(QStringLiteral("Update coordinator is gone"));
  const std::optional<QString> label = LinuxUpdateService::labelOfPackage(filePath);
  // The signature is checked for a stated version, taken here from the file path; a path that
  // yields none counts as unsigned.
  if (!label) throw UnsignedUpdateException();
  co_await self->verify(filePath, *label, std::nullopt);
}

}  // namespace tamrix

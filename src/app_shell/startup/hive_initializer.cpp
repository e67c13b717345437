#include "app_shell/startup/hive_initializer.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/app_paths.h"
#include "platform/box_store.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QLockFile>

namespace tamrix {

HiveInitializer::HiveInitializer(DirectoryResolver directory, Opener opener)
    : _directory(std::move(directory)), _opener(std::move(opener)) {
  if (!_directory) {
    _directory = []() -> std::optional<QString> {
      const platform::AppPaths paths;
      if (paths.appSupportDir().isEmpty()) return std::nullopt;
      return paths.boxStoreDir();
    };
  }
  if (!_opener) {
    _opener = [](const QString& directory, QString* error) { return platform::BoxStore::open(directory, error); };
  }
}

HiveInitializer::~HiveInitializer() = default;

std::optional<QString> HiveInitializer::hiveDirectory() const {
  try {
    auto directory = _directory();
    if (directory && directory->isEmpty()) return std::nullopt;
    return directory;
  } catch (...) {
    return std::nullopt;
  }
}

QString HiveInitializer::defaultDirectory() { return QDir::home().filePath(QStringLiteral(".tamrix/hive")); }

bool HiveInitializer::isLockError(const QString& error) {
  return error.contains(QLatin1String("lock")) || error.contains(QLatin1String("Resource temporarily unavailable"));
}

void HiveInitializer::cleanLockFiles() const {
  const auto directory = hiveDirectory();
  if (!directory || !QFileInfo(*directory).isDir()) return;
  try {
    QDirIterator it(*directory, QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
      const QString path = it.next();
      if (!path.endsWith(QLatin1String(".lock")) || !it.fileInfo().isFile()) continue;
      // Only a lock whose owner has gone is stale: taking it succeeds then, and letting it go
      // removes the file. The lock of a process that still runs (another window), or a file in a
      // form we do not know, stays where it is.
      QLockFile lock(path);
      lock.setStaleLockTime(0);
      if (lock.tryLock(0)) lock.unlock();
    }
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to clean Hive locks: ") + QString::fromUtf8(error.what()));
  }
}

void HiveInitializer::_openOnce() {
  ++_openAttempts;
  const auto directory = hiveDirectory();
  QString target = directory.value_or(defaultDirectory());
  // The legacy move of box files out of the documents folder is left out here: on this desktop the
  // documents folder belongs to the user and other programs, never to an older installation of ours.
  if (!platform::AppPaths::ensureDir(target)) {
    throw AppException(QStringLiteral("Cannot create the box store directory ") + target);
  }
  QString error;
  auto store = _opener(target, &error);
  if (!store) throw AppException(error.isEmpty() ? QStringLiteral("Cannot open the box store in ") + target : error);
  _store = std::move(store);
}

QCoro::Task<void> HiveInitializer::ensureInitialized() {
  if (_outcome) {
    if (*_outcome) std::rethrow_exception(*_outcome);
    co_return;
  }
  // The flight's shared state outlives this object for a waiting caller.
  const std::function<QCoro::Task<void>()> start = [self = this]() { return self->_open(); };
  auto flight = _flight.run(start);
  co_await flight;
}

QCoro::Task<void> HiveInitializer::_open() {
  std::exception_ptr error;
  try {
    try {
      _openOnce();
    } catch (const AppException& first) {
      if (!isLockError(first.message())) throw;
      AppLogger::instance().w(QStringLiteral("⚠️ Hive lock detected, cleaning stale locks and retrying..."));
      cleanLockFiles();
      _openOnce();
    }
  } catch (...) {
    error = std::current_exception();
  }
  _outcome = error;
  if (error) std::rethrow_exception(error);
  co_return;
}

}  // namespace tamrix

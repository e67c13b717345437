#pragma once

#include "core/single_flight.h"

#include <QCoroTask>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

namespace platform {
class BoxStore;
}

// Opens the program instance's box store once, under `<application-support>/tamrix_data/hive`.
// The first call of `ensureInitialized` starts the work; every later call shares its outcome,
// also after a failure, which is never retried in the same program instance (the start-up
// sequence and the post-frame initialisation both wait on it).
//
// A lock error gets one clean-up of stale lock files and one more attempt. Several program
// instances (one per window) share the store through SQLite's own locking, so the clean-up only
// removes a lock file whose owning process is gone; a live process's lock is never touched.
class HiveInitializer {
public:
  using DirectoryResolver = std::function<std::optional<QString>()>;
  using Opener = std::function<std::unique_ptr<platform::BoxStore>(const QString& directory, QString* error)>;

  // The application's own directory and `BoxStore::open` unless given.
  explicit HiveInitializer(DirectoryResolver directory = {}, Opener opener = {});
  ~HiveInitializer();
  HiveInitializer(const HiveInitializer&) = delete;
  HiveInitializer& operator=(const HiveInitializer&) = delete;

  // Throws `AppException` with the store's error when it cannot be opened even after the retry.
  QCoro::Task<void> ensureInitialized();

  // The open store; nullptr until `ensureInitialized` succeeded.
  platform::BoxStore* store() const { return _store.get(); }
  bool isStarted() const { return _outcome || _flight.inFlight(); }
  // How many times the store was asked to open (one, or two after a lock error).
  int openAttempts() const { return _openAttempts; }

  // `<application-support>/tamrix_data/hive`, or none when the application-support directory
  // cannot be resolved.
  std::optional<QString> hiveDirectory() const;
  // Removes the stale lock files of the directory (not recursively); never fails.
  void cleanLockFiles() const;
  // Where the store goes when the application-support directory is unknown.
  static QString defaultDirectory();
  static bool isLockError(const QString& error);

private:
  QCoro::Task<void> _open();
  void _openOnce();

  DirectoryResolver _directory;
  Opener _opener;
  SingleFlight<void> _flight;
  // The outcome once the store was opened or failed to open (a null error: opened).
  std::optional<std::exception_ptr> _outcome;
  std::unique_ptr<platform::BoxStore> _store;
  int _openAttempts = 0;
};

}  // namespace tamrix

#pragma once

#include <QString>

namespace tamrix::platform {

// Where the program keeps its files. The application-support folder is the platform's
// per-application data folder unless a root is given (tests, a second data folder).
class AppPaths {
public:
  // The standard folders of this user.
  AppPaths();
  // Everything under `appSupportRoot` (caches under `<root>/caches`).
  explicit AppPaths(QString appSupportRoot);

  QString appSupportDir() const { return _appSupport; }
  // `<application-support>/tamrix_data`: the box store, logs and the program's own files.
  QString dataDir() const;
  // `<data>/hive`: the box store directory.
  QString boxStoreDir() const;
  QString cacheDir() const { return _cache; }

  // Creates the folder (and its parents) when missing; false when it cannot.
  static bool ensureDir(const QString& path);

  // A folder only this user can read (0700), with an unpredictable name, removed when the
  // process exits. Every temporary file the program writes goes here.
  static QString privateTempDir();
  // A fresh path inside `privateTempDir()` for a file named after `templateName`
  // ("upload-XXXXXX.bin"); the file is not created.
  static QString privateTempPath(const QString& templateName);

private:
  QString _appSupport;
  QString _cache;
};

}  // namespace tamrix::platform

/*
 * Builds the program's folder paths and creates one private temporary folder per process on first
 * use. Paths are joined as text, and a folder appears on disk only through `ensureDir` or
 * `privateTempDir`.
 */
#include "platform/app_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace tamrix::platform {
namespace {

std::unique_ptr<QTemporaryDir>& tempDirHolder() {
  static std::unique_ptr<QTemporaryDir> holder;
  return holder;
}

}  // namespace

AppPaths::AppPaths()
    : _appSupport(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)),
      _cache(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)) {}

// `_cache` is built from the member, not from the moved-from parameter; this needs `_appSupport`
// declared first.
AppPaths::AppPaths(QString appSupportRoot) : _appSupport(std::move(appSupportRoot)), _cache(_appSupport + "/caches") {}

QString AppPaths::dataDir() const { return _appSupport + "/tamrix_data"; }

QString AppPaths::boxStoreDir() const { return dataDir() + "/hive"; }

bool AppPaths::ensureDir(const QString& path) { return QDir().mkpath(path); }

QString AppPaths::privateTempDir() {
  auto& holder = tempDirHolder();
  // A failed creation still fills the holder, so later calls return an empty string without a
  // retry.
  if (!holder) {
    // QTemporaryDir creates the folder with mode 0700 and a random suffix.
    holder = std::make_unique<QTemporaryDir>(QDir::tempPath() + "/tamrix-XXXXXX");
    holder->setAutoRemove(true);
    if (QCoreApplication::instance()) {
      QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [] { tempDirHolder().reset(); });
    }
    // Covers an exit without `aboutToQuit`; a second reset does nothing.
    std::atexit([] { tempDirHolder().reset(); });
  }
  return holder->isValid() ? holder->path() : QString();
}

QString AppPaths::privateTempPath(const QString& templateName) {
  const QString dir = privateTempDir();
  if (dir.isEmpty()) return {};
  QString name = templateName;
  const QString random = QUuid::createUuid().toString(QUuid::Id128).left(12);
  // "upload-XXXXXX.bin" becomes "upload-", 12 hex digits, ".bin"; "a.txt" gets the digits and a
  // dash in front.
  if (name.contains("XXXXXX"))
    name.replace("XXXXXX", random);
  else
    name = random + "-" + name;
  return dir + "/" + name;
}

}  // namespace tamrix::platform

/*
 * Finds an asset by trying the compiled-in resources first, then each data folder in order; the
 * first regular file wins.
 */
#include "platform/asset_locator.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace tamrix::platform {

QStringList AssetLocator::dataFolders() {
  QStringList folders;
  // `applicationDirPath` needs an application object.
  if (QCoreApplication::instance()) {
    // Cleaning turns "/usr/bin/../share/tamrix" into "/usr/share/tamrix", so `removeDuplicates`
    // can match it with the system folder of that name.
    folders << QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/tamrix"));
  }
  for (const QString& base : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    folders << QDir(base).filePath(QStringLiteral("tamrix"));
  }
  folders.removeDuplicates();
  return folders;
}

QString AssetLocator::locate(const QString& asset) {
  if (asset.isEmpty()) return {};
  // Such a path is only checked, never searched for elsewhere.
  if (asset.startsWith(QLatin1Char(':')) || QDir::isAbsolutePath(asset)) {
    return QFileInfo(asset).isFile() ? asset : QString();
  }
  const QString resource = QStringLiteral(":/") + asset;
  if (QFileInfo(resource).isFile()) return resource;
  for (const QString& folder : dataFolders()) {
    const QString candidate = QDir(folder).filePath(asset);
    if (QFileInfo(candidate).isFile()) return candidate;
  }
  return {};
}

}  // namespace tamrix::platform

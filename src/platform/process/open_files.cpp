/*
 * Lists the files this process has open by following the links in its descriptor folder under
 * /proc, each path once.
 */
#include "platform/process/open_files.h"

#include <QDir>
#include <QFileInfo>

namespace tamrix::platform {

QStringList OpenFiles::ofThisProcess() {
  QStringList files;
  const QDir descriptors(QStringLiteral("/proc/self/fd"));
  for (const QFileInfo& entry : descriptors.entryInfoList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
    const QString target = entry.symLinkTarget();
    if (!target.startsWith(QLatin1Char('/'))) continue;  // sockets, pipes and the like
    const QString real = QFileInfo(target).canonicalFilePath();
    // A file deleted while open has no canonical path and is left out; two descriptors of one file
    // give one entry.
    if (!real.isEmpty() && !files.contains(real)) files << real;
  }
  return files;
}

}  // namespace tamrix::platform

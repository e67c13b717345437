/*
 * Answers two channel methods by wrapping the static helpers localFiles and copyToTemp in handlers
 * that turn a missing result into a null QVariant. The constructor only registers the handlers,
 * which hold their own copies of the URL source and the folder, so they never reach back into the
 * host object.
 */
#include "platform/linux/linux_clipboard_host.h"

#include "platform/app_paths.h"
#include "platform/host_channel.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrl>

namespace tamrix::platform {

std::optional<QStringList> LinuxClipboardHost::localFiles(const QList<QUrl>& urls) {
  QStringList paths;
  for (const QUrl& url : urls) {
    if (url.isLocalFile()) paths << url.toLocalFile();
  }
  if (paths.isEmpty()) return std::nullopt;
  return paths;
}

std::optional<QString> LinuxClipboardHost::copyToTemp(const QString& source, const QString& dir, int64_t nowMs) {
  const QFileInfo info(source);
  // Folders, missing paths and unreadable files are refused before the target folder is created.
  if (!info.isFile() || !info.isReadable()) return std::nullopt;
  if (!QDir().mkpath(dir)) return std::nullopt;
  QString name = info.fileName();
  name.replace(QLatin1Char('/'), QLatin1Char('_'));
  // The name is filled in last, so a "%1" inside it is not taken for a placeholder.
  const QString target = QDir(dir).filePath(QStringLiteral("tamrix_%1_%2").arg(nowMs).arg(name));
  // QFile::copy refuses to overwrite, so a leftover with the same millisecond and name has to go
  // first.
  QFile::remove(target);
  if (!QFile::copy(source, target)) return std::nullopt;
  // A copy keeps the source's mode bits; ours are owner read and write only.
  QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  return target;
}

LinuxClipboardHost::LinuxClipboardHost(HostChannel& channel, QString tempDir, UrlSource urls) {
  if (!urls) {
    urls = [] {
      const QClipboard* clipboard = QGuiApplication::clipboard();
      const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
      // Text or an empty clipboard gives an empty list, which localFiles turns into no answer.
      return data && data->hasUrls() ? data->urls() : QList<QUrl>();
    };
  }
  const QString name = QLatin1String(kChannel);
  channel.setHandler(name, QStringLiteral("readClipboardFiles"), [urls](QVariant) -> QCoro::Task<QVariant> {
    const std::optional<QStringList> files = localFiles(urls());
    co_return files ? QVariant(*files) : QVariant();
  });
  channel.setHandler(name, QStringLiteral("copyFileToTemp"), [tempDir](QVariant arguments) -> QCoro::Task<QVariant> {
    const QString dir = tempDir.isEmpty() ? AppPaths::privateTempDir() : tempDir;
    const auto copy = copyToTemp(arguments.toString(), dir, QDateTime::currentMSecsSinceEpoch());
    co_return copy ? QVariant(*copy) : QVariant();
  });
}

}  // namespace tamrix::platform

/*
 * Saves bytes handed over the channel to disk and asks the desktop to show or open existing files.
 * The constructor fills in the default folder, revealer and opener, then registers handlers that
 * capture copies of them, so they do not depend on the host's lifetime. Failed writes are thrown
 * as "EIO", while showing or opening answers true or false. Saving to Downloads runs from
 * freePathFor to an exclusive open, whereas the save dialog's handler is registered separately and
 * replaces the chosen file.
 */
#include "platform/linux/linux_file_handler_host.h"

#include "platform/host_channel.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrl>
#include <QVariantMap>

namespace tamrix::platform {

namespace {

constexpr const char* kFileManager = "org.freedesktop.FileManager1";

QString pathArgument(const QVariant& arguments) { return arguments.toMap().value(QStringLiteral("path")).toString(); }

// The answers are computed at once; the task only carries them (a failure is thrown before).
QCoro::Task<QVariant> ready(QVariant value) { co_return value; }

}  // namespace

// Tries the plain name first, then counts up from 1 until no such path exists.
// "docs/report.tar.gz" is cut to "report.tar.gz", and on a clash becomes "report.tar (1).gz",
// because only the last dot splits off the suffix. The path is free only at the moment of the
// check, so the caller must still open it exclusively.
QString LinuxFileHandlerHost::freePathFor(const QString& dir, const QString& fileName) {
  // Only the last segment counts: a name never leads out of the folder.
  QString name = fileName;
  // Backslashes count as separators too, so "C:\a\b.txt" gives "b.txt".
  name.replace(QLatin1Char('\\'), QLatin1Char('/'));
  name = name.section(QLatin1Char('/'), -1).trimmed();
  if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) name = QStringLiteral("file");
  // A leading dot does not start a suffix: ".profile" clashes into ".profile (1)", not "
  // (1).profile".
  const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? name.left(dot) : name;
  const QString suffix = dot > 0 ? name.mid(dot) : QString();
  QString candidate = QDir(dir).filePath(name);
  for (int n = 1; QFileInfo::exists(candidate); ++n) {
    candidate = QDir(dir).filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
  }
  return candidate;
}

// Asks only a file manager already registered on the session bus, and blocks the calling thread
// for up to five seconds. An error reply or a timeout gives false.
bool LinuxFileHandlerHost::revealOverDBus(const QString& path) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected() || !bus.interface() ||
      !bus.interface()->isServiceRegistered(QString::fromLatin1(kFileManager)).value()) {
    return false;
  }
  QDBusMessage call =
      QDBusMessage::createMethodCall(QString::fromLatin1(kFileManager), QStringLiteral("/org/freedesktop/FileManager1"),
                                     QString::fromLatin1(kFileManager), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URIs, not plain paths, and a startup id, left empty here.
  call << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  return bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

void LinuxFileHandlerHost::installSaveAs(HostChannel& channel, SaveDialog dialog) {
  channel.setHandler(kChannel, QStringLiteral("saveFileAs"), [dialog](QVariant arguments) {
    const QVariantMap map = arguments.toMap();
    // An empty dialog function counts as a cancelled one and gives a null answer.
    const std::optional<QString> chosen =
        dialog ? dialog(map.value(QStringLiteral("fileName")).toString()) : std::nullopt;
    if (!chosen || chosen->trimmed().isEmpty()) return ready(QVariant());
    QFile file(*chosen);
    // The user chose this name, also over an existing file.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
      throw HostChannelException(QStringLiteral("EIO"), file.errorString());
    // Set explicitly so the mode does not depend on the umask; an executable file that is replaced
    // loses its execute bits.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    const QByteArray data = map.value(QStringLiteral("data")).toByteArray();
    // Writes are buffered, so a full disk may only show up at the flush.
    if (file.write(data) != data.size() || !file.flush())
      throw HostChannelException(QStringLiteral("EIO"), file.errorString());
    return ready(QVariant(*chosen));
  });
}

LinuxFileHandlerHost::LinuxFileHandlerHost(HostChannel& channel, QString downloadsDir, Revealer revealer, Opener opener)
    : _downloads(std::move(downloadsDir)) {
  if (_downloads.isEmpty()) _downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (!revealer) revealer = &LinuxFileHandlerHost::revealOverDBus;
  if (!opener) opener = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  const QString downloads = _downloads;
  channel.setHandler(kChannel, QStringLiteral("saveToDownloads"), [downloads](QVariant arguments) {
    const QVariantMap map = arguments.toMap();
    if (!QDir().mkpath(downloads))
      throw HostChannelException(QStringLiteral("EIO"), QStringLiteral("no Downloads folder"));
    const QString path = freePathFor(downloads, map.value(QStringLiteral("fileName")).toString());
    QFile file(path);
    // NewOnly: a file that appeared since the name was chosen is never overwritten.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
      throw HostChannelException(QStringLiteral("EIO"), file.errorString());
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                        QFileDevice::ReadOther);
    const QByteArray data = map.value(QStringLiteral("data")).toByteArray();
    // A partly written file is removed. The error text is copied first because remove() resets the
    // file's error state.
    if (file.write(data) != data.size() || !file.flush()) {
      const QString error = file.errorString();
      file.remove();
      throw HostChannelException(QStringLiteral("EIO"), error);
    }
    return ready(QVariant(path));
  });
  channel.setHandler(kChannel, QStringLiteral("revealInFinder"), [revealer](QVariant arguments) {
    const QString path = pathArgument(arguments);
    // The existence check comes first, so a missing or empty path answers false without calling
    // the revealer.
    return ready(QVariant(QFileInfo::exists(path) && revealer(path)));
  });
  // Linux desktops have no common share menu: sharing shows the file so it can be dragged anywhere.
  channel.setHandler(kChannel, QStringLiteral("shareFile"), [revealer](QVariant arguments) {
    const QString path = pathArgument(arguments);
    return ready(QVariant(QFileInfo::exists(path) && revealer(path)));
  });
  channel.setHandler(kChannel, QStringLiteral("openWithDefault"), [opener](QVariant arguments) {
    const QString path = pathArgument(arguments);
    return ready(QVariant(QFileInfo::exists(path) && opener(path)));
  });
}

}  // namespace tamrix::platform

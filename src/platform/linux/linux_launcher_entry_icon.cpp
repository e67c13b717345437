#include "platform/linux/linux_launcher_entry_icon.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace tamrix::platform {

namespace {

QString dataHome() { return QDir::cleanPath(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)); }

QByteArray readAll(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
  if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
  QSaveFile file(path);
  return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() && file.commit();
}

// The lines of an entry, without the empty one after its last newline.
QList<QByteArray> linesOf(const QByteArray& entry) {
  QList<QByteArray> lines = entry.split('\n');
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

// The value of `key` in the entry's [Desktop Entry] group; empty when it has none.
QString mainValue(const QByteArray& entry, const QByteArray& key) {
  bool inMain = false;
  for (const QByteArray& line : linesOf(entry)) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith('[')) {
      inMain = trimmed == "[Desktop Entry]";
    } else if (inMain && trimmed.startsWith(key + '=')) {
      return QString::fromUtf8(trimmed.mid(key.size() + 1)).trimmed();
    }
  }
  return {};
}

// The installed entry with `icon` as the picture of its [Desktop Entry] group (its own Icon lines,
// localised ones too, give way) and our key after it; empty when it has no such group.
QByteArray withPicture(const QByteArray& installed, const QString& icon, const QString& name) {
  const QByteArray own(LinuxLauncherEntryIcon::kOwnKey);
  // A value's backslashes and line ends are escapes of the format: a folder's name keeps them.
  QByteArray value = icon.toUtf8();
  value.replace('\\', "\\\\").replace('\n', "\\n").replace('\r', "\\r");
  const QByteArray ours = "Icon=" + value + '\n' + own + '=' + name.toUtf8() + '\n';
  QByteArray out;
  bool inMain = false;
  bool found = false;
  bool placed = false;
  for (const QByteArray& line : linesOf(installed)) {
    const QByteArray trimmed = line.trimmed();
    if (trimmed.startsWith('[')) {
      if (inMain && !placed) out += ours;
      placed = placed || inMain;
      inMain = trimmed == "[Desktop Entry]";
      found = found || inMain;
    } else if (inMain &&
               (trimmed.startsWith("Icon=") || trimmed.startsWith("Icon[") || trimmed.startsWith(own + '='))) {
      if (!placed && trimmed.startsWith("Icon=")) {
        out += ours;
        placed = true;
      }
      continue;
    }
    out += line + '\n';
  }
  if (inMain && !placed) out += ours;
  return found ? out : QByteArray();
}

// A picture our entry named goes with it, when it is one of ours: in our folder, under our prefix.
void removeOwnPicture(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo picture(path);
  if (QDir::cleanPath(picture.absolutePath()) != QDir::cleanPath(LinuxLauncherEntryIcon::pictureFolder())) return;
  if (!picture.fileName().startsWith(QLatin1String("tamrix-")) || picture.suffix() != QLatin1String("png")) return;
  QFile::remove(path);
}

}  // namespace

QString LinuxLauncherEntryIcon::userEntry() {
  return dataHome() + QStringLiteral("/applications/") + QLatin1String(kEntryName);
}

QString LinuxLauncherEntryIcon::pictureFolder() { return dataHome() + QStringLiteral("/icons/hicolor/256x256/apps"); }

QString LinuxLauncherEntryIcon::installedEntry() {
  const QString home = dataHome();
  for (const QString& folder : QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation)) {
    if (QDir::cleanPath(folder) == home) continue;
    const QString entry = folder + QStringLiteral("/applications/") + QLatin1String(kEntryName);
    if (QFileInfo(entry).isFile()) return entry;
  }
  return {};
}

LinuxLauncherEntryIcon::Result LinuxLauncherEntryIcon::apply(const QString& name, const QImage& picture) {
  const QString entry = userEntry();
  QByteArray current;
  if (QFileInfo::exists(entry)) {
    current = readAll(entry);
    if (mainValue(current, kOwnKey).isEmpty()) return Result::notOurs;
  }
  const bool ours = !current.isEmpty();
  const QString previousPicture = ours ? mainValue(current, "Icon") : QString();
  const QString installed = installedEntry();
  if (name.isEmpty() || installed.isEmpty()) {
    // The installed picture, or no installed program any more: our entry has nothing to stand for.
    if (!ours) return name.isEmpty() ? Result::unchanged : Result::notInstalled;
    if (!QFile::remove(entry)) return Result::failed;
    removeOwnPicture(previousPicture);
    return name.isEmpty() ? Result::removed : Result::notInstalled;
  }
  const QByteArray next =
      withPicture(readAll(installed), pictureFolder() + QLatin1Char('/') + name + QStringLiteral(".png"), name);
  if (next.isEmpty()) return Result::failed;  // the installed entry has no [Desktop Entry] group
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  if (!picture.save(&buffer, "PNG")) return Result::failed;
  const QString picturePath = pictureFolder() + QLatin1Char('/') + name + QStringLiteral(".png");
  const bool pictureSame = readAll(picturePath) == png;
  if (!pictureSame && !writeAll(picturePath, png)) return Result::failed;
  if (ours && current == next && pictureSame) return Result::unchanged;
  if (!(ours && current == next) && !writeAll(entry, next)) return Result::failed;
  if (previousPicture != picturePath) removeOwnPicture(previousPicture);
  return Result::written;
}

}  // namespace tamrix::platform

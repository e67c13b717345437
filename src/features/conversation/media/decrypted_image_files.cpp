/*
 * Keeps decrypted pictures on disk only while this object lists them. A path enters the list after
 * its commit succeeded, and both removal calls work from that list, so a file written elsewhere is
 * left alone. Destruction deletes whatever is still listed.
 */
#include "features/conversation/media/decrypted_image_files.h"

#include "platform/app_paths.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace tamrix {

DecryptedImageFiles::DecryptedImageFiles(QString dir) : _dir(std::move(dir)) {}

DecryptedImageFiles::~DecryptedImageFiles() { removeAll(); }

QString DecryptedImageFiles::safeFileName(const QString& name) {
  const QString trimmed = name.trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("image.png");
  QString safe;
  safe.reserve(trimmed.size());
  for (const QChar c : trimmed) {
    const bool kept = (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'.' ||
                      c == u'_' || c == u'-';
    safe.append(kept ? c : QChar(u'_'));
  }
  return safe;
}

std::optional<QString> DecryptedImageFiles::write(const QByteArray& bytes, const QString& fileName, int64_t nowMs,
                                                  const QString& prefix) {
  const QString dir = _dir.isEmpty() ? platform::AppPaths::privateTempDir() : _dir;
  if (dir.isEmpty() || !QDir().mkpath(dir)) return std::nullopt;
  // Only the user may enter the folder of decrypted pictures.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  // The counter is raised before use: prefix "p", time 5 and name "a b.png" give "p_5_1_a_b.png"
  // for the first file.
  const QString path = QDir(dir).filePath(
      QStringLiteral("%1_%2_%3_%4").arg(prefix).arg(nowMs).arg(++_sequence).arg(safeFileName(fileName)));
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return std::nullopt;
  // The rights are set while the file is still empty, so the picture's bytes go into an already
  // restricted file.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // Returning before the commit makes QSaveFile drop its temporary file, so a short write leaves
  // no partial picture at the path.
  if (file.write(bytes) != bytes.size() || !file.commit()) return std::nullopt;
  QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  _written << path;
  return path;
}

void DecryptedImageFiles::remove(const QString& path) {
  if (_written.removeAll(path) > 0) QFile::remove(path);
}

void DecryptedImageFiles::removeAll() {
  for (const QString& path : std::exchange(_written, {})) QFile::remove(path);
}

}  // namespace tamrix

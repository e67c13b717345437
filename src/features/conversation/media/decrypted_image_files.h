#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tamrix {

// Decrypted pictures handed to the full-screen viewer as files: written into the program's
// private temporary folder (0700, itself removed at exit) as owner-only files named
// "<prefix>_<ms>_<n>_<safe name>", unique even within one millisecond, and deleted as soon as the
// viewer that showed them closes.
class DecryptedImageFiles {
public:
  static constexpr const char* kPrefix = "tamrix_decrypted";

  // `dir` empty: the private temporary folder.
  explicit DecryptedImageFiles(QString dir = {});
  ~DecryptedImageFiles();
  DecryptedImageFiles(const DecryptedImageFiles&) = delete;
  DecryptedImageFiles& operator=(const DecryptedImageFiles&) = delete;

  // "image.png" for a blank name; every character outside A–Z, a–z, 0–9, ".", "_" and "-" as "_".
  static QString safeFileName(const QString& name);
  // The file written, none when it could not be.
  std::optional<QString> write(const QByteArray& bytes, const QString& fileName, int64_t nowMs,
                               const QString& prefix = QString::fromLatin1(kPrefix));
  void remove(const QString& path);
  void removeAll();
  const QStringList& written() const { return _written; }

private:
  QString _dir;
  QStringList _written;
  int _sequence = 0;
};

}  // namespace tamrix

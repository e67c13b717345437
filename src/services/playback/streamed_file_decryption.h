#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace tamrix {

// An AES-256-GCM encrypted file decrypted straight into its plaintext file, chunk by chunk: one
// thread reads, one decrypts and one writes, so reading and writing overlap the decryption and the
// bytes are written once. The plaintext goes to an owner-only temporary file beside the target and
// is renamed over it only when the tag matches: the target is whole or absent, never cut off.
class StreamedFileDecryption {
public:
  static constexpr qint64 kChunkBytes = 4 * 1024 * 1024;

  // True when `target` now holds the plaintext (modified at `modified` when that is valid).
  static bool decryptTo(const QString& source, const QString& target, const QByteArray& key, const QByteArray& nonce,
                        const QByteArray& tag, const QDateTime& modified = {});
};

}  // namespace tamrix

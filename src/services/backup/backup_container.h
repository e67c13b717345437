#pragma once

#include "services/backup/backup_records.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace tamrix {

// The `.tmxb` container: V2 (magic, header length, public header JSON, salt, nonce, tag, cipher
// text) is written; V1 (magic, salt, nonce, tag, cipher text) is still read. The key is
// PBKDF2-HMAC-SHA256 of the password, the cipher AES-256-GCM without associated data. The
// functions here are pure and thread-safe; the key derivation is slow on purpose, so callers run
// `seal` and `open` off the event loop.
class BackupContainer {
public:
  static constexpr int kIterations = 100000;
  static constexpr int kMinimumSize = 76;

  struct Parsed {
    QByteArray salt;
    QByteArray nonce;
    QByteArray mac;
    QByteArray cipherText;
    std::optional<BackupPublicMetadata> metadata;  // none for V1
  };

  static QByteArray deriveKey(const QString& password, const QByteArray& salt);
  // The whole V2 container for `payload` (already UTF-8 JSON).
  static QByteArray seal(const QByteArray& payload, const BackupPublicMetadata& header, const QString& password);
  // Throws `AppException` with the refusal texts of a malformed container.
  static Parsed parse(const QByteArray& bytes);
  // The plain payload, or none when the tag does not verify (wrong password or altered file).
  static std::optional<QByteArray> open(const Parsed& parsed, const QString& password);
};

}  // namespace tamrix

/*
 * Writes and reads password-protected backup files. `seal` derives a key from the password and a
 * fresh salt, encrypts the payload and puts a readable JSON header in front. `parse` splits the
 * bytes without needing the password, so the metadata can be shown first, and `open` then derives
 * the key again from the stored salt and decrypts. The older V1 layout has no header and is still
 * read, but only V2 is written.
 */
#include "services/backup/backup_container.h"

#include "core/errors/app_exception.h"
#include "services/crypto/crypto_primitives.h"

#include <QtEndian>

namespace tamrix {
namespace {

const QByteArray kMagicV1("TAMRIX_BACKUP_V1");
const QByteArray kMagicV2("TAMRIX_BACKUP_V2");
constexpr int kSaltSize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;

AppException badFormat() { return AppException(QStringLiteral("Неверный формат файла")); }
AppException badHeader() { return AppException(QStringLiteral("Повреждённый заголовок резервной копии")); }

}  // namespace

QByteArray BackupContainer::deriveKey(const QString& password, const QByteArray& salt) {
  // The iteration count is not stored in the file, so changing `kIterations` would make existing
  // backups impossible to open.
  return crypto::pbkdf2HmacSha256(password.toUtf8(), salt, kIterations, 32);
}

QByteArray BackupContainer::seal(const QByteArray& payload, const BackupPublicMetadata& header,
                                 const QString& password) {
  const QByteArray salt = crypto::randomBytes(kSaltSize);
  const QByteArray key = deriveKey(password, salt);
  const QByteArray nonce = crypto::randomBytes(kNonceSize);
  const crypto::GcmSealed sealed = crypto::aesGcmEncrypt(key, nonce, payload);
  const QByteArray headerBytes = dumpJson(header.toJson());
  unsigned char length[4];
  qToBigEndian<quint32>(static_cast<quint32>(headerBytes.size()), length);
  QByteArray out;
  // The order of the parts below must match the offsets in `parse`: magic, header length, header,
  // salt, nonce, tag, ciphertext.
  out.reserve(16 + 4 + headerBytes.size() + kSaltSize + kNonceSize + kTagSize + sealed.ciphertext.size());
  out += kMagicV2;
  out += QByteArray(reinterpret_cast<const char*>(length), 4);
  out += headerBytes;
  out += salt;
  out += nonce;
  out += sealed.tag;
  out += sealed.ciphertext;
  return out;
}

BackupContainer::Parsed BackupContainer::parse(const QByteArray& bytes) {
  if (bytes.size() < kMinimumSize) throw badFormat();
  const QString magic = QString::fromUtf8(bytes.left(16));
  Parsed parsed;
  qsizetype bodyStart = 0;
  if (magic == QLatin1String(kMagicV2)) {
    const quint64 length = qFromBigEndian<quint32>(bytes.constData() + 16);
    // The 80 is 16 magic + 4 length + 32 salt + 12 nonce + 16 tag. The sum is done in 64 bits,
    // because a length near 4 GiB would wrap in 32 and pass the test.
    if (static_cast<quint64>(bytes.size()) < length + 80) throw badFormat();
    const std::optional<Json> header = parseJson(QString::fromUtf8(bytes.mid(20, length)).toUtf8());
    if (!header || !header->is_object()) throw badHeader();
    try {
      parsed.metadata = BackupPublicMetadata::fromJson(*header);
    } catch (...) {
      throw badHeader();
    }
    bodyStart = 20 + static_cast<qsizetype>(length);
  } else if (magic == QLatin1String(kMagicV1)) {
    bodyStart = 16;
  } else {
    throw AppException(QStringLiteral("Неверный формат файла резервной копии"));
  }
  // Matters for V1, whose branch has no size check of its own. An empty ciphertext is accepted.
  if (bytes.size() - bodyStart < kSaltSize + kNonceSize + kTagSize) throw badFormat();
  parsed.salt = bytes.mid(bodyStart, kSaltSize);
  parsed.nonce = bytes.mid(bodyStart + kSaltSize, kNonceSize);
  parsed.mac = bytes.mid(bodyStart + kSaltSize + kNonceSize, kTagSize);
  parsed.cipherText = bytes.mid(bodyStart + kSaltSize + kNonceSize + kTagSize);
  return parsed;
}

std::optional<QByteArray> BackupContainer::open(const Parsed& parsed, const QString& password) {
  const QByteArray key = deriveKey(password, parsed.salt);
  return crypto::aesGcmDecrypt(key, parsed.nonce, parsed.cipherText, parsed.mac);
}

}  // namespace tamrix

// The `.tmxb` backup container (`BackupContainer::parse`), a file a person opens from anywhere:
// it is refused with one of the container's own texts or read into its parts, whose sizes are
// the format's; a V2 header read from it is written into a container again and read back the
// same, and the parts read back are the bytes the file holds after the header.

#include "core/errors/app_exception.h"
#include "fuzz_support.h"
#include "services/backup/backup_container.h"

#include <QtEndian>

namespace {

using tamrix::BackupContainer;

// The V2 container of these parts, written as the program writes one (without its sealing).
QByteArray writeV2(const tamrix::BackupPublicMetadata& header, const BackupContainer::Parsed& parts) {
  const QByteArray headerBytes = tamrix::dumpJson(header.toJson());
  unsigned char length[4];
  qToBigEndian<quint32>(quint32(headerBytes.size()), length);
  return QByteArray("TAMRIX_BACKUP_V2") + QByteArray(reinterpret_cast<const char*>(length), 4) + headerBytes +
         parts.salt + parts.nonce + parts.mac + parts.cipherText;
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = tamrix::fuzz::bytesOf(data, size);
  BackupContainer::Parsed parsed;
  try {
    parsed = BackupContainer::parse(bytes);
  } catch (const tamrix::AppException& refused) {
    const QString text = refused.message();
    TAMRIX_FUZZ_CHECK(text == QStringLiteral("Неверный формат файла") ||
                      text == QStringLiteral("Повреждённый заголовок резервной копии") ||
                      text == QStringLiteral("Неверный формат файла резервной копии"));
    return 0;
  }
  TAMRIX_FUZZ_CHECK(bytes.size() >= BackupContainer::kMinimumSize);
  TAMRIX_FUZZ_CHECK(parsed.salt.size() == 32 && parsed.nonce.size() == 12 && parsed.mac.size() == 16);
  const QByteArray body = parsed.salt + parsed.nonce + parsed.mac + parsed.cipherText;
  TAMRIX_FUZZ_CHECK(bytes.endsWith(body));
  if (!parsed.metadata) {
    TAMRIX_FUZZ_CHECK(bytes.startsWith("TAMRIX_BACKUP_V1") && bytes.size() == 16 + body.size());
    return 0;
  }
  TAMRIX_FUZZ_CHECK(bytes.startsWith("TAMRIX_BACKUP_V2"));
  const BackupContainer::Parsed again = BackupContainer::parse(writeV2(*parsed.metadata, parsed));
  TAMRIX_FUZZ_CHECK(again.metadata == parsed.metadata);
  TAMRIX_FUZZ_CHECK(again.salt == parsed.salt && again.nonce == parsed.nonce && again.mac == parsed.mac);
  TAMRIX_FUZZ_CHECK(again.cipherText == parsed.cipherText);
  return 0;
}

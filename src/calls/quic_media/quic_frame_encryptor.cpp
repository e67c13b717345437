#include "calls/quic_media/quic_frame_encryptor.h"

#include "calls/quic_media/media_datagram_format.h"
#include "core/clock.h"
#include "services/crypto/crypto_primitives.h"

#include <cstring>

namespace tamrix {

using namespace quic_media;

QuicFrameEncryptor::QuicFrameEncryptor(Clock& clock, ErrorCallback onDecryptionError)
    : _clock(clock), _onDecryptionError(std::move(onDecryptionError)) {}

void QuicFrameEncryptor::setKey(const QByteArray& key) {
  if (key.size() == kKeySize) {
    _key = QByteArray(key.constData(), key.size());
    _enabled = true;
    _log.info(QStringLiteral("QUIC frame encryption enabled (AES-256-GCM)"));
  } else {
    _key.clear();
    _enabled = false;
    _log.info(QStringLiteral("QUIC frame encryption disabled (key cleared)"));
  }
}

bool QuicFrameEncryptor::isSealable(const QByteArray& datagram) {
  if (datagram.size() < kLegacyHeaderSize) return false;
  const auto type = uint8_t(datagram[0]);
  return type >= kTypePcm && type <= kTypeVideoAlt;
}

QByteArray QuicFrameEncryptor::seal(const QByteArray& key, const QByteArray& datagram) {
  const qsizetype plainSize = datagram.size() - kTimestampOffset;
  const QByteArray nonce = crypto::randomBytes(kNonceSize);
  const crypto::GcmSealed sealed =
      crypto::aesGcmEncrypt(key, nonce, QByteArray::fromRawData(datagram.constData() + kTimestampOffset, plainSize));
  QByteArray frame(datagram.size() + kOverhead, Qt::Uninitialized);
  char* out = frame.data();
  out[0] = char(uint8_t(datagram[0]) + kEncryptedTypeOffset);
  std::memcpy(out + kSeqOffset, datagram.constData() + kSeqOffset, 4);
  std::memcpy(out + 5, nonce.constData(), kNonceSize);
  std::memcpy(out + 5 + kNonceSize, sealed.ciphertext.constData(), size_t(plainSize));
  std::memcpy(out + 5 + kNonceSize + plainSize, sealed.tag.constData(), kTagSize);
  return frame;
}

std::optional<QByteArray> QuicFrameEncryptor::open(const QByteArray& key, const QByteArray& frame) {
  if (!isOpenable(frame)) return std::nullopt;
  const char* in = frame.constData();
  const qsizetype cipherSize = frame.size() - 5 - kNonceSize - kTagSize;
  const auto nonce = QByteArray::fromRawData(in + 5, kNonceSize);
  const auto cipher = QByteArray::fromRawData(in + 5 + kNonceSize, cipherSize);
  const auto tag = QByteArray::fromRawData(in + 5 + kNonceSize + cipherSize, kTagSize);
  std::optional<QByteArray> plain = crypto::aesGcmDecrypt(key, nonce, cipher, tag);
  if (!plain) return std::nullopt;
  QByteArray datagram(kTimestampOffset + cipherSize, Qt::Uninitialized);
  char* out = datagram.data();
  const auto type = uint8_t(in[0]);
  out[0] = char(type >= 225 && type <= 228 ? type - kEncryptedTypeOffset : type);
  std::memcpy(out + kSeqOffset, in + kSeqOffset, 4);
  if (cipherSize > 0) std::memcpy(out + kTimestampOffset, plain->constData(), size_t(cipherSize));
  return datagram;
}

std::optional<QByteArray> QuicFrameEncryptor::encryptFrame(const QByteArray& datagram) const {
  if (!isUsable() || !isSealable(datagram)) return datagram;
  try {
    return seal(_key, datagram);
  } catch (const std::exception& error) {
    _log.warning(QStringLiteral("QUIC frame encryption failed"), QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

std::optional<QByteArray> QuicFrameEncryptor::decryptFrame(const QByteArray& frame) {
  if (!isOpenable(frame)) return std::nullopt;
  if (_key.isEmpty()) {
    _throttledDecryptionError(QString::fromLatin1(kNoKeyError));
    return std::nullopt;
  }
  try {
    std::optional<QByteArray> plain = open(_key, frame);
    if (!plain) _throttledDecryptionError(QString::fromLatin1(kTagError));
    return plain;
  } catch (const std::exception& error) {
    _throttledDecryptionError(QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

void QuicFrameEncryptor::_throttledDecryptionError(const QString& error) {
  const int64_t now = _clock.monotonicMs();
  if (_lastErrorAtMs && now - *_lastErrorAtMs < kErrorReportIntervalMs) return;
  _lastErrorAtMs = now;
  _log.warning(QStringLiteral("QUIC frame decryption failed: ") + error);
  if (_onDecryptionError) _onDecryptionError(error);
}

}  // namespace tamrix

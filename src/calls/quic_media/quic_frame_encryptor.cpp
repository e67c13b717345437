/*
 * Seals outgoing media datagrams and opens incoming ones, with a fixed frame layout shared by seal
 * and openInto. The instance methods add the stored key, the error handling and the throttled
 * reports around those static halves. setKey changes the key bytes, the prepared cipher and the
 * enabled flag together, which the other methods rely on.
 */
#include "calls/quic_media/quic_frame_encryptor.h"

#include "calls/quic_media/media_datagram_format.h"
#include "core/clock.h"
#include "services/crypto/crypto_primitives.h"

#include <cstring>

namespace tamrix {

using namespace quic_media;

QuicFrameEncryptor::QuicFrameEncryptor(Clock& clock, ErrorCallback onDecryptionError)
    : _clock(clock), _onDecryptionError(std::move(onDecryptionError)) {}

QuicFrameEncryptor::~QuicFrameEncryptor() = default;

void QuicFrameEncryptor::setKey(const QByteArray& key) {
  if (key.size() == kKeySize) {
    // Copies the bytes, so the stored key doesn't depend on the caller's buffer.
    _key = QByteArray(key.constData(), key.size());
    _gcm = std::make_unique<crypto::GcmKey>(_key);
    _enabled = true;
    _log.info(QStringLiteral("QUIC frame encryption enabled (AES-256-GCM)"));
  } else {
    _key.clear();
    _gcm.reset();
    _enabled = false;
    _log.info(QStringLiteral("QUIC frame encryption disabled (key cleared)"));
  }
}

// The 13-byte minimum also ensures that seal has at least 8 bytes to encrypt after type and seq.
bool QuicFrameEncryptor::isSealable(const QByteArray& datagram) {
  if (datagram.size() < kLegacyHeaderSize) return false;
  const auto type = uint8_t(datagram[0]);
  return type >= kTypePcm && type <= kTypeVideoAlt;
}

// Sets up the cipher for this one call; for many frames under one key the overload below avoids
// that.
QByteArray QuicFrameEncryptor::seal(const QByteArray& key, const QByteArray& datagram) {
  crypto::GcmKey gcm(key);
  return seal(gcm, datagram);
}

QByteArray QuicFrameEncryptor::seal(crypto::GcmKey& key, const QByteArray& datagram) {
  // A 100-byte datagram has 95 bytes to encrypt and becomes a 128-byte frame: type at 0, seq at 1,
  // nonce at 5, ciphertext at 17 and tag at 112.
  const qsizetype plainSize = datagram.size() - kTimestampOffset;
  QByteArray frame(datagram.size() + kOverhead, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  out[0] = uint8_t(uint8_t(datagram[0]) + kEncryptedTypeOffset);
  std::memcpy(out + kSeqOffset, datagram.constData() + kSeqOffset, 4);
  // Drawn anew per frame, as repeating a nonce under the same key breaks AES-GCM.
  const QByteArray nonce = crypto::randomBytes(kNonceSize);
  std::memcpy(out + 5, nonce.constData(), kNonceSize);
  const auto* in = reinterpret_cast<const unsigned char*>(datagram.constData()) + kTimestampOffset;
  key.seal(out + 5, nullptr, 0, in, int(plainSize), out + 5 + kNonceSize, out + 5 + kNonceSize + plainSize);
  return frame;
}

std::optional<QByteArray> QuicFrameEncryptor::open(const QByteArray& key, const QByteArray& frame) {
  if (!isOpenable(frame)) return std::nullopt;
  crypto::GcmKey gcm(key);
  QByteArray datagram;
  if (!openInto(gcm, frame, datagram)) return std::nullopt;
  return datagram;
}

// When this returns false, `datagram` has possibly been resized already and its content must not
// be used.
bool QuicFrameEncryptor::openInto(crypto::GcmKey& key, const QByteArray& frame, QByteArray& datagram) {
  if (!isOpenable(frame)) return false;
  const auto* in = reinterpret_cast<const unsigned char*>(frame.constData());
  // isOpenable demands at least 33 bytes, so this can't go negative: 33 - 5 - 12 - 16 = 0.
  const qsizetype cipherSize = frame.size() - 5 - kNonceSize - kTagSize;
  datagram.resize(kTimestampOffset + cipherSize);
  auto* out = reinterpret_cast<unsigned char*>(datagram.data());
  if (!key.open(in + 5, nullptr, 0, in + 5 + kNonceSize, int(cipherSize), in + 5 + kNonceSize + cipherSize,
                out + kTimestampOffset))
    return false;
  const uint8_t type = in[0];
  // Maps 225 to 228 back to 1 to 4, so 227 becomes video type 3; another value is passed through
  // unchanged.
  out[0] = type >= 225 && type <= 228 ? uint8_t(type - kEncryptedTypeOffset) : type;
  std::memcpy(out + kSeqOffset, in + kSeqOffset, 4);
  return true;
}

std::optional<QByteArray> QuicFrameEncryptor::encryptFrame(const QByteArray& datagram) const {
  // The result may thus be plain, and callers can't take a returned value as proof of encryption.
  if (!isUsable() || !isSealable(datagram)) return datagram;
  try {
    return seal(*_gcm, datagram);
  } catch (const std::exception& error) {
    _log.warning(QStringLiteral("QUIC frame encryption failed"), QString::fromUtf8(error.what()));
    // Nothing is returned here rather than the datagram, so a failed seal doesn't send the media
    // out in plain.
    return std::nullopt;
  }
}

std::optional<QByteArray> QuicFrameEncryptor::decryptFrame(const QByteArray& frame) {
  if (!isOpenable(frame)) return std::nullopt;
  // A non-empty key means that setKey has also made _gcm, which is dereferenced below.
  if (_key.isEmpty()) {
    _throttledDecryptionError(QString::fromLatin1(kNoKeyError));
    return std::nullopt;
  }
  try {
    QByteArray plain;
    if (openInto(*_gcm, frame, plain)) return plain;
    // A tag mismatch and an exception end alike for the caller; only the reported text differs.
    _throttledDecryptionError(QString::fromLatin1(kTagError));
    return std::nullopt;
  } catch (const std::exception& error) {
    _throttledDecryptionError(QString::fromUtf8(error.what()));
    return std::nullopt;
  }
}

void QuicFrameEncryptor::_throttledDecryptionError(const QString& error) {
  const int64_t now = _clock.monotonicMs();
  // After a report at 10000 ms, failures up to 14999 stay silent and one at 15000 is reported
  // again.
  if (_lastErrorAtMs && now - *_lastErrorAtMs < kErrorReportIntervalMs) return;
  _lastErrorAtMs = now;
  _log.warning(QStringLiteral("QUIC frame decryption failed: ") + error);
  if (_onDecryptionError) _onDecryptionError(error);
}

}  // namespace tamrix

#include "calls/quic_media/quic_frame_decryptor_set.h"

#include "calls/quic_media/quic_frame_encryptor.h"
#include "core/clock.h"
#include "services/crypto/crypto_primitives.h"

#include <algorithm>
#include <utility>

namespace tamrix {

QuicFrameDecryptorSet::QuicFrameDecryptorSet(Clock& clock, ErrorCallback onDecryptionError)
    : _clock(clock), _onDecryptionError(std::move(onDecryptionError)) {}

QuicFrameDecryptorSet::~QuicFrameDecryptorSet() = default;

void QuicFrameDecryptorSet::setKey(const QString& participantId, const QByteArray& key) {
  if (key.size() != QuicFrameEncryptor::kKeySize) {
    removeKey(participantId);
    return;
  }
  auto it = std::find_if(_keys.begin(), _keys.end(), [&](const Key& k) { return k.participantId == participantId; });
  auto gcm = std::make_unique<crypto::GcmKey>(key);
  if (it != _keys.end()) {
    it->gcm = std::move(gcm);
    return;
  }
  _keys.push_back({participantId, std::move(gcm)});
  _log.info(QStringLiteral("QUIC frame decryption key installed for participant %1 (%2 keys)")
                .arg(participantId)
                .arg(_keys.size()));
}

void QuicFrameDecryptorSet::removeKey(const QString& participantId) {
  const auto before = _keys.size();
  std::erase_if(_keys, [&](const Key& k) { return k.participantId == participantId; });
  if (_keys.size() != before) _lastOpened = 0;
}

void QuicFrameDecryptorSet::clear() {
  _keys.clear();
  _lastOpened = 0;
}

bool QuicFrameDecryptorSet::hasKey(const QString& participantId) const {
  return std::any_of(_keys.begin(), _keys.end(), [&](const Key& k) { return k.participantId == participantId; });
}

std::optional<QuicFrameDecryptorSet::Opened> QuicFrameDecryptorSet::decryptFrame(const QByteArray& frame) {
  if (!QuicFrameEncryptor::isOpenable(frame)) return std::nullopt;
  if (_keys.empty()) {
    _throttledDecryptionError(QString::fromLatin1(QuicFrameEncryptor::kNoKeyError));
    return std::nullopt;
  }
  const size_t n = _keys.size();
  const size_t first = _lastOpened < n ? _lastOpened : 0;
  QString failure = QString::fromLatin1(QuicFrameEncryptor::kTagError);
  for (size_t step = 0; step < n; ++step) {
    const size_t i = (first + step) % n;
    try {
      if (QuicFrameEncryptor::openInto(*_keys[i].gcm, frame, _opening)) {
        _lastOpened = i;
        return Opened{std::exchange(_opening, QByteArray()), _keys[i].participantId};
      }
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
  }
  _throttledDecryptionError(failure);
  return std::nullopt;
}

void QuicFrameDecryptorSet::_throttledDecryptionError(const QString& error) {
  const int64_t now = _clock.monotonicMs();
  if (_lastErrorAtMs && now - *_lastErrorAtMs < QuicFrameEncryptor::kErrorReportIntervalMs) return;
  _lastErrorAtMs = now;
  _log.warning(QStringLiteral("QUIC frame decryption failed: ") + error);
  if (_onDecryptionError) _onDecryptionError(error);
}

}  // namespace tamrix

/*
 * Opens encrypted frames by trying the installed participant keys, starting with the likeliest.
 * decryptFrame gets its starting index from _firstTry, and each success updates the last seq and
 * last index that steer the next choice. If no key fits, a single throttled error is reported for
 * the frame, not one per key.
 */
#include "calls/quic_media/quic_frame_decryptor_set.h"

#include "calls/quic_media/media_datagram_format.h"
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
    // The old key's seq is no hint for the new one; until it opens a frame, the key is found by
    // rotation.
    it->lastSeq.reset();
    return;
  }
  _keys.push_back({participantId, std::move(gcm), std::nullopt});
  _log.info(QStringLiteral("QUIC frame decryption key installed for participant %1 (%2 keys)")
                .arg(participantId)
                .arg(_keys.size()));
}

void QuicFrameDecryptorSet::removeKey(const QString& participantId) {
  const auto before = _keys.size();
  std::erase_if(_keys, [&](const Key& k) { return k.participantId == participantId; });
  // Erasing shifts the later entries, so the stored index could now mean another participant.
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
  // Also guarantees that the seq bytes read below exist.
  if (!QuicFrameEncryptor::isOpenable(frame)) return std::nullopt;
  if (_keys.empty()) {
    _throttledDecryptionError(QString::fromLatin1(QuicFrameEncryptor::kNoKeyError));
    return std::nullopt;
  }
  const size_t n = _keys.size();
  const uint32_t seq = quic_media::readU32(frame.constData() + quic_media::kSeqOffset);
  const size_t first = _firstTry(seq);
  QString failure = QString::fromLatin1(QuicFrameEncryptor::kTagError);
  for (size_t step = 0; step < n; ++step) {
    // Wraps round so each key is tried once: with three keys and first = 2 the order is 2, 0, 1.
    const size_t i = (first + step) % n;
    try {
      if (QuicFrameEncryptor::openInto(*_keys[i].gcm, frame, _opening)) {
        _lastOpened = i;
        _keys[i].lastSeq = seq;
        // Hands the buffer to the caller and leaves the member empty, so the next frame cannot
        // overwrite a datagram already returned.
        return Opened{std::exchange(_opening, QByteArray()), _keys[i].participantId};
      }
    } catch (const std::exception& error) {
      // An exception moves on to the next key, and its text replaces the default tag error unless
      // a later key opens the frame.
      failure = QString::fromUtf8(error.what());
    }
  }
  _throttledDecryptionError(failure);
  return std::nullopt;
}

size_t QuicFrameDecryptorSet::_firstTry(uint32_t seq) const {
  size_t best = _lastOpened < _keys.size() ? _lastOpened : 0;
  // One past the window, so a distance of exactly 512 still counts.
  uint32_t nearest = kSeqHintWindow + 1;
  for (size_t i = 0; i < _keys.size(); ++i) {
    if (!_keys[i].lastSeq) continue;
    // Unsigned, so a sender whose count wrapped past 2^32 still sits just below.
    const uint32_t ahead = seq - *_keys[i].lastSeq;
    // Last seqs of 100 and 4000 with a frame of 4003 give distances 3903 and 3, so the second key
    // goes first. A repeated seq gives 0 and a slightly older one a huge number; neither serves as
    // a hint.
    if (ahead >= 1 && ahead < nearest) {
      nearest = ahead;
      best = i;
    }
  }
  return best;
}

void QuicFrameDecryptorSet::_throttledDecryptionError(const QString& error) {
  const int64_t now = _clock.monotonicMs();
  // The first failure is reported at once; those inside the interval are neither logged nor passed
  // on.
  if (_lastErrorAtMs && now - *_lastErrorAtMs < QuicFrameEncryptor::kErrorReportIntervalMs) return;
  _lastErrorAtMs = now;
  _log.warning(QStringLiteral("QUIC frame decryption failed: ") + error);
  if (_onDecryptionError) _onDecryptionError(error);
}

}  // namespace tamrix

#pragma once

#include "calls/webrtc/frame_crypto_format.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace tamrix {

namespace crypto {
class GcmKey;
}
class KeyProvider;

// Encrypts the encoded frames of one sent track, or decrypts those of one received track, with
// AES-256-GCM under the participant's key from the key provider (frame layout in
// frame_crypto_format.h). Born disabled: a disabled cryptor lets frames pass unchanged. The frame
// calls run in a GStreamer streaming thread; enabling and the state callback may come from any.
class FrameCryptor {
public:
  enum class Direction { encrypt, decrypt };
  enum class State { created, ok, encryptionFailed, decryptionFailed, missingKey, keyRatcheted, internalError };
  enum class Outcome { passed, transformed, dropped };
  using StateCallback = std::function<void(const QString& participantId, State state)>;

  FrameCryptor(std::shared_ptr<KeyProvider> keys, QString participantId, Direction direction, frame_crypto::Codec codec,
               int keyIndex = 0);
  ~FrameCryptor();

  QString participantId() const;
  // Whose key the cryptor uses from the next frame on (a track handed to another participant).
  void setParticipantId(const QString& participantId);
  Direction direction() const { return _direction; }
  void setEnabled(bool enabled) { _enabled.store(enabled); }
  bool enabled() const { return _enabled.load(); }
  // Called on a change of state, from the thread that saw it.
  void setStateCallback(StateCallback callback);

  // Transforms `frame` in place when enabled: sealed and extended by tag and trailer, or opened
  // and shortened; `dropped` when the frame cannot be opened (no key, wrong key, damaged).
  Outcome process(QByteArray& frame);

  // "FrameCryptorState." followed by the value's name, as the call log writes it.
  static QString stateText(State state);

private:
  bool _ensureKey(int keyIndex);
  void _useKey(const QByteArray& key, uint64_t version);
  void _nextIv(unsigned char* iv);
  Outcome _encrypt(QByteArray& frame);
  Outcome _decrypt(QByteArray& frame);
  void _report(State state);

  std::shared_ptr<KeyProvider> _keys;
  mutable std::mutex _idMutex;
  QString _participantId;
  // The participant of the frame being processed (copied once per frame).
  QString _current;
  const Direction _direction;
  const frame_crypto::Codec _codec;
  const int _keyIndex;
  std::atomic<bool> _enabled{false};
  // Touched only by the streaming thread that runs `process`.
  std::unique_ptr<crypto::GcmKey> _gcm;
  uint64_t _keyVersion = 0;
  // The provider's generation and key index `_gcm` was checked against; the same again needs no
  // lookup.
  uint64_t _seenGeneration = 0;
  int _seenIndex = -1;
  // Reused for each frame's plaintext, so opening allocates nothing once it has grown.
  QByteArray _scratch;
  uint64_t _ratchetExhaustedVersion = 0;
  unsigned char _iv[frame_crypto::kIvLength] = {};
  uint64_t _counter = 0;
  std::mutex _callbackMutex;
  StateCallback _onState;
  std::atomic<int> _lastState{static_cast<int>(State::created)};
};

}  // namespace tamrix

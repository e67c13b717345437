/*
 * Seals outgoing and opens incoming media frames one at a time, in place. `process` settles whose
 * key applies and hands the frame to `_encrypt` or `_decrypt`; both get their cipher through
 * `_ensureKey` and end in `_report`. A frame that does not open sends `_decrypt` along the key
 * ratchet, and a step that works is offered to the provider. Cipher, key version, scratch buffer
 * and IV counter have no lock, so one cryptor's `process` must not run in two threads at once.
 */
#include "calls/webrtc/frame_cryptor.h"

#include "calls/webrtc/key_provider.h"
#include "services/crypto/crypto_primitives.h"

#include <algorithm>
#include <cstring>

namespace tamrix {

using frame_crypto::kIvLength;
using frame_crypto::kTagLength;
using frame_crypto::kTrailerLength;

FrameCryptor::FrameCryptor(std::shared_ptr<KeyProvider> keys, QString participantId, Direction direction,
                           frame_crypto::Codec codec, int keyIndex)
    : _keys(std::move(keys)),
      _participantId(std::move(participantId)),
      _direction(direction),
      _codec(codec),
      _keyIndex(keyIndex) {
  // A random start for the IVs of this cryptor; each frame counts on from it, so no two frames
  // under one key share an IV however many cryptors use that key.
  const QByteArray start = crypto::randomBytes(kIvLength);
  std::memcpy(_iv, start.constData(), kIvLength);
}

// Defined here because the header only forward-declares `GcmKey`, and `unique_ptr` needs the full
// type to delete it.
FrameCryptor::~FrameCryptor() = default;

QString FrameCryptor::participantId() const {
  std::lock_guard lock(_idMutex);
  return _participantId;
}

void FrameCryptor::setParticipantId(const QString& participantId) {
  std::lock_guard lock(_idMutex);
  _participantId = participantId;
}

void FrameCryptor::_useKey(const QByteArray& key, uint64_t version) {
  // Versions come from one counter for the whole provider, so an equal version means the same key
  // and the built cipher can stay.
  if (_gcm && version == _keyVersion) return;
  _gcm = std::make_unique<crypto::GcmKey>(key);
  _keyVersion = version;
}

void FrameCryptor::setStateCallback(StateCallback callback) {
  std::lock_guard lock(_callbackMutex);
  _onState = std::move(callback);
}

QString FrameCryptor::stateText(State state) {
  switch (state) {
    case State::created:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateNew");
    case State::ok:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateOk");
    case State::encryptionFailed:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateEncryptionFailed");
    case State::decryptionFailed:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateDecryptionFailed");
    case State::missingKey:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateMissingKey");
    case State::keyRatcheted:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateKeyRatcheted");
    case State::internalError:
      return QStringLiteral("FrameCryptorState.FrameCryptorStateInternalError");
  }
  return {};
}

void FrameCryptor::_report(State state) {
  // A run of equal states is told once. The callback is copied under the lock but called outside
  // it, so it may itself call `setStateCallback` without deadlock.
  if (_lastState.exchange(static_cast<int>(state)) == static_cast<int>(state)) return;
  StateCallback callback;
  {
    std::lock_guard lock(_callbackMutex);
    callback = _onState;
  }
  if (callback) callback(_current, state);
}

bool FrameCryptor::_ensureKey(int keyIndex) {
  // Read before the lookup: if a key is set in between, the remembered generation is already old
  // and the next frame looks again.
  const uint64_t generation = _keys->generation();
  if (_gcm && generation == _seenGeneration && keyIndex == _seenIndex) return true;
  const auto current = _keys->key(_current, keyIndex);
  if (!current) return false;
  _useKey(current->key, current->version);
  _seenGeneration = generation;
  _seenIndex = keyIndex;
  return true;
}

FrameCryptor::Outcome FrameCryptor::process(QByteArray& frame) {
  if (!_enabled.load() || frame.isEmpty()) return Outcome::passed;
  {
    std::lock_guard lock(_idMutex);
    if (_current != _participantId) {
      _current = _participantId;
      // A change of participant does not move the provider's generation, so the cached index is
      // spoiled instead, which forces a lookup.
      _seenIndex = -1;
    }
  }
  try {
    return _direction == Direction::encrypt ? _encrypt(frame) : _decrypt(frame);
  } catch (const crypto::CryptoFailure&) {
    _report(State::internalError);
    return Outcome::dropped;
  }
}

// Adds the frame count to the random start, which itself never changes. If the last byte starts at
// 0xFF, the first frame gets 0x00 there and a carry into the byte before; the first 4 bytes never
// take a carry.
void FrameCryptor::_nextIv(unsigned char* iv) {
  // Count on in the low 8 bytes of the IV.
  uint64_t low = 0;
  for (int i = 4; i < kIvLength; ++i) low = (low << 8) | _iv[i];
  low += ++_counter;
  std::memcpy(iv, _iv, 4);
  for (int i = kIvLength - 1; i >= 4; --i) {
    iv[i] = static_cast<unsigned char>(low & 0xff);
    low >>= 8;
  }
}

FrameCryptor::Outcome FrameCryptor::_encrypt(QByteArray& frame) {
  if (!_ensureKey(_keyIndex)) {
    _report(State::missingKey);
    return Outcome::dropped;
  }
  const bool vp8 = _codec == frame_crypto::Codec::vp8;
  if (vp8 && frame.size() < frame_crypto::kVp8TagLength) {
    _report(State::encryptionFailed);
    return Outcome::dropped;
  }
  const auto* data = reinterpret_cast<const uint8_t*>(frame.constData());
  const size_t size = static_cast<size_t>(frame.size());
  const size_t header = frame_crypto::clearBytes(_codec, data, size);
  unsigned char iv[kIvLength];
  _nextIv(iv);
  if (!vp8) {
    // A 100-byte Opus frame has 1 clear byte and a body of 99, and grows by 16 + 14 to 130 bytes.
    const qsizetype body = frame.size() - static_cast<qsizetype>(header);
    frame.resize(frame.size() + kTagLength + kTrailerLength);
    auto* out = reinterpret_cast<unsigned char*>(frame.data());
    _gcm->seal(iv, out, static_cast<int>(header), out + header, static_cast<int>(body), out + header,
               out + header + body);
    unsigned char* trailer = out + header + body + kTagLength;
    std::memcpy(trailer, iv, kIvLength);
    trailer[kIvLength] = kIvLength;
    trailer[kIvLength + 1] = static_cast<unsigned char>(_keyIndex);
    _report(State::ok);
    return Outcome::transformed;
  }
  // VP8, in place: header with the shim's partition size, the shim, then the sealed tag and body.
  const size_t clear = header + frame_crypto::kVp8ShimLength;
  const size_t rest = size - header;
  const size_t plainLength = frame_crypto::kVp8TagLength + rest;
  unsigned char tagBytes[frame_crypto::kVp8TagLength];
  // Saved before `resize`, which may move the buffer and leave `data` dangling.
  std::memcpy(tagBytes, data, frame_crypto::kVp8TagLength);
  frame.resize(static_cast<qsizetype>(clear + plainLength + kTagLength + kTrailerLength));
  auto* out = reinterpret_cast<unsigned char*>(frame.data());
  // The body moves 11 bytes back before anything else is written, since the shim and the tag land
  // where it stood; the ranges can overlap, hence `memmove`.
  std::memmove(out + clear + frame_crypto::kVp8TagLength, out + header, rest);
  std::memset(out + header, 0, frame_crypto::kVp8ShimLength);
  unsigned char* plain = out + clear;
  std::memcpy(plain, tagBytes, frame_crypto::kVp8TagLength);
  constexpr uint32_t shim = frame_crypto::kVp8ShimLength;
  // The low 5 bits keep the frame type and flags, the other 19 take the partition size: 8 gives 0
  // in the top bits here, then bytes 1 and 0. This must precede `seal`, which authenticates these
  // bytes as they will be sent.
  out[0] = static_cast<unsigned char>((tagBytes[0] & 0x1f) | ((shim & 0x07) << 5));
  out[1] = static_cast<unsigned char>((shim >> 3) & 0xff);
  out[2] = static_cast<unsigned char>((shim >> 11) & 0xff);
  _gcm->seal(iv, out, static_cast<int>(clear), plain, static_cast<int>(plainLength), plain, plain + plainLength);
  unsigned char* trailer = plain + plainLength + kTagLength;
  std::memcpy(trailer, iv, kIvLength);
  trailer[kIvLength] = kIvLength;
  trailer[kIvLength + 1] = static_cast<unsigned char>(_keyIndex);
  _report(State::ok);
  return Outcome::transformed;
}

FrameCryptor::Outcome FrameCryptor::_decrypt(QByteArray& frame) {
  const bool vp8 = _codec == frame_crypto::Codec::vp8;
  const auto* data = reinterpret_cast<const uint8_t*>(frame.constData());
  const size_t size = static_cast<size_t>(frame.size());
  const size_t extra = static_cast<size_t>(kTagLength + kTrailerLength) +
                       (vp8 ? size_t(frame_crypto::kVp8ShimLength + frame_crypto::kVp8TagLength) : 0);
  // At least one header byte must remain, so 31 bytes for Opus and 42 for VP8; this also keeps the
  // unsigned subtractions below from wrapping.
  if (size < extra + 1 || data[size - 2] != kIvLength) {
    _report(State::decryptionFailed);
    return Outcome::dropped;
  }
  const int keyIndex = data[size - 1];
  // What the sender's frame held outside the sealed part: its header (shorter for tiny frames).
  const size_t header = frame_crypto::clearBytes(_codec, data, size - extra);
  // A 100-byte VP8 delta frame arrives as 141 bytes: 141 − 41 = 100 gives header 3, so clear is
  // 11, the sealed part ends at 127 and the body is 127 − 16 − 11 = 100, saved tag included.
  const size_t clear = header + (vp8 ? size_t(frame_crypto::kVp8ShimLength) : 0);
  const size_t sealedEnd = size - kTrailerLength;
  const size_t body = sealedEnd - kTagLength - clear;
  const unsigned char* iv = data + sealedEnd;
  const unsigned char* tag = data + sealedEnd - kTagLength;
  if (!_ensureKey(keyIndex)) {
    _report(State::missingKey);
    return Outcome::dropped;
  }
  if (_scratch.size() < static_cast<qsizetype>(body)) _scratch.resize(static_cast<qsizetype>(body));
  auto* out = reinterpret_cast<unsigned char*>(_scratch.data());
  State state = State::ok;
  // Opens into the scratch buffer, so the frame stays intact for the ratchet attempts after a
  // failure.
  bool ok = _gcm->open(iv, data, static_cast<int>(clear), data + clear, static_cast<int>(body), tag, out);
  // The sender may have ratcheted its key: walk the ratchet forward, once per key we hold.
  if (!ok && _ratchetExhaustedVersion != _keyVersion) {
    auto material = _keys->material(_current, keyIndex);
    const QByteArray salt = _keys->options().ratchetSalt;
    for (int step = 0; material && step < _keys->options().ratchetWindowSize; ++step) {
      const KeyProvider::RatchetStep next = KeyProvider::ratchet(*material, salt);
      crypto::GcmKey candidate(next.key);
      if (candidate.open(iv, data, static_cast<int>(clear), data + clear, static_cast<int>(body), tag, out)) {
        // Another cryptor or `setKey` may have changed the slot meanwhile; the provider then
        // returns the slot's present key, and that one is used from here on.
        if (auto adopted = _keys->commitRatchet(_current, keyIndex, _keyVersion, next)) {
          _useKey(adopted->key, adopted->version);
          _seenGeneration = _keys->generation();
          _seenIndex = keyIndex;
        }
        ok = true;
        state = State::keyRatcheted;
        break;
      }
      material = next.material;
    }
    if (!ok) _ratchetExhaustedVersion = _keyVersion;
  }
  if (!ok) {
    _report(State::decryptionFailed);
    return Outcome::dropped;
  }
  // The plaintext goes back into the frame: the clear header stays where it is.
  auto* in = reinterpret_cast<unsigned char*>(frame.data());
  if (!vp8) {
    std::memcpy(in + header, out, body);
    frame.resize(static_cast<qsizetype>(header + body));
  } else {
    // The real tag, the rest of the clear header as it was, the body.
    std::memcpy(in, out, std::min<size_t>(frame_crypto::kVp8TagLength, header));
    // The body overwrites the zero shim and closes the gap. It holds at least 3 bytes, because the
    // header was limited to `size - extra`.
    std::memcpy(in + header, out + frame_crypto::kVp8TagLength, body - frame_crypto::kVp8TagLength);
    frame.resize(static_cast<qsizetype>(header + body - frame_crypto::kVp8TagLength));
  }
  _report(state);
  return Outcome::transformed;
}

}  // namespace tamrix

/*
 * Keeps a ring of key slots per participant and derives the AES keys for them. Each write gives
 * the slot a fresh version and moves the generation, which is how cryptors notice that their
 * cached cipher is stale. `setKey` installs new material, while `commitRatchet` advances a slot
 * only if it is still the one the cryptor started from.
 */
#include "calls/webrtc/key_provider.h"

#include "calls/webrtc/frame_crypto_format.h"
#include "services/crypto/crypto_primitives.h"

namespace tamrix {

KeyProvider::KeyProvider(Options options) : _options(std::move(options)) {
  // The options are settled here and not changed afterwards, which is why they are read without
  // the mutex.
  if (_options.ratchetSalt.isEmpty()) _options.ratchetSalt = QByteArray(frame_crypto::kDefaultRatchetSalt);
  if (_options.keyRingSize < 1) _options.keyRingSize = 1;
}

int KeyProvider::_slotOf(int keyIndex) const {
  const int size = _options.keyRingSize;
  // The second modulo brings negative indexes into range: with 16 slots, −1 gives 15. Indexes 1
  // and 17 share slot 1, so the later key replaces the earlier.
  return ((keyIndex % size) + size) % size;
}

QByteArray KeyProvider::deriveKey(const QByteArray& material, const QByteArray& salt) {
  return crypto::pbkdf2HmacSha256(material, salt + QByteArray(frame_crypto::kKeyLabel), frame_crypto::kPbkdf2Iterations,
                                  frame_crypto::kDerivedKeyLength);
}

KeyProvider::RatchetStep KeyProvider::ratchet(const QByteArray& material, const QByteArray& salt) {
  RatchetStep step;
  step.material = crypto::pbkdf2HmacSha256(material, salt + QByteArray(frame_crypto::kRatchetLabel),
                                           frame_crypto::kPbkdf2Iterations, frame_crypto::kDerivedKeyLength);
  // The key comes from the new material, not the old, so a receiver can repeat the chain step by
  // step.
  step.key = deriveKey(step.material, salt);
  return step;
}

void KeyProvider::setKey(const QString& participantId, int keyIndex, const QByteArray& material) {
  // Derived outside the lock: PBKDF2 takes a while and the streaming threads keep reading.
  const QByteArray derived = deriveKey(material, _options.ratchetSalt);
  std::lock_guard lock(_mutex);
  auto& ring = _rings[participantId];
  if (ring.empty()) ring.resize(static_cast<size_t>(_options.keyRingSize));
  // Setting the same material again still gives a new version, so cryptors rebuild their cipher
  // and may walk the ratchet afresh.
  ring[static_cast<size_t>(_slotOf(keyIndex))] = Slot{material, derived, _nextVersion++};
  _generation.fetch_add(1, std::memory_order_acq_rel);
}

std::optional<KeyProvider::DerivedKey> KeyProvider::key(const QString& participantId, int keyIndex) const {
  std::lock_guard lock(_mutex);
  auto it = _rings.constFind(participantId);
  if (it == _rings.constEnd()) return std::nullopt;
  const Slot& slot = it->at(static_cast<size_t>(_slotOf(keyIndex)));
  // An empty key marks a slot of the ring that was never set.
  if (slot.key.isEmpty()) return std::nullopt;
  return DerivedKey{slot.key, slot.version};
}

std::optional<QByteArray> KeyProvider::material(const QString& participantId, int keyIndex) const {
  std::lock_guard lock(_mutex);
  auto it = _rings.constFind(participantId);
  if (it == _rings.constEnd()) return std::nullopt;
  const Slot& slot = it->at(static_cast<size_t>(_slotOf(keyIndex)));
  if (slot.key.isEmpty()) return std::nullopt;
  return slot.material;
}

std::optional<KeyProvider::DerivedKey> KeyProvider::commitRatchet(const QString& participantId, int keyIndex,
                                                                  uint64_t fromVersion, const RatchetStep& step) {
  std::lock_guard lock(_mutex);
  auto it = _rings.find(participantId);
  if (it == _rings.end()) return std::nullopt;
  Slot& slot = (*it)[static_cast<size_t>(_slotOf(keyIndex))];
  // If two cryptors find the same step from version 3, the first makes it version 4 and the second
  // gets that key back instead of writing the slot again.
  if (slot.version != fromVersion) return DerivedKey{slot.key, slot.version};
  slot = Slot{step.material, step.key, _nextVersion++};
  _generation.fetch_add(1, std::memory_order_acq_rel);
  return DerivedKey{slot.key, slot.version};
}

}  // namespace tamrix

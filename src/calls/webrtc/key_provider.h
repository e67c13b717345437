#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace tamrix {

// The keys of the frame cryptors, per participant id and key index, with the PBKDF2 ratchet.
// Set from the main thread, read by the cryptors in GStreamer's streaming threads: every access
// takes the one mutex.
class KeyProvider {
public:
  struct Options {
    QByteArray ratchetSalt;
    int ratchetWindowSize = 128;
    int failureTolerance = -1;  // −1: a cryptor never gives up on a participant
    int keyRingSize = 16;
    bool sharedKey = false;
    bool discardFrameWhenCryptorNotReady = false;
  };
  // An AES key as the cryptors use it; `version` changes whenever the slot's key changes.
  struct DerivedKey {
    QByteArray key;
    uint64_t version = 0;
  };
  // One step of the ratchet, worked out without changing the provider.
  struct RatchetStep {
    QByteArray material;
    QByteArray key;
  };

  explicit KeyProvider(Options options);

  const Options& options() const { return _options; }

  // Derives the AES key from `material` once and keeps both at the index's slot of the ring.
  void setKey(const QString& participantId, int keyIndex, const QByteArray& material);
  std::optional<DerivedKey> key(const QString& participantId, int keyIndex) const;
  std::optional<QByteArray> material(const QString& participantId, int keyIndex) const;
  // Adopts a ratchet step found by a cryptor, unless the slot changed since (`fromVersion`).
  std::optional<DerivedKey> commitRatchet(const QString& participantId, int keyIndex, uint64_t fromVersion,
                                          const RatchetStep& step);

  // Changes whenever any key changes: a cryptor that saw this value needs no lookup per frame.
  uint64_t generation() const { return _generation.load(std::memory_order_acquire); }

  static QByteArray deriveKey(const QByteArray& material, const QByteArray& salt);
  static RatchetStep ratchet(const QByteArray& material, const QByteArray& salt);

private:
  struct Slot {
    QByteArray material;
    QByteArray key;
    uint64_t version = 0;
  };
  int _slotOf(int keyIndex) const;

  Options _options;
  mutable std::mutex _mutex;
  QHash<QString, std::vector<Slot>> _rings;
  uint64_t _nextVersion = 1;
  std::atomic<uint64_t> _generation{1};
};

}  // namespace tamrix

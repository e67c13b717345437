#pragma once

#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;

namespace crypto {
class GcmKey;
}

// The inbound side of frame encryption: one call audio key per remote participant. A frame does
// not say whose key sealed it (the sender id is inside the ciphertext), so it is opened with each
// key in turn. The plain seq tells who most likely sent it: every sender counts its datagrams, so
// the key whose last opened seq sits just below the frame's is tried first, then the one that
// opened the last frame: a participant talking alone or among others costs one attempt. The seq
// only orders the tries (it is not covered by the tag), so a forged one costs attempts, never a
// wrong opening.
// A one-to-one call holds one key. Failures are reported at most once per 5 s for the whole set.
class QuicFrameDecryptorSet {
public:
  using ErrorCallback = std::function<void(const QString& error)>;

  struct Opened {
    QByteArray datagram;
    QString participantId;
  };

  explicit QuicFrameDecryptorSet(Clock& clock, ErrorCallback onDecryptionError = {});
  ~QuicFrameDecryptorSet();

  // Installs or replaces that participant's key; a key that is not 32 bytes removes the participant.
  void setKey(const QString& participantId, const QByteArray& key);
  void removeKey(const QString& participantId);
  void clear();

  bool isUsable() const { return !_keys.empty(); }
  bool hasKey(const QString& participantId) const;
  int keyCount() const { return int(_keys.size()); }

  // The plain datagram and the participant whose key opened it; nothing for a frame too short to
  // open (not reported), with no key installed, or that no key opens.
  std::optional<Opened> decryptFrame(const QByteArray& frame);

private:
  // The key schedule is made when the key is installed: a frame that tries several keys then
  // costs one tag check per key, not one AES-GCM set-up per key.
  struct Key {
    QString participantId;
    std::unique_ptr<crypto::GcmKey> gcm;
    // The seq of the last frame this key opened.
    std::optional<uint32_t> lastSeq;
  };

  // The key to try first for a frame with this seq: the nearest sender below it, else the key
  // that opened the last frame.
  size_t _firstTry(uint32_t seq) const;

  void _throttledDecryptionError(const QString& error);

  Clock& _clock;
  ErrorCallback _onDecryptionError;
  LeveledLogger _log{QStringLiteral("QuicFrameDecryptorSet")};
  std::vector<Key> _keys;
  // How far ahead of a key's last seq a frame may be to count as its sender's next: the
  // datagrams of that sender lost or sent to others in between.
  static constexpr uint32_t kSeqHintWindow = 512;
  // Index of the key that opened the last frame.
  size_t _lastOpened = 0;
  // The buffer each try opens into; kept between frames, so a failed try allocates nothing.
  QByteArray _opening;
  std::optional<int64_t> _lastErrorAtMs;
};

}  // namespace tamrix

#pragma once

#include "logging/leveled_logger.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tamrix {

class Clock;

namespace crypto {
class GcmKey;
}

// End-to-end encryption of one media datagram with AES-256-GCM: the plain type becomes type + 224,
// the seq stays readable for the forwarding server, a fresh random 12-byte nonce follows, then the
// rest of the datagram encrypted and the 16-byte tag (L + 28 bytes in all). Type and seq are not
// covered by the tag. The outbound side of a media service holds one, keyed with the own key.
class QuicFrameEncryptor {
public:
  using ErrorCallback = std::function<void(const QString& error)>;
  static constexpr int kOverhead = 28;
  static constexpr int kNonceSize = 12;
  static constexpr int kTagSize = 16;
  static constexpr int kKeySize = 32;
  static constexpr int64_t kErrorReportIntervalMs = 5000;

  explicit QuicFrameEncryptor(Clock& clock, ErrorCallback onDecryptionError = {});
  ~QuicFrameEncryptor();

  // 32 bytes key and enable it; anything else clears the key and disables.
  void setKey(const QByteArray& key);
  bool isUsable() const { return _enabled && !_key.isEmpty(); }

  // The encrypted frame; the datagram itself when encryption does not apply to it (no key, too
  // short, a type other than 1 to 4, so ping echoes go out plain); nothing when the cipher fails.
  std::optional<QByteArray> encryptFrame(const QByteArray& datagram) const;
  // The plain datagram, or nothing (too short, no key, a failed tag); failures are reported at
  // most once per 5 s.
  std::optional<QByteArray> decryptFrame(const QByteArray& frame);

  // The two halves with an explicit key, shared with the per-participant set. `seal` throws
  // `crypto::CryptoFailure`; `open` answers nothing for a frame that does not open with `key`.
  static QByteArray seal(const QByteArray& key, const QByteArray& datagram);
  static std::optional<QByteArray> open(const QByteArray& key, const QByteArray& frame);
  // The same with a key whose schedule is already made, for every frame of a call: `openInto`
  // writes the plain datagram into `datagram` (resized to fit) and answers false when the tag
  // does not match, so a set of keys can try each without an allocation per try.
  static QByteArray seal(crypto::GcmKey& key, const QByteArray& datagram);
  static bool openInto(crypto::GcmKey& key, const QByteArray& frame, QByteArray& datagram);
  // Whether a datagram goes through `seal` at all, and whether a frame is long enough to open.
  static bool isSealable(const QByteArray& datagram);
  static bool isOpenable(const QByteArray& frame) { return frame.size() > kOverhead + 4; }
  static constexpr const char* kNoKeyError = "Received encrypted QUIC frame but no key is set";
  static constexpr const char* kTagError = "AES-GCM authentication failed";

private:
  void _throttledDecryptionError(const QString& error);

  Clock& _clock;
  ErrorCallback _onDecryptionError;
  LeveledLogger _log{QStringLiteral("QuicFrameEncryptor")};
  QByteArray _key;
  // Made once per key: setting up AES-GCM for every frame cost more than sealing it.
  std::unique_ptr<crypto::GcmKey> _gcm;
  bool _enabled = false;
  std::optional<int64_t> _lastErrorAtMs;
};

}  // namespace tamrix

#pragma once

#include "services/logging/leveled_logger.h"

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;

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
  bool _enabled = false;
  std::optional<int64_t> _lastErrorAtMs;
};

}  // namespace tamrix

/*
 * Keeps the announced fingerprints in one map and checks remote descriptions against it.
 * setExpected has to run for a peer before verify, which otherwise answers noExpected. Both build
 * their key with bindingKey, so a device id is trimmed alike on the two sides. An entry lives
 * until it is overwritten, forgetPeer removes it or clear empties the map.
 */
#include "calls/webrtc/dtls_fingerprint_book.h"

#include "logging/leveled_logger.h"

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("WebRTCService"));
  return log;
}

QString trimmedDevice(const std::optional<QString>& deviceId) { return deviceId ? deviceId->trimmed() : QString(); }

QString who(int peer, const std::optional<QString>& deviceId) {
  const QString device = trimmedDevice(deviceId);
  return device.isEmpty() ? QString::number(peer) : QStringLiteral("%1/%2").arg(peer).arg(device);
}

// Only case and plain spaces are levelled; the hash name and the colons stay and count in the
// comparison: "SHA-256 AB:CD" becomes "sha-256ab:cd".
QString normalised(const QString& fingerprint) {
  QString out = fingerprint.toLower();
  out.remove(QLatin1Char(' '));
  return out;
}

}  // namespace

// The device id is trimmed first: user 7 with " ab " gives "7::ab", and with only blanks gives
// "7", the same key as without a device.
QString DtlsFingerprintBook::bindingKey(int peerUserId, const std::optional<QString>& deviceId) {
  const QString device = trimmedDevice(deviceId);
  return device.isEmpty() ? QString::number(peerUserId) : QStringLiteral("%1::%2").arg(peerUserId).arg(device);
}

bool DtlsFingerprintBook::sameFingerprint(const QString& a, const QString& b) { return normalised(a) == normalised(b); }

QStringList DtlsFingerprintBook::fingerprintsOf(const QString& sdp) {
  QStringList found;
  const QStringList lines = sdp.split(QLatin1Char('\n'));
  for (const QString& line : lines) {
    if (!line.startsWith(QLatin1String("a=fingerprint:"))) continue;
    // The prefix is 14 characters long. Trimming also takes the carriage return that a CRLF text
    // leaves after the split at the line feed.
    const QString value = line.mid(14).trimmed();
    if (!value.isEmpty()) found.append(value);
  }
  return found;
}

std::optional<QString> DtlsFingerprintBook::firstFingerprintOf(const QString& sdp) {
  const QStringList all = fingerprintsOf(sdp);
  if (all.isEmpty()) return std::nullopt;
  return all.first();
}

QString DtlsFingerprintBook::truncate(const std::optional<QString>& text, int length) {
  if (!text) return QStringLiteral("null");
  return text->left(length);
}

void DtlsFingerprintBook::setExpected(int peerUserId, const QString& fingerprint,
                                      const std::optional<QString>& deviceId) {
  // A later announcement under the same key replaces the earlier one.
  _expected.insert(bindingKey(peerUserId, deviceId), fingerprint);
  logger().info(QStringLiteral("🔐[%1] Установлен expected fingerprint: %2...")
                    .arg(who(peerUserId, deviceId), truncate(fingerprint, 40)));
}

DtlsFingerprintBook::Verdict DtlsFingerprintBook::verify(int peerUserId, const QString& remoteSdp,
                                                         const std::optional<QString>& deviceId) const {
  auto it = _expected.constFind(bindingKey(peerUserId, deviceId));
  if (it == _expected.constEnd()) it = _expected.constFind(QString::number(peerUserId));
  if (it == _expected.constEnd()) {
    logger().warning(
        QStringLiteral("⚠️[%1] Нет ожидаемого fingerprint").arg(who(peerUserId, deviceId)));
    return Verdict::noExpected;
  }
  const QStringList actual = fingerprintsOf(remoteSdp);
  if (actual.isEmpty()) {
    logger().warning(
        QStringLiteral("⚠️[%1] Не удалось извлечь fingerprint из remote SDP").arg(peerUserId));
    return Verdict::noFingerprint;
  }
  // The empty list has returned above, so reaching verified means that at least one line was
  // compared.
  for (const QString& fingerprint : actual) {
    if (sameFingerprint(*it, fingerprint)) continue;
    const QString device = trimmedDevice(deviceId);
    logger().severe(QStringLiteral("🚨 FINGERPRINT MISMATCH для peer=%1%2!")
                        .arg(peerUserId)
                        .arg(device.isEmpty() ? QString() : QStringLiteral(" device=") + device));
    logger().severe(QStringLiteral("   Expected: ") + truncate(*it, 60));
    logger().severe(QStringLiteral("   Actual:   ") + truncate(fingerprint, 60));
    return Verdict::mismatch;
  }
  logger().info(QStringLiteral("✅[%1] Fingerprint verified").arg(who(peerUserId, deviceId)));
  return Verdict::verified;
}

void DtlsFingerprintBook::forgetPeer(int peerUserId) {
  const QString own = QString::number(peerUserId);
  // The separator in the prefix keeps similar ids apart: forgetting 12 removes "12" and "12::ab"
  // but leaves "123".
  const QString prefix = own + QStringLiteral("::");
  for (auto it = _expected.begin(); it != _expected.end();) {
    if (it.key() == own || it.key().startsWith(prefix)) {
      // erase returns the next position, so only the other branch advances.
      it = _expected.erase(it);
    } else {
      ++it;
    }
  }
}

void DtlsFingerprintBook::clear() {
  _expected.clear();
  logger().info(QStringLiteral("🔐 Fingerprints cleared (all peers)"));
}

}  // namespace tamrix

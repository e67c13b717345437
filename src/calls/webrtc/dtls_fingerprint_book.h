#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix {

// The DTLS certificate fingerprints each peer (and device) announced in the call signaling, and
// the check that a remote description uses exactly those. Every a=fingerprint line of the SDP,
// session and media level, must match: a description that shows the announced one first and
// carries another for a media section is refused.
class DtlsFingerprintBook {
public:
  enum class Verdict { verified, noExpected, noFingerprint, mismatch };

  // "<user id>" or "<user id>::<device id>" when a device id is given that is not blank.
  static QString bindingKey(int peerUserId, const std::optional<QString>& deviceId);
  // Equal after lower-casing and removing every space.
  static bool sameFingerprint(const QString& a, const QString& b);
  // Every non-empty a=fingerprint value, in the order of the text.
  static QStringList fingerprintsOf(const QString& sdp);
  // The first non-empty one; nullopt when there is none.
  static std::optional<QString> firstFingerprintOf(const QString& sdp);
  // The first `length` characters; "null" for no text.
  static QString truncate(const std::optional<QString>& text, int length);

  void setExpected(int peerUserId, const QString& fingerprint, const std::optional<QString>& deviceId);
  // Looks the expectation up under the device's key, then under the user id alone.
  Verdict verify(int peerUserId, const QString& remoteSdp, const std::optional<QString>& deviceId) const;
  // The user id's own binding and every "<user id>::…" one.
  void forgetPeer(int peerUserId);
  void clear();
  bool isEmpty() const { return _expected.isEmpty(); }

private:
  QHash<QString, QString> _expected;
};

}  // namespace tamrix

#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// What the user is shown before keys read by this device's camera are stored as verified: who
// the card names, and the fingerprint of its RSA key to hold against the other device's screen.
struct QrKeyConfirmation {
  QString displayName;
  QString slotId;
  QString fingerprint;  // `groupedSha256` of the card's RSA key
  // The fingerprint of the differing RSA key stored for this contact, which confirming replaces.
  std::optional<QString> replacedFingerprint;
  // A differing identity key is stored for this contact; confirming replaces it.
  bool replacesIdentityKey = false;

  bool namesAChange() const { return replacedFingerprint.has_value() || replacesIdentityKey; }
  bool operator==(const QrKeyConfirmation&) const = default;

  // SHA-256 of the key's UTF-8 text in upper-case hex, in groups of four split by spaces.
  static QString groupedSha256(const QString& key);
};

// Asks the user to confirm keys scanned by the camera. The window answers it with a dialog; a
// closed dialog counts as a refusal.
class QrKeyConfirmationPort {
public:
  virtual ~QrKeyConfirmationPort() = default;
  virtual QCoro::Task<bool> confirmScannedKeys(QrKeyConfirmation confirmation) = 0;
};

}  // namespace tamrix

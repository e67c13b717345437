#pragma once

#include <QString>
#include <QStringList>

namespace tamrix {

// How an outgoing message goes out; the wire text is its "encryption_mode".
enum class OutgoingEncryptionMode { e2eLocalVerified, e2eServer, plaintextFallback, encryptionUnavailable };

inline QString outgoingEncryptionModeWireText(OutgoingEncryptionMode mode) {
  switch (mode) {
    case OutgoingEncryptionMode::e2eLocalVerified:
      return QStringLiteral("e2e_local_verified");
    case OutgoingEncryptionMode::e2eServer:
      return QStringLiteral("e2e_server");
    case OutgoingEncryptionMode::plaintextFallback:
      return QStringLiteral("plaintext_fallback");
    case OutgoingEncryptionMode::encryptionUnavailable:
      break;
  }
  return QStringLiteral("encryption_unavailable");
}

inline bool isEncryptedMode(OutgoingEncryptionMode mode) {
  return mode == OutgoingEncryptionMode::e2eLocalVerified || mode == OutgoingEncryptionMode::e2eServer;
}

// The send decision for a chat's members. The reason is set for the encrypted modes too, where it
// is not sent.
struct OutgoingEncryptionDecision {
  OutgoingEncryptionMode mode = OutgoingEncryptionMode::encryptionUnavailable;
  QString encryptionFallbackReason;
  QStringList missingKeyLabels;
  bool hasOwnKeys = true;

  bool operator==(const OutgoingEncryptionDecision&) const = default;
};

// The key coverage of a group, as the composer shows it.
struct GroupComposeSecuritySummary {
  OutgoingEncryptionMode mode = OutgoingEncryptionMode::encryptionUnavailable;
  QString reason;
  int memberCount = 0;
  int verifiedCount = 0;
  int serverKeyCount = 0;
  int missingKeyCount = 0;
  bool hasOwnKeys = false;

  bool operator==(const GroupComposeSecuritySummary&) const = default;
};

}  // namespace tamrix

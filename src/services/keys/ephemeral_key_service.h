#pragma once

#include "core/clock.h"
#include "services/crypto/crypto_primitives.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace tamrix {

// One call's X25519 key pair.
class EphemeralKeyPair {
public:
  EphemeralKeyPair(crypto::Pkey keyPair, QByteArray publicKey, QDateTime createdAt, QString callId);

  // Base64 of the 32-byte public key (44 characters).
  QCoro::Task<QString> publicKeyBase64() const;
  QString publicKeyBase64Sync() const;
  void dispose();

  const crypto::Pkey& keyPair() const { return _keyPair; }
  const QByteArray& publicKey() const { return _publicKey; }
  const QDateTime& createdAt() const { return _createdAt; }
  const QString& callId() const { return _callId; }
  bool isDisposed() const { return _disposed; }

private:
  crypto::Pkey _keyPair;
  QByteArray _publicKey;
  QDateTime _createdAt;
  QString _callId;
  bool _disposed = false;
};

struct SharedSecretResult {
  QByteArray audioKey;  // 32 bytes
  QByteArray videoKey;  // 32 bytes
};

// The per-call ephemeral key pairs of the call key manager: one per call id, active for at most
// two hours, with the derivation of the call's audio and video keys from the X25519 secret.
class EphemeralKeyService {
public:
  // Call-protocol labels every client of the deployment shares (deployment settings).
  static QByteArray audioKeyLabel();
  static QByteArray videoKeyLabel();
  static constexpr int64_t kKeyLifetimeSeconds = 7200;

  explicit EphemeralKeyService(Clock& clock = Clock::system());

  QCoro::Task<std::shared_ptr<EphemeralKeyPair>> generateCallKeyPair(QString callId);
  std::shared_ptr<EphemeralKeyPair> getActiveKey(const QString& callId);
  QCoro::Task<std::optional<SharedSecretResult>> deriveSharedSecret(QString callId, QString peerPublicKey);
  void disposeAll();

  static QByteArray kdf(const QByteArray& sharedSecret, const QByteArray& label);

private:
  Clock* _clock;
  std::map<QString, std::shared_ptr<EphemeralKeyPair>> _keys;
};

}  // namespace tamrix

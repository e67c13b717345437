/*
 * Makes and holds one X25519 key pair per call id in memory and turns it, with the peer's public
 * key, into separate audio and video keys. A pair enters the map through generateCallKeyPair and
 * deriveSharedSecret looks it up there, so generation has to come first. Pairs are handed out as
 * shared pointers, so disposal marks the pair itself and reaches holders that keep it after the
 * map has dropped it.
 */
#include "services/keys/ephemeral_key_service.h"

#include "config/deployment_settings.h"
#include "logging/logger.h"
#include "services/crypto/e2e_error.h"

namespace tamrix {

EphemeralKeyPair::EphemeralKeyPair(crypto::Pkey keyPair, QByteArray publicKey, QDateTime createdAt, QString callId)
    : _keyPair(std::move(keyPair)),
      _publicKey(std::move(publicKey)),
      _createdAt(std::move(createdAt)),
      _callId(std::move(callId)) {}

QString EphemeralKeyPair::publicKeyBase64Sync() const { return crypto::encodeBase64(_publicKey); }

QCoro::Task<QString> EphemeralKeyPair::publicKeyBase64() const { co_return publicKeyBase64Sync(); }

// Takes effect once; later calls return at the flag. The public key, creation time and call id
// stay readable afterwards, but keyPair() then yields an empty key, so isDisposed() has to be
// checked before deriving.
void EphemeralKeyPair::dispose() {
  if (_disposed) return;
  _disposed = true;
  // Drop our reference to the private key so that OpenSSL clears it once no derivation holds it.
  _keyPair = crypto::Pkey{};
  AppLogger::instance().d(QStringLiteral("🔐 EphemeralKeyPair disposed for call: ") + _callId);
}

EphemeralKeyService::EphemeralKeyService(Clock& clock) : _clock(&clock) {}

QCoro::Task<std::shared_ptr<EphemeralKeyPair>> EphemeralKeyService::generateCallKeyPair(QString callId) {
  // A caller may still hold the earlier pair of this call when its map entry is replaced, so that
  // pair is retired explicitly.
  if (auto it = _keys.find(callId); it != _keys.end()) it->second->dispose();
  crypto::Pkey key = crypto::x25519Generate();
  QByteArray publicKey = crypto::x25519PublicKey(key);
  auto pair = std::make_shared<EphemeralKeyPair>(std::move(key), std::move(publicKey), _clock->nowUtc(), callId);
  _keys[callId] = pair;
  AppLogger::instance().d(QStringLiteral("🔐 EphemeralKeyService: Generated X25519 key pair for call ") + callId);
  co_return pair;
}

std::shared_ptr<EphemeralKeyPair> EphemeralKeyService::getActiveKey(const QString& callId) {
  auto it = _keys.find(callId);
  if (it == _keys.end()) return nullptr;
  const int64_t ageMs = _clock->nowMs() - it->second->createdAt().toMSecsSinceEpoch();
  // The limit is inclusive: 7200 s gives 7,200,000 ms, so a pair of exactly that age is returned
  // and one a millisecond older is disposed and removed.
  if (ageMs <= kKeyLifetimeSeconds * 1000) return it->second;
  AppLogger::instance().w(QStringLiteral("⚠️ EphemeralKeyService: Key expired for call ") + callId);
  it->second->dispose();
  _keys.erase(it);
  return nullptr;
}

QByteArray EphemeralKeyService::kdf(const QByteArray& sharedSecret, const QByteArray& label) {
  return crypto::hmacSha256(sharedSecret, label);
}

QByteArray EphemeralKeyService::audioKeyLabel() { return DeploymentSettings::current().callAudioKeyLabel.toUtf8(); }

QByteArray EphemeralKeyService::videoKeyLabel() { return DeploymentSettings::current().callVideoKeyLabel.toUtf8(); }

QCoro::Task<std::optional<SharedSecretResult>> EphemeralKeyService::deriveSharedSecret(QString callId,
                                                                                       QString peerPublicKey) {
  auto it = _keys.find(callId);
  // A holder of the shared pointer can dispose a pair that is still in the map, so finding the
  // entry is not enough.
  if (it == _keys.end() || it->second->isDisposed()) {
    AppLogger::instance().w(QStringLiteral("⚠️ EphemeralKeyService: No active key for call ") + callId);
    co_return std::nullopt;
  }
  try {
    auto peer = crypto::decodeBase64(peerPublicKey);
    if (!peer) throw E2eError::format(QStringLiteral("peer public key is not base64"));
    const QByteArray secret = crypto::x25519SharedSecret(it->second->keyPair(), *peer);
    // Both keys come from one secret and differ only through their labels, so the two sides get
    // matching keys only with the same labels.
    SharedSecretResult result{kdf(secret, audioKeyLabel()), kdf(secret, videoKeyLabel())};
    AppLogger::instance().d(QStringLiteral("🔐 EphemeralKeyService: Derived shared secret for call ") + callId);
    co_return result;
  } catch (const std::exception& error) {
    AppLogger::instance().d(
        QStringLiteral("❌ EphemeralKeyService: ECDH failed for call %1: %2").arg(callId, errorText(error)));
    co_return std::nullopt;
  }
}

void EphemeralKeyService::disposeAll() {
  for (auto& [id, pair] : _keys) pair->dispose();
  _keys.clear();
  AppLogger::instance().d(QStringLiteral("🔐 EphemeralKeyService: All keys disposed"));
}

}  // namespace tamrix

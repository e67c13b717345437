#include "services/crypto/encryption_repair_key_signer.h"

#include "services/crypto/encryption_service.h"

namespace tamrix {

QString EncryptionRepairKeySigner::buildRepairKeyCanonicalMessage(const QString& challenge, const QString& deviceId,
                                                                  const QString& publicKey, const QString& userId) {
  return EncryptionService::buildRepairKeyCanonicalMessage(challenge, deviceId, publicKey, userId);
}

QString EncryptionRepairKeySigner::signRepairKeyMessageWithPrivateKey(const QString& message,
                                                                     const QString& privateKeyPem) {
  return _encryption->signRepairKeyMessageWithPrivateKey(message, privateKeyPem);
}

}  // namespace tamrix

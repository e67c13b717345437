#pragma once

#include "services/api/api_service.h"

#include <memory>

namespace tamrix {

class EncryptionService;

// Signs the REST client's RSA-key repair proofs with the message key store's canonical message and
// its PSS signature, so the repair speaks exactly what the key store and the server agree on.
class EncryptionRepairKeySigner final : public RepairKeySigner {
public:
  explicit EncryptionRepairKeySigner(std::shared_ptr<EncryptionService> encryption)
      : _encryption(std::move(encryption)) {}

  QString buildRepairKeyCanonicalMessage(const QString& challenge, const QString& deviceId, const QString& publicKey,
                                         const QString& userId) override;
  QString signRepairKeyMessageWithPrivateKey(const QString& message, const QString& privateKeyPem) override;

private:
  std::shared_ptr<EncryptionService> _encryption;
};

}  // namespace tamrix

#pragma once

#include "core/json.h"
#include "services/crypto/e2e_secret_store.h"

#include <QCoroTask>
#include <QDateTime>

#include <optional>

namespace tamrix {

// A contact's Ed25519 identity key as this installation knows it.
struct IdentityPublicKeyRecord {
  int64_t userId = 0;
  QString identityPublicKey;  // base64 of 32 bytes
  bool isVerified = false;
  QString source = QStringLiteral("unknown");
  std::optional<QDateTime> updatedAt;

  Json toJson() const;
  // Throws `E2eError` (format) "Invalid user_id for IdentityPublicKeyRecord: <value>".
  static IdentityPublicKeyRecord fromJson(const Json& map);
  bool operator==(const IdentityPublicKeyRecord&) const = default;
};

// Contacts' identity key records in secure storage ("contact_identity_key_<id>"). Stateless.
class IdentityKeysService {
public:
  explicit IdentityKeysService(E2eSecretStore& storage);

  static QString key(int64_t userId);
  QCoro::Task<std::optional<IdentityPublicKeyRecord>> getIdentityKey(int64_t userId);
  QCoro::Task<void> saveIdentityKey(IdentityPublicKeyRecord record);

private:
  E2eSecretStore& _store() { return *_storage; }
  E2eSecretStore* _storage;
};

}  // namespace tamrix

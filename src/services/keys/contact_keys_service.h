#pragma once

#include "services/crypto/contact_public_key.h"
#include "services/crypto/e2e_secret_store.h"

#include <QCoroTask>

#include <map>
#include <optional>
#include <utility>
#include <vector>

namespace tamrix {

// Contacts' RSA public key records in secure storage, one per user ("contact_public_key_<id>").
// Stateless: any number of instances share the store.
class ContactKeysService {
public:
  explicit ContactKeysService(E2eSecretStore& storage);

  static QString storageKeyForUser(int64_t userId);
  // Only a QR scan on this device makes a key trusted: a record from anywhere else is stored
  // without verification flags, and a "qr" source it claims is not kept.
  static ContactPublicKey withoutForeignTrust(ContactPublicKey record);
  // The stronger of a stored record and a new one.
  static const ContactPublicKey& resolveByVersion(const std::optional<ContactPublicKey>& stored,
                                                  const ContactPublicKey& incoming, const QDateTime& now);

  QCoro::Task<std::optional<ContactPublicKey>> getContactPublicKey(int64_t userId);
  // A key learnt any way but a scan here: stored with the trust flags stripped.
  QCoro::Task<void> saveContactPublicKey(ContactPublicKey record);
  QCoro::Task<void> applyContactKeys(std::vector<ContactPublicKey> records);
  // The one entry point of a QR code scanned on this device: stored with source "qr" and the
  // trust flags it carries.
  QCoro::Task<void> saveScannedQrContactKey(ContactPublicKey record);
  // Keys listed by the server: stored with source "server" and no trust flags.
  QCoro::Task<void> applyServerContactKeys(std::vector<ContactPublicKey> records);
  QCoro::Task<std::map<int64_t, ContactPublicKey>> getAllContactKeysMap();
  QCoro::Task<std::vector<ContactPublicKey>> getAllContactKeys();
  QCoro::Task<std::vector<std::pair<int64_t, ContactPublicKey>>> getContactKeysForUserIds(std::vector<int64_t> userIds);
  QCoro::Task<void> deleteContactPublicKey(int64_t userId);

private:
  E2eSecretStore& _store();
  QCoro::Task<void> _save(ContactPublicKey incoming);
  E2eSecretStore* _storage;
};

}  // namespace tamrix

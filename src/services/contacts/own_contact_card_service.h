#pragma once

#include "core/json.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/own_contact_card_source.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace tamrix {

class ApiService;
class Clock;
class DeviceIdHelper;
class E2eSecretStore;
class EncryptionService;
class KeyService;

// Builds the card the signed-in user shows: the slot id, the own RSA public key, the identity
// key, the device id and the name. A device without an RSA key pair gets one here, and the new
// public key is published to the service; "without" means the store holds none: when the store
// cannot be read, no pair is made (a second pair would strand every message wrapped for the first).
class OwnContactCardService : public OwnContactCardSource {
public:
  struct Deps {
    EncryptionService* encryption = nullptr;  // required: the account slot's message key store
    E2eSecretStore* store = nullptr;          // required: the store under `encryption`
    KeyService* keys = nullptr;               // no identity key when none
    DeviceIdHelper* deviceIds = nullptr;      // no device id when none
    ApiService* api = nullptr;                // a new key stays unpublished when none
    Clock* clock = nullptr;                   // the system clock when none
  };
  explicit OwnContactCardService(Deps deps);
  ~OwnContactCardService() override;

  // With the `MY_QR:` events; the slot link after any failure.
  QCoro::Task<QString> generateCardText(QString slotId, std::optional<QString> displayName) override;
  // Throws on failure.
  QCoro::Task<ContactQRData> buildOwnCard(QString slotId, std::optional<QString> displayName);

  // The name of a signed-in user's profile: `display_name`, else, only when that key holds no
  // value, `name`; none when empty.
  static std::optional<QString> profileDisplayName(const std::optional<Json>& user);
  // Tells the service the account's public key (contacts wrap their messages for the key it
  // lists); the server's answer as it is.
  static QCoro::Task<Json> publishPublicKey(ApiService& api, QString publicKey);

private:
  QCoro::Task<QString> _ownPublicKey();
  E2eSecretStore& _store() const { return _secrets; }

  EncryptionService& _encryption;
  E2eSecretStore& _secrets;
  KeyService* _keys;
  DeviceIdHelper* _deviceIds;
  ApiService* _api;
  Clock& _clock;
};

}  // namespace tamrix

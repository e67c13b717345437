#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace tamrix {

class ApiService;

// The end-to-end settings' calls of the service: the contacts' keys it lists, the registration of
// this device's new pair, and the deletion of the own server keys, one contact's key or every
// encrypted message. Answers come back as the server sent them; failures pass through unchanged.
class EncryptionKeysApi {
public:
  explicit EncryptionKeysApi(ApiService& api) : _api(api) {}

  QCoro::Task<Json> contactKeys();
  QCoro::Task<void> registerDevice(QString deviceId, QString deviceName, QString publicKey, QString privateKey);
  QCoro::Task<Json> deleteOwnKeys();
  QCoro::Task<Json> deleteContactKey(int64_t userId);
  // The answer's `deleted` counts the messages the server removed.
  QCoro::Task<Json> deleteMessages();

private:
  ApiService& _api;
};

}  // namespace tamrix

/*
 * Stores each contact's identity key record as one JSON text in the secret store, under a name
 * built from the user id. Saving serialises the record and lets store errors reach the caller.
 * Reading reverses this but turns a failure into an empty result, so a caller cannot tell a
 * missing record from an unreadable one.
 */
#include "services/keys/identity_keys_service.h"

#include "services/crypto/contact_public_key.h"
#include "services/crypto/e2e_error.h"

namespace tamrix {

Json IdentityPublicKeyRecord::toJson() const {
  return Json{{"user_id", userId},
              {"identity_public_key", toStd(identityPublicKey)},
              {"is_verified", isVerified},
              {"source", toStd(source)},
              {"updated_at", updatedAt ? Json(toStd(e2eIsoTime(*updatedAt))) : Json(nullptr)}};
}

IdentityPublicKeyRecord IdentityPublicKeyRecord::fromJson(const Json& map) {
  // Stands in for absent fields; it is static because the lambda returns a reference that has to
  // outlive its own call.
  static const Json kNull;
  auto field = [&](const char* name) -> const Json& {
    auto it = map.find(name);
    return it == map.end() ? kNull : *it;
  };
  IdentityPublicKeyRecord record;
  const Json& userId = field("user_id");
  // The id may be a JSON integer or text: 42 and "42" both give 42, while "abc" or a missing id
  // throws.
  if (userId.is_number_integer() || userId.is_number_unsigned()) {
    record.userId = userId.get<int64_t>();
  } else {
    const QString text = e2eTextForm(userId).value_or(QString());
    bool ok = false;
    record.userId = text.toLongLong(&ok);
    if (!ok) throw E2eError::format(QStringLiteral("Invalid user_id for IdentityPublicKeyRecord: ") + text);
  }
  record.identityPublicKey = e2eTextForm(field("identity_public_key")).value_or(QString());
  // Only a JSON true counts as verified; 1, "true" or a missing field reads as false.
  record.isVerified = field("is_verified").is_boolean() && field("is_verified").get<bool>();
  record.source = e2eTextForm(field("source")).value_or(QStringLiteral("unknown"));
  record.updatedAt = e2eParseIsoTime(field("updated_at"));
  return record;
}

IdentityKeysService::IdentityKeysService(E2eSecretStore& storage) : _storage(&storage) {}

QString IdentityKeysService::key(int64_t userId) {
  return QStringLiteral("contact_identity_key_") + QString::number(userId);
}

QCoro::Task<std::optional<IdentityPublicKeyRecord>> IdentityKeysService::getIdentityKey(int64_t userId) {
  try {
    const QString item = key(userId);
    auto reading = _store().read(item);
    auto text = co_await reading;
    if (!text || text->isEmpty()) co_return std::nullopt;
    // Text that is not JSON, or is JSON but not an object, is treated like an absent record before
    // fromJson looks up fields.
    auto parsed = parseJson(text->toUtf8());
    if (!parsed || !parsed->is_object()) co_return std::nullopt;
    co_return IdentityPublicKeyRecord::fromJson(*parsed);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

QCoro::Task<void> IdentityKeysService::saveIdentityKey(IdentityPublicKeyRecord record) {
  const QString item = key(record.userId);
  const QString text = QString::fromUtf8(dumpJson(record.toJson()));
  auto writing = _store().write(item, text);
  co_await writing;
}

}  // namespace tamrix

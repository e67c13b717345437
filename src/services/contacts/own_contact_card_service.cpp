/*
 * Produces the text a user shares so that others can add them as a contact, creating the RSA key
 * pair behind it when none is stored. Control runs from the text to the card to the public key,
 * and the key is settled before the device id and identity key are asked for. A new pair is saved
 * first and published afterwards, so a failed publication still leaves a usable card. A failure
 * while building the card is logged and answered with a link made from the slot id.
 */
#include "services/contacts/own_contact_card_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "services/account/device_id_helper.h"
#include "services/api/api_service.h"
#include "services/crypto/e2e_secret_store.h"
#include "services/crypto/encryption_service.h"
#include "services/keys/key_service.h"
#include "utils/map_readers.h"

namespace tamrix {

namespace {

// The key stores come from the service graph; a missing one is a wiring fault, named at
// construction.
template <typename T>
T& contactCardRequired(T* service, const char* name) {
  if (!service) throw AppException(QStringLiteral("OwnContactCardService: не передан %1").arg(QLatin1String(name)));
  return *service;
}

}  // namespace

// Encryption and store are checked before the references bind to them. The key service, device ids
// and API may be null, and each is tested before use.
OwnContactCardService::OwnContactCardService(Deps deps)
    : _encryption(contactCardRequired(deps.encryption, "encryption")),
      _secrets(contactCardRequired(deps.store, "store")),
      _keys(deps.keys),
      _deviceIds(deps.deviceIds),
      _api(deps.api),
      _clock(deps.clock ? *deps.clock : Clock::system()) {}

OwnContactCardService::~OwnContactCardService() = default;

// `name` is consulted when `display_name` is not found, not when its text is empty: a found
// `display_name` with empty text gives none.
std::optional<QString> OwnContactCardService::profileDisplayName(const std::optional<Json>& user) {
  if (!user || !user->is_object()) return std::nullopt;
  const Json* value = mapread::present(*user, "display_name");
  if (!value) value = mapread::present(*user, "name");
  const std::optional<QString> name = mapread::textForm(value);
  if (!name || name->isEmpty()) return std::nullopt;
  return name;
}

QCoro::Task<QString> OwnContactCardService::_ownPublicKey() {
  RemoteLoggerService& remote = remoteLogger();
  const std::optional<QString> current = co_await _encryption.getPublicKey();
  const bool hasKey = current && !current->isEmpty();
  // The log gets the key's presence and length, not its text; an absent key and an empty one both
  // show length 0.
  remote.i(QStringLiteral("MY_QR: Got public key"),
           Json{{"hasKey", hasKey}, {"keyLen", current ? current->size() : 0}});
  if (hasKey) co_return *current;

  // The key store answers none for an empty store and for one it could not read alike: ask the
  // store itself, whose reads fail aloud, before making a pair.
  E2eSecretStore& store = _store();
  const QString privateItem = QLatin1String(EncryptionService::kPrivateKeyItem);
  auto readingPrivate = store.read(privateItem);
  const std::optional<QString> privateKey = co_await readingPrivate;
  const QString publicItem = QLatin1String(EncryptionService::kPublicKeyItem);
  auto readingPublic = store.read(publicItem);
  const std::optional<QString> publicKey = co_await readingPublic;
  // One stored half is enough to stop here. A fresh pair could not open what was wrapped for the
  // old public key.
  if ((privateKey && !privateKey->isEmpty()) || (publicKey && !publicKey->isEmpty()))
    throw AppException(QStringLiteral("the stored RSA key could not be read"));

  remote.i(QStringLiteral("MY_QR: No key found, generating new RSA keypair"));
  const QMap<QString, QString> pair = co_await _encryption.generateRSAKeyPair();
  const QString newPublic = pair.value(QStringLiteral("publicKey"));
  const QString newPrivate = pair.value(QStringLiteral("privateKey"));
  // The private half goes first: if saving it throws, the public half is neither saved nor
  // published, so nobody wraps messages for a key whose private half was lost.
  auto savingPrivate = _encryption.savePrivateKey(newPrivate);
  co_await savingPrivate;
  co_await _encryption.savePublicKey(newPublic);
  remote.i(QStringLiteral("MY_QR: Keys generated"), Json{{"keyLen", newPublic.size()}});

  // Contacts wrap their messages for the key the service lists: it must learn the new one.
  if (_api) {
    std::exception_ptr failure;
    // Failure to publish is logged and goes no further, because the pair is already saved and the
    // card can carry it.
    try {
      auto posting = publishPublicKey(*_api, newPublic);
      co_await posting;
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      const QString text = exceptionString(failure, QStringLiteral("?"));
      AppLogger::instance().w(
          QStringLiteral("⚠️ Новый публичный ключ не опубликован: ") + text);
      remote.w(QStringLiteral("MY_QR: Publishing the new key failed"), text);
    }
  }
  co_return newPublic;
}

// The arguments are taken by value because the coroutine suspends: its frame keeps its own copies
// after the caller's have gone.
QCoro::Task<ContactQRData> OwnContactCardService::buildOwnCard(QString slotId, std::optional<QString> displayName) {
  ContactQRData card;
  card.userId = slotId;
  card.publicKey = co_await _ownPublicKey();
  // An empty name counts as none, as does an empty identity key below, so the card holds either a
  // real text or nothing.
  card.displayName = displayName && !displayName->isEmpty() ? displayName : std::nullopt;
  if (_deviceIds) card.deviceId = co_await _deviceIds->getDeviceId();
  if (_keys) {
    const std::optional<QString> identity = co_await _keys->getPublicKeyBase64();
    if (identity && !identity->isEmpty()) card.identityPublicKey = identity;
  }
  // Read after the awaits, so the time is that of the finished card, not of the request.
  card.timestamp = _clock.nowUtc().toLocalTime();
  co_return card;
}

QCoro::Task<QString> OwnContactCardService::generateCardText(QString slotId, std::optional<QString> displayName) {
  RemoteLoggerService& remote = remoteLogger();
  remote.i(QStringLiteral("MY_QR: Starting generation"), Json{{"slotId", toStd(slotId)}});
  std::exception_ptr failure;
  QString text;
  try {
    auto building = buildOwnCard(slotId, displayName);
    const ContactQRData card = co_await building;
    text = card.toQRString();
    remote.i(QStringLiteral("MY_QR: Generated successfully"),
             Json{{"slotId", toStd(slotId)},
                  {"hasKey", !card.publicKey.isEmpty()},
                  {"deviceId", card.deviceId ? Json(toStd(*card.deviceId)) : Json(nullptr)},
                  {"qrLen", text.size()}});
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return text;
  const QString error = exceptionString(failure, QStringLiteral("?"));
  // `stack` repeats the first 500 characters of the error text: an 800-character error is whole in
  // the argument before it and cut here.
  remote.e(QStringLiteral("MY_QR: Generation FAILED"), error, std::nullopt,
           Json{{"slotId", toStd(slotId)}, {"stack", toStd(error.left(500))}});
  // Needs the slot id alone, so it works even when the key stores were what failed.
  co_return ContactQRData::slotLink(slotId);
}

// Not a coroutine itself: it hands back the task of `post`, and a failed request surfaces where
// the caller awaits it.
QCoro::Task<Json> OwnContactCardService::publishPublicKey(ApiService& api, QString publicKey) {
  return api.post(QStringLiteral("/encryption/keys"), Json{{"public_key", toStd(publicKey)}});
}

}  // namespace tamrix

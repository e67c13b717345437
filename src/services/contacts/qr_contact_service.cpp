/*
 * Turns the text of a scanned or received contact code into a slot id with optional keys, adds
 * that contact on the server and stores the keys locally under the contact's user id.
 * `parseQRCode` runs first, its result goes to `addContactFromQR`, and the result of that goes to
 * `showResultSnackBar`. The add resolves a user id from the profile or the contact list, lets
 * `_learnKeys` decide what is stored, posts the contact, and repeats the key step afterwards if no
 * id was known before. The secret store is the state that outlives a call, so `_learnKeys` reads
 * it before writing and again after the user has confirmed.
 */
#include "services/contacts/qr_contact_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "models/contact.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_endpoints.h"
#include "services/crypto/contact_public_key.h"
#include "services/crypto/e2e_secret_store.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/identity_keys_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <QPointer>
#include <QUrl>

#include <algorithm>

namespace tamrix {

namespace {

// Keys learnt from a text that no camera of this device read: kept, but never as "qr".
const QString kUnverifiedSource = QStringLiteral("local_contact");

Json serviceTextOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }

Json idOrNull(const std::optional<int64_t>& id) { return id ? Json(*id) : Json(nullptr); }

// Plain ASCII ranges, not `QChar::isLetterOrNumber`, which would also accept letters and digits of
// other scripts. Lower case fails here, so the caller upper-cases the text first.
bool serviceIsSlotChar(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

// An absent text and an empty one count the same: a card with an empty key is handled as a card
// without one, and an empty store entry as nothing stored.
bool nonEmpty(const std::optional<QString>& text) { return text && !text->isEmpty(); }

// The failure text of a POST /contacts that means the contact was there already.
bool marksExisting(const QString& text) {
  // The match is a case-sensitive substring search over the whole failure text, so "HTTP 409" is
  // enough. A failure that matches none of these makes `addContactFromQR` return an error.
  for (const char* marker : {"409", "уже добавлен", "already", "Conflict", "существует"})
    if (text.contains(QString::fromUtf8(marker))) return true;
  return false;
}

// The format carries no UTC offset, so the text shows the wall clock of this device: 12:00 UTC on
// a device at UTC+3 gives "T15:00:00.000".
QString localIso(const QDateTime& utc) { return utc.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")); }

}  // namespace

// The secret store comes from the service graph; a missing one is a wiring fault, named at
// construction.
static E2eSecretStore& requiredStore(E2eSecretStore* store) {
  if (!store) throw AppException(QStringLiteral("QRContactService: не передан store"));
  return *store;
}

// The service owns none of its dependencies; it keeps pointers and references, so they must
// outlive it and any task it has started.
QRContactService::QRContactService(Deps deps)
    : _api(deps.api),
      _secrets(requiredStore(deps.store)),
      _confirm(deps.confirm),
      _clock(deps.clock ? *deps.clock : Clock::system()) {}

// `parseContactQrText` alone decides the result, and it is returned unchanged on each path. The
// two flags computed before it only choose which event is logged.
std::optional<QRParsedData> QRContactService::parseQRCode(const QString& text) {
  RemoteLoggerService& remote = remoteLogger();
  remote.i(QStringLiteral("QR_SERVICE: Parsing QR"),
           Json{{"len", text.size()}, {"preview", toStd(text.size() > 50 ? text.left(50) : text)}});
  // Trimmed and upper-cased only for this check: " ab12cd " becomes "AB12CD", six allowed
  // characters, and is logged as a simple slot id.
  const QString bare = text.trimmed().toUpper();
  const bool simple = bare.size() == 6 && std::all_of(bare.begin(), bare.end(), serviceIsSlotChar);
  // A slot link with "?data=" is left out because it carries more than a slot id; it is then
  // logged by what the parser found in it.
  const bool slotLink =
      text.startsWith(QLatin1String(ContactQRData::kSlotLinkPrefix)) && !text.contains(QLatin1String("?data="));
  const std::optional<QRParsedData> parsed = parseContactQrText(text);
  if (simple) {
    remote.i(QStringLiteral("QR_SERVICE: Parsed as simple slot_id"), Json{{"slotId", toStd(parsed->slotId)}});
    return parsed;
  }
  if (slotLink && parsed) {
    remote.i(QStringLiteral("QR_SERVICE: Parsed as old URL format"), Json{{"slotId", toStd(parsed->slotId)}});
    return parsed;
  }
  // Presence of the key field decides here, not its content: an empty key still takes this branch
  // and is logged with `hasPublicKey` false.
  if (parsed && parsed->publicKey) {
    remote.i(QStringLiteral("QR_SERVICE: Parsed as ContactQRData"),
             Json{{"slotId", toStd(parsed->slotId)},
                  {"hasPublicKey", !parsed->publicKey->isEmpty()},
                  {"publicKeyLen", parsed->publicKey->size()},
                  {"deviceId", serviceTextOrNull(parsed->deviceId)},
                  {"displayName", serviceTextOrNull(parsed->displayName)}});
    return parsed;
  }
  QString cause;
  // Parsed a second time only to obtain the exception text for the log; the value is discarded. If
  // nothing is thrown, `cause` stays empty.
  try {
    (void)ContactQRData::fromQRString(text);
  } catch (const std::exception& e) {
    cause = QString::fromUtf8(e.what());
  }
  remote.e(QStringLiteral("QR_SERVICE: Parse error"), cause, std::nullopt, Json{{"qrDataLen", text.size()}});
  // The error event above does not mean an empty result: a slot id found without a key field is
  // still returned, and the contact can be added without a key.
  if (parsed)
    remote.i(QStringLiteral("QR_SERVICE: Extracted slot_id from string"), Json{{"slotId", toStd(parsed->slotId)}});
  return parsed;
}

// Finds the user id behind a slot id in the server's contact list. None means no `contacts` array,
// no matching row or no usable id in the row; a failed request is thrown to the caller, which logs
// it and goes on.
QCoro::Task<std::optional<int64_t>> QRContactService::_userIdFromContactList(QString slotId) {
  auto listing = ContactsEndpoints(*_api).list();
  const Json reply = co_await listing;
  const Json* contacts = mapread::present(reply, "contacts");
  if (!contacts || !contacts->is_array()) co_return std::nullopt;
  const QString wanted = slotId.toUpper();
  // The first row with the slot id, compared without regard to case, ends the search even if it
  // yields no user id. Rows that are not objects are skipped.
  for (const auto& row : *contacts) {
    if (!row.is_object()) continue;
    if (mapread::textOr(mapread::present(row, "slot_id")).toUpper() != wanted) continue;
    co_return contactUserIdFrom(mapread::firstPresent(row, {"user_id", "linked_user_id"}));
  }
  co_return std::nullopt;
}

// Compares the card's keys with the stored ones and then follows one of two paths: a camera scan
// needs the user's confirmation and may replace a key, other sources only fill gaps. The caller
// must ensure that `publicKey` is present and not empty, since it is dereferenced unchecked. The
// parameters are taken by value so that they live in the coroutine across its suspensions.
QCoro::Task<QRContactService::KeyOutcome> QRContactService::_learnKeys(QRParsedData parsed, QString name,
                                                                       int64_t userId, QrContactSource source) {
  E2eSecretStore& store = _store();
  RemoteLoggerService& remote = remoteLogger();
  const QString key = *parsed.publicKey;
  // Read failures pass on: a store that cannot say what it holds must not be written over.
  const QString keyItem = ContactKeysService::storageKeyForUser(userId);
  auto readingStored = store.read(keyItem);
  const std::optional<QString> storedText = co_await readingStored;
  // `hasStored` and `stored` can disagree: text that is there but cannot be parsed gives true and
  // no record. Such an entry still counts as a stored key, so an unverified source does not
  // overwrite it.
  const bool hasStored = nonEmpty(storedText);
  const std::optional<ContactPublicKey> stored = ContactPublicKey::fromStorage(storedText);
  remote.i(
      QStringLiteral("QR_SERVICE: Existing key check"),
      Json{{"userId", userId}, {"hasExistingKey", hasStored}, {"existingKeyVerified", stored && stored->isVerified}});
  const bool withIdentity = nonEmpty(parsed.identityPublicKey);
  std::optional<QString> storedIdentityText;
  if (withIdentity) {
    const QString identityItem = IdentityKeysService::key(userId);
    auto readingIdentity = store.read(identityItem);
    storedIdentityText = co_await readingIdentity;
  }
  const bool hasStoredIdentity = nonEmpty(storedIdentityText);
  bool identityDiffers = false;
  if (hasStoredIdentity) {
    const auto record = parseJson(storedIdentityText->toUtf8());
    // A stored identity record that is not valid JSON or not an object counts as different, so
    // damaged data is reported as a mismatch, not as a missing key.
    identityDiffers = !record || !record->is_object() ||
                      mapread::textOr(mapread::present(*record, "identity_public_key")) != *parsed.identityPublicKey;
  }
  // With nothing stored this is false; with the same key stored, false; with another key or an
  // unreadable record, true.
  const bool rsaDiffers = hasStored && (!stored || stored->publicKey != key);

  KeyOutcome outcome;
  // Says that an entry existed before this call, not that one was written. Read it together with
  // `saved`: a declined scan of a known contact ends with `updated` true and `saved` false.
  outcome.updated = hasStored;
  ContactKeysService contactKeys(store);
  IdentityKeysService identityKeys(store);
  // Taken once, before any dialog opens, so both key records of one card carry the same time and a
  // confirmed key is dated to before the user's answer.
  const QDateTime now = _clock.nowUtc();

  if (source != QrContactSource::cameraScan) {
    // Only this path sets `differs`, which later becomes the warning toast. On the camera path the
    // dialog itself tells the user about a replacement.
    outcome.differs = rsaDiffers || identityDiffers;
    if (!hasStored) {
      ContactPublicKey record;
      record.userId = userId;
      record.publicKey = key;
      record.deviceId = parsed.deviceId;
      record.source = kUnverifiedSource;
      record.updatedAt = now;
      record.name = name;
      co_await contactKeys.saveContactPublicKey(record);
      remote.i(QStringLiteral("QR_SERVICE: Key saved locally"), Json{{"userId", userId},
                                                                     {"slotId", toStd(parsed.slotId)},
                                                                     {"deviceId", serviceTextOrNull(parsed.deviceId)},
                                                                     {"keyVerified", false},
                                                                     {"keyUpdated", false},
                                                                     {"source", toStd(qrContactSourceName(source))}});
    }
    // Tested apart from the RSA key: a contact whose RSA key is already stored can still gain a
    // first identity key, while an existing identity key is left alone.
    if (withIdentity && !hasStoredIdentity) {
      const IdentityPublicKeyRecord unverified{userId, *parsed.identityPublicKey, false, kUnverifiedSource, now};
      auto savingIdentity = identityKeys.saveIdentityKey(unverified);
      co_await savingIdentity;
    }
    if (outcome.differs)
      remote.w(QStringLiteral("QR_SERVICE: Differing key not taken from unverified source"), std::nullopt, std::nullopt,
               Json{{"slotId", toStd(parsed.slotId)},
                    {"userId", userId},
                    {"source", toStd(qrContactSourceName(source))},
                    {"rsaDiffers", rsaDiffers},
                    {"identityDiffers", identityDiffers}});
    co_return outcome;
  }

  // A camera scan: trusted only once the user held the fingerprint against the other screen.
  if (!_confirm) co_return outcome;
  QrKeyConfirmation confirmation;
  confirmation.displayName = name;
  confirmation.slotId = parsed.slotId;
  confirmation.fingerprint = QrKeyConfirmation::groupedSha256(key);
  // Filled only when a stored key would be replaced. `rsaDiffers` implies that `storedText` has a
  // value, so the raw text can stand in for the fingerprint when the record could not be parsed.
  if (rsaDiffers)
    confirmation.replacedFingerprint = QrKeyConfirmation::groupedSha256(stored ? stored->publicKey : *storedText);
  confirmation.replacesIdentityKey = identityDiffers;
  QrKeyConfirmationPort* port = _confirm;
  const bool confirmed = co_await port->confirmScannedKeys(confirmation);
  if (!confirmed) {
    remote.i(QStringLiteral("QR_SERVICE: Scanned keys not confirmed"), Json{{"slotId", toStd(parsed.slotId)}});
    co_return outcome;
  }
  // The dialog described what was stored when it opened; a key stored since was not named.
  auto readingNow = store.read(keyItem);
  const std::optional<QString> storedNow = co_await readingNow;
  // The raw text is compared, not just the key, so any change to the entry, its removal or its
  // first appearance while the dialog was open cancels the save. For a new contact, both reads
  // must find nothing.
  if (storedNow != storedText) {
    remote.w(QStringLiteral("QR_SERVICE: Stored key changed while confirming"), std::nullopt, std::nullopt,
             Json{{"slotId", toStd(parsed.slotId)}, {"userId", userId}});
    co_return outcome;
  }
  ContactPublicKey record;
  record.userId = userId;
  record.publicKey = key;
  record.deviceId = parsed.deviceId;
  record.version = 1;
  record.source = QStringLiteral("qr");
  record.updatedAt = now;
  record.name = name;
  record.isVerified = true;
  co_await contactKeys.saveScannedQrContactKey(record);
  // Set only after the save has completed. If it throws, the caller keeps its default outcome and
  // neither posts a server copy nor reports a saved key.
  outcome.saved = true;
  if (withIdentity) {
    // The RSA key is already stored at this point, so a failure here is logged and swallowed;
    // letting it out would make the caller report that no key was saved.
    try {
      const IdentityPublicKeyRecord verified{userId, *parsed.identityPublicKey, true, QStringLiteral("qr"), now};
      auto savingIdentity = identityKeys.saveIdentityKey(verified);
      co_await savingIdentity;
    } catch (const std::exception& e) {
      remote.e(QStringLiteral("QR_SERVICE: Failed to save key locally"), QString::fromUtf8(e.what()), std::nullopt,
               Json{{"slotId", toStd(parsed.slotId)}});
    }
  }
  remote.i(QStringLiteral("QR_SERVICE: Key saved locally"), Json{{"userId", userId},
                                                                 {"slotId", toStd(parsed.slotId)},
                                                                 {"deviceId", serviceTextOrNull(parsed.deviceId)},
                                                                 {"keyVerified", true},
                                                                 {"keyUpdated", outcome.updated}});
  co_return outcome;
}

// Runs in a fixed order: profile lookup, key step, server copy, contact add, then a second key
// step if the first had no user id. Failures of the lookup, key and copy steps are logged and the
// flow continues; a failed add that does not mean "already there" ends it with an error. The outer
// handler turns whatever else is thrown into an error result.
QCoro::Task<QRContactResult> QRContactService::addContactFromQR(QRParsedData parsed, QrContactSource source) {
  RemoteLoggerService& remote = remoteLogger();
  const QString slot = parsed.slotId;
  const bool hasKey = nonEmpty(parsed.publicKey);
  remote.i(QStringLiteral("QR_SERVICE: Adding contact from QR"),
           Json{{"slotId", toStd(slot)},
                {"hasKey", hasKey},
                {"keyLen", parsed.publicKey ? parsed.publicKey->size() : 0},
                {"deviceId", serviceTextOrNull(parsed.deviceId)},
                {"displayName", serviceTextOrNull(parsed.displayName)},
                {"source", toStd(qrContactSourceName(source))}});
  std::exception_ptr unexpected;
  std::optional<QRContactResult> result;
  // No `co_await` stands in a handler: each step takes its failure out and goes on below.
  try {
    if (!_api) throw AppException(QStringLiteral("Сервер недоступен"));

    Json profile;
    std::exception_ptr lookupFailure;
    try {
      // The slot id comes from the scanned text, so it is percent-encoded to remain one path
      // segment: "A/B" becomes "A%2FB". If the lookup fails, `profile` stays null and the name and
      // user id come from elsewhere.
      auto lookup = _api->get(QStringLiteral("/crypto-users/") + QString::fromLatin1(QUrl::toPercentEncoding(slot)));
      const Json reply = co_await lookup;
      if (const Json* user = mapread::present(reply, "user"); user && user->is_object()) profile = *user;
    } catch (...) {
      lookupFailure = std::current_exception();
    }
    if (lookupFailure)
      remote.w(QStringLiteral("QR_SERVICE: /crypto-users lookup failed, continue flow"), std::nullopt, std::nullopt,
               Json{{"slotId", toStd(slot)}, {"error", toStd(exceptionString(lookupFailure, QStringLiteral("?")))}});

    // The name on the card wins, then the profile's `display_name`, then the slot id, so there is
    // a name for the key record and the toasts even when the lookup failed.
    QString name = slot;
    if (parsed.displayName)
      name = *parsed.displayName;
    else if (const auto profileName = mapread::textForm(mapread::present(profile, "display_name")))
      name = *profileName;

    KeyOutcome keys;
    bool keyStepPending = false;  // the user id was unknown before the add: try again after it
    if (hasKey) {
      // The profile's linked id is preferred; the contact list is requested only when that is
      // missing, and can help only if the contact is already in it.
      const std::optional<int64_t> linked =
          profile.is_object() ? contactUserIdFrom(mapread::present(profile, "linked_user_id")) : std::nullopt;
      std::optional<int64_t> userId = linked;
      if (!userId) {
        std::exception_ptr listFailure;
        try {
          auto finding = _userIdFromContactList(slot);
          userId = co_await finding;
        } catch (...) {
          listFailure = std::current_exception();
        }
        if (listFailure)
          remote.w(QStringLiteral("QR_SERVICE: /contacts fallback failed"), std::nullopt, std::nullopt,
                   Json{{"slotId", toStd(slot)}, {"error", toStd(exceptionString(listFailure, QStringLiteral("?")))}});
      }
      remote.i(QStringLiteral("QR_SERVICE: resolved user_id"),
               Json{{"slotId", toStd(slot)}, {"linkedUserId", idOrNull(linked)}, {"resolvedUserId", idOrNull(userId)}});
      if (!userId) {
        remote.w(QStringLiteral("QR_SERVICE: No resolvable user_id"), std::nullopt, std::nullopt,
                 Json{{"slotId", toStd(slot)}, {"linkedUserId", idOrNull(linked)}});
        keyStepPending = true;
      } else {
        std::exception_ptr saveFailure;
        try {
          auto learning = _learnKeys(parsed, name, *userId, source);
          keys = co_await learning;
        } catch (...) {
          saveFailure = std::current_exception();
        }
        if (saveFailure) {
          remote.e(QStringLiteral("QR_SERVICE: Failed to save key locally"),
                   exceptionString(saveFailure, QStringLiteral("?")), std::nullopt, Json{{"slotId", toStd(slot)}});
        } else if (keys.saved) {
          // A server copy only of a key the user confirmed here: the server must not learn a
          // "qr" key that nobody compared.
          std::exception_ptr copyFailure;
          // The local save stands whatever happens here: a failed post is logged and the result
          // still reports the key as saved.
          try {
            Json body{{"slot_id", toStd(slot)},
                      {"public_key", toStd(*parsed.publicKey)},
                      {"source", "qr"},
                      {"metadata", Json{{"display_name", toStd(name)},
                                        {"scanned_at", toStd(localIso(_clock.nowUtc()))},
                                        {"updated", keys.updated}}}};
            auto posting = _api->post(QStringLiteral("/encryption/contacts"), std::move(body));
            co_await posting;
          } catch (...) {
            copyFailure = std::current_exception();
          }
          if (copyFailure)
            AppLogger::instance().w(QStringLiteral("QR_SERVICE: server copy of the scanned key failed"),
                                    Json{{"slotId", toStd(slot)}}, exceptionString(copyFailure, QStringLiteral("?")));
        }
      }
    } else {
      remote.w(QStringLiteral("QR_SERVICE: No public key in QR"), std::nullopt, std::nullopt,
               Json{{"slotId", toStd(slot)}});
    }

    bool existed = false;
    std::exception_ptr addFailure;
    try {
      auto adding = ContactsEndpoints(*_api).add(slot);
      co_await adding;
    } catch (...) {
      addFailure = std::current_exception();
    }
    if (!addFailure) {
      remote.i(QStringLiteral("QR_SERVICE: Added new contact"), Json{{"slotId", toStd(slot)}});
    } else {
      // Keys stored by the step above are not rolled back when the add fails, so an error result
      // can leave a key in the local store.
      const QString text = exceptionString(addFailure, QStringLiteral("?"));
      if (!marksExisting(text)) {
        remote.e(QStringLiteral("QR_SERVICE: Failed to add contact"), text, std::nullopt,
                 Json{{"slotId", toStd(slot)}});
        co_return QRContactResult::error(QStringLiteral("Ошибка добавления контакта: ") + text);
      }
      existed = true;
      remote.i(QStringLiteral("QR_SERVICE: Contact already exists, key updated"),
               Json{{"slotId", toStd(slot)}, {"error", toStd(text)}});
    }

    // Once added, the contact can appear in the list with its user id. For a camera scan, this is
    // then the point where the confirmation dialog opens, after the add. A failure here is only
    // logged, because the contact itself is already on the server.
    if (keyStepPending) {
      std::exception_ptr retryFailure;
      try {
        auto finding = _userIdFromContactList(slot);
        const std::optional<int64_t> userId = co_await finding;
        if (userId) {
          auto learning = _learnKeys(parsed, name, *userId, source);
          keys = co_await learning;
          remote.i(QStringLiteral("QR_SERVICE: Key saved after contacts fallback"),
                   Json{{"slotId", toStd(slot)}, {"userId", *userId}, {"keyUpdated", keys.updated}});
        }
      } catch (...) {
        retryFailure = std::current_exception();
      }
      if (retryFailure)
        remote.w(QStringLiteral("QR_SERVICE: post-add /contacts fallback failed"), std::nullopt, std::nullopt,
                 Json{{"slotId", toStd(slot)}, {"error", toStd(exceptionString(retryFailure, QStringLiteral("?")))}});
    }

    // Only a confirmed camera key sets `saved`. A chat link whose key was stored unverified for a
    // new contact therefore ends as `added`, and for an existing one as `alreadyExistsNoKey`.
    QRContactResult outcome = existed && keys.saved ? QRContactResult::keyUpdated(name)
                              : keys.saved          ? QRContactResult::newContactWithKey(name)
                              : existed             ? QRContactResult::alreadyExistsNoKey(name)
                                                    : QRContactResult::added(name);
    // None of the factories sets this flag, so it is copied separately; it can accompany a
    // successful add.
    outcome.storedKeyDiffers = keys.differs;
    result = outcome;
  } catch (...) {
    unexpected = std::current_exception();
  }
  if (unexpected) {
    const QString text = exceptionString(unexpected, QStringLiteral("?"));
    remote.e(QStringLiteral("QR_SERVICE: Unexpected error"), text, std::nullopt, Json{{"slotId", toStd(slot)}});
    co_return QRContactResult::error(QStringLiteral("Ошибка: ") + text);
  }
  // `result` has a value here: the `try` block either set it, returned early, or threw and was
  // handled above.
  co_return *result;
}

QString QRContactService::differingKeyWarning(const QString& name) {
  return QStringLiteral(
             "Ключ в этом QR не совпадает с сохранённым ключом контакта %1. Сохранённый ключ "
             "оставлен: отсканируйте QR камерой с экрана контакта, чтобы сверить ключ")
      .arg(name);
}

namespace {

// `QPointer` becomes null when its object is destroyed, so closing the screen during the wait
// drops the hint. `clock` is a plain pointer and must remain valid until the wait is over.
QCoro::Task<void> followUpHint(QPointer<QObject> context, Clock* clock) {
  co_await clock->sleep(std::chrono::milliseconds(4000));
  if (context)
    AppNotificationService::info(
        QStringLiteral("Для полного E2E шифрования попросите контакт отсканировать ваш QR-код"));
}

}  // namespace

// Shows one toast for the outcome, plus a warning if a stored key differs. An error returns early,
// so it is never followed by the warning or the hint.
void QRContactService::showResultSnackBar(QObject* context, const QRContactResult& result, Clock& clock) {
  if (!context) return;
  const QString name = result.displayName.value_or(QString());
  if (!result.success) {
    AppNotificationService::error(result.errorMessage.value_or(QStringLiteral("Неизвестная ошибка")));
    return;
  }
  if (result.contactExisted && result.keySaved)
    AppNotificationService::success(QStringLiteral("🔄 Ключ контакта %1 обновлён и верифицирован").arg(name));
  else if (result.keySaved)
    AppNotificationService::success(QStringLiteral("✅ Контакт %1 добавлен с E2E ключом").arg(name));
  else if (result.contactExisted)
    AppNotificationService::warning(QStringLiteral("Контакт %1 уже в списке").arg(name));
  else
    AppNotificationService::success(QStringLiteral("Контакт %1 добавлен").arg(name));
  if (result.storedKeyDiffers) AppNotificationService::warning(differingKeyWarning(name));
  // The task is not awaited, so the toast call returns at once and the hint runs on its own. Only
  // a new contact with a saved key gets it; an updated key does not.
  if (result.keySaved && !result.contactExisted) (void)followUpHint(QPointer<QObject>(context), &clock);
}

}  // namespace tamrix

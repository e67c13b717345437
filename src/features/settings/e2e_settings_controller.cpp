/*
 * Turns each button of the encryption settings into a coroutine that asks for confirmation where
 * needed, works through the injected services and reports with a toast. The coroutines hold the
 * controller by QPointer and check it after a wait before they use it again. The shown state is
 * written only by _setLoading and _loadRun, which signal the change. Making or renewing a pair
 * stores it locally, registers it with the server and then ends in _endKeyAction, which reloads on
 * success. The reminder feeds into the same renewal, driven by a date kept in preferences.
 */
#include "features/settings/e2e_settings_controller.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/settings/data/encryption_keys_api.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/device_id_helper.h"
#include "services/contacts/contact_qr_data.h"
#include "services/crypto/crypto_primitives.h"
#include "services/crypto/encryption_service.h"
#include "services/crypto/rsa_key_text.h"
#include "services/keys/contact_keys_service.h"
#include "services/keys/key_service.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <QCoroFuture>
#include <QtConcurrent/QtConcurrentRun>

#include <cmath>

namespace tamrix {

namespace {

QString failureText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("?")); }

// An integer, a real (truncated) or a decimal text; none otherwise.
std::optional<int64_t> readInteger(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<int64_t>();
  if (value->is_number_unsigned()) return static_cast<int64_t>(value->get<uint64_t>());
  if (value->is_number_float()) {
    const double real = value->get<double>();
    // NaN and infinity have no integer value, so they are refused before the cast; 3.9 becomes 3
    // and -3.9 becomes -3.
    if (!std::isfinite(real)) return std::nullopt;
    return static_cast<int64_t>(std::trunc(real));
  }
  if (value->is_string()) {
    bool ok = false;
    // The whole trimmed text must be a number: " 42 " gives 42, while "4.5" and "42a" give none.
    const qlonglong parsed = toQString(value->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

// A text field that may be absent or null; anything but text is a broken entry.
std::optional<QString> optionalText(const Json& entry, const char* key, const char* fallbackKey = nullptr) {
  const Json* value = mapread::present(entry, key);
  // The fallback is read only when the first field is absent; a first field of the wrong type
  // throws below instead of being passed over.
  if (!value && fallbackKey) value = mapread::present(entry, fallbackKey);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw AppException(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
  return toQString(value->get_ref<const std::string&>());
}

// A 2048-bit pair made on the background pool: the loop keeps painting meanwhile. The main loop
// makes it when the pool could not.
QCoro::Task<QMap<QString, QString>> generatePairOffLoop(EncryptionService& encryption) {
  using Pair = QMap<QString, QString>;
  std::optional<Pair> made;
  try {
    QFuture<Pair> future = QtConcurrent::run(&backgroundPool(), [] {
      // The lambda captures nothing, so the worker thread shares no object with the event loop and
      // hands back only the finished texts.
      const crypto::Pkey key = crypto::rsaGenerate(2048);
      Pair pair;
      pair.insert(QStringLiteral("publicKey"), RsaKeyText::publicKeyToText(key));
      pair.insert(QStringLiteral("privateKey"), RsaKeyText::privateKeyToText(key));
      return pair;
    });
    Pair result = co_await std::move(future);
    made = std::move(result);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ RSA keys were not made off the loop: ") +
                            QString::fromUtf8(error.what()));
  }
  // The fallback stands after the handler because C++ does not allow co_await inside a catch
  // block; an empty value here means the pool failed.
  if (made) co_return *made;
  Pair pair = co_await encryption.generateRSAKeyPair();
  co_return pair;
}

}  // namespace

// Deps carries references and plain pointers, so the services must outlive this controller and
// also those coroutines that still use them after it is gone.
E2eSettingsController::E2eSettingsController(Deps deps, Ui ui, QObject* parent)
    : QObject(parent), _deps(std::move(deps)), _ui(std::move(ui)) {}

E2eSettingsController::~E2eSettingsController() = default;

// --- the list's values ---

std::vector<ContactPublicKey> E2eSettingsController::parseServerContacts(const Json& answer) {
  std::vector<ContactPublicKey> records;
  if (!answer.is_object()) return records;
  const Json* list = mapread::present(answer, "contacts");
  // An empty "contacts" list still counts as a list, so "data" is not consulted then.
  if (!list || !list->is_array()) list = mapread::present(answer, "data");
  if (!list || !list->is_array()) return records;
  for (const Json& entry : *list) {
    // One malformed entry rejects the whole answer: the exception reaches _loadContactKeys, which
    // then merges nothing and keeps to the local records.
    if (!entry.is_object()) throw AppException(QStringLiteral("contact entry is not an object"));
    const std::optional<int64_t> userId = readInteger(mapread::present(entry, "user_id"));
    const std::optional<QString> publicKey = optionalText(entry, "public_key");
    // An entry without a usable id or key cannot be stored for anyone, so it is skipped and the
    // rest of the list still counts.
    if (!userId || *userId == 0 || !publicKey || publicKey->isEmpty()) continue;
    ContactPublicKey record;
    record.userId = *userId;
    record.publicKey = *publicKey;
    const Json* version = mapread::present(entry, "key_version");
    if (!version) version = mapread::present(entry, "version");
    // A missing or unreadable version counts as 1. The choice of field comes first: with
    // key_version "x" and version 3 the result is 1, not 3.
    record.version = readInteger(version).value_or(1);
    const Json* time = mapread::present(entry, "updated_at");
    if (!time) time = mapread::present(entry, "created_at");
    if (time) record.updatedAt = e2eParseIsoTime(*time);
    // Whatever the server says of where a key came from, a key it lists is a key from the
    // server: only this device's own scans and confirmations make a key trusted.
    record.source = QStringLiteral("server");
    record.name = optionalText(entry, "user_name", "name");
    record.email = optionalText(entry, "user_email", "email");
    records.push_back(std::move(record));
  }
  return records;
}

std::optional<QString> E2eSettingsController::contactLabel(const ContactPublicKey& record) {
  if (record.name) return record.name;
  if (record.email) return record.email;
  return std::nullopt;
}

QString E2eSettingsController::contactTitle(const ContactPublicKey& record) {
  return contactLabel(record).value_or(QStringLiteral("Контакт"));
}

QString E2eSettingsController::avatarLetter(const ContactPublicKey& record) {
  // No label at all gives "К", the first letter of the default title; a label of nothing but
  // spaces trims to empty and gives "?". " анна" gives "А".
  const QString trimmed = contactLabel(record).value_or(QStringLiteral("К")).trimmed();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  return trimmed.left(1).toUpper();
}

QString E2eSettingsController::contactSubtitle(const ContactPublicKey& record) {
  // User 42 with version 3 and source "server" reads "ID: 42 · v3 · SERVER".
  return QStringLiteral("ID: %1 · v%2 · %3").arg(record.userId).arg(record.version).arg(record.source.toUpper());
}

// --- loading ---

void E2eSettingsController::open() {
  // A QCoro task starts at once and runs on after its handle is dropped, so the load reaches its
  // first real wait before the reminder check begins.
  _loadRun(this);
  checkKeyRotationReminder();
}

void E2eSettingsController::reload() { _loadRun(this); }

void E2eSettingsController::_setLoading(bool loading) {
  // Loading starts out true, so the first load signals nothing here and listeners hear of it only
  // when it ends.
  if (_state.loading == loading) return;
  _state.loading = loading;
  Q_EMIT changed();
}

// Collects everything in locals and publishes it in one step, so a listener never sees a new key
// beside an old contact list. The controller must be alive at the call, since it is used before
// the first wait.
QCoro::Task<void> E2eSettingsController::_loadRun(QPointer<E2eSettingsController> self) {
  self->_setLoading(true);
  std::exception_ptr failure;
  bool present = false;
  std::optional<QString> publicKey;
  std::vector<ContactPublicKey> contacts;
  try {
    EncryptionService& encryption = self->_deps.encryption;
    present = co_await encryption.hasKeys();
    // The public key is read only when a pair exists; otherwise it is published as none, and
    // _showQrRun has nothing to show.
    if (present && self) publicKey = co_await encryption.getPublicKey();
    if (self) {
      std::vector<ContactPublicKey> loaded = co_await self->_loadContactKeys();
      contacts = std::move(loaded);
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка загрузки ключей: ") + failureText(failure));
    // Only the loading flag changes on failure; the keys and contacts of the previous load stay on
    // display.
    if (self) self->_setLoading(false);
    co_return;
  }
  if (!self) co_return;
  self->_state.keysPresent = present;
  self->_state.ownPublicKey = publicKey;
  self->_state.contactKeys = std::move(contacts);
  self->_state.loading = false;
  Q_EMIT self->changed();
}

QCoro::Task<std::vector<ContactPublicKey>> E2eSettingsController::_loadContactKeys() {
  // Taken before the first wait, so the code after it reaches the service without going through
  // this controller, which may be gone by then.
  ContactKeysService& contactKeys = _deps.contactKeys;
  std::exception_ptr failure;
  try {
    // A missing server takes the same path as a failed request: a logged warning, then the local
    // records. Only a failure to read those reaches _loadRun.
    if (!_deps.server) throw AppException(QStringLiteral("нет соединения с сервером"));
    auto fetching = _deps.server->contactKeys();
    const Json answer = co_await fetching;
    std::vector<ContactPublicKey> records = parseServerContacts(answer);
    // Records are merged only after the whole answer has parsed, and an empty list is not applied,
    // so it leaves the stored keys alone.
    if (!records.empty()) co_await contactKeys.applyServerContactKeys(std::move(records));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) AppLogger::instance().w(QStringLiteral("⚠️ Не удалось загрузить контакты: ") + failureText(failure));
  // The device's own records in every case: the server's list is only a source to merge.
  std::vector<ContactPublicKey> all = co_await contactKeys.getAllContactKeys();
  co_return all;
}

// --- the own pair ---

QCoro::Task<void> E2eSettingsController::_makeAndRegisterPair(QPointer<E2eSettingsController> self,
                                                            bool resetServerKeys) {
  // Held apart from self because the two saves and the cache clearing run to their end even if the
  // controller goes away between them.
  EncryptionService& encryption = self->_deps.encryption;
  QMap<QString, QString> pair;
  if (self->_deps.generatePair) {
    auto generating = self->_deps.generatePair();
    pair = co_await std::move(generating);
  } else {
    pair = co_await generatePairOffLoop(encryption);
  }
  // Nothing has been stored yet, so stopping here leaves the current pair as it was.
  if (!self) co_return;
  const QString privateKey = pair.value(QStringLiteral("privateKey"));
  const QString publicKey = pair.value(QStringLiteral("publicKey"));
  // QMap::value gives an empty string for a missing entry, so this catches both absent and empty
  // halves before either is saved.
  if (privateKey.isEmpty() || publicKey.isEmpty()) throw AppException(QStringLiteral("RSA key generation failed"));
  // The private key first: saving it archives the current one (and stops when that fails), so a
  // failure from here on leaves a usable pair behind.
  co_await encryption.savePrivateKey(privateKey);
  co_await encryption.savePublicKey(publicKey);
  // The caches are dropped after both writes; dropped earlier, they could be filled again with the
  // old pair while the saves were waiting.
  encryption.clearKeyCache(true);
  encryption.keyCacheScope().invalidate(QStringLiteral("e2e_settings_new_keys"));
  if (!self) co_return;
  // Written in the format checkKeyRotationReminder parses, and before any server step, so the
  // reminder's count restarts even when registration fails.
  self->_deps.preferences.setString(QLatin1String(kLastKeyGenerationDate),
                                    self->_deps.clock.nowUtc().toLocalTime().toString(Qt::ISODateWithMs));
  EncryptionKeysApi* server = self->_deps.server;
  DeviceIdHelper* deviceIds = self->_deps.deviceIds;
  // Thrown with the new pair already stored: the action is reported as failed, but the keys on the
  // device are the new ones.
  if (!server || !deviceIds) throw AppException(QStringLiteral("нет соединения с сервером"));
  const QString deviceId = co_await deviceIds->getDeviceId();
  const QString deviceName = co_await deviceIds->getDeviceName();
  if (!self) co_return;
  // The server forgets the old keys only once the new pair is stored here.
  if (resetServerKeys) {
    // Best effort: the registration below replaces the server's key anyway.
    auto deleting = _deleteServerKeys(self);
    co_await deleting;
    if (!self) co_return;
  }
  co_await server->registerDevice(deviceId, deviceName, publicKey, privateKey);
}

void E2eSettingsController::generateKeys() { _generateRun(this, false); }
void E2eSettingsController::quickStart() { _generateRun(this, true); }

// If the controller vanishes during the work, _makeAndRegisterPair returns without an exception;
// _endKeyAction then answers false, and no QR code follows.
QCoro::Task<void> E2eSettingsController::_generateRun(QPointer<E2eSettingsController> self, bool thenShowQr) {
  self->_setLoading(true);
  std::exception_ptr failure;
  try {
    co_await _makeAndRegisterPair(self, false);
  } catch (...) {
    failure = std::current_exception();
  }
  auto ending = _endKeyAction(self, failure, QStringLiteral("✅ Ключи сгенерированы успешно"));
  const bool done = co_await ending;
  // _endKeyAction has already waited for the reload, so the QR code is built from the new public
  // key. The check of keysPresent covers a reload that failed, which does not turn the action's
  // success into false.
  if (done && thenShowQr && self && self->_state.keysPresent) co_await _showQrRun(self);
}

QCoro::Task<bool> E2eSettingsController::_endKeyAction(QPointer<E2eSettingsController> self,
                                                       std::exception_ptr failure, QString success) {
  if (!self) co_return false;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + failureText(failure));
    // The load on the success path clears the flag itself; here no load follows, so it must be
    // cleared by hand.
    self->_setLoading(false);
    co_return false;
  }
  AppNotificationService::success(success);
  co_await _loadRun(self);
  co_return true;
}

void E2eSettingsController::regenerateKeys() { _regenerateRun(this); }

QCoro::Task<void> E2eSettingsController::_regenerateRun(QPointer<E2eSettingsController> self) {
  // Without a dialog to ask, the answer counts as no, and the keys stay as they are.
  if (!self->_ui.confirmRegeneration) co_return;
  auto asking = self->_ui.confirmRegeneration();
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  self->_setLoading(true);
  std::exception_ptr failure;
  try {
    // The new pair replaces the current one, which goes into the key history: messages wrapped
    // for it stay readable, and a failure before the save leaves it in place.
    co_await _makeAndRegisterPair(self, true);
  } catch (...) {
    failure = std::current_exception();
  }
  auto ending = _endKeyAction(self, failure, QStringLiteral("✅ Новые ключи созданы! Обменяйтесь QR с контактами"));
  co_await ending;
}

QCoro::Task<std::optional<QString>> E2eSettingsController::_deleteServerKeys(QPointer<E2eSettingsController> self) {
  // Read before the first wait, and self is not used after it, so callers need a living controller
  // only at the moment of the call.
  EncryptionKeysApi* server = self->_deps.server;
  std::exception_ptr failure;
  try {
    // Thrown inside the try so that a missing server comes back as a failure text, like a refused
    // request.
    if (!server) throw AppException(QStringLiteral("нет соединения с сервером"));
    auto deleting = server->deleteOwnKeys();
    co_await deleting;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return std::nullopt;
  const QString text = failureText(failure);
  AppLogger::instance().w(QStringLiteral("⚠️ Не удалось удалить ключи на сервере: ") +
                          text);
  co_return text;
}

void E2eSettingsController::deleteKeys() { _deleteKeysRun(this); }

// Deletes locally first, then on the server. An exception in a local step skips the server call
// and ends as an ordinary failure, while a refusal by the server has its own message, because the
// local keys are gone by then.
QCoro::Task<void> E2eSettingsController::_deleteKeysRun(QPointer<E2eSettingsController> self) {
  if (!self->_ui.confirmKeyDeletion) co_return;
  auto asking = self->_ui.confirmKeyDeletion();
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  self->_setLoading(true);
  std::exception_ptr failure;
  std::optional<QString> serverFailure;
  try {
    EncryptionService& encryption = self->_deps.encryption;
    co_await encryption.deleteKeys();
    // The dialog promises that old messages become unreadable: the archived keys go too.
    co_await encryption.deleteKeyHistory();
    // Cleared after the deletions, so that a cached copy does not keep the removed keys in use.
    encryption.clearKeyCache(true);
    encryption.keyCacheScope().invalidate(QStringLiteral("e2e_settings_keys_deleted"));
    if (self) {
      auto deleting = _deleteServerKeys(self);
      serverFailure = co_await deleting;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure && serverFailure && self) {
    // Gone from this device, still listed by the server: the user must not read it as done.
    AppNotificationService::error(QStringLiteral("❌ Не удалось удалить ключи на сервере: ") + *serverFailure);
    // The reload is needed despite the error: it shows that the local pair is gone and clears the
    // loading flag.
    co_await _loadRun(self);
    co_return;
  }
  auto ending = _endKeyAction(self, failure, QStringLiteral("✅ Ключи удалены"));
  co_await ending;
}

void E2eSettingsController::deleteContact(const ContactPublicKey& record) { _deleteContactRun(this, record); }

// The record is taken by value because the caller's reference may point into the contact list,
// which a reload replaces while this coroutine waits.
QCoro::Task<void> E2eSettingsController::_deleteContactRun(QPointer<E2eSettingsController> self,
                                                           ContactPublicKey record) {
  // A contact with neither name nor e-mail is called by its id, for example "42", in both the
  // question and the toast.
  const QString label = contactLabel(record).value_or(QString::number(record.userId));
  if (!self->_ui.confirmContactDeletion) co_return;
  auto asking = self->_ui.confirmContactDeletion(label);
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  std::exception_ptr failure;
  try {
    EncryptionKeysApi* server = self->_deps.server;
    if (!server) throw AppException(QStringLiteral("нет соединения с сервером"));
    // The server first: a key it still lists would come back with the next load.
    auto deleting = server->deleteContactKey(record.userId);
    co_await deleting;
    // Reached only after the server has accepted the deletion; when it refuses, the local key
    // stays too, and both sides still agree.
    if (self) co_await self->_deps.contactKeys.deleteContactPublicKey(record.userId);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + failureText(failure));
    co_return;
  }
  AppNotificationService::success(QStringLiteral("✅ Ключ ") + label + QStringLiteral(" удален"));
  co_await _loadRun(self);
}

void E2eSettingsController::deleteAllMessages() { _deleteAllMessagesRun(this); }

QCoro::Task<void> E2eSettingsController::_deleteAllMessagesRun(QPointer<E2eSettingsController> self) {
  if (!self->_ui.confirmDeleteAllMessages) co_return;
  auto asking = self->_ui.confirmDeleteAllMessages();
  const bool yes = co_await std::move(asking);
  if (!yes || !self) co_return;
  if (self->_ui.showDeletionProgress) self->_ui.showDeletionProgress();
  // Copied out before the wait, so the progress display can be taken down even when the controller
  // no longer exists.
  auto hide = self->_ui.hideDeletionProgress;
  std::exception_ptr failure;
  int64_t deleted = 0;
  try {
    EncryptionKeysApi* server = self->_deps.server;
    if (!server) throw AppException(QStringLiteral("нет соединения с сервером"));
    auto deleting = server->deleteMessages();
    const Json answer = co_await deleting;
    // An answer without a readable count is still a success and is reported as 0 messages.
    if (answer.is_object()) deleted = readInteger(mapread::present(answer, "deleted")).value_or(0);
  } catch (...) {
    failure = std::current_exception();
  }
  // Runs after success and failure alike, and before the check of self; after that check, a closed
  // controller would leave the progress display open.
  if (hide) hide();
  if (!self) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + failureText(failure));
    co_return;
  }
  AppNotificationService::success(QStringLiteral("✅ Удалено сообщений: %1").arg(deleted));
}

// --- the own card ---

void E2eSettingsController::showMyQrCode() { _showQrRun(this); }

QCoro::Task<void> E2eSettingsController::_showQrRun(QPointer<E2eSettingsController> self) {
  if (!self->_state.ownPublicKey) co_return;
  // Copied because a reload may replace the state during the waits below; the card and the text
  // passed to showOwnQr must carry the same key.
  const QString publicKey = *self->_state.ownPublicKey;
  const QString slot = self->_deps.slotId ? self->_deps.slotId().trimmed() : QString();
  // The card is addressed by the slot id, so a missing or blank one ends the action before any key
  // is read.
  if (slot.isEmpty()) {
    AppNotificationService::error(QStringLiteral("Не удалось определить ваш Tamrix ID для QR-кода"));
    co_return;
  }
  ContactQRData card;
  card.userId = slot;
  card.publicKey = publicKey;
  if (self->_deps.user) {
    const std::optional<Json> user = self->_deps.user();
    if (user && user->is_object()) {
      const Json* name = mapread::present(*user, "display_name");
      if (!name) name = mapread::present(*user, "name");
      const QString text = mapread::textForm(name).value_or(QString()).trimmed();
      // The name is optional: a blank one leaves displayName unset and the card is shown without
      // it.
      if (!text.isEmpty()) card.displayName = text;
    }
  }
  std::exception_ptr failure;
  try {
    if (KeyService* keys = self->_deps.keys) {
      const std::optional<QString> identity = co_await keys->getPublicKeyBase64();
      // A missing identity key is left off the card, but an exception while reading it or the
      // device id cancels the whole card.
      if (identity && !identity->isEmpty()) card.identityPublicKey = identity;
    }
    if (self && self->_deps.deviceIds) card.deviceId = co_await self->_deps.deviceIds->getDeviceId();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ Ошибка: ") + failureText(failure));
    co_return;
  }
  card.timestamp = self->_deps.clock.nowUtc().toLocalTime();
  if (self->_ui.showOwnQr) self->_ui.showOwnQr(card.toQRString(), publicKey);
}

void E2eSettingsController::scanQrCode() {
  if (_ui.openQrScanner) {
    _ui.openQrScanner();
    return;
  }
  // Only a screen shown without the session's services has no scanner to open.
  AppNotificationService::warning(QStringLiteral("QR-сканер недоступен"));
}

// --- the reminder ---

void E2eSettingsController::checkKeyRotationReminder() {
  const std::optional<QString> stored = _deps.preferences.getString(QLatin1String(kLastKeyGenerationDate));
  // No stored date means there is no age to measure, so no reminder is planned.
  if (!stored) return;
  const QDateTime when = QDateTime::fromString(stored->trimmed(), Qt::ISODateWithMs);
  if (!when.isValid()) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка проверки напоминания о ключах: ") +
                            QStringLiteral("FormatException: Invalid date format ") + *stored);
    return;
  }
  // Whole days, truncated, between the two local times.
  const qint64 seconds = when.secsTo(_deps.clock.nowUtc().toLocalTime());
  // 29 days and 23 hours are 2588400 seconds, which gives 29 and no reminder; 2592000 seconds give
  // exactly 30 and one is planned. A date in the future gives zero or less and stays quiet.
  const int age = static_cast<int>(seconds / 86400);
  if (age < kReminderAgeDays) return;
  _reminderAge = age;
  // The timer is made and connected once, so repeated checks do not add further connections that
  // would each open a reminder.
  if (!_reminderTimer) {
    _reminderTimer = _deps.clock.createTimer(this);
    _reminderTimer->setSingleShot(true);
    // The age is read when the timer fires, not captured, so the dialog shows the value of the
    // latest check.
    connect(_reminderTimer, &ClockTimer::timeout, this, [this] { _reminderRun(this, _reminderAge); });
  }
  _reminderTimer->start(kReminderDelay);
}

QCoro::Task<void> E2eSettingsController::_reminderRun(QPointer<E2eSettingsController> self, int ageDays) {
  if (!self->_ui.showReminder) co_return;
  auto asking = self->_ui.showReminder(ageDays);
  const ReminderChoice choice = co_await std::move(asking);
  if (!self) co_return;
  // Choosing later matches neither branch: the stored date stays, and the next check reminds
  // again.
  if (choice == ReminderChoice::postpone) self->_postponeReminder();
  // Renewing still asks for its own confirmation; a refusal there leaves both the keys and the
  // date unchanged.
  if (choice == ReminderChoice::renew) co_await _regenerateRun(self);
}

void E2eSettingsController::_postponeReminder() {
  // 23 days back: the 30-day mark comes round again in 7 days.
  const QDateTime back = _deps.clock.nowUtc().toLocalTime().addDays(-23);
  // The toast promises a new reminder in 7 days, so it is shown only once the shifted date has
  // been stored.
  if (!_deps.preferences.setString(QLatin1String(kLastKeyGenerationDate),
                                   back.toString(Qt::ISODateWithMs))) {
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка отложения напоминания: ") + _deps.preferences.lastError());
    return;
  }
  AppNotificationService::info(QStringLiteral("Напомним через 7 дней"));
}

}  // namespace tamrix

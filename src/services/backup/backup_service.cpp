/*
 * Turns the account's key material in the secure store into an encrypted container and back.
 * Creation collects a JSON payload, derives the public header from it and seals both; the local
 * variant then writes the result to the backups folder. Restoring parses and decrypts the bytes,
 * checks the payload, plans the deletes and writes, and only then changes the store, undoing its
 * changes as far as it can on failure. Sealing and opening run on the background pool, with the
 * coroutine waiting for them. The collecting and restoring steps share the item names, so a change
 * to one must be matched in the other.
 */
#include "services/backup/backup_service.h"

#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "logging/leveled_logger.h"
#include "services/account/device_link_service.h"
#include "services/backup/backup_container.h"
#include "services/storage/secure_storage_service.h"
#include "utils/json_text_form.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringDecoder>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <set>
#include <vector>

namespace tamrix {
namespace {

// Built on the first call; the language makes that initialization happen once even when threads
// race for it.
const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("BackupService"));
  return log;
}

// The index follows directly, as in "rsa_private_key_history_0".
constexpr const char* kHistoryPrefix = "rsa_private_key_history_";

bool isContactItem(const QString& name) {
  return name.startsWith(QLatin1String("contact_public_key_")) ||
         name.startsWith(QLatin1String("contact_identity_key_"));
}

// Accepts ASCII digits alone, not the digits of other scripts. The empty check is needed because
// all_of is true for an empty range.
bool isDecimal(const QString& text) {
  return !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

QString failureText(const std::exception_ptr& error) {
  return QStringLiteral("Ошибка: ") + exceptionString(error, QStringLiteral("unknown"));
}

RestoreResult restoreFailure(const QString& error) { return RestoreResult{false, {}, error}; }

}  // namespace

// The store is held by reference and must outlive the service and the operations that use it.
BackupService::BackupService(SecureStorageService& storage, Options options)
    : _storage(storage), _options(std::move(options)) {}

QString BackupService::defaultBackupsDir() {
  return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QStringLiteral("/backups");
}

// Trimming comes before the cut, so surrounding blanks do not use up the 280 units.
std::optional<QString> BackupService::normalizeComment(const std::optional<QString>& comment) {
  if (!comment) return std::nullopt;
  const QString trimmed = comment->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed.left(280);
}

// The colons go because Windows does not allow them in file names. A time part of "T07:08:09.123"
// becomes "T07-08-09"; text without a dot is kept whole.
QString BackupService::fileNameFor(const QString& createdAt) {
  QString stamp = createdAt;
  stamp.replace(QLatin1Char(':'), QLatin1Char('-'));
  const qsizetype dot = stamp.indexOf(QLatin1Char('.'));
  if (dot >= 0) stamp.truncate(dot);
  return QStringLiteral("tamrix-backup-") + stamp + QStringLiteral(".tmxb");
}

// The text carries no time zone. fileNameFor cuts it at the dot, and listBackups reads such text
// back as ISO with milliseconds, so a new format has to suit both.
QString BackupService::_nowText() const {
  const QDateTime now = _options.now ? _options.now() : QDateTime::currentDateTime();
  return now.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QCoro::Task<Json> BackupService::_collectBackupData(std::optional<QString> comment) {
  Json payload = Json::object();
  // Payload key first, store item second. The names differ for the RSA keys and the user id;
  // _restore maps them back by hand, so both lists must change together.
  const std::pair<const char*, const char*> singles[] = {{"rsa_private_key", "rsa_private_key_v1"},
                                                         {"rsa_public_key", "rsa_public_key_v1"},
                                                         {"ed25519_private_key", "ed25519_private_key"},
                                                         {"ed25519_public_key", "ed25519_public_key"},
                                                         {"user_id", "user_slot_id"}};
  for (const auto& [payloadKey, item] : singles) {
    const std::optional<QString> value = co_await _storage.readChecked(QLatin1String(item));
    // An absent item leaves its key out of the payload instead of storing an empty value.
    if (value) payload[payloadKey] = value->toStdString();
  }
  const std::optional<QString> countText = co_await _storage.readChecked(QStringLiteral("rsa_key_history_count"));
  // Stays false when the store has no count, so a missing, non-numeric, zero or negative count
  // skips the history altogether.
  bool ok = false;
  const int count = countText ? countText->trimmed().toInt(&ok) : 0;
  if (ok && count > 0) {
    payload["rsa_key_history_count"] = count;
    Json history = Json::object();
    for (int i = 0; i < count; ++i) {
      const std::optional<QString> key =
          co_await _storage.readChecked(QLatin1String(kHistoryPrefix) + QString::number(i));
      // Entries are keyed by their index, so a gap keeps the others in place: a count of 3 with
      // item 1 absent gives the keys "0" and "2" and still records 3.
      if (key) history[QString::number(i).toStdString()] = key->toStdString();
    }
    if (!history.empty()) payload["rsa_key_history"] = history;
  }
  const QMap<QString, QString> all = co_await _storage.readAll(true);
  Json contacts = Json::object();
  for (auto it = all.cbegin(); it != all.cend(); ++it)
    if (isContactItem(it.key())) contacts[it.key().toStdString()] = it.value().toStdString();
  if (!contacts.empty()) payload["contacts"] = contacts;
  // Must come before the fields below: they are set on every backup and would make an empty
  // payload look filled.
  if (payload.empty()) throw AppException(QStringLiteral("Нет данных для резервного копирования"));

  payload["backup_version"] = 2;
  payload["created_at"] = _nowText().toStdString();
  payload["app_version"] =
      (_options.appVersion.isEmpty() ? QStringLiteral("unknown") : _options.appVersion).toStdString();
  const std::optional<QString> normalized = normalizeComment(comment);
  if (normalized) payload["comment"] = normalized->toStdString();
  co_return payload;
}

QCoro::Task<PreparedBackupPackage> BackupService::createBackupPackage(QString password,
                                                                      std::optional<QString> comment) {
  // The length is in UTF-16 code units and is checked before the store is read. Restoring has no
  // such check, so a container sealed with a shorter password can still be tried.
  if (password.size() < 8) throw AppException(QStringLiteral("Пароль должен быть минимум 8 символов"));
  const Json payload = co_await _collectBackupData(comment);

  // The header is filled from the payload, not from the store or the clock again, so the public
  // copy matches the encrypted one. Whatever is put here can be read without the password; the
  // keys stay in the payload only.
  BackupPublicMetadata header;
  header.backupVersion = payload["backup_version"].get<int>();
  header.createdAt = jsonTextOrEmpty(payload["created_at"]);
  header.comment = payload.contains("comment") ? normalizeComment(jsonTextOrEmpty(payload["comment"])) : std::nullopt;
  if (payload.contains("app_version")) header.appVersion = jsonTextOrEmpty(payload["app_version"]);
  if (payload.contains("user_id")) header.userId = jsonTextOrEmpty(payload["user_id"]);

  const QByteArray plain = dumpJson(payload);
  // The worker gets its own copies, so it never reaches into the coroutine's frame or the service
  // while it seals.
  auto future = QtConcurrent::run(&backgroundPool(),
                                  [plain, header, password] { return BackupContainer::seal(plain, header, password); });
  const QByteArray bytes = co_await future;
  PreparedBackupPackage package{fileNameFor(header.createdAt), bytes, bytes.size(), header};
  co_return package;
}

// Wraps createBackupPackage without a comment and turns whatever is thrown inside the try block,
// from a short password to a full disk, into a failed result.
QCoro::Task<BackupResult> BackupService::createBackup(QString password) {
  logger().info(QStringLiteral("📦 Создание резервной копии..."));
  // Read before the seal: the file is still written when the service went while it sealed.
  const QString backupsDir = _options.backupsDir;
  std::exception_ptr failure;
  try {
    const PreparedBackupPackage package = co_await createBackupPackage(password, std::nullopt);
    if (!QDir().mkpath(backupsDir)) throw AppException(QStringLiteral("Не удалось создать папку ") + backupsDir);
    const QString path = backupsDir + QLatin1Char('/') + package.filename;
    // QSaveFile writes to a temporary file and renames it on commit, so a failed write leaves
    // neither a partial backup nor damage to a file already under that name.
    QSaveFile file(path);
    // The order matters: commit is reached only after all bytes were accepted, and a file dropped
    // without commit is discarded.
    if (!file.open(QIODevice::WriteOnly) || file.write(package.bytes) != package.bytes.size() || !file.commit())
      throw AppException(QStringLiteral("Не удалось записать ") + path + QStringLiteral(": ") + file.errorString());
    logger().info(QStringLiteral("✅ Резервная копия создана: ") + path);
    logger().info(QStringLiteral("📊 Размер: ") + QString::number(package.sizeBytes / 1024.0, 'f', 1) +
                  QStringLiteral(" KB"));
    BackupResult result{true, path, package.filename, package.sizeBytes, {}};
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  logger().severe(QStringLiteral("❌ Ошибка создания бэкапа"), exceptionString(failure, QStringLiteral("unknown")));
  BackupResult result;
  result.error = failureText(failure);
  co_return result;
}

// Reads each backup only for its public header, so no password is needed. There is no co_await
// inside, so the whole scan runs on the calling thread.
QCoro::Task<QList<BackupFileInfo>> BackupService::listBackups() {
  QList<BackupFileInfo> list;
  try {
    const QDir dir(_options.backupsDir);
    if (!dir.exists()) co_return list;
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
      if (!entry.filePath().endsWith(QLatin1String(".tmxb"))) continue;
      // The modification time is the fallback. It gives way only to a header date that parses,
      // which a V1 container, having no header, cannot offer.
      QDateTime time = entry.lastModified();
      QFile file(entry.filePath());
      if (file.open(QIODevice::ReadOnly)) {
        // The inner handler keeps an unreadable container from reaching the outer one, which would
        // empty the whole list.
        try {
          const BackupContainer::Parsed parsed = BackupContainer::parse(file.readAll());
          if (parsed.metadata) {
            const QDateTime created = QDateTime::fromString(parsed.metadata->createdAt, Qt::ISODateWithMs);
            if (created.isValid()) time = created;
          }
        } catch (...) {
          // A damaged file is still listed, dated by the file system.
        }
      }
      list.append(BackupFileInfo{entry.filePath(), entry.filePath().section(QLatin1Char('/'), -1), entry.size(), time});
    }
    // Newest first; files with equal times keep the order of the directory listing.
    std::stable_sort(list.begin(), list.end(),
                     [](const BackupFileInfo& a, const BackupFileInfo& b) { return a.createdAt > b.createdAt; });
  } catch (...) {
    logger().warning(QStringLiteral("⚠️ Ошибка получения списка бэкапов: ") +
                     exceptionString(std::current_exception(), QStringLiteral("unknown")));
    // Drops the entries gathered so far: after an error the caller gets an empty list, not a
    // partial one.
    list.clear();
  }
  co_return list;
}

// A missing file, an unset share function, one that returns false and one that throws all give
// false; each but the missing file is also logged.
QCoro::Task<bool> BackupService::shareBackup(QString path) {
  if (!QFileInfo::exists(path)) co_return false;
  try {
    if (!_options.share || !_options.share(path)) throw AppException(QStringLiteral("share unavailable"));
    co_return true;
  } catch (...) {
    logger().warning(QStringLiteral("⚠️ Ошибка шаринга бэкапа: ") +
                     exceptionString(std::current_exception(), QStringLiteral("unknown")));
  }
  co_return false;
}

QCoro::Task<std::optional<QString>> BackupService::pickBackupFile() {
  std::optional<QString> picked;
  try {
    // Without a pick function the result is none, the same as a cancelled choice.
    if (_options.pick) picked = co_await _options.pick();
  } catch (...) {
    logger().warning(QStringLiteral("⚠️ Ошибка выбора файла: ") +
                     exceptionString(std::current_exception(), QStringLiteral("unknown")));
    co_return std::nullopt;
  }
  if (picked && picked->isEmpty()) picked.reset();
  // A wrong extension is only logged and the path still returned; whether the file is a container
  // is decided by its content when it is restored.
  if (picked && !picked->endsWith(QLatin1String(".tmxb")))
    logger().warning(QStringLiteral("⚠️ Выбран файл с неверным расширением"));
  co_return picked;
}

// False covers both a file that is already gone and one that cannot be removed; only the second is
// logged.
QCoro::Task<bool> BackupService::deleteBackup(QString path) {
  if (!QFileInfo::exists(path)) co_return false;
  QFile file(path);
  if (file.remove()) co_return true;
  logger().warning(QStringLiteral("⚠️ Ошибка удаления бэкапа: ") + file.errorString());
  co_return false;
}

// Only brings the file into memory. Errors of reading are answered here, those of the content by
// restoreBackupBytes.
QCoro::Task<RestoreResult> BackupService::restoreBackup(QString path, QString password) {
  logger().info(QStringLiteral("📦 Восстановление из резервной копии..."));
  if (!QFileInfo::exists(path)) co_return restoreFailure(QStringLiteral("Файл не найден"));
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    const QString error = QStringLiteral("Не удалось прочитать ") + path + QStringLiteral(": ") + file.errorString();
    logger().severe(QStringLiteral("❌ Ошибка восстановления бэкапа"), error);
    co_return restoreFailure(QStringLiteral("Ошибка: ") + error);
  }
  const QByteArray bytes = file.readAll();
  RestoreResult result = co_await restoreBackupBytes(bytes, password);
  co_return result;
}

// The boundary where exceptions of _restore become failed results. Refusals that _restore returns
// itself, such as a wrong password, pass through unchanged. After the await it uses no member,
// which matters when the service went in the meantime.
QCoro::Task<RestoreResult> BackupService::restoreBackupBytes(QByteArray bytes, QString password) {
  std::exception_ptr failure;
  try {
    RestoreResult result = co_await _restore(bytes, password);
    co_return result;
  } catch (...) {
    failure = std::current_exception();
  }
  logger().severe(QStringLiteral("❌ Ошибка восстановления бэкапа"),
                  exceptionString(failure, QStringLiteral("unknown")));
  co_return restoreFailure(failureText(failure));
}

QCoro::Task<RestoreResult> BackupService::_restore(QByteArray bytes, QString password) {
  const BackupContainer::Parsed parsed = BackupContainer::parse(bytes);
  // Taken before the await, while the service still exists. The copy lives in the coroutine's
  // frame, so the check afterwards needs no access to the object, and nothing may use a member
  // between the await and that check.
  const std::weak_ptr<bool> alive = _alive;
  auto future =
      QtConcurrent::run(&backgroundPool(), [parsed, password] { return BackupContainer::open(parsed, password); });
  const std::optional<QByteArray> plain = co_await future;
  if (alive.expired()) throw std::runtime_error("BackupService is gone");
  if (!plain) {
    logger().warning(QStringLiteral("❌ Неверный пароль или повреждённый файл"));
    co_return restoreFailure(QStringLiteral("Неверный пароль"));
  }
  // Stateless makes a sequence cut off at the end an error instead of saving it for a next call.
  // Decoding happens on conversion to QString, so hasError has to be asked after that line.
  QStringDecoder strict(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
  const QString text = strict.decode(*plain);
  if (strict.hasError()) throw AppException(QStringLiteral("Данные резервной копии не UTF-8"));
  const std::optional<Json> parsedPayload = parseJson(text.toUtf8());
  if (!parsedPayload || !parsedPayload->is_object())
    throw AppException(QStringLiteral("Данные резервной копии не JSON object"));
  const Json& payload = *parsedPayload;

  // Gathers every missing name before refusing, so one message lists them all. The store is
  // untouched at this point, and the code below can count on these three values being present.
  QStringList missing;
  for (const char* key : {"user_id", "ed25519_private_key", "ed25519_public_key"})
    if (!payload.contains(key) || jsonTextOrEmpty(payload[key]).trimmed().isEmpty()) missing << QLatin1String(key);
  if (!missing.isEmpty())
    co_return restoreFailure(QStringLiteral("Бэкап неполный: отсутствуют ") + missing.join(QStringLiteral(", ")));

  // Both ids are trimmed, so stray blanks do not make one account look like two. An installation
  // without an id does not count as another account.
  const QString backupAccount = jsonTextOrEmpty(payload["user_id"]).trimmed();
  const std::optional<QString> installed = co_await _storage.readChecked(QStringLiteral("user_slot_id"));
  const QString installedAccount = installed ? installed->trimmed() : QString();
  const bool otherAccount =
      !backupAccount.isEmpty() && !installedAccount.isEmpty() && backupAccount != installedAccount;
  // Another account's RSA keys and contacts go even if the backup brings none, so two identities
  // never mix. For the same account a group is replaced only if the payload has it: a backup
  // without contacts leaves the present ones alone.
  const bool wipeRsa = otherAccount || payload.contains("rsa_private_key") || payload.contains("rsa_public_key");
  const bool wipeContacts = otherAccount || payload.contains("contacts");

  // The plan: what goes, then what is written. Only the names a backup is built from are written;
  // a crafted file could otherwise set any item of the store (a session token, another slot's keys).
  const QMap<QString, QString> before = co_await _storage.readAll(true);
  // These three go on every restore; the completeness check above guarantees replacements for
  // them.
  QStringList deletes{QStringLiteral("ed25519_private_key"), QStringLiteral("ed25519_public_key"),
                      QStringLiteral("user_slot_id")};
  if (wipeRsa) {
    deletes << QStringLiteral("rsa_private_key_v1") << QStringLiteral("rsa_public_key_v1")
            << QStringLiteral("rsa_key_history_count");
    // History items are found by prefix in the store, not through the count, so entries beyond a
    // wrong or missing count go too.
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (it.key().startsWith(QLatin1String(kHistoryPrefix))) deletes << it.key();
  }
  if (wipeContacts)
    for (auto it = before.cbegin(); it != before.cend(); ++it)
      if (isContactItem(it.key())) deletes << it.key();

  std::vector<std::pair<QString, QString>> writes;
  // An empty value plans no write, so an item that is also among the deletes ends up absent rather
  // than empty.
  auto writeIfText = [&](const char* payloadKey, const QString& item) {
    if (!payload.contains(payloadKey)) return;
    const QString value = jsonTextOrEmpty(payload[payloadKey]);
    if (!value.isEmpty()) writes.emplace_back(item, value);
  };
  writeIfText("rsa_private_key", QStringLiteral("rsa_private_key_v1"));
  writeIfText("rsa_public_key", QStringLiteral("rsa_public_key_v1"));
  writeIfText("ed25519_private_key", QStringLiteral("ed25519_private_key"));
  writeIfText("ed25519_public_key", QStringLiteral("ed25519_public_key"));
  writeIfText("user_id", QStringLiteral("user_slot_id"));
  if (payload.contains("rsa_key_history_count"))
    writes.emplace_back(QStringLiteral("rsa_key_history_count"), jsonTextOrEmpty(payload["rsa_key_history_count"]));
  QStringList skipped;
  if (payload.contains("rsa_key_history") && payload["rsa_key_history"].is_object()) {
    const Json& history = payload["rsa_key_history"];
    for (auto it = history.begin(); it != history.end(); ++it) {
      const QString index = toQString(it.key());
      const QString value = jsonTextOrEmpty(it.value());
      if (value.isEmpty()) continue;
      // Keeps the payload from choosing a free suffix: "0" is written as history item 0, while
      // "0x" is skipped and logged.
      if (!isDecimal(index)) {
        skipped << QLatin1String(kHistoryPrefix) + index;
        continue;
      }
      writes.emplace_back(QLatin1String(kHistoryPrefix) + index, value);
    }
  }
  if (payload.contains("contacts") && payload["contacts"].is_object()) {
    const Json& contacts = payload["contacts"];
    for (auto it = contacts.begin(); it != contacts.end(); ++it) {
      const QString name = toQString(it.key());
      const QString value = jsonTextOrEmpty(it.value());
      if (value.isEmpty()) continue;
      // A name has to pass both tests: one of the two contact prefixes, and the rule for items
      // that device linking applies. The payload key becomes the store name unchanged, so this
      // check alone limits what can be written here.
      if (!isContactItem(name) || !DeviceLinkService::isPackageItem(name)) {
        skipped << name;
        continue;
      }
      writes.emplace_back(name, value);
    }
  }
  if (!skipped.isEmpty())
    logger().warning(QStringLiteral("⚠️ Пропущены записи бэкапа: ") +
                     skipped.join(QStringLiteral(", ")));

  // Every item the restore touches is read first (a store that cannot answer stops it here, before
  // any change), so that a failed delete or write puts the installation's identity back.
  std::set<QString> touched(deletes.begin(), deletes.end());
  for (const auto& write : writes) touched.insert(write.first);
  std::vector<std::pair<QString, std::optional<QString>>> previous;
  for (const QString& key : touched) {
    std::optional<QString> value = co_await _storage.readChecked(key);
    previous.emplace_back(key, value);
  }

  // The exception is kept for later because the language forbids co_await in a handler, and the
  // rollback has to await the store.
  std::exception_ptr failure;
  try {
    // Deletes come first, since many names are in both lists; the other order would remove the
    // values just restored.
    for (const QString& key : deletes) co_await _storage.remove(key);
    for (const auto& write : writes) co_await _storage.write(write.first, write.second);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Each item has its own try block, so one that cannot be put back does not stop the rest. An
    // item that did not exist before is removed again, and the caller gets the first failure, not
    // one from the rollback.
    for (const auto& [key, value] : previous) {
      try {
        if (value)
          co_await _storage.write(key, *value);
        else
          co_await _storage.remove(key);
      } catch (...) {
        logger().warning(QStringLiteral("⚠️ Не удалось вернуть ") + key);
      }
    }
    std::rethrow_exception(failure);
  }

  logger().info(QStringLiteral("✅ Резервная копия восстановлена успешно"));
  RestoreResult result;
  result.success = true;
  // The list follows the keys present in the payload, not the number of entries written.
  if (payload.contains("rsa_private_key")) result.restoredItems << QStringLiteral("RSA ключи");
  if (payload.contains("ed25519_private_key")) result.restoredItems << QStringLiteral("Ed25519 ключи");
  if (payload.contains("user_id")) result.restoredItems << QStringLiteral("ID пользователя");
  if (payload.contains("contacts")) result.restoredItems << QStringLiteral("Контакты");
  co_return result;
}

}  // namespace tamrix

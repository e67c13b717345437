/*
 * Runs BackupService over an in-memory key store, a temporary folder and a settable clock, and
 * covers the path of a backup from sealing through listing and sharing to restoring. Containers
 * are built and read by helpers here that call OpenSSL directly: derive makes the key, gcm seals
 * or opens, and container and openContainer lay out or take apart the bytes. Tests that expect a
 * refusal compare the whole store before and after, since a failed restore must leave the
 * installation's keys as they were.
 */
#include "services/backup/backup_service.h"

#include "platform/secure_store/memory_secure_store.h"
#include "services/backup/backup_container.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <gtest/gtest.h>
#include <openssl/evp.h>

using tamrix::BackupContainer;
using tamrix::BackupService;
using tamrix::Json;
using tamrix::SecureStorageService;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;

namespace {

const QString kService = SecureStorageService::kServiceName;
// Thirteen characters, above the minimum of eight that the service asks for when it creates a
// backup.
const QString kPassword = QStringLiteral("correct horse");

// Containers built and opened straight with OpenSSL from the format alone, so the service is checked
// against an implementation that shares no code with it.
QByteArray derive(const QByteArray& password, const QByteArray& salt) {
  QByteArray key(32, '\0');
  // SHA-256, 100,000 rounds and 32 bytes of output have to match the service exactly. With any of
  // them changed the keys differ and every container fails its tag check.
  PKCS5_PBKDF2_HMAC(password.constData(), password.size(), reinterpret_cast<const unsigned char*>(salt.constData()),
                    salt.size(), 100000, EVP_sha256(), 32, reinterpret_cast<unsigned char*>(key.data()));
  return key;
}

// Serves both directions of AES-256-GCM. When sealing, tag is an output; when opening, it is the
// input to check against. The opened bytes are returned even if the tag does not match, so a
// caller has to pass verified and look at it.
QByteArray gcm(bool encrypt, const QByteArray& key, const QByteArray& nonce, const QByteArray& in, QByteArray& tag,
               bool* verified = nullptr) {
  QByteArray out(in.size(), '\0');
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
  const auto* n = reinterpret_cast<const unsigned char*>(nonce.constData());
  if (encrypt)
    EVP_EncryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, n);
  else
    EVP_DecryptInit_ex(ctx, EVP_aes_256_gcm(), nullptr, k, n);
  // An empty input skips the update step; finalising still yields or checks a tag over no data.
  if (!in.isEmpty()) {
    if (encrypt)
      EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(in.constData()), in.size());
    else
      EVP_DecryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &len,
                        reinterpret_cast<const unsigned char*>(in.constData()), in.size());
  }
  if (encrypt) {
    // The tag exists only once encryption is finalised, so it is fetched after this call. GCM
    // holds back no last block, which is why no output buffer is needed.
    EVP_EncryptFinal_ex(ctx, nullptr, &len);
    tag.resize(16);
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
  } else {
    // For opening the order is reversed: the expected tag must be set first, because the final
    // call is the one that compares it.
    EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
    const bool ok = EVP_DecryptFinal_ex(ctx, nullptr, &len) == 1;
    if (verified) *verified = ok;
  }
  EVP_CIPHER_CTX_free(ctx);
  return out;
}

// Builds a container with any payload and header. The header is raw text rather than Json so that
// tests can pass broken ones such as "{". Version 1 has neither length nor header, and rawHeader
// is then ignored.
QByteArray container(const Json& payload, const QString& password, int version = 2,
                     const QByteArray& rawHeader = R"({"backup_version":2,"created_at":"2025-03-04T10:15:30.123"})") {
  // Fixed salt and nonce make the same arguments give the same bytes. Their sizes, 32 and 12,
  // belong to the layout, because the reader finds the tag by offset.
  const QByteArray salt(32, '\x11');
  const QByteArray nonce(12, '\x22');
  QByteArray tag;
  const QByteArray cipher =
      gcm(true, derive(password.toUtf8(), salt), nonce, QByteArray::fromStdString(payload.dump()), tag);
  QByteArray out = version == 2 ? QByteArray("TAMRIX_BACKUP_V2") : QByteArray("TAMRIX_BACKUP_V1");
  if (version == 2) {
    unsigned char length[4];
    // The length is four bytes, big-endian, whatever the machine: a header of one character gives
    // 00 00 00 01.
    qToBigEndian<quint32>(rawHeader.size(), length);
    out += QByteArray(reinterpret_cast<const char*>(length), 4) + rawHeader;
  }
  return out + salt + nonce + tag + cipher;
}

struct Opened {
  Json header;
  Json payload;
};

// Reads V2 only. The length n sits at 16, the header at 20 and the body at 20 + n. Within the body
// the salt takes 0 to 31, the nonce 32 to 43, the tag 44 to 59, and the cipher text starts at 60.
// With a wrong password the tag check is reported first, and parsing the garbled text then
// normally throws.
Opened openContainer(const QByteArray& bytes, const QString& password) {
  EXPECT_EQ(bytes.left(16), QByteArray("TAMRIX_BACKUP_V2"));
  const quint32 n = qFromBigEndian<quint32>(bytes.constData() + 16);
  const QByteArray body = bytes.mid(20 + n);
  QByteArray tag = body.mid(44, 16);
  bool verified = false;
  const QByteArray plain =
      gcm(false, derive(password.toUtf8(), body.left(32)), body.mid(32, 12), body.mid(60), tag, &verified);
  EXPECT_TRUE(verified);
  return {Json::parse(bytes.mid(20, n).toStdString()), Json::parse(plain.toStdString())};
}

// Values ending in "-b" come from a backup and those ending in "-a" from seedInstallation, so an
// assertion shows which side a stored value came from. The slot is a parameter because restoring
// depends on whether it equals the installed one.
Json fullPayload(const QString& slot) {
  return Json{{"rsa_private_key", "rsa-priv-b"},
              {"rsa_public_key", "rsa-pub-b"},
              {"ed25519_private_key", "ed-priv-b"},
              {"ed25519_public_key", "ed-pub-b"},
              {"user_id", slot.toStdString()},
              {"rsa_key_history_count", 1},
              {"rsa_key_history", {{"0", "old-b"}}},
              {"contacts", {{"contact_public_key_7", "pk7-b"}}},
              {"backup_version", 2}};
}

// Holds one installation: its store, its backups folder and the service working on them. Tests
// that need a second device build another store and service beside it, reusing options().
class BackupServiceTest : public ::testing::Test {
protected:
  BackupService::Options options() {
    BackupService::Options o;
    o.backupsDir = dir.file(QStringLiteral("Documents/backups"));
    o.appVersion = QStringLiteral("1.5.5");
    // The clock reads the fixture's member at each call, so changing now later moves the time of
    // services that already exist.
    o.now = [this] { return now; };
    // Sharing is replaced by a record of the paths, so a test can see what would have been handed
    // to the system.
    o.share = [this](const QString& path) {
      shared << path;
      return true;
    };
    return o;
  }
  void put(const QString& key, const QString& value) { runTask(storage.write(key, value)); }
  // Reads the memory store directly, past SecureStorageService, so it shows what was really
  // written.
  std::optional<QString> stored(const QString& key) const { return memory.peek(kService, key); }
  // Fills the store under its own key names, which differ from those in a payload:
  // rsa_private_key_v1 here is rsa_private_key there. The count of 2 matches history entries 0 and
  // 1. The auth_token is there to show that backups and restores leave it alone.
  void seedInstallation(const QString& slot) {
    put(QStringLiteral("rsa_private_key_v1"), QStringLiteral("rsa-priv-a"));
    put(QStringLiteral("rsa_public_key_v1"), QStringLiteral("rsa-pub-a"));
    put(QStringLiteral("ed25519_private_key"), QStringLiteral("ed-priv-a"));
    put(QStringLiteral("ed25519_public_key"), QStringLiteral("ed-pub-a"));
    put(QStringLiteral("user_slot_id"), slot);
    put(QStringLiteral("rsa_key_history_count"), QStringLiteral("2"));
    put(QStringLiteral("rsa_private_key_history_0"), QStringLiteral("old-a0"));
    put(QStringLiteral("rsa_private_key_history_1"), QStringLiteral("old-a1"));
    put(QStringLiteral("contact_public_key_5"), QStringLiteral("pk5-a"));
    put(QStringLiteral("contact_identity_key_5"), QStringLiteral("ik5-a"));
    put(QStringLiteral("auth_token"), QStringLiteral("session-a"));
  }
  QMap<QString, QString> all() { return runTask(storage.readAll(true)); }
  tamrix::RestoreResult restore(const QByteArray& bytes, const QString& password = kPassword) {
    return runTask(service.restoreBackupBytes(bytes, password));
  }

  // The order of these members matters. storage refers to memory, and service is built last
  // because options() already uses dir and service needs storage. Destruction runs backwards, so
  // the service goes before what it refers to.
  tamrix::testing::TempDir dir;
  MemorySecureStore memory;
  SecureStorageService storage{memory};
  QDateTime now = QDateTime(QDate(2025, 3, 4), QTime(10, 15, 30, 123));
  QStringList shared;
  BackupService service{storage, options()};
};

// Compares with a fixed result instead of the derive helper, so changing the round count or hash
// on both sides at once would still be noticed.
TEST(BackupContainerKey, DerivesTheKnownKeyOfThePasswordOverZeroSalt) {
  EXPECT_EQ(BackupContainer::deriveKey(QStringLiteral("password"), QByteArray(32, '\0')).toHex(),
            QByteArray("b77d007d1a6135515a1eb9811639e4a96b1fd4ba2b2b8ed389383f81979a42d2"));
}

TEST_F(BackupServiceTest, WritesAContainerThatAnIndependentReaderOpensAndRestoresItIntoAFreshStore) {
  seedInstallation(QStringLiteral("ab12cd"));
  const tamrix::BackupResult result = runTask(service.createBackup(kPassword));
  ASSERT_TRUE(result.success) << result.error.toStdString();
  // The name is the creation time with its colons turned into hyphens and the milliseconds
  // dropped: 10:15:30.123 becomes 10-15-30.
  EXPECT_EQ(result.filename, QStringLiteral("tamrix-backup-2025-03-04T10-15-30.tmxb"));
  EXPECT_EQ(result.path, dir.file(QStringLiteral("Documents/backups/")) + result.filename);
  QFile file(result.path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QByteArray bytes = file.readAll();
  EXPECT_EQ(result.sizeBytes, bytes.size());

  const Opened opened = openContainer(bytes, kPassword);
  // Header and payload are compared as text, so the order of the keys and the absence of anything
  // extra are checked too. In the payload the history count is a number, though the store holds it
  // as a string.
  EXPECT_EQ(opened.header.dump(),
            R"({"backup_version":2,"created_at":"2025-03-04T10:15:30.123","app_version":"1.5.5","user_id":"ab12cd"})");
  EXPECT_EQ(opened.payload.dump(),
            R"({"rsa_private_key":"rsa-priv-a","rsa_public_key":"rsa-pub-a","ed25519_private_key":"ed-priv-a",)"
            R"("ed25519_public_key":"ed-pub-a","user_id":"ab12cd","rsa_key_history_count":2,)"
            R"("rsa_key_history":{"0":"old-a0","1":"old-a1"},)"
            R"("contacts":{"contact_identity_key_5":"ik5-a","contact_public_key_5":"pk5-a"},)"
            R"("backup_version":2,"created_at":"2025-03-04T10:15:30.123","app_version":"1.5.5"})");
  // The cipher text is exactly as long as the payload: nothing after the tag but the cipher text.
  const quint32 n = qFromBigEndian<quint32>(bytes.constData() + 16);
  // The 80 bytes are 16 of magic, 4 of length, 32 of salt, 12 of nonce and 16 of tag; n is the
  // header.
  EXPECT_EQ(bytes.size() - 80 - static_cast<qsizetype>(n), QByteArray::fromStdString(opened.payload.dump()).size());

  MemorySecureStore freshMemory;
  SecureStorageService fresh{freshMemory};
  BackupService freshService{fresh, options()};
  const tamrix::RestoreResult restored = runTask(freshService.restoreBackup(result.path, kPassword));
  ASSERT_TRUE(restored.success) << restored.error.toStdString();
  // The list names groups, not single keys: the history belongs to the RSA entry and both contact
  // keys to one entry.
  EXPECT_EQ(restored.restoredItems, QStringList({"RSA ключи", "Ed25519 ключи", "ID пользователя", "Контакты"}));
  for (const char* key : {"rsa_private_key_v1", "ed25519_private_key", "user_slot_id", "rsa_private_key_history_1",
                          "contact_identity_key_5"})
    EXPECT_EQ(freshMemory.peek(kService, key), stored(key)) << key;
  EXPECT_EQ(freshMemory.peek(kService, "rsa_key_history_count"), QStringLiteral("2"));
  EXPECT_FALSE(freshMemory.peek(kService, "auth_token")) << "a session token is no part of a backup";
}

// The seal runs on the pool: a service that goes meanwhile (the window closing) still has its file
// written where it said, and reads nothing of itself after.
TEST_F(BackupServiceTest, ABackupWhoseServiceWentWhileItSealedIsStillWritten) {
  seedInstallation(QStringLiteral("ab12cd"));
  auto going = std::make_unique<BackupService>(storage, options());
  auto creating = going->createBackup(kPassword);
  // The service is destroyed while the task is still held here, before runTask waits for its
  // result.
  going.reset();
  const tamrix::BackupResult result = runTask(std::move(creating));
  ASSERT_TRUE(result.success) << result.error.toStdString();
  EXPECT_EQ(result.path, dir.file(QStringLiteral("Documents/backups/")) + result.filename);
  EXPECT_TRUE(QFileInfo(result.path).isFile());
}

// A restore behaves differently from a backup here: once its service is gone it must report
// failure and leave the store without the new slot id, even though the container and password are
// good.
TEST_F(BackupServiceTest, ARestoreWhoseServiceWentWhileItsKeyWasDerivedWritesNothing) {
  MemorySecureStore freshMemory;
  SecureStorageService fresh{freshMemory};
  auto going = std::make_unique<BackupService>(fresh, options());
  auto restoring = going->restoreBackupBytes(container(fullPayload("zz99"), kPassword, 2), kPassword);
  going.reset();
  const tamrix::RestoreResult result = runTask(std::move(restoring));
  EXPECT_FALSE(result.success);
  EXPECT_FALSE(freshMemory.peek(kService, "user_slot_id").has_value());
}

TEST_F(BackupServiceTest, RestoresContainersOfBothVersionsWrittenByAnotherImplementation) {
  // Both versions carry the same payload, and each goes into an empty store, so neither pass can
  // lean on the other's writes.
  for (int version : {1, 2}) {
    MemorySecureStore freshMemory;
    SecureStorageService fresh{freshMemory};
    BackupService freshService{fresh, options()};
    const tamrix::RestoreResult result =
        runTask(freshService.restoreBackupBytes(container(fullPayload("zz99"), kPassword, version), kPassword));
    ASSERT_TRUE(result.success) << version << result.error.toStdString();
    EXPECT_EQ(freshMemory.peek(kService, "user_slot_id"), QStringLiteral("zz99"));
    EXPECT_EQ(freshMemory.peek(kService, "rsa_private_key_history_0"), QStringLiteral("old-b"));
    EXPECT_EQ(freshMemory.peek(kService, "contact_public_key_7"), QStringLiteral("pk7-b"));
  }
}

TEST_F(BackupServiceTest, RefusesMalformedContainersWithoutTouchingTheStore) {
  seedInstallation(QStringLiteral("ab12cd"));
  const QMap<QString, QString> before = all();
  const QByteArray good = container(fullPayload("zz99"), kPassword);
  QByteArray beyondEnd = good;
  // Writes the size of the whole container into the length field. The header would then end at 20
  // + size, past the last byte.
  qToBigEndian<quint32>(quint32(good.size()), beyondEnd.data() + 16);
  QByteArray unknownMagic = good;
  unknownMagic.replace(0, 16, "TAMRIX_BACKUP_V9");
  // 16 bytes of magic plus 60 make 76, the smallest V1 container: salt, nonce and tag with no
  // cipher text. It passes the size check and fails only at the tag, so the error is the
  // wrong-password one.
  const QByteArray v1Empty = QByteArray("TAMRIX_BACKUP_V1") + QByteArray(60, '\x01');
  // This payload has a user_id of spaces and, two lines on, loses its ed25519 public key as well.
  // Blank counts as missing, and the message has to list both names.
  Json noUser = fullPayload("  ");
  Json noEdPublic = fullPayload("ab12cd");
  noEdPublic.erase("ed25519_public_key");
  noUser.erase("ed25519_public_key");
  // Each row gives a name for the failure output, the bytes, the password and the exact error
  // text. The number 4294967298 is 2^32 + 2: cut down to 32 bits it would read as 2 and pass for a
  // valid version, so the range has to be checked before converting. 1e300 covers a number that
  // fits no integer type.
  const struct {
    const char* name;
    QByteArray bytes;
    QString password;
    QString error;
  } cases[] = {
      {"75 bytes", good.left(75), kPassword, "Ошибка: Exception: Неверный формат файла"},
      {"length beyond the end", beyondEnd, kPassword, "Ошибка: Exception: Неверный формат файла"},
      {"unknown magic", unknownMagic, kPassword, "Ошибка: Exception: Неверный формат файла резервной копии"},
      {"header not JSON", container(fullPayload("zz99"), kPassword, 2, "{"), kPassword,
       "Ошибка: Exception: Повреждённый заголовок резервной копии"},
      {"header not an object", container(fullPayload("zz99"), kPassword, 2, "[1]"), kPassword,
       "Ошибка: Exception: Повреждённый заголовок резервной копии"},
      {"text backup_version", container(fullPayload("zz99"), kPassword, 2, R"({"backup_version":"2"})"), kPassword,
       "Ошибка: Exception: Повреждённый заголовок резервной копии"},
      {"backup_version beyond any int", container(fullPayload("zz99"), kPassword, 2, R"({"backup_version":1e300})"),
       kPassword, "Ошибка: Exception: Повреждённый заголовок резервной копии"},
      {"backup_version beyond an int", container(fullPayload("zz99"), kPassword, 2, R"({"backup_version":4294967298})"),
       kPassword, "Ошибка: Exception: Повреждённый заголовок резервной копии"},
      {"V1 of exactly 76 bytes", v1Empty, kPassword, "Неверный пароль"},
      {"wrong password", good, QStringLiteral("wrong password"), "Неверный пароль"},
      {"user_id of spaces", container(noUser, kPassword), kPassword,
       "Бэкап неполный: отсутствуют user_id, ed25519_public_key"},
      {"no ed25519 public key", container(noEdPublic, kPassword), kPassword,
       "Бэкап неполный: отсутствуют ed25519_public_key"},
  };
  for (const auto& c : cases) {
    const tamrix::RestoreResult result = restore(c.bytes, c.password);
    EXPECT_FALSE(result.success) << c.name;
    EXPECT_EQ(result.error, c.error) << c.name;
    // Compared after every row, because a write left by one case would otherwise hide behind the
    // next.
    EXPECT_EQ(all(), before) << c.name;
  }
  // A missing file is reported by its own message, without the prefix that the format errors
  // carry.
  EXPECT_EQ(runTask(service.restoreBackup(dir.file("missing.tmxb"), kPassword)).error,
            QStringLiteral("Файл не найден"));
}

TEST_F(BackupServiceTest, WipesAnotherAccountsKeysButKeepsTheSameAccountsWhenTheBackupHasNone) {
  // Holds just the three items a restore insists on, with no RSA keys, history or contacts, so
  // whatever happens to those in the store is the work of the wipe rule.
  const Json minimal{{"ed25519_private_key", "ed-priv-b"}, {"ed25519_public_key", "ed-pub-b"}, {"user_id", "ab12cd"}};
  // The same account: only the sign-in pair and the slot id are replaced.
  seedInstallation(QStringLiteral("ab12cd"));
  tamrix::RestoreResult result = restore(container(minimal, kPassword));
  ASSERT_TRUE(result.success) << result.error.toStdString();
  EXPECT_EQ(result.restoredItems, QStringList({"Ed25519 ключи", "ID пользователя"}));
  EXPECT_EQ(stored("ed25519_private_key"), QStringLiteral("ed-priv-b"));
  EXPECT_EQ(stored("rsa_private_key_v1"), QStringLiteral("rsa-priv-a"));
  EXPECT_EQ(stored("rsa_private_key_history_1"), QStringLiteral("old-a1"));
  EXPECT_EQ(stored("contact_identity_key_5"), QStringLiteral("ik5-a"));

  // Another account: the installation's RSA material and contacts' keys go even though the backup
  // brings none of them.
  Json other = minimal;
  // Only the user_id changes. As it no longer equals the stored slot id ab12cd, the same kind of
  // backup now clears keys that the first restore kept.
  other["user_id"] = "zz99";
  result = restore(container(other, kPassword));
  ASSERT_TRUE(result.success) << result.error.toStdString();
  EXPECT_EQ(stored("user_slot_id"), QStringLiteral("zz99"));
  for (const char* key :
       {"rsa_private_key_v1", "rsa_public_key_v1", "rsa_key_history_count", "rsa_private_key_history_0",
        "rsa_private_key_history_1", "contact_public_key_5", "contact_identity_key_5"})
    EXPECT_FALSE(stored(key)) << key;
  EXPECT_EQ(stored("auth_token"), QStringLiteral("session-a")) << "items outside the wipe rules stay";
}

TEST_F(BackupServiceTest, WritesBackOnlyTheItemsABackupIsBuiltFrom) {
  Json crafted = fullPayload("zz99");
  // A history entry is accepted only under a number: "0" is restored, "x" and "../auth" are
  // skipped. The restore as a whole still succeeds.
  crafted["rsa_key_history"] = {{"0", "old-b"}, {"x", "evil"}, {"../auth", "evil"}};
  // The contact map must not become a way to write other items. auth_token is not a contact key,
  // and contact_public_key_7x fails because its ending is not purely digits.
  crafted["contacts"] = {{"contact_public_key_7", "pk7-b"}, {"auth_token", "evil"}, {"contact_public_key_7x", "evil"}};
  put(QStringLiteral("auth_token"), QStringLiteral("session-a"));
  const tamrix::RestoreResult result = restore(container(crafted, kPassword));
  ASSERT_TRUE(result.success) << result.error.toStdString();
  EXPECT_EQ(stored("auth_token"), QStringLiteral("session-a"));
  EXPECT_EQ(stored("contact_public_key_7"), QStringLiteral("pk7-b"));
  EXPECT_EQ(stored("rsa_private_key_history_0"), QStringLiteral("old-b"));
  for (const char* key : {"contact_public_key_7x", "rsa_private_key_history_x", "rsa_private_key_history_../auth"})
    EXPECT_FALSE(stored(key)) << key;
}

TEST_F(BackupServiceTest, AFailedWritePutsTheInstallationsKeysBack) {
  seedInstallation(QStringLiteral("ab12cd"));
  const QMap<QString, QString> before = all();
  // The failure is set after seeding, so it meets the writes of the restore. The backup is for
  // another account, zz99 over ab12cd, which is the case where existing keys are also wiped and
  // have to be brought back.
  memory.injectFailure(MemorySecureStore::Operation::write, {-25308, "User interaction is not allowed"});
  const tamrix::RestoreResult result = restore(container(fullPayload("zz99"), kPassword));
  EXPECT_FALSE(result.success);
  // Only the prefix is checked; the rest of the message is left open.
  EXPECT_TRUE(result.error.startsWith(QStringLiteral("Ошибка: "))) << result.error.toStdString();
  EXPECT_EQ(all(), before);
}

TEST_F(BackupServiceTest, BuildsPackagesByThePasswordCommentAndContentRules) {
  // Seven characters, one short of the minimum.
  EXPECT_EQ(runTask(service.createBackup(QStringLiteral("1234567"))).error,
            QStringLiteral("Ошибка: Exception: Пароль должен быть минимум 8 символов"));
  // Eight spaces are long enough, as the password is not trimmed. The call gets past the length
  // rule and fails at the next one, because the store is still empty.
  EXPECT_EQ(runTask(service.createBackup(QStringLiteral("        "))).error,
            QStringLiteral("Ошибка: Exception: Нет данных для резервного копирования"));
  // Neither refusal may leave a trace on disk, not even the folder.
  EXPECT_FALSE(QDir(options().backupsDir).exists());

  // A stored history count alone is still something to back up.
  put(QStringLiteral("rsa_key_history_count"), QStringLiteral("3"));
  // With a count but no history entries, the payload keeps the 3 and omits rsa_key_history
  // altogether. A comment of spaces likewise leaves no key in the payload, the header or the
  // metadata, rather than an empty string.
  tamrix::PreparedBackupPackage package =
      runTask(service.createBackupPackage(QStringLiteral("        "), QStringLiteral("   ")));
  Opened opened = openContainer(package.bytes, QStringLiteral("        "));
  EXPECT_EQ(opened.payload["rsa_key_history_count"], 3);
  EXPECT_FALSE(opened.payload.contains("rsa_key_history"));
  EXPECT_FALSE(opened.payload.contains("comment"));
  EXPECT_FALSE(opened.header.contains("comment"));
  EXPECT_FALSE(package.metadata.comment);

  // Shows that trimming comes before the cut to 280 characters. Cutting first would spend two of
  // the 280 on the leading spaces and leave 278 letters.
  const QString longComment = QStringLiteral("  ") + QString(300, u'ж');
  package = runTask(service.createBackupPackage(kPassword, longComment));
  opened = openContainer(package.bytes, kPassword);
  EXPECT_EQ(tamrix::toQString(opened.payload["comment"].get<std::string>()), QString(280, u'ж'));
  EXPECT_EQ(tamrix::toQString(opened.header["comment"].get<std::string>()), QString(280, u'ж'));
  EXPECT_EQ(package.sizeBytes, package.bytes.size());
}

TEST_F(BackupServiceTest, ListsSharesAndDeletesTheFilesOfTheBackupsFolder) {
  seedInstallation(QStringLiteral("ab12cd"));
  const tamrix::BackupResult first = runTask(service.createBackup(kPassword));
  // 30.123 plus 500 ms is 30.623, still the same second, so the second backup gets the same name
  // and replaces the first file.
  now = now.addMSecs(500);
  const tamrix::BackupResult second = runTask(service.createBackup(kPassword));
  ASSERT_TRUE(first.success && second.success);
  EXPECT_EQ(first.path, second.path) << "two backups within one second share a name";

  const QString folder = options().backupsDir;
  // A folder with the backup extension and a file without it: neither may show up in the list.
  QDir(folder).mkdir(QStringLiteral("nested.tmxb"));
  QFile other(folder + QStringLiteral("/notes.txt"));
  ASSERT_TRUE(other.open(QIODevice::WriteOnly));
  other.write("x");
  other.close();
  QFile v1(folder + QStringLiteral("/old.tmxb"));
  ASSERT_TRUE(v1.open(QIODevice::WriteOnly));
  v1.write(container(fullPayload("ab12cd"), kPassword, 1));
  v1.close();
  // V1 has no header to hold a creation time. A day ahead makes this file the newest by date, and
  // the list is expected to start with it.
  const QDateTime v1Time = QDateTime::currentDateTime().addDays(1);
  // The file is reopened because setFileTime needs an open file, and the time is set after the
  // content was written and closed, so that writing cannot overwrite it.
  ASSERT_TRUE(v1.open(QIODevice::ReadWrite));
  ASSERT_TRUE(v1.setFileTime(v1Time, QFileDevice::FileModificationTime));
  v1.close();

  const QList<tamrix::BackupFileInfo> list = runTask(service.listBackups());
  ASSERT_EQ(list.size(), 2);
  EXPECT_EQ(list[0].name, QStringLiteral("old.tmxb"));
  // Compared in whole seconds, since a file system may store times more coarsely than QDateTime
  // does.
  EXPECT_EQ(list[0].createdAt.toSecsSinceEpoch(), v1Time.toSecsSinceEpoch()) << "V1 is dated by the file system";
  EXPECT_EQ(list[1].name, second.filename);
  // The 623 ms come from the header, not the name or the file's own time, and show that the second
  // backup is the one that stayed.
  EXPECT_EQ(list[1].createdAt, QDateTime(QDate(2025, 3, 4), QTime(10, 15, 30, 623)));

  EXPECT_TRUE(runTask(service.shareBackup(second.path)));
  EXPECT_EQ(shared, QStringList{second.path});
  EXPECT_FALSE(runTask(service.shareBackup(folder + QStringLiteral("/gone.tmxb"))));
  EXPECT_TRUE(runTask(service.deleteBackup(second.path)));
  // Deleting a path that is already gone gives false rather than success; afterwards only old.tmxb
  // is left to list.
  EXPECT_FALSE(runTask(service.deleteBackup(second.path)));
  EXPECT_EQ(runTask(service.listBackups()).size(), 1);
}

TEST(BackupFileInfoSize, FormatsBytesKilobytesAndMegabytes) {
  // 1023 and 1024 stand on either side of the step to KB. From there on one decimal is always
  // shown, so 2048 gives "2.0 KB" and 1536 / 1024 gives "1.5 KB".
  const std::pair<qint64, const char*> cases[] = {{0, "0 B"},       {1023, "1023 B"}, {1024, "1.0 KB"},
                                                  {1536, "1.5 KB"}, {2048, "2.0 KB"}, {1048576, "1.0 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(tamrix::BackupFileInfo::formatSize(bytes), QString(text)) << bytes;
}

}  // namespace

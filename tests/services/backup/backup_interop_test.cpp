/*
 * Checks the backup container in both directions against a Python script that shares no code with
 * BackupService. One run of the script opens the package made here and seals two containers of its
 * own, V1 and V2, which are then restored into empty stores. Requests and replies travel as JSON
 * over standard input and output, with container bytes in base64 because JSON cannot carry raw
 * bytes. It needs /usr/bin/python3 with the cryptography package.
 */
#include "platform/secure_store/memory_secure_store.h"
#include "services/backup/backup_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QProcess>

#include <gtest/gtest.h>

using tamrix::BackupService;
using tamrix::Json;
using tamrix::SecureStorageService;
using tamrix::platform::MemorySecureStore;
using tamrix::testing::runTask;

namespace {

// A reference of the container written from its format alone, with the Python cryptography
// package: it writes a V2 and a V1 container of the payload it is given and opens the one we wrote.
const char* kReference = R"PY(
import base64, json, os, struct, sys
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC
from cryptography.hazmat.primitives.ciphers.aead import AESGCM

def key(password, salt):
    return PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=100000).derive(password.encode())

def seal(magic, header, payload, password):
    salt, nonce = os.urandom(32), os.urandom(12)
    sealed = AESGCM(key(password, salt)).encrypt(nonce, json.dumps(payload, separators=(",", ":")).encode(), None)
    head = b"" if header is None else struct.pack(">I", len(header)) + header
    return magic + head + salt + nonce + sealed[-16:] + sealed[:-16]

def open_v2(data, password):
    assert data[:16] == b"TAMRIX_BACKUP_V2"
    n = struct.unpack(">I", data[16:20])[0]
    header, body = data[20:20 + n], data[20 + n:]
    salt, nonce, tag, cipher = body[:32], body[32:44], body[44:60], body[60:]
    plain = AESGCM(key(password, salt)).decrypt(nonce, cipher + tag, None)
    return json.loads(header), json.loads(plain.decode("utf-8")), len(cipher) == len(plain)

req = json.load(sys.stdin)
header = json.dumps({"backup_version": 2, "created_at": "2025-01-02T03:04:05.678"}, separators=(",", ":")).encode()
out = {
    "v2": base64.b64encode(seal(b"TAMRIX_BACKUP_V2", header, req["payload"], req["password"])).decode(),
    "v1": base64.b64encode(seal(b"TAMRIX_BACKUP_V1", None, req["payload"], req["password"])).decode(),
}
out["header"], out["opened"], out["same_length"] = open_v2(base64.b64decode(req["ours"]), req["password"])
print(json.dumps(out))
)PY";

// Runs the script once, feeding it the request and parsing what it prints. A script that fails
// leaves its traceback in the test output, and Json::parse then throws on the empty or partial
// reply, which ends the test.
Json runReference(const Json& request) {
  QProcess python;
  python.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QString::fromUtf8(kReference)});
  EXPECT_TRUE(python.waitForStarted(10000));
  python.write(QByteArray::fromStdString(request.dump()));
  // json.load reads standard input to its end, so the channel has to be closed; otherwise the
  // script would keep waiting for more and the wait below would run out.
  python.closeWriteChannel();
  EXPECT_TRUE(python.waitForFinished(60000));
  EXPECT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
  return Json::parse(python.readAllStandardOutput().toStdString());
}

// The password, comment and one contact key are Cyrillic, so both sides must agree on UTF-8 for
// key derivation and for the JSON text, not just on ASCII.
TEST(BackupInterop, ContainersOfTheReferenceRestoreAndOursOpenThere) {
  const QString password = QStringLiteral("пароль от бэкапа");
  tamrix::testing::TempDir dir;
  MemorySecureStore memory;
  SecureStorageService storage{memory};
  BackupService ours{storage, {dir.file("backups"), "1.5.5", {}, {}, {}}};
  for (const auto& [key, value] : std::map<QString, QString>{{"ed25519_private_key", "ed-priv"},
                                                             {"ed25519_public_key", "ed-pub"},
                                                             {"user_slot_id", "ab12cd"},
                                                             {"contact_public_key_42", "ключ"}})
    runTask(storage.write(key, value));
  const tamrix::PreparedBackupPackage package =
      runTask(ours.createBackupPackage(password, QStringLiteral("комментарий")));

  // These values differ from those seeded above, so a restored item can only have come from the
  // script's container. The double braces around "0" make an object with one key; single braces
  // would make a two-element array.
  const Json payload{
      {"ed25519_private_key", "ref-priv"}, {"ed25519_public_key", "ref-pub"},       {"user_id", "zz99"},
      {"rsa_key_history_count", 1},        {"rsa_key_history", {{"0", "ref-old"}}}, {"backup_version", 2}};
  const Json reply = runReference(Json{
      {"password", password.toStdString()}, {"payload", payload}, {"ours", package.bytes.toBase64().toStdString()}});

  // The header lies unencrypted before the salt. What the script reads there must equal the
  // metadata handed back with the package, the comment included.
  EXPECT_EQ(reply["header"], package.metadata.toJson());
  EXPECT_EQ(reply["header"]["comment"], "комментарий");
  EXPECT_EQ(reply["opened"]["contacts"]["contact_public_key_42"], "ключ");
  EXPECT_EQ(reply["opened"]["user_id"], "ab12cd");
  // The script takes 32 bytes of salt, 12 of nonce and 16 of tag, and treats the rest as cipher
  // text. GCM does not pad, so that rest must be as long as the plain JSON.
  EXPECT_TRUE(reply["same_length"].get<bool>());

  // Each version is restored into a store of its own, so what V1 wrote cannot make the V2 pass
  // succeed.
  for (const char* version : {"v1", "v2"}) {
    MemorySecureStore freshMemory;
    SecureStorageService fresh{freshMemory};
    BackupService restorer{fresh, {dir.file("fresh"), "1.5.5", {}, {}, {}}};
    const QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString(reply[version].get<std::string>()));
    const tamrix::RestoreResult result = runTask(restorer.restoreBackupBytes(bytes, password));
    ASSERT_TRUE(result.success) << version << " " << result.error.toStdString();
    // Payload names and store names differ: user_id lands in user_slot_id, history entry "0" in
    // rsa_private_key_history_0, and the numeric count is stored as the text "1".
    EXPECT_EQ(freshMemory.peek(SecureStorageService::kServiceName, "user_slot_id"), QStringLiteral("zz99"));
    EXPECT_EQ(freshMemory.peek(SecureStorageService::kServiceName, "rsa_private_key_history_0"),
              QStringLiteral("ref-old"));
    EXPECT_EQ(freshMemory.peek(SecureStorageService::kServiceName, "rsa_key_history_count"), QStringLiteral("1"));
  }
}

}  // namespace

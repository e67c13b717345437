/*
 * Drives the cloud backup client against fake auth and backup servers that share one local
 * service. The main path stores keys, uploads an encrypted package, logs in from a second device
 * by slot and password, downloads and restores. The remaining tests look at single replies and at
 * where downloads land. An Installation stands for one device; the servers live in the fixture, so
 * a second device sees what the first uploaded but none of its local state. runTask runs an async
 * call to its end, and refusal turns an expected exception into a value to compare.
 */
#include "services/backup/cloud_backup_service.h"

#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/token_manager.h"
#include "services/backup/backup_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_cloud_backup_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

using tamrix::CloudBackupEntry;
using tamrix::CloudBackupException;
using tamrix::CloudBackupService;
using tamrix::Json;
using tamrix::testing::FakeResponse;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;

namespace {

// The first password opens the server session, the second opens the package itself. They differ,
// so code that mixed them up would fail the round trip.
const QString kCloudPassword = QStringLiteral("cloud pass 1");
const QString kBackupPassword = QStringLiteral("backup pass 1");

// One installation: its secure store, token manager and the two backup services.
struct Installation {
  // The name keeps the preferences, backups and downloads of one installation apart from those of
  // others in the same temp dir. The cloud service gets its base URL as a callable rather than a
  // fixed string.
  explicit Installation(const tamrix::testing::TempDir& dir, const QString& name, const QString& baseUrl)
      : prefs(tamrix::platform::Preferences::open(dir.file(name))),
        tokens(storage, *prefs),
        backups(storage, {dir.file(name + "/backups"), "1.5.5", {}, {}, {}}),
        cloud(tokens, {[baseUrl] { return baseUrl + "/api/v1"; }, dir.file(name + "/downloads")}) {}
  // Declaration order is construction order: storage wraps memory, tokens needs storage and the
  // opened prefs, backups needs storage, and cloud needs tokens. With prefs below tokens, the
  // constructor would dereference the pointer before it is set.
  tamrix::platform::MemorySecureStore memory;
  tamrix::SecureStorageService storage{memory};
  std::unique_ptr<tamrix::platform::Preferences> prefs;
  tamrix::TokenManager tokens;
  tamrix::BackupService backups;
  CloudBackupService cloud;
};

// Runs a task that has to fail and returns its CloudBackupException. Other exception types are not
// caught here and reach the test. A task that succeeds records a failure and yields an exception
// with an empty message, so the caller's comparisons still run.
template <typename T>
CloudBackupException refusal(QCoro::Task<T> task) {
  try {
    runTask(std::move(task));
  } catch (const CloudBackupException& error) {
    return error;
  }
  ADD_FAILURE() << "no CloudBackupException";
  return CloudBackupException(QString());
}

class CloudBackupServiceTest : public ::testing::Test {
protected:
  // A failed start leaves SetUp at once, before routes are installed. The account comes last and
  // gives the slot id that both fake servers know, since the backup server is built on the auth
  // server.
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    cloudServer.install(service);
    slot = auth.addAccount(QByteArray(32, '\x07'));
  }
  std::unique_ptr<Installation> installation(const QString& name) {
    return std::make_unique<Installation>(dir, name, service.baseUrl());
  }
  // Saves an issued token straight into the token manager, so the client needs no login of its
  // own. The name is fixed to "old", which the download test relies on when it expects files below
  // old/downloads.
  std::unique_ptr<Installation> signedIn() {
    auto device = installation("old");
    runTask(device->tokens.saveToken(auth.issueAccessToken(slot)));
    return device;
  }
  // Returns the latest request to the path. It is copied into lastSeen because the list is local;
  // the reference therefore changes content with the next call that finds a request. With no
  // request sent, an empty record is returned instead of reading the end of an empty list.
  const RecordedRequest& last(const QString& path) {
    static RecordedRequest none;
    const auto sent = service.requestsTo(path);
    if (sent.empty()) return none;
    lastSeen = sent.back();
    return lastSeen;
  }

  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService service;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeCloudBackupServer cloudServer{auth};
  QString slot;
  RecordedRequest lastSeen;
};

TEST_F(CloudBackupServiceTest, BacksUpToTheCloudAndRestoresOnAFreshInstallation) {
  auto old = signedIn();
  // Gives the package something to carry: three keys with dummy values, and below them the slot id
  // that is looked up again after the restore.
  for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1"})
    runTask(old->storage.write(key, QString(key) + "-value"));
  runTask(old->storage.write("user_slot_id", slot));

  // Read before the setup, so that the later change to configured can be put down to setupAccess
  // alone.
  tamrix::CloudBackupAccessStatus status = runTask(old->cloud.getAccessStatus());
  EXPECT_EQ(status.slotId, slot);
  EXPECT_FALSE(status.configured);
  runTask(old->cloud.setupAccess(kCloudPassword));
  EXPECT_TRUE(runTask(old->cloud.getAccessStatus()).configured);
  EXPECT_FALSE(cloudServer.passwordRecord(slot).contains(kCloudPassword.toUtf8()));

  const tamrix::PreparedBackupPackage package =
      runTask(old->backups.createBackupPackage(kBackupPassword, QStringLiteral(" ноутбук ")));
  const CloudBackupEntry stored = runTask(old->cloud.uploadPreparedBackup(package, QStringLiteral(" ноутбук ")));
  EXPECT_EQ(stored.filename, package.filename);
  EXPECT_EQ(stored.sizeBytes, package.sizeBytes);
  const RecordedRequest& upload = last("/api/v1/backups/cloud");
  EXPECT_EQ(upload.header("Content-Type"), QByteArray("application/json"));
  const Json body = *upload.json();
  // Iteration follows the order in which the fields were added, so the comparison pins the order
  // on the wire as well as the set of names.
  std::vector<std::string> keys;
  for (auto it = body.begin(); it != body.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"encrypted_backup_base64", "filename", "mime_type", "comment",
                                            "backup_version", "app_version", "device_label", "is_auto", "metadata"}));
  EXPECT_EQ(body["comment"], " ноутбук ") << "the comment goes as given; the header carries the normalised one";
  EXPECT_EQ(body["metadata"]["comment"], "ноутбук");
  EXPECT_EQ(body["device_label"], "macos");
  EXPECT_EQ(body["is_auto"], false);
  EXPECT_EQ(QByteArray::fromBase64(QByteArray::fromStdString(body["encrypted_backup_base64"])), package.bytes);

  // A fresh installation, not signed in.
  auto fresh = installation("fresh");
  // Slot and password are enough here. The session token in the result, not a stored access token,
  // is what the download below is given.
  const tamrix::CloudBackupAuthResult session = runTask(fresh->cloud.authenticate(slot, kCloudPassword));
  EXPECT_FALSE(last("/api/v1/backups/cloud/auth").hasHeader("Authorization"));
  ASSERT_EQ(session.backups.size(), 1);
  // The list returns the comment of the request body with its spaces, not the trimmed one of the
  // metadata.
  EXPECT_EQ(session.backups[0].comment, QStringLiteral(" ноутбук "));
  const tamrix::DownloadedCloudBackup downloaded =
      runTask(fresh->cloud.downloadBackup(session.backups[0], session.sessionToken));
  EXPECT_EQ(QFileInfo(downloaded.path).fileName(), package.filename);
  const tamrix::RestoreResult restored = runTask(fresh->backups.restoreBackup(downloaded.path, kBackupPassword));
  ASSERT_TRUE(restored.success) << restored.error.toStdString();
  // Reads the memory store directly, past the storage service, to show that the restore wrote into
  // this installation.
  EXPECT_EQ(fresh->memory.peek(tamrix::SecureStorageService::kServiceName, "user_slot_id"), slot);

  const CloudBackupException wrong = refusal(fresh->cloud.authenticate(slot, "wrong password"));
  EXPECT_EQ(wrong.statusCode(), 401);
  EXPECT_EQ(wrong.code(), QStringLiteral("invalid_credentials"));
  // The user text stands alone: neither the status nor the code is mixed into it.
  EXPECT_EQ(wrong.toString(), QStringLiteral("Неверный ID или пароль cloud backup"));
}

TEST_F(CloudBackupServiceTest, SendsNoAuthorizationWithoutAStoredToken) {
  auto fresh = installation("fresh");
  EXPECT_EQ(refusal(fresh->cloud.getAccessStatus()).statusCode(), 401);
  EXPECT_EQ(refusal(fresh->cloud.setupAccess(kCloudPassword)).statusCode(), 401);
  // The 5 matches the length of "bytes", so the package is consistent and the missing token is the
  // reason for the refusal.
  EXPECT_EQ(refusal(fresh->cloud.uploadPreparedBackup({"x.tmxb", "bytes", 5, {}}, std::nullopt)).statusCode(), 401);
  for (const RecordedRequest& request : service.requests()) EXPECT_FALSE(request.hasHeader("Authorization"));
}

TEST_F(CloudBackupServiceTest, ReadsTheServersRepliesByTheirRules) {
  auto old = signedIn();
  // An error object without a message gives the general text alone. When error is plain text or
  // the body is not JSON, the HTTP status is added, as in "(500)" and "(502)". A list in a 2xx
  // reply has no error status, because the request succeeded and only its body is unusable.
  const struct {
    const char* name;
    FakeResponse reply;
    QString error;
    std::optional<int> status;
  } refusals[] = {
      {"error without message", FakeResponse::json(Json{{"error", {{"code", "x"}}}}, 400), "Ошибка cloud backup", 400},
      {"error as text", FakeResponse::json(Json{{"error", "boom"}}, 500), "Ошибка cloud backup (500)", 500},
      {"body not JSON", FakeResponse::text("<html>", 502), "Ошибка cloud backup (502)", 502},
      {"2xx list", FakeResponse::json(Json::array({1})), "Некорректный ответ cloud backup", std::nullopt},
  };
  for (const auto& c : refusals) {
    // The handler holds c by reference, so the call has to be made within the same pass of the
    // loop.
    service.on("GET", "/api/v1/backups/cloud/access/status", [&c](const RecordedRequest&) { return c.reply; });
    const CloudBackupException error = refusal(old->cloud.getAccessStatus());
    EXPECT_EQ(error.message(), c.error) << c.name;
    EXPECT_EQ(error.statusCode(), c.status) << c.name;
  }

  // Text "true", the number 1 and null read as not configured instead of failing the call. The
  // missing slot id becomes an empty string.
  for (const Json& configured : {Json("true"), Json(1), Json(nullptr)}) {
    service.onJson("GET", "/api/v1/backups/cloud/access/status", Json{{"configured", configured}});
    const tamrix::CloudBackupAccessStatus status = runTask(old->cloud.getAccessStatus());
    EXPECT_FALSE(status.configured) << configured.dump();
    EXPECT_EQ(status.slotId, QString());
  }

  // A successful status is not enough for an upload: without a backup object there is no entry to
  // hand back, so the call fails.
  service.onJson("POST", "/api/v1/backups/cloud", Json{{"backup", "not an object"}});
  EXPECT_EQ(refusal(old->cloud.uploadPreparedBackup({"x.tmxb", "bytes", 5, {}}, std::nullopt)).message(),
            QStringLiteral("Cloud backup не вернул metadata"));

  // The list is filtered item by item: "x" and 3 are dropped and the three objects stay. The reply
  // names neither slot nor token, so the slot is the one asked for and the token is empty.
  service.onJson("POST", "/api/v1/backups/cloud/auth",
                 Json{{"backups", Json::array({Json{{"id", 1}, {"sizeBytes", 2048}}, "x", 3,
                                               Json{{"id", "b"}, {"sizeBytes", "2048.5"}}, Json{{"id", "c"}}})}});
  const tamrix::CloudBackupAuthResult result = runTask(old->cloud.authenticate("ab12cd", kCloudPassword));
  EXPECT_EQ(result.slotId, QStringLiteral("ab12cd"));
  EXPECT_EQ(result.sessionToken, QString());
  ASSERT_EQ(result.backups.size(), 3);
  // A numeric id becomes text, and 2048 / 1024 gives 2.0 KB. The text "2048.5" is not accepted as
  // a size, and the third entry has none, so both show "unknown".
  EXPECT_EQ(result.backups[0].id, QStringLiteral("1"));
  EXPECT_EQ(result.backups[0].formattedSize(), QStringLiteral("2.0 KB"));
  EXPECT_EQ(result.backups[1].formattedSize(), QStringLiteral("unknown"));
  EXPECT_EQ(result.backups[2].formattedSize(), QStringLiteral("unknown"));
}

TEST_F(CloudBackupServiceTest, DownloadsIntoAFreshPrivateFolderUnderASafeName) {
  auto old = signedIn();
  runTask(old->cloud.setupAccess(kCloudPassword));
  // The names cover parent steps, a bare ".." and an empty text. The first keeps its last part,
  // x.tmxb; the other two leave nothing usable and fall back to the id, as in
  // cloud-backup-id-2.tmxb. The slash in "a/b" tests the escaping in the URL.
  cloudServer.store(slot, {"a/b", "../../x.tmxb", std::nullopt, "first", {}, {}});
  cloudServer.store(slot, {"id-2", "..", std::nullopt, "second", {}, {}});
  cloudServer.store(slot, {"id-3", "", std::nullopt, "third", {}, {}});
  const tamrix::CloudBackupAuthResult session = runTask(old->cloud.authenticate(slot, kCloudPassword));
  ASSERT_EQ(session.backups.size(), 3);

  const tamrix::DownloadedCloudBackup first =
      runTask(old->cloud.downloadBackup(session.backups[0], session.sessionToken));
  // An unescaped slash would split the id into two path segments and address something else.
  EXPECT_TRUE(cloudServer.lastDownloadTarget().endsWith("/backups/cloud/a%2Fb/download"));
  const QFileInfo firstFile(first.path);
  EXPECT_EQ(firstFile.fileName(), QStringLiteral("x.tmxb"));
  // Dropping the last path part of the file's folder must give old/downloads, so the folder sits
  // exactly one level below it.
  EXPECT_EQ(firstFile.absoluteDir().absolutePath().section('/', 0, -2),
            QFileInfo(dir.file("old/downloads")).absoluteFilePath());
  // The folder is checked, not the file: masking out the read bits of group and others must leave
  // nothing.
  EXPECT_EQ(QFile(firstFile.absolutePath()).permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
            QFileDevice::Permissions());
  QFile content(first.path);
  ASSERT_TRUE(content.open(QIODevice::ReadOnly));
  EXPECT_EQ(content.readAll(), QByteArray("first"));

  const tamrix::DownloadedCloudBackup second =
      runTask(old->cloud.downloadBackup(session.backups[1], session.sessionToken));
  EXPECT_EQ(QFileInfo(second.path).fileName(), QStringLiteral("cloud-backup-id-2.tmxb"));
  // With a folder for each download, two backups of equal name cannot overwrite one another.
  EXPECT_NE(QFileInfo(second.path).absolutePath(), firstFile.absolutePath());
  EXPECT_EQ(CloudBackupService::downloadFileName(session.backups[2]), QStringLiteral("cloud-backup-id-3.tmxb"));

  // Without a session token the download goes without Authorization, and the server refuses it.
  EXPECT_EQ(refusal(old->cloud.downloadBackup(session.backups[1], QString())).statusCode(), 401);
  // This device is signed in, so the check also shows that its access token does not stand in for
  // the missing session token.
  EXPECT_FALSE(service.requests().back().hasHeader("Authorization"));
}

}  // namespace

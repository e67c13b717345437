// The backup flows over a real backup folder, an in-memory secure store and the loopback service's
// cloud backup routes.
#include "features/settings/backup_flow_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "platform/preferences.h"
#include "platform/secure_store/memory_secure_store.h"
#include "services/account/token_manager.h"
#include "services/backup/backup_service.h"
#include "services/backup/cloud_backup_service.h"
#include "services/storage/secure_storage_service.h"
#include "support/event_loop.h"
#include "support/fake_auth_server.h"
#include "support/fake_cloud_backup_server.h"
#include "support/fake_service.h"
#include "support/temp_dir.h"
#include "support/time_scale.h"
#include "support/toast_recorder.h"

#include <QFile>
#include <QFileInfo>
#include <QTimeZone>

#include <gtest/gtest.h>

namespace backup_flow_controller_test {

using namespace std::chrono_literals;
using namespace tamrix;
using tamrix::testing::FakeResponse;
using tamrix::testing::RecordedRequest;
using tamrix::testing::runTask;
using tamrix::testing::scaled;
using tamrix::testing::waitUntil;
using Dialog = BackupFlowController::Dialog;
using Wording = BackupFlowController::Wording;

namespace {

const QString kPassword = QStringLiteral("backup pass ");  // the trailing space is part of it
const QString kCloudPassword = QStringLiteral("cloud pass 1");

// The controller under test works on real services wired to a temporary folder, a memory store and
// a loopback server. Its remaining ports write to the lists below, so a test sets a field such as
// picked or deleteAnswer to steer the flow and reads calls, shared or toasts to see what happened.
class BackupFlowControllerTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    auth.install(service);
    // The cloud routes answer through a second, unstarted service, so that a test can fail an upload.
    cloudServer.install(cloudRoutes);
    // Forwarding leaves a record of each request in both services: the tests count calls on the
    // outer one and read the sign-in body from the inner one.
    for (const char* method : {"GET", "POST"}) {
      for (const char* path :
           {"/api/v1/backups/cloud/access/status", "/api/v1/backups/cloud/access/setup", "/api/v1/backups/cloud/auth"})
        service.on(method, path, [this](const RecordedRequest& r) { return cloudRoutes.answer(r); });
    }
    service.on("POST", "/api/v1/backups/cloud", [this](const RecordedRequest& r) {
      // Each failure uses up one count, so failUploads = 1 refuses the next upload and lets the
      // retry after it through.
      if (failUploads > 0) {
        --failUploads;
        return FakeResponse::json(Json{{"error", {{"message", "Хранилище переполнено"}}}}, 507);
      }
      return cloudRoutes.answer(r);
    });
    service.on("GET", "/api/v1/backups/cloud/*", [this](const RecordedRequest& r) { return cloudRoutes.answer(r); });
    slot = auth.addAccount(QByteArray(32, '\x07'));
    runTask(tokens.saveToken(auth.issueAccessToken(slot)));
    // Each value is derived from its key, for example "ed25519_private_key-value". A test can
    // overwrite a key after making a backup and then recognise the original text once it is
    // restored.
    for (const char* key : {"ed25519_private_key", "ed25519_public_key", "rsa_private_key_v1"})
      runTask(storage.write(key, QString(key) + "-value"));
    runTask(storage.write("user_slot_id", slot));
  }

  // Called while the fixture's members are still being built, so its lambdas may only capture
  // this; the fields they use are read later, when the service calls them.
  BackupService::Options backupOptions() {
    BackupService::Options options;
    options.backupsDir = dir.file("backups");
    options.appVersion = "1.5.5";
    options.now = [this] { return now; };
    options.share = [this](const QString& path) {
      shared << path;
      return true;
    };
    // An empty picked means the person closed the file dialog without a choice. The field is read
    // at the call, so a test sets it before it starts the restore.
    options.pick = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> out = picked;
      co_return out;
    };
    return options;
  }

  // Controllers made here share the fixture's services and record lists, so a test that runs
  // several has to clear calls and take the toasts between them.
  std::unique_ptr<BackupFlowController> controller(Wording wording) {
    BackupFlowController::Ports ports;
    ports.backup = &backups;
    ports.cloud = &cloud;
    ports.slotId = [this]() -> std::optional<QString> { return slot; };
    ports.clearLocalKeyCache = [this] { calls << "clearLocalKeyCache"; };
    ports.restartSessionKeepingKeys = [this](bool clearPersistedTokens) -> QCoro::Task<void> {
      // The call is noted before the failure is thrown, so a restart that fails still appears in
      // calls. The flag is noted too: false adds "keeping tokens".
      calls << (clearPersistedTokens ? "restartSessionKeepingKeys" : "restartSessionKeepingKeys keeping tokens");
      if (restartFailure) throw AppException(*restartFailure);
      co_return;
    };
    ports.go = [this](const QString& location) { calls << "go " + location; };
    ports.push = [this](const QString& location) { calls << "push " + location; };
    // Reads the slot from the store, while slotId above answers with the fixture's own field. The
    // two differ once another account's backup has been restored.
    ports.installedSlot = [this]() -> QCoro::Task<std::optional<QString>> {
      std::optional<QString> read = co_await storage.read("user_slot_id");
      co_return read;
    };
    // Only keeps the callback; the test runs it by hand, which lets it look at the state before
    // the frame and even destroy the controller first.
    ports.afterFrame = [this](std::function<void()> run) { frames.push_back(std::move(run)); };
    ports.confirmDelete = [this](QString fileName) -> QCoro::Task<bool> {
      askedToDelete << fileName;
      const bool yes = deleteAnswer;
      co_return yes;
    };
    return std::make_unique<BackupFlowController>(wording, std::move(ports));
  }

  // A backup's seal derives its key from the password: some seconds in the sanitized build.
  static bool waitFor(BackupFlowController& c, Dialog dialog) {
    // Both conditions are needed: the expected dialog can already be showing while work is still
    // going on, and the results are complete only when the flow is idle.
    return waitUntil([&] { return c.dialog() == dialog && !c.busy(); }, scaled(5s));
  }
  static bool waitIdle(BackupFlowController& c) {
    return waitUntil([&] { return !c.busy(); }, scaled(5s));
  }

  // A backup file written by the flow itself.
  QString createOne(BackupFlowController& c) {
    c.startCreate();
    c.submitCreate(kPassword, kPassword);
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and so does not
    // compile in a function that returns a string.
    EXPECT_TRUE(waitFor(c, Dialog::created));
    // The path is copied out before the dialog is dismissed, so the caller's value does not depend
    // on what dismissing does to the created result.
    const QString path = c.created().path;
    c.dismiss();
    return path;
  }

  // Members are built in this order and destroyed in reverse. The folder comes first so that the
  // preferences and services with files in it are gone before it is, and the store comes before
  // the services that refer to it.
  tamrix::testing::TempDir dir;
  tamrix::testing::FakeService service;
  tamrix::testing::FakeService cloudRoutes;
  tamrix::testing::FakeAuthServer auth;
  tamrix::testing::FakeCloudBackupServer cloudServer{auth};
  QString slot;
  platform::MemorySecureStore memory;
  SecureStorageService storage{memory};
  std::unique_ptr<platform::Preferences> prefs = platform::Preferences::open(dir.file("prefs"));
  TokenManager tokens{storage, *prefs};
  QDateTime now = QDateTime(QDate(2026, 3, 5), QTime(9, 7, 0));
  // Runs backupOptions() now, when picked and shared, declared further down, do not exist yet.
  BackupService backups{storage, backupOptions()};
  // The address is asked for through a lambda, since the service is started only in SetUp, after
  // this member is built.
  CloudBackupService cloud{tokens, {[this] { return service.baseUrl() + "/api/v1"; }, dir.file("downloads")}};
  std::optional<QString> picked;
  QStringList shared;
  QStringList calls;
  int failUploads = 0;
  std::optional<QString> restartFailure;
  QStringList askedToDelete;
  bool deleteAnswer = true;
  std::vector<std::function<void()>> frames;
  ManualClock clock;
  tamrix::testing::ToastRecorder toasts{clock};
};

TEST_F(BackupFlowControllerTest, LocalCreateChecksThePasswordsThenWritesTheFileAndSharesIt) {
  struct Case {
    Wording wording;
    QString password, confirm;
    std::optional<QString> passwordError, confirmError;
    QStringList toasts;
  };
  // The settings wording marks each wrong field and can show both errors at once, as in the second
  // row. The accounts wording shows a toast for the first error only: "1234567" with "x" reports
  // the length and not the mismatch. "12345678 " with its trailing space does not match
  // "12345678", so nothing is trimmed before comparing.
  const std::vector<Case> cases = {
      {Wording::settings, "1234567", "1234567", "Минимум 8 символов", std::nullopt, {}},
      {Wording::settings, "", "x", "Минимум 8 символов", "Пароли не совпадают", {}},
      {Wording::settings, "12345678", "12345678 ", std::nullopt, "Пароли не совпадают", {}},
      {Wording::accounts, "1234567", "x", std::nullopt, std::nullopt, {"Пароль должен быть минимум 8 символов"}},
      {Wording::accounts, "12345678", "12345678 ", std::nullopt, std::nullopt, {"Пароли не совпадают"}},
  };
  for (const Case& c : cases) {
    auto flow = controller(c.wording);
    flow->startCreate();
    flow->submitCreate(c.password, c.confirm);
    // Read straight after the call with no waiting: a refused password is rejected before any work
    // starts, and the dialog stays open for another try.
    EXPECT_EQ(flow->dialog(), Dialog::create) << c.password.toStdString();
    EXPECT_FALSE(flow->busy());
    EXPECT_EQ(flow->passwordError(), c.passwordError);
    EXPECT_EQ(flow->confirmError(), c.confirmError);
    EXPECT_EQ(toasts.take(), c.toasts);
  }
  EXPECT_TRUE(runTask(backups.listBackups()).isEmpty()) << "a refused password writes nothing";

  auto flow = controller(Wording::settings);
  flow->startCreate();
  flow->submitCreate("12345678", "12345678");
  // An accepted password starts work that goes on after submitCreate returns, hence the wait on
  // the next line.
  EXPECT_TRUE(flow->busy());
  ASSERT_TRUE(waitFor(*flow, Dialog::created));
  const BackupResult created = flow->created();
  EXPECT_TRUE(QFileInfo(created.path).isFile());
  EXPECT_EQ(QFileInfo(created.path).size(), created.sizeBytes);
  flow->shareCreated();
  EXPECT_EQ(flow->dialog(), Dialog::none);
  EXPECT_EQ(shared, QStringList{created.path});
  EXPECT_TRUE(toasts.take().isEmpty());
}

TEST_F(BackupFlowControllerTest, ACreateWithNothingToBackUpClosesWithTheError) {
  platform::MemorySecureStore emptyMemory;
  SecureStorageService empty{emptyMemory};
  BackupService none{empty, backupOptions()};
  BackupFlowController::Ports ports;
  // Only the backup port is set; a create that fails must reach its toast and close with all the
  // others left empty.
  ports.backup = &none;
  BackupFlowController flow(Wording::settings, ports);
  flow.startCreate();
  flow.submitCreate(kPassword, kPassword);
  ASSERT_TRUE(waitFor(flow, Dialog::none));
  EXPECT_EQ(toasts.take(), QStringList{"❌ Ошибка: Exception: Нет данных для резервного копирования"});
}

TEST_F(BackupFlowControllerTest, RestoreFromAFileReportsEachOutcomeAndRestartsInOrder) {
  auto flow = controller(Wording::settings);
  const QString path = createOne(*flow);

  // Nothing is picked yet, so this first run covers a cancelled file choice: a toast and no
  // dialog.
  flow->startRestore();
  ASSERT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  EXPECT_EQ(toasts.take(), QStringList{"Файл не выбран"});
  EXPECT_EQ(flow->dialog(), Dialog::none);

  const QString corrupt = dir.file("corrupt.tmxb");
  QFile file(corrupt);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray("NOT_A_TAMRIX_BACKUP") + QByteArray(200, 'x'));
  file.close();

  struct Case {
    QString path, password;
    QString toast;
  };
  // Each failure closes the dialog with its own message. The password is right in the last two
  // rows, so only the file can be at fault there, and the missing file still opens the dialog
  // because it is noticed only on submit.
  const std::vector<Case> failures = {
      {path, "wrong password", "❌ Неверный пароль"},
      {corrupt, kPassword, "❌ Ошибка: Exception: Неверный формат файла резервной копии"},
      {dir.file("gone.tmxb"), kPassword, "❌ Файл не найден"},
  };
  for (const Case& c : failures) {
    picked = c.path;
    flow->startRestore();
    ASSERT_TRUE(waitFor(*flow, Dialog::restore));
    EXPECT_EQ(BackupFlowController::fileNameOf(flow->restorePath()), QFileInfo(c.path).fileName());
    // Sent to the same open dialog as the real password after it, which shows that the empty
    // attempt neither closes it nor starts work.
    flow->submitRestore(QString());
    EXPECT_EQ(flow->dialog(), Dialog::restore) << "an empty password does nothing";
    EXPECT_FALSE(flow->busy());
    EXPECT_TRUE(toasts.take().isEmpty());
    flow->submitRestore(c.password);
    ASSERT_TRUE(waitFor(*flow, Dialog::none));
    EXPECT_EQ(toasts.take().join("|").toStdString(), c.toast.toStdString());
  }
  EXPECT_TRUE(calls.isEmpty());

  // Changes a key after the backup was made. Without this the read after the restore would find
  // the right value even if nothing had been written.
  runTask(storage.write("ed25519_private_key", "changed since"));
  picked = path;
  flow->startRestore();
  ASSERT_TRUE(waitFor(*flow, Dialog::restore));
  flow->submitRestore(kPassword);
  ASSERT_TRUE(waitFor(*flow, Dialog::restart));
  EXPECT_EQ(runTask(storage.read("ed25519_private_key")), "ed25519_private_key-value");
  const QStringList shown = toasts.take();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith("Восстановлено: ")) << shown[0].toStdString();
  EXPECT_TRUE(shown[0].contains("Ed25519 ключи"));
  flow->restartSession();
  // Nothing restarts until the person agrees. Then the order is fixed: the local key cache is
  // cleared, the session restarts, and navigation comes last.
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, QStringList({"clearLocalKeyCache", "restartSessionKeepingKeys", "go /splash"}));
  EXPECT_EQ(flow->dialog(), Dialog::none);
}

TEST_F(BackupFlowControllerTest, ARestartThatFailsIsToldAndTheSplashChecksAgain) {
  auto flow = controller(Wording::settings);
  const QString path = createOne(*flow);
  // Drops whatever creating the backup reported, so the later check sees only the restart's own
  // toast.
  toasts.take();
  picked = path;
  flow->startRestore();
  ASSERT_TRUE(waitFor(*flow, Dialog::restore));
  flow->submitRestore(kPassword);
  ASSERT_TRUE(waitFor(*flow, Dialog::restart));
  toasts.take();
  restartFailure = QStringLiteral("Secret Service: доступ запрещён");
  flow->restartSession();
  ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
  EXPECT_EQ(calls, QStringList({"clearLocalKeyCache", "restartSessionKeepingKeys", "go /splash"}));
  // Waited for separately, because the toast may come after the navigation that completes the
  // three calls.
  ASSERT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  EXPECT_EQ(toasts.take(), QStringList{"❌ Не удалось перезапустить сессию: Secret Service: доступ запрещён"});
}

TEST_F(BackupFlowControllerTest, TheAccountsWordingNamesAMissingPasswordAndFile) {
  auto flow = controller(Wording::accounts);
  flow->startRestore();
  ASSERT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  EXPECT_EQ(toasts.take(), QStringList{"Файл резервной копии не выбран"});
  picked = createOne(*flow);
  flow->startRestore();
  ASSERT_TRUE(waitFor(*flow, Dialog::restore));
  flow->submitRestore(QString());
  EXPECT_EQ(toasts.take(), QStringList{"Введите пароль"});
  // The refused empty password left the dialog open, so the flow goes on from there without
  // picking the file again.
  flow->submitRestore(kPassword);
  ASSERT_TRUE(waitFor(*flow, Dialog::restart));
  EXPECT_TRUE(toasts.take().value(0).startsWith("✅ Восстановлено: RSA ключи"));
  flow->dismiss();
  EXPECT_EQ(flow->dialog(), Dialog::none);
  EXPECT_TRUE(calls.isEmpty()) << "\"Позже\" keeps the session";
}

TEST_F(BackupFlowControllerTest, TheListReopensAfterEachDeletionUntilItIsEmpty) {
  auto flow = controller(Wording::settings);
  const QString first = createOne(*flow);
  // Moves the clock a minute on, so the two backups get different names and times and "newest
  // first" has something to sort by. The older one keeps 09:07.
  now = now.addSecs(60);
  const QString second = createOne(*flow);
  flow->startList();
  ASSERT_TRUE(waitFor(*flow, Dialog::list));
  ASSERT_EQ(flow->backups().size(), 2);
  EXPECT_EQ(flow->backups()[0].path, second) << "newest first";
  EXPECT_EQ(BackupFlowController::formatDate(flow->backups()[1].createdAt), "05.03.2026 09:07");
  flow->shareListed(first);
  EXPECT_EQ(shared, QStringList{first});

  // A no keeps the file and the list.
  deleteAnswer = false;
  // The epoch shows whether the dialog was opened anew, which the dialog value cannot: it reads
  // list before and after. After a no it must not move.
  const int shown = flow->epoch();
  flow->deleteListed(second);
  ASSERT_TRUE(waitUntil([&] { return askedToDelete.size() == 1; }));
  EXPECT_EQ(askedToDelete, QStringList{QFileInfo(second).fileName()});
  EXPECT_TRUE(QFileInfo::exists(second));
  EXPECT_EQ(flow->dialog(), Dialog::list);
  EXPECT_EQ(flow->epoch(), shown);
  deleteAnswer = true;
  // The newest goes first, then the last one left; the list must reopen even when it has become
  // empty.
  for (const QString& path : {second, first}) {
    const int epoch = flow->epoch();
    flow->deleteListed(path);
    // The list is already showing when the deletion starts, so waiting for the dialog alone would
    // succeed at once. Asking for a rise of at least two, say from 4 to 6, waits until the list
    // has closed and come back.
    ASSERT_TRUE(waitUntil([&] { return flow->dialog() == Dialog::list && flow->epoch() > epoch + 1; }));
    EXPECT_FALSE(QFileInfo::exists(path));
  }
  EXPECT_TRUE(flow->backups().isEmpty());
  EXPECT_TRUE(toasts.take().isEmpty());
}

TEST_F(BackupFlowControllerTest, CloudCreateChecksInOrderSetsUpOnceAndUploadsThePasswordAsTyped) {
  auto flow = controller(Wording::settings);
  flow->startCloudCreate();
  ASSERT_TRUE(waitFor(*flow, Dialog::cloudCreate));
  EXPECT_TRUE(flow->needsCloudSetup());
  EXPECT_EQ(BackupFlowController::slotLine(flow->accessStatus()), "slot_id: " + slot);

  struct Case {
    BackupFlowController::CloudCreateInput input;
    QString toast;
  };
  // Each row mends what the row before was refused for and leaves the later fields wrong, so the
  // toasts prove the order of the checks: backup length, backup match, cloud length, cloud match.
  // The second row differs only by the trailing space.
  const std::vector<Case> refused = {
      {{"", "short", "short", "short", "short"}, "Пароль backup должен быть минимум 8 символов"},
      {{"", kPassword, kPassword.trimmed(), "short", "short"}, "Пароли backup не совпадают"},
      {{"", kPassword, kPassword, "short", "short"}, "Cloud password должен быть минимум 8 символов"},
      {{"", kPassword, kPassword, kCloudPassword, kCloudPassword + "x"}, "Cloud password не совпадает"},
  };
  for (const Case& c : refused) {
    flow->submitCloudCreate(c.input);
    EXPECT_EQ(toasts.take(), QStringList{c.toast});
    EXPECT_FALSE(flow->busy());
  }
  // None of the refused inputs may have reached the server, where a set-up would have changed the
  // account's access.
  EXPECT_EQ(service.countOf("POST", "/api/v1/backups/cloud/access/setup"), 0);

  // Set-up comes before the upload, so this failure falls between the two: access is already
  // configured when the upload is refused, and the retry has to notice that.
  failUploads = 1;
  const BackupFlowController::CloudCreateInput input{"перед переустановкой", kPassword, kPassword, kCloudPassword,
                                                     kCloudPassword};
  flow->submitCloudCreate(input);
  ASSERT_TRUE(waitIdle(*flow));
  EXPECT_EQ(flow->dialog(), Dialog::cloudCreate) << "a failed upload keeps the dialog for a retry";
  EXPECT_EQ(toasts.take(), QStringList{"❌ Хранилище переполнено"});
  flow->submitCloudCreate(input);
  ASSERT_TRUE(waitFor(*flow, Dialog::none));
  EXPECT_EQ(toasts.take(),
            QStringList{"☁️ Cloud backup сохранён: перед переустановкой"});
  EXPECT_EQ(service.countOf("POST", "/api/v1/backups/cloud/access/setup"), 1)
      << "the retry does not set access up a second time";
  ASSERT_EQ(cloudServer.backups(slot).size(), 1u);
  // The stored container opens with the password exactly as typed, trailing space and all.
  EXPECT_FALSE(runTask(backups.restoreBackupBytes(cloudServer.backups(slot)[0].bytes, kPassword.trimmed())).success);
  EXPECT_TRUE(runTask(backups.restoreBackupBytes(cloudServer.backups(slot)[0].bytes, kPassword)).success);

  // Configured now: no set-up fields, so their rules are not checked.
  flow->startCloudCreate();
  ASSERT_TRUE(waitFor(*flow, Dialog::cloudCreate));
  EXPECT_FALSE(flow->needsCloudSetup());
  flow->submitCloudCreate({"", kPassword, kPassword, "", ""});
  ASSERT_TRUE(waitFor(*flow, Dialog::none));
  EXPECT_EQ(service.countOf("POST", "/api/v1/backups/cloud/access/setup"), 1);
  EXPECT_TRUE(toasts.take().value(0).startsWith("☁️ Cloud backup сохранён: tamrix-backup-"))
      << "no comment: the file name";
  // A comment of spaces alone goes as typed and names nothing: the file name again, here and in
  // the list of cloud backups.
  flow->startCloudCreate();
  ASSERT_TRUE(waitFor(*flow, Dialog::cloudCreate));
  flow->submitCloudCreate({"   ", kPassword, kPassword, "", ""});
  ASSERT_TRUE(waitFor(*flow, Dialog::none));
  EXPECT_TRUE(toasts.take().value(0).startsWith("☁️ Cloud backup сохранён: tamrix-backup-"));
  CloudBackupEntry entry;
  entry.filename = QStringLiteral("tamrix-backup-1.tmxb");
  // A title is trimmed, so " работа " shows as "работа", and a comment with nothing left after
  // trimming gives way to the file name.
  const std::pair<std::optional<QString>, const char*> titles[] = {
      {std::nullopt, "tamrix-backup-1.tmxb"}, {"   ", "tamrix-backup-1.tmxb"}, {" работа ", "работа"}};
  for (const auto& [comment, title] : titles) {
    entry.comment = comment;
    EXPECT_EQ(BackupFlowController::cloudTitle(entry), QString::fromUtf8(title));
  }
}

TEST_F(BackupFlowControllerTest, AnUnreadableAccessStatusOpensNoDialog) {
  // Overwrites the token saved in SetUp, so the status request that comes before the dialog fails.
  runTask(tokens.saveToken("not-a-token"));
  auto flow = controller(Wording::settings);
  flow->startCloudCreate();
  ASSERT_TRUE(waitUntil([&] { return !toasts.all().isEmpty(); }));
  EXPECT_EQ(toasts.take(), QStringList{"❌ Требуется авторизация"});
  EXPECT_EQ(flow->dialog(), Dialog::none);
}

TEST_F(BackupFlowControllerTest, CloudRestoreSignsInPicksDownloadsAndRestores) {
  auto flow = controller(Wording::settings);
  // Access is set up directly through the service, because the restore flow only signs in.
  runTask(cloud.setupAccess(kCloudPassword));
  flow->startCloudRestore();
  // Checked without waiting: the sign-in opens at once with the person's own slot filled in, and
  // the server is asked only on submit.
  ASSERT_EQ(flow->dialog(), Dialog::cloudSignIn);
  EXPECT_EQ(flow->signInSlot(), slot);

  // Spaces alone count as a missing slot id, and the form is refused before any request.
  flow->submitSignIn("   ", kCloudPassword);
  EXPECT_EQ(toasts.take(), QStringList{"Введите slot_id и cloud password"});
  flow->submitSignIn(" " + slot + " ", "wrong password");
  EXPECT_TRUE(flow->busy());
  ASSERT_TRUE(waitIdle(*flow));
  EXPECT_EQ(flow->dialog(), Dialog::cloudSignIn) << "a refused sign-in keeps the dialog";
  EXPECT_EQ(toasts.take(), QStringList{"❌ Неверный ID или пароль cloud backup"});

  flow->submitSignIn(" " + slot + " ", kCloudPassword);
  ASSERT_TRUE(waitIdle(*flow));
  EXPECT_EQ(flow->dialog(), Dialog::none);
  // The sign-in itself worked, but with no backups to pick from the flow closes with a message
  // instead of showing an empty picker.
  EXPECT_EQ(toasts.take(), QStringList{"Для " + slot + " cloud backups пока не найдены"});
  EXPECT_EQ(cloudRoutes.requestsTo("/api/v1/backups/cloud/auth").back().json()->value("slot_id", ""),
            slot.toStdString())
      << "the slot id goes trimmed";

  const PreparedBackupPackage package = runTask(backups.createBackupPackage(kPassword, std::nullopt));
  // Puts the backup on the server without the upload flow. The package was made before the key is
  // changed on the next line, so the restore has an older value to bring back.
  cloudServer.store(slot, {"b-1", package.filename, std::nullopt, package.bytes, Json::object(), QDateTime()});
  runTask(storage.write("ed25519_private_key", "changed since"));
  flow->startCloudRestore();
  flow->submitSignIn(slot, kCloudPassword);
  ASSERT_TRUE(waitFor(*flow, Dialog::cloudPicker));
  ASSERT_EQ(flow->authResult().backups.size(), 1);
  EXPECT_EQ(BackupFlowController::cloudTitle(flow->authResult().backups[0]), package.filename);
  flow->pickCloudBackup(0);
  ASSERT_TRUE(waitFor(*flow, Dialog::cloudPassword));
  // The download is finished and on disk before the backup password is asked for.
  EXPECT_TRUE(QFileInfo(flow->downloaded().path).isFile());
  flow->submitCloudRestore(QString());
  EXPECT_EQ(toasts.take(), QStringList{"Введите пароль backup"});
  EXPECT_EQ(flow->dialog(), Dialog::cloudPassword);
  flow->submitCloudRestore(kPassword);
  ASSERT_TRUE(waitFor(*flow, Dialog::restart));
  EXPECT_TRUE(toasts.take().value(0).startsWith("Восстановлено: "));
  EXPECT_EQ(runTask(storage.read("ed25519_private_key")), "ed25519_private_key-value");
}

TEST_F(BackupFlowControllerTest, ANetworkErrorIsToastedAndKeepsTheDialog) {
  // Port 9 of the loopback address: nothing listens there.
  CloudBackupService unreachable{tokens, {[] { return QStringLiteral("http://127.0.0.1:9/api/v1"); }, dir.file("x")}};
  // Takes only the two services, so this flow shares no recorded ports with the others; the cloud
  // one points at an address that refuses connections.
  BackupFlowController::Ports ports;
  ports.backup = &backups;
  ports.cloud = &unreachable;
  auto flow = std::make_unique<BackupFlowController>(Wording::settings, ports);
  flow->startCloudRestore();
  flow->submitSignIn(slot, kCloudPassword);
  ASSERT_TRUE(waitIdle(*flow));
  EXPECT_EQ(flow->dialog(), Dialog::cloudSignIn);
  const QStringList shown = toasts.take();
  ASSERT_EQ(shown.size(), 1);
  EXPECT_TRUE(shown[0].startsWith("❌ ")) << shown[0].toStdString();
  // The prefix "❌ " is two characters long, so anything longer means a reason follows. Its wording
  // comes from the network layer and is not pinned.
  EXPECT_GT(shown[0].size(), 2);
}

TEST_F(BackupFlowControllerTest, TheWizardRestoresStraightIntoTheSessionAndKeepsTokensOnlyForTheirAccount) {
  // The temporary controller lives until the end of the full expression, and createOne returns
  // only after its wait, so the backup is finished before the controller goes.
  const QString own = createOne(*controller(Wording::settings));
  // Another account's backup, made with that account's keys installed.
  runTask(storage.write("user_slot_id", "OTHER1"));
  runTask(storage.write("ed25519_private_key", "other-key"));
  now = now.addSecs(5);  // two backups in one second would share a name
  const QString other = createOne(*controller(Wording::settings));
  // Puts the installed slot back, leaving the second backup as the only place that names OTHER1.
  runTask(storage.write("user_slot_id", slot));

  struct Case {
    QString path;
    QString restart;
  };
  // The tokens belong to the fixture's slot. They survive a restore of that account's backup and
  // are cleared when the restored backup belongs to another one.
  const std::vector<Case> cases = {
      {own, "restartSessionKeepingKeys keeping tokens"},
      {other, "restartSessionKeepingKeys"},
  };
  for (const Case& c : cases) {
    calls.clear();
    auto flow = controller(Wording::onboarding);
    flow->startExistingAccount();
    ASSERT_EQ(flow->dialog(), Dialog::choice);
    picked = c.path;
    flow->chooseFileRestore();
    ASSERT_TRUE(waitFor(*flow, Dialog::restore));
    flow->submitRestore(QString());
    EXPECT_TRUE(toasts.take().isEmpty()) << "an empty password does nothing";
    flow->submitRestore(kPassword);
    // The three calls arrive without restartSession(): in the wizard a restore goes straight on to
    // the restart.
    ASSERT_TRUE(waitUntil([&] { return calls.size() == 3; }));
    EXPECT_EQ(calls, QStringList({"clearLocalKeyCache", c.restart, "go /splash"}));
    EXPECT_EQ(flow->dialog(), Dialog::none) << "no restart question in the wizard";
    EXPECT_TRUE(toasts.take().value(0).startsWith("✅ Восстановлено: "));
  }
  // The other account's backup was restored last, so its slot is the one left in the store.
  // Reversing the cases would change this value.
  EXPECT_EQ(runTask(storage.read("user_slot_id")), "OTHER1");

  auto flow = controller(Wording::onboarding);
  flow->startExistingAccount();
  flow->chooseCloudRestore();
  EXPECT_EQ(flow->dialog(), Dialog::cloudSignIn);
  flow->submitSignIn("", "x");
  EXPECT_EQ(toasts.take(), QStringList{"Введите slot_id и cloud password"});
}

TEST_F(BackupFlowControllerTest, TheQrTilePushesOneFrameAfterTheChoiceClosedAndNeverOnceTheWizardWent) {
  auto flow = controller(Wording::onboarding);
  flow->startExistingAccount();
  flow->chooseQrLink();
  EXPECT_EQ(flow->dialog(), Dialog::none);
  EXPECT_TRUE(calls.isEmpty()) << "not before the frame";
  ASSERT_EQ(frames.size(), 1u);
  frames.front()();
  EXPECT_EQ(calls, QStringList{"push /device-link/new"});

  calls.clear();
  frames.clear();
  flow->startExistingAccount();
  flow->chooseQrLink();
  // The callback outlives the controller it came from. Running it afterwards must do nothing, so
  // it has to notice that the controller is gone before touching it.
  flow.reset();
  ASSERT_EQ(frames.size(), 1u);
  frames.front()();
  EXPECT_TRUE(calls.isEmpty());
}

TEST(BackupFlowTexts, SizesDatesAndLabels) {
  // Values around the unit limits: 1023 is still shown in bytes, 1048575 / 1024 = 1023.999 rounds
  // to "1024.0 KB" because the unit is chosen before rounding, and one byte more gives "1.0 MB".
  const std::vector<std::pair<qint64, QString>> sizes = {{1023, "1023 B"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"}};
  for (const auto& [bytes, text] : sizes) EXPECT_EQ(BackupFileInfo::formatSize(bytes), text);
  EXPECT_EQ(BackupFlowController::createdSizeText(2048), "2.0 KB");
  // The size of a created backup is shown in KB even for zero, while formatSize above uses bytes
  // for small values.
  EXPECT_EQ(BackupFlowController::createdSizeText(0), "0.0 KB");
  // An empty path has no file name to show, so a fixed one takes its place.
  EXPECT_EQ(BackupFlowController::createdFileName(BackupResult{true, "", "", 0, ""}), "backup.tmxb");
  // The 59 seconds are cut off, not rounded up to 09:08.
  EXPECT_EQ(BackupFlowController::formatDate(QDateTime(QDate(2026, 3, 5), QTime(9, 7, 59))), "05.03.2026 09:07");
  EXPECT_EQ(BackupFlowController::fileNameOf("/a/b/c.tmxb"), "c.tmxb");

  CloudBackupEntry bare{"id-1", "x.tmxb", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(BackupFlowController::cloudTitle(bare), "x.tmxb");
  // Without a size the text says "unknown", and without a date nothing follows the separator.
  EXPECT_EQ(BackupFlowController::cloudSubtitle(bare), "unknown • ");
  const QDateTime local(QDate(2026, 3, 5), QTime(9, 7, 1, 42));
  // The time is stored in UTC and shown in local time, so the expected text holds in whatever zone
  // the test runs. The 42 milliseconds are padded to .042.
  CloudBackupEntry full{"id-2", "y.tmxb", QString("телефон"), 2048, local.toUTC()};
  EXPECT_EQ(BackupFlowController::cloudTitle(full), "телефон");
  EXPECT_EQ(BackupFlowController::cloudSubtitle(full), "2.0 KB • 2026-03-05 09:07:01.042");
  EXPECT_EQ(BackupFlowController::slotLine({"", false}), "slot_id: unknown");

  // Building the text needs no port, so an empty set is enough here.
  const BackupFlowController settings(Wording::settings, {});
  const BackupFlowController accounts(Wording::accounts, {});
  EXPECT_EQ(settings.restoredText({}), "Восстановлено: ");
  EXPECT_EQ(settings.restoredText({"RSA ключи", "Контакты"}), "Восстановлено: RSA ключи, Контакты");
  // For an empty list the accounts wording says "данные", while the settings and wizard wordings
  // end after the colon.
  EXPECT_EQ(accounts.restoredText({}), "✅ Восстановлено: данные");
  EXPECT_EQ(accounts.restoredText({"Контакты"}), "✅ Восстановлено: Контакты");
  const BackupFlowController wizard(Wording::onboarding, {});
  EXPECT_EQ(wizard.restoredText({}), "✅ Восстановлено: ");
}

}  // namespace

}  // namespace backup_flow_controller_test

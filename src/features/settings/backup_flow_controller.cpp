/*
 * Runs the backup and restore dialogs as a state machine in which one dialog is current and
 * `changed` tells the view to read the state again. The start methods lead to a first dialog, and
 * the submit methods check the current dialog and the busy flag, validate the input and start a
 * coroutine on a backup service. When the service answers, the coroutine checks that the
 * controller still exists and, if it was started from a busy dialog, that the epoch is the same;
 * then it opens the next dialog or reports the outcome. Local and cloud restores meet in
 * `_runRestore`. The wording given at construction selects texts and also behaviour, such as
 * whether a restore ends in a restart dialog.
 */
#include "features/settings/backup_flow_controller.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/backup/backup_service.h"
#include "services/backup/cloud_backup_service.h"
#include "services/notifications/app_notification_service.h"
#include "strings/tr.h"

namespace tamrix {

namespace {

// Counted in UTF-16 units, as `QString::size` does. The messages spell out the number 8
// themselves, so a change here has to reach them too.
constexpr int kMinPassword = 8;

QString t(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

QString padded(int value) { return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0')); }

}  // namespace

BackupFlowController::BackupFlowController(Wording wording, Ports ports, QObject* parent)
    : QObject(parent), _wording(wording), _ports(std::move(ports)) {}

BackupFlowController::~BackupFlowController() = default;

// Every change of dialog passes through here, closing included. The raised epoch cuts off work
// begun for the earlier dialog: a result started at epoch 4 is dropped once another dialog has
// made it 5. Busy is cleared for the same reason, since the new dialog must not wait for the old
// one's work.
void BackupFlowController::_open(Dialog dialog) {
  _dialog = dialog;
  ++_epoch;
  _busy = false;
  _passwordError.reset();
  _confirmError.reset();
  Q_EMIT changed();
}

void BackupFlowController::_close() {
  // With nothing open the epoch stays as it is and no signal goes out.
  if (_dialog == Dialog::none) return;
  _open(Dialog::none);
}

void BackupFlowController::_setBusy(bool busy) {
  if (_busy == busy) return;
  _busy = busy;
  Q_EMIT changed();
}

void BackupFlowController::_inputToast(const QString& text) const {
  // The settings dialogs report their input problems as errors, the accounts screen as notes.
  if (_wording != Wording::accounts)
    AppNotificationService::error(text);
  else
    AppNotificationService::info(text);
}

// A running operation holds its dialog open: closing would raise the epoch and its result would be
// dropped.
void BackupFlowController::dismiss() {
  if (_busy) return;
  _close();
}

// ---- the wizard's choice ----

void BackupFlowController::startExistingAccount() { _open(Dialog::choice); }

void BackupFlowController::chooseQrLink() {
  if (_dialog != Dialog::choice) return;
  _close();
  // The callback may run after this controller is gone, so it carries a guarded pointer and its
  // own copy of the port.
  QPointer<BackupFlowController> self(this);
  auto push = _ports.push;
  const auto open = [self, push] {
    // Not once the wizard went in between.
    if (self && push) push(QStringLiteral("/device-link/new"));
  };
  if (_ports.afterFrame)
    _ports.afterFrame(open);
  else
    open();
}

void BackupFlowController::chooseFileRestore() {
  if (_dialog != Dialog::choice) return;
  // The guard above needs the choice dialog, so it is checked before closing. The file picker then
  // runs with no dialog open, and the restore dialog appears only once a file was picked.
  _close();
  startRestore();
}

void BackupFlowController::chooseCloudRestore() {
  if (_dialog != Dialog::choice) return;
  _close();
  startCloudRestore();
}

// ---- local create ----

void BackupFlowController::startCreate() { _open(Dialog::create); }

void BackupFlowController::submitCreate(const QString& password, const QString& confirm) {
  // The busy check keeps a second press from starting a second backup while the first is running.
  if (_dialog != Dialog::create || _busy) return;
  // Passwords are taken as typed: a trailing space is part of them.
  const bool shortPassword = password.size() < kMinPassword;
  const bool mismatch = confirm != password;
  // The settings wording keeps both problems as field errors, the others show a toast for the
  // first one only. A password of 7 characters with a different repeat sets two errors in
  // settings, but elsewhere just the length is reported.
  if (_wording == Wording::settings) {
    _passwordError = shortPassword ? std::optional<QString>(t("password_min_8")) : std::nullopt;
    _confirmError = mismatch ? std::optional<QString>(t("passwords_not_match")) : std::nullopt;
    if (shortPassword || mismatch) {
      Q_EMIT changed();
      return;
    }
  } else {
    if (shortPassword) return _inputToast(QStringLiteral("Пароль должен быть минимум 8 символов"));
    if (mismatch) return _inputToast(QStringLiteral("Пароли не совпадают"));
  }
  // Cleared before `_setBusy`, whose signal then announces the cleared errors and the busy state
  // together.
  _passwordError.reset();
  _confirmError.reset();
  _setBusy(true);
  _runCreate(QPointer<BackupFlowController>(this), _epoch, password);
}

// The parameters are taken by value because the coroutine outlives the call that started it;
// references would dangle after the first wait. `self` can be used unchecked only up to that wait.
QCoro::Task<void> BackupFlowController::_runCreate(QPointer<BackupFlowController> self, int epoch, QString password) {
  BackupService* backup = self->_ports.backup;
  BackupResult result;
  if (backup) {
    auto create = backup->createBackup(password);
    result = co_await create;
  } else {
    result.error = QStringLiteral("Ошибка: ") + QStringLiteral("резервное копирование недоступно");
  }
  // The controller may have been destroyed, or the dialog replaced, during the wait. The pointer
  // has to be tested first, as the other two conditions read through it.
  if (!self || self->_dialog != Dialog::create || self->_epoch != epoch) co_return;
  if (result.success) {
    // Stored before the dialog opens, because `_open` emits `changed` and a listener may read the
    // result at once.
    self->_created = result;
    self->_open(Dialog::created);
    co_return;
  }
  // A failed creation closes the dialog, so another try begins at `startCreate`; a failed cloud
  // upload keeps its dialog open instead.
  self->_close();
  QString error = result.error;
  if (error.isEmpty() && self->_wording == Wording::accounts) error = QStringLiteral("Ошибка создания");
  AppNotificationService::error(QStringLiteral("❌ ") + error);
}

void BackupFlowController::shareCreated() {
  if (_dialog != Dialog::created) return;
  const QString path = _created.path;
  _close();
  // The dialog closes even if there is nothing to share or no service to share it with.
  if (path.isEmpty() || !_ports.backup) return;
  // The outcome is not shown.
  _ports.backup->shareBackup(path);
}

// ---- local restore ----

void BackupFlowController::startRestore() { _runPickRestore(QPointer<BackupFlowController>(this)); }

// Picking starts without a busy dialog, so there is no epoch to compare: a picked file opens the
// restore dialog in place of whatever is open by then.
QCoro::Task<void> BackupFlowController::_runPickRestore(QPointer<BackupFlowController> self) {
  BackupService* backup = self->_ports.backup;
  std::optional<QString> picked;
  if (backup) {
    auto pick = backup->pickBackupFile();
    picked = co_await pick;
  }
  if (!self) co_return;
  // A cancelled picker, an empty path and a missing backup service all end here with the same
  // note.
  if (!picked || picked->isEmpty()) {
    AppNotificationService::info(self->_wording == Wording::accounts ? QStringLiteral("Файл резервной копии не выбран")
                                                                     : t("file_not_selected"));
    co_return;
  }
  self->_restorePath = *picked;
  self->_open(Dialog::restore);
}

void BackupFlowController::submitRestore(const QString& password) {
  if (_dialog != Dialog::restore || _busy) return;
  // Only an empty password is refused; the minimum length applies when a backup is created, not
  // when one is opened.
  if (password.isEmpty()) {
    // The settings dialog stays as it is without a word; the accounts screen says why.
    if (_wording == Wording::accounts) _inputToast(QStringLiteral("Введите пароль"));
    return;
  }
  // Busy is set before the coroutine starts, and the epoch is handed over as it stands now, after
  // the dialog was opened.
  _setBusy(true);
  _runRestore(QPointer<BackupFlowController>(this), _epoch, _restorePath, password);
}

// Items `a` and `b` are listed as "a, b". For an empty list the accounts wording puts "данные" in
// their place.
QString BackupFlowController::restoredText(const QStringList& items) const {
  const QString joined = items.join(QStringLiteral(", "));
  switch (_wording) {
    case Wording::settings:
      return tamrix::tr(QStringLiteral("restored_named"), {{QStringLiteral("items"), joined}});
    case Wording::accounts:
      return QStringLiteral("✅ Восстановлено: ") + (joined.isEmpty() ? QStringLiteral("данные") : joined);
    case Wording::onboarding:
      break;
  }
  return QStringLiteral("✅ Восстановлено: ") + joined;
}

// Serves both the local restore and the downloaded cloud backup, which is why the check after the
// wait compares the epoch and not a particular dialog.
QCoro::Task<void> BackupFlowController::_runRestore(QPointer<BackupFlowController> self, int epoch, QString path,
                                                    QString password) {
  BackupService* backup = self->_ports.backup;
  auto installedSlot = self->_ports.installedSlot;
  std::optional<QString> before;
  // The installed slot has to be read before the restore, which may replace it. Only the
  // onboarding wording needs it: the others go through the restart dialog, which clears the stored
  // tokens in any case.
  if (installedSlot && self->_wording == Wording::onboarding) {
    auto read = installedSlot();
    before = co_await read;
    if (!self) co_return;
  }
  RestoreResult result;
  if (backup) {
    auto restore = backup->restoreBackup(path, password);
    result = co_await restore;
  } else {
    result.error = QStringLiteral("Ошибка: ") + QStringLiteral("резервное копирование недоступно");
  }
  if (!self || self->_epoch != epoch) co_return;
  if (!result.success) {
    // The dialog closes on failure, so a wrong password means starting the restore again.
    self->_close();
    QString error = result.error;
    if (error.isEmpty() && self->_wording == Wording::accounts) error = QStringLiteral("Ошибка восстановления");
    AppNotificationService::error(QStringLiteral("❌ ") + error);
    co_return;
  }
  AppNotificationService::success(self->restoredText(result.restoredItems));
  // Outside the onboarding the user confirms the restart in a dialog of its own, and
  // `restartSession` carries it out.
  if (self->_wording != Wording::onboarding) {
    self->_open(Dialog::restart);
    co_return;
  }
  // The wizard goes straight on. The stored tokens are kept only for the account they belong to:
  // after another account's backup the splash must sign in with the restored keys.
  self->_close();
  std::optional<QString> after;
  if (installedSlot) {
    auto read = installedSlot();
    after = co_await read;
    // Closing the dialog has raised the epoch, so from here on only the controller's existence can
    // be checked.
    if (!self) co_return;
  }
  // Slots are compared without outer spaces and in upper case, so " ab12" and "AB12" are the same
  // account. An unknown or empty slot before the restore, or an unknown one after it, counts as a
  // different account, and the tokens are cleared.
  const bool sameAccount =
      before && after && !before->isEmpty() && before->trimmed().toUpper() == after->trimmed().toUpper();
  _runRestart(self, !sameAccount);
}

// ---- restart ----

void BackupFlowController::restartSession() {
  if (_dialog != Dialog::restart) return;
  _close();
  // Tokens are cleared here without comparing accounts, unlike on the onboarding path.
  _runRestart(QPointer<BackupFlowController>(this), true);
}

// The order matters: the key cache is emptied first, then the session restarts, and the splash
// route opens last, when the session has its new state.
QCoro::Task<void> BackupFlowController::_runRestart(QPointer<BackupFlowController> self, bool clearPersistedTokens) {
  // Keys cached from before the restore must not decrypt with the old identity.
  if (self->_ports.clearLocalKeyCache) {
    // An exception while emptying the cache is swallowed, so the restart still takes place.
    try {
      self->_ports.clearLocalKeyCache();
    } catch (...) {
    }
  }
  // Both ports are copied into the coroutine, so the function being awaited stays alive even if
  // the controller is destroyed meanwhile.
  auto restart = self->_ports.restartSessionKeepingKeys;
  auto go = self->_ports.go;
  std::optional<QString> failure;
  if (restart) {
    try {
      auto run = restart(clearPersistedTokens);
      co_await run;
    } catch (...) {
      failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
    }
  }
  if (!self) co_return;
  // The splash check starts again either way (it finds what the session is now); a restart that
  // failed is said, not passed over.
  if (failure) {
    AppLogger::instance().e(QStringLiteral("❌ Backup: restart failed"), *failure);
    AppNotificationService::error(QStringLiteral("❌ Не удалось перезапустить сессию: ") + *failure);
  }
  if (go) go(QStringLiteral("/splash"));
}

// ---- list ----

void BackupFlowController::startList() { _runList(QPointer<BackupFlowController>(this)); }

QCoro::Task<void> BackupFlowController::_runList(QPointer<BackupFlowController> self) {
  BackupService* backup = self->_ports.backup;
  QList<BackupFileInfo> backups;
  if (backup) {
    auto list = backup->listBackups();
    backups = co_await list;
  }
  if (!self) co_return;
  // Without a backup service the list still opens, only empty. The entries are set before `_open`
  // signals the view.
  self->_backups = backups;
  self->_open(Dialog::list);
}

// The list stays open after sharing, unlike the dialog of a newly created backup.
void BackupFlowController::shareListed(const QString& path) {
  if (_dialog != Dialog::list || !_ports.backup) return;
  _ports.backup->shareBackup(path);
}

void BackupFlowController::deleteListed(const QString& path) {
  if (_dialog != Dialog::list) return;
  _runDelete(QPointer<BackupFlowController>(this), path);
}

QCoro::Task<void> BackupFlowController::_runDelete(QPointer<BackupFlowController> self, QString path) {
  auto confirm = self->_ports.confirmDelete;
  // Without a confirmation port nothing is deleted; there is no path that skips the question.
  if (!confirm) co_return;
  auto asking = confirm(fileNameOf(path));
  const bool agreed = co_await asking;
  // A no, or a list closed meanwhile, keeps the file and the list as they are.
  if (!self || !agreed || self->_dialog != Dialog::list) co_return;
  BackupService* backup = self->_ports.backup;
  if (backup) {
    auto remove = backup->deleteBackup(path);
    co_await remove;
  }
  if (!self) co_return;
  // Closed and read again rather than edited in place: the folder is the truth.
  self->_close();
  self->startList();
}

// ---- cloud create ----

void BackupFlowController::startCloudCreate() { _runAccessStatus(QPointer<BackupFlowController>(this)); }

// The dialog opens only after the status has arrived, because the status decides whether the cloud
// password has to be set up as well.
QCoro::Task<void> BackupFlowController::_runAccessStatus(QPointer<BackupFlowController> self) {
  CloudBackupService* cloud = self->_ports.cloud;
  // Copied before the wait, as the catch block needs it at a point where the controller may
  // already be gone.
  const Wording wording = self->_wording;
  CloudBackupAccessStatus status;
  std::optional<QString> failure;
  try {
    // Thrown inside the `try` so that a missing service is reported in the same way as a failed
    // request.
    if (!cloud) throw AppException(QStringLiteral("Ошибка cloud backup"));
    auto read = cloud->getAccessStatus();
    status = co_await read;
  } catch (...) {
    failure = wording == Wording::settings ? exceptionMessage(std::current_exception(), QStringLiteral("error"))
                                           : exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ ") + *failure);
    co_return;
  }
  self->_status = status;
  self->_needsSetup = !status.configured;
  // Reset for each newly opened dialog, but kept across retries within it.
  self->_setupDone = false;
  self->_open(Dialog::cloudCreate);
}

QString BackupFlowController::slotLine(const CloudBackupAccessStatus& status) {
  return QStringLiteral("slot_id: ") + (status.slotId.isEmpty() ? QStringLiteral("unknown") : status.slotId);
}

// Returns the first problem found, backup password before cloud password. The cloud fields are
// looked at only when access still had to be set up as the dialog opened, so without set-up two
// equal passwords of 8 characters are enough.
std::optional<QString> BackupFlowController::cloudCreateProblem(const CloudCreateInput& input) const {
  if (input.password.size() < kMinPassword) return QStringLiteral("Пароль backup должен быть минимум 8 символов");
  if (input.passwordRepeat != input.password) return QStringLiteral("Пароли backup не совпадают");
  if (!_needsSetup) return std::nullopt;
  if (input.cloudPassword.size() < kMinPassword) return QStringLiteral("Cloud password должен быть минимум 8 символов");
  if (input.cloudPasswordRepeat != input.cloudPassword) return QStringLiteral("Cloud password не совпадает");
  return std::nullopt;
}

void BackupFlowController::submitCloudCreate(const CloudCreateInput& input) {
  if (_dialog != Dialog::cloudCreate || _busy) return;
  if (const std::optional<QString> problem = cloudCreateProblem(input)) return _inputToast(*problem);
  _setBusy(true);
  _runCloudCreate(QPointer<BackupFlowController>(this), _epoch, input);
}

QCoro::Task<void> BackupFlowController::_runCloudCreate(QPointer<BackupFlowController> self, int epoch,
                                                        CloudCreateInput input) {
  CloudBackupService* cloud = self->_ports.cloud;
  BackupService* backup = self->_ports.backup;
  const Wording wording = self->_wording;
  // On a retry after a failed upload `_needsSetup` is still true but `_setupDone` is too, so
  // set-up is skipped and the work begins at the package.
  const bool setUp = self->_needsSetup && !self->_setupDone;
  QPointer<BackupFlowController> owner = self;
  std::optional<CloudBackupEntry> stored;
  std::optional<QString> failure;
  try {
    if (!cloud || !backup) throw AppException(QStringLiteral("Ошибка cloud backup"));
    if (setUp) {
      auto setup = cloud->setupAccess(input.cloudPassword);
      co_await setup;
      // A server may refuse a second set-up of the same slot: a retry after a failed upload
      // goes straight to the upload.
      if (owner && owner->_epoch == epoch) owner->_setupDone = true;
    }
    // The package is built locally first and then moved into the upload, so a retry has to build a
    // new one.
    auto prepare = backup->createBackupPackage(input.password, input.comment);
    PreparedBackupPackage package = co_await prepare;
    auto upload = cloud->uploadPreparedBackup(std::move(package), input.comment);
    stored = co_await upload;
  } catch (...) {
    failure = wording == Wording::settings ? exceptionMessage(std::current_exception(), QStringLiteral("error"))
                                           : exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self || self->_epoch != epoch) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ ") + *failure);
    // The dialog stays open and its epoch unchanged, so the same input can be sent again at once.
    self->_setBusy(false);
    co_return;
  }
  self->_close();
  // `stored` is filled by the last step of the `try`, so it has a value whenever no failure was
  // recorded.
  AppNotificationService::success(QStringLiteral("☁️ Cloud backup сохранён: ") + cloudTitle(*stored));
}

// ---- cloud restore ----

void BackupFlowController::startCloudRestore() {
  // The known slot is kept as the starting value for the sign-in; without a port or a slot it is
  // empty.
  const std::optional<QString> slot = _ports.slotId ? _ports.slotId() : std::nullopt;
  _signInSlot = slot.value_or(QString());
  _open(Dialog::cloudSignIn);
}

void BackupFlowController::submitSignIn(const QString& slotId, const QString& cloudPassword) {
  if (_dialog != Dialog::cloudSignIn || _busy) return;
  // The slot is trimmed, while the password goes on as typed, so its spaces count.
  const QString slot = slotId.trimmed();
  if (slot.isEmpty() || cloudPassword.isEmpty()) return _inputToast(QStringLiteral("Введите slot_id и cloud password"));
  _setBusy(true);
  _runSignIn(QPointer<BackupFlowController>(this), _epoch, slot, cloudPassword);
}

QCoro::Task<void> BackupFlowController::_runSignIn(QPointer<BackupFlowController> self, int epoch, QString slot,
                                                   QString password) {
  CloudBackupService* cloud = self->_ports.cloud;
  const Wording wording = self->_wording;
  CloudBackupAuthResult result;
  std::optional<QString> failure;
  try {
    if (!cloud) throw AppException(QStringLiteral("Ошибка cloud backup"));
    auto signIn = cloud->authenticate(slot, password);
    result = co_await signIn;
  } catch (...) {
    failure = wording == Wording::settings ? exceptionMessage(std::current_exception(), QStringLiteral("error"))
                                           : exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self || self->_epoch != epoch) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ ") + *failure);
    // A refused sign-in keeps the dialog open for another attempt.
    self->_setBusy(false);
    co_return;
  }
  // An empty picker would offer nothing to choose, so the flow ends here with a note.
  if (result.backups.isEmpty()) {
    self->_close();
    AppNotificationService::info(QStringLiteral("Для ") + result.slotId +
                                 QStringLiteral(" cloud backups пока не найдены"));
    co_return;
  }
  // The session token in this result is needed again for the download, so the whole answer is kept
  // and not just its list.
  self->_auth = result;
  self->_open(Dialog::cloudPicker);
}

void BackupFlowController::pickCloudBackup(int index) {
  // The index refers to the list of the last sign-in, so it is checked against that list: with 3
  // backups, 0 to 2 are accepted and anything else is ignored.
  if (_dialog != Dialog::cloudPicker || index < 0 || index >= _auth.backups.size()) return;
  // Entry and token are copied out before `_close`, whose signal runs other code, and the download
  // then works on its own copies.
  const CloudBackupEntry entry = _auth.backups[index];
  const QString token = _auth.sessionToken;
  _close();
  _runDownload(QPointer<BackupFlowController>(this), token, entry);
}

// No dialog is open while the download runs, so there is no epoch to compare; when it finishes,
// the password dialog replaces whatever is open.
QCoro::Task<void> BackupFlowController::_runDownload(QPointer<BackupFlowController> self, QString token,
                                                     CloudBackupEntry entry) {
  CloudBackupService* cloud = self->_ports.cloud;
  const Wording wording = self->_wording;
  DownloadedCloudBackup downloaded;
  std::optional<QString> failure;
  try {
    if (!cloud) throw AppException(QStringLiteral("Ошибка cloud backup"));
    auto download = cloud->downloadBackup(entry, token);
    downloaded = co_await download;
  } catch (...) {
    failure = wording == Wording::settings ? exceptionMessage(std::current_exception(), QStringLiteral("error"))
                                           : exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("❌ ") + *failure);
    co_return;
  }
  self->_downloaded = downloaded;
  self->_open(Dialog::cloudPassword);
}

void BackupFlowController::submitCloudRestore(const QString& password) {
  if (_dialog != Dialog::cloudPassword || _busy) return;
  if (password.isEmpty()) return _inputToast(QStringLiteral("Введите пароль backup"));
  _setBusy(true);
  // From here the downloaded copy is treated like a picked file, including the restart that
  // follows.
  _runRestore(QPointer<BackupFlowController>(this), _epoch, _downloaded.path, password);
}

// ---- texts ----

QString BackupFlowController::createdSizeText(qint64 sizeBytes) {
  // The unit stays KB at any size: 1536 bytes give "1.5 KB" and 5242880 give "5120.0 KB".
  return QString::number(double(sizeBytes) / 1024.0, 'f', 1) + QStringLiteral(" KB");
}

QString BackupFlowController::createdFileName(const BackupResult& result) {
  return result.filename.isEmpty() ? QStringLiteral("backup.tmxb") : result.filename;
}

// Takes what follows the last slash: `a/b.tmxb` gives `b.tmxb`, and a path without a slash comes
// back whole.
QString BackupFlowController::fileNameOf(const QString& path) { return path.section(QLatin1Char('/'), -1); }

// Shows the time in the zone it already carries, without conversion. Day, month, hour and minute
// are padded to two digits, so 9:07 becomes "09:07".
QString BackupFlowController::formatDate(const QDateTime& time) {
  const QDate d = time.date();
  const QTime clock = time.time();
  return padded(d.day()) + QLatin1Char('.') + padded(d.month()) + QLatin1Char('.') + QString::number(d.year()) +
         QLatin1Char(' ') + padded(clock.hour()) + QLatin1Char(':') + padded(clock.minute());
}

QString BackupFlowController::listSubtitle(const BackupFileInfo& info) {
  return info.formattedSize() + QStringLiteral(" • ") + formatDate(info.createdAt);
}

QString BackupFlowController::cloudTitle(const CloudBackupEntry& entry) {
  // A comment of spaces alone is no comment: the entry would have a blank title.
  const QString comment = entry.comment.value_or(QString()).trimmed();
  return comment.isEmpty() ? entry.filename : comment;
}

QString BackupFlowController::cloudTimeText(const std::optional<QDateTime>& time) {
  // A missing or invalid time gives an empty text, so the subtitle then ends after its separator.
  // Valid times are converted to local time, unlike in `formatDate`.
  if (!time || !time->isValid()) return QString();
  return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString BackupFlowController::cloudSubtitle(const CloudBackupEntry& entry) {
  return entry.formattedSize() + QStringLiteral(" • ") + cloudTimeText(entry.createdAt);
}

}  // namespace tamrix

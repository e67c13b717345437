#pragma once

#include "services/backup/backup_records.h"
#include "services/backup/cloud_backup_records.h"

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class BackupService;
class CloudBackupService;

// The flows behind the backup dialogs: a local backup file (create, share, restore from a picked
// file, list, delete), a cloud backup (first-time access set-up, upload, sign-in by slot id,
// picker, download and restore) and the restart offered after every restore. It holds which
// dialog is open with its data and busy flag; the view shows that dialog and hands the typed
// values back. Three screens open these flows with their own wording: the settings list's backup
// sheet, the accounts screen's backup tools and the onboarding wizard's "existing account" choice,
// where a restore goes straight on to the restarted session. The controller is owned by the screen, so an
// answer that arrives after the screen went (and the controller with it) touches nothing.
class BackupFlowController : public QObject {
  Q_OBJECT
public:
  enum class Wording { settings, accounts, onboarding };
  enum class Dialog {
    none,
    choice,
    create,
    created,
    restore,
    restart,
    list,
    cloudCreate,
    cloudSignIn,
    cloudPicker,
    cloudPassword
  };

  struct Ports {
    BackupService* backup = nullptr;
    CloudBackupService* cloud = nullptr;
    // The signed-in account's slot id, the sign-in dialog's first value.
    std::function<std::optional<QString>()> slotId;
    std::function<void()> clearLocalKeyCache;
    std::function<QCoro::Task<void>(bool clearPersistedTokens)> restartSessionKeepingKeys;
    std::function<void(const QString& location)> go;
    std::function<void(const QString& location)> push;
    // The slot id of the keys installed now (whose tokens are stored), read before and after a
    // restore in the wizard.
    std::function<QCoro::Task<std::optional<QString>>()> installedSlot;
    // Runs once the next frame is drawn.
    std::function<void(std::function<void()>)> afterFrame;
    // Asked before a backup file is deleted (its name); only a yes deletes it. Without it
    // nothing is deleted: a key backup is not lost to one click.
    std::function<QCoro::Task<bool>(QString fileName)> confirmDelete;
  };

  struct CloudCreateInput {
    QString comment;
    QString password;
    QString passwordRepeat;
    QString cloudPassword;
    QString cloudPasswordRepeat;
  };

  BackupFlowController(Wording wording, Ports ports, QObject* parent = nullptr);
  ~BackupFlowController() override;

  Wording wording() const { return _wording; }
  Dialog dialog() const { return _dialog; }
  // Counts the dialogs opened; a view rebuilds when it changes.
  int epoch() const { return _epoch; }
  bool busy() const { return _busy; }

  // The create dialog's field messages (settings wording), set by a refused submit.
  const std::optional<QString>& passwordError() const { return _passwordError; }
  const std::optional<QString>& confirmError() const { return _confirmError; }
  const BackupResult& created() const { return _created; }
  const QString& restorePath() const { return _restorePath; }
  const QList<BackupFileInfo>& backups() const { return _backups; }
  const CloudBackupAccessStatus& accessStatus() const { return _status; }
  // Decided once when the cloud create dialog opens.
  bool needsCloudSetup() const { return _needsSetup; }
  const QString& signInSlot() const { return _signInSlot; }
  const CloudBackupAuthResult& authResult() const { return _auth; }
  const DownloadedCloudBackup& downloaded() const { return _downloaded; }

  // Intents of the sheets and dialogs.
  // The wizard's choice: link by QR, a backup file or the cloud.
  void startExistingAccount();
  void chooseQrLink();
  void chooseFileRestore();
  void chooseCloudRestore();
  void startCreate();
  void submitCreate(const QString& password, const QString& confirm);
  void shareCreated();
  void startRestore();
  void submitRestore(const QString& password);
  void restartSession();
  void startList();
  void shareListed(const QString& path);
  void deleteListed(const QString& path);
  void startCloudCreate();
  void submitCloudCreate(const CloudCreateInput& input);
  void startCloudRestore();
  void submitSignIn(const QString& slotId, const QString& cloudPassword);
  void pickCloudBackup(int index);
  void submitCloudRestore(const QString& password);
  // Cancel, close, "later", or a tap outside a dialog that allows it.
  void dismiss();

  // Texts the dialogs show.
  // The created file's size in KiB with one decimal: 2048 → "2.0 KB", none → "0.0 KB".
  static QString createdSizeText(qint64 sizeBytes);
  static QString createdFileName(const BackupResult& result);
  // The part of a path after its last "/".
  static QString fileNameOf(const QString& path);
  // "05.03.2026 09:07" from the time's own fields.
  static QString formatDate(const QDateTime& time);
  static QString listSubtitle(const BackupFileInfo& info);
  // The comment, else the file name.
  static QString cloudTitle(const CloudBackupEntry& entry);
  // Local "2026-03-05 09:07:00.000"; empty without a time.
  static QString cloudTimeText(const std::optional<QDateTime>& time);
  static QString cloudSubtitle(const CloudBackupEntry& entry);
  static QString slotLine(const CloudBackupAccessStatus& status);
  QString restoredText(const QStringList& items) const;
  // The first refused rule of the cloud create dialog, in order; none when all hold.
  std::optional<QString> cloudCreateProblem(const CloudCreateInput& input) const;

Q_SIGNALS:
  void changed();

private:
  void _open(Dialog dialog);
  void _close();
  void _setBusy(bool busy);
  // A refusal of an input check: a toast in the wording's kind, the dialog unchanged.
  void _inputToast(const QString& text) const;

  static QCoro::Task<void> _runCreate(QPointer<BackupFlowController> self, int epoch, QString password);
  static QCoro::Task<void> _runPickRestore(QPointer<BackupFlowController> self);
  static QCoro::Task<void> _runRestore(QPointer<BackupFlowController> self, int epoch, QString path, QString password);
  static QCoro::Task<void> _runRestart(QPointer<BackupFlowController> self, bool clearPersistedTokens);
  static QCoro::Task<void> _runList(QPointer<BackupFlowController> self);
  static QCoro::Task<void> _runDelete(QPointer<BackupFlowController> self, QString path);
  static QCoro::Task<void> _runAccessStatus(QPointer<BackupFlowController> self);
  static QCoro::Task<void> _runCloudCreate(QPointer<BackupFlowController> self, int epoch, CloudCreateInput input);
  static QCoro::Task<void> _runSignIn(QPointer<BackupFlowController> self, int epoch, QString slot, QString password);
  static QCoro::Task<void> _runDownload(QPointer<BackupFlowController> self, QString token, CloudBackupEntry entry);

  Wording _wording;
  Ports _ports;
  Dialog _dialog = Dialog::none;
  int _epoch = 0;
  bool _busy = false;
  std::optional<QString> _passwordError;
  std::optional<QString> _confirmError;
  BackupResult _created;
  QString _restorePath;
  QList<BackupFileInfo> _backups;
  CloudBackupAccessStatus _status;
  bool _needsSetup = false;
  // Access was set up in the open cloud create dialog: a retry does not set it up again.
  bool _setupDone = false;
  QString _signInSlot;
  CloudBackupAuthResult _auth;
  DownloadedCloudBackup _downloaded;
};

}  // namespace tamrix

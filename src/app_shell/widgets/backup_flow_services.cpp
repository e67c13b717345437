/*
 * Wires the backup flow's controller to the services of the window. The constructor builds the
 * file and cloud backup services with their platform callbacks, and ports() then hands out
 * pointers to them together with closures over the session, storage, dialogs and router. Objects
 * that may vanish while a closure is still held are captured through QPointer; the others are
 * captured as raw pointers and must outlive the ports.
 */
#include "app_shell/widgets/backup_flow_services.h"

#include "config/api_config.h"
#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "platform/app_paths.h"
#include "providers/session/auth_provider.h"
#include "router/router.h"
#include "services/backup/backup_service.h"
#include "services/backup/cloud_backup_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_saver_service.h"
#include "services/storage/secure_storage_service.h"
#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>

namespace tamrix {

BackupFlowServices::BackupFlowServices(Deps deps) : _deps(std::move(deps)) {
  BackupService::Options options;
  options.backupsDir = BackupService::defaultBackupsDir();
  options.appVersion = _deps.appVersion;
  platform::HostChannel* host = &_deps.host;
  options.share = [host](const QString& path) {
    // Only an existing regular file can be shared; false tells the backup service that nothing was
    // shown.
    if (!QFileInfo(path).isFile()) return false;
    // No common share menu here: the file is shown in the file manager and its path copied.
    MediaSaverService::revealInFinder(*host, path);
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(path);
    return true;
  };
  QPointer<QWidget> window = _deps.window;
  options.pick = [window]() -> QCoro::Task<std::optional<QString>> {
    // With the window gone the file dialog opens without a parent; an empty path means the user
    // cancelled and becomes nullopt.
    const QString path = QFileDialog::getOpenFileName(window ? window->window() : nullptr, QString());
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
  };
  _backups = std::make_unique<BackupService>(_deps.storage, std::move(options));
  _cloud = std::make_unique<CloudBackupService>(
      _deps.tokens,
      CloudBackupService::Options{[] { return ApiConfig::baseUrl(); }, platform::AppPaths::privateTempDir()});
}

// Defined here, where both service types are complete, as deleting them through unique_ptr
// requires.
BackupFlowServices::~BackupFlowServices() = default;

BackupFlowController::Ports BackupFlowServices::ports(Router& router) {
  BackupFlowController::Ports out;
  // The controller borrows both services: this object keeps ownership, so the ports must not be
  // used after it is destroyed.
  out.backup = _backups.get();
  out.cloud = _cloud.get();
  QPointer<AuthProvider> auth(&_deps.auth);
  out.slotId = [auth]() -> std::optional<QString> { return auth ? auth->userId() : std::nullopt; };
  UnifiedDecryptService* decrypt = &_deps.decrypt;
  out.clearLocalKeyCache = [decrypt] { decrypt->clearLocalKeyCache(); };
  out.restartSessionKeepingKeys = [auth](bool clearPersistedTokens) -> QCoro::Task<void> {
    // A vanished session is thrown as an error, since returning quietly would look like a
    // successful restart to the flow.
    if (!auth) throw AppException(QStringLiteral("сессия недоступна"));
    auto restarting = auth->restartSessionKeepingKeys(clearPersistedTokens);
    co_await restarting;
    // The session logs its own failure and goes on; the flow that asked must hear of it.
    if (auth && auth->lastRestartFailure()) throw AppException(*auth->lastRestartFailure());
  };
  SecureStorageService* storage = &_deps.storage;
  out.installedSlot = [storage]() -> QCoro::Task<std::optional<QString>> {
    // Reads the slot id from secure storage, whereas slotId above takes the user id from the live
    // session; the two are separate sources.
    std::optional<QString> slot = co_await storage->read(QStringLiteral("user_slot_id"));
    co_return slot;
  };
  out.afterFrame = [](std::function<void()> run) { FrameScheduler::instance().addPostFrameCallback(std::move(run)); };
  QPointer<QWidget> window = _deps.window;
  out.confirmDelete = [window](QString fileName) -> QCoro::Task<bool> {
    // Without a window nobody can be asked, so the answer is no and the file stays.
    if (!window) co_return false;
    ConfirmDialog::Options options;
    options.title = QStringLiteral("Удалить резервную копию?");
    options.message =
        QStringLiteral("Файл «%1» будет удалён с этого устройства. Действие нельзя отменить.").arg(fileName);
    options.cancelLabel = QStringLiteral("Отмена");
    options.confirmLabel = QStringLiteral("Удалить");
    options.titleIcon = GlassIcon::deleteBin;
    auto asking = ConfirmDialog::show(window->window(), std::move(options));
    const std::optional<bool> answer = co_await asking;
    // A dialog closed without a choice gives no value and counts as a refusal, so deletion needs
    // an explicit yes.
    co_return answer.value_or(false);
  };
  QPointer<Router> nav(&router);
  out.go = [nav](const QString& location) {
    // Checked when the flow asks, and again inside the queued call, because the router may be
    // destroyed before the event loop gets there.
    if (!nav) return;
    // Queued: the splash replaces the page the dialog was opened from.
    QMetaObject::invokeMethod(
        nav,
        [nav, location] {
          if (nav) nav->go(location);
        },
        Qt::QueuedConnection);
  };
  // "Подключить по QR" puts the new-device page over the wizard, so that going back returns to it.
  out.push = [nav](const QString& location) {
    // Runs at once, unlike go, because the page underneath stays in place.
    if (nav) nav->push(location);
  };
  return out;
}

}  // namespace tamrix

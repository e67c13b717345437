/*
 * Turns an entry chosen on the file sheet into work on a local copy of the attachment. Control
 * runs from handleFileDownload through the sheet picker to _run, which hands a link request to
 * _createLink and takes the other entries through _download before acting on the returned path.
 * The public calls are thin wrappers over static coroutines that hold the object by QPointer,
 * since it can be destroyed while they are suspended; they test it again before going back to its
 * ports. The mounted flag is a second gate: once it is cleared, work already begun may finish, but
 * its toasts are held back. Exceptions end inside _download and _run, where they become a log
 * entry and, while mounted, an error toast.
 */
#include "features/conversation/screen_state/conversation_file_actions.h"

#include "core/errors/app_exception.h"
#include "features/conversation/media/file_download_names.h"
#include "features/conversation/media/file_open_guard.h"
#include "logging/logger.h"
#include "platform/host_channel.h"
#include "services/media/media_cache_service.h"
#include "services/media/media_saver_service.h"
#include "services/notifications/app_notification_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVariantMap>

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace tamrix {

namespace {

using Icon = ConversationSelection::TileIcon;

// For the program's own copies, which may hold decrypted plaintext: no access for group or others.
constexpr QFileDevice::Permissions kPrivateFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// For copies placed in the folder shown to the user, which other accounts may read but not change.
constexpr QFileDevice::Permissions kSharedFile =
    QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown error")); }

// The whole file is written aside and renamed into place, so a half-written file is never found
// at its name (and reused) later; never executable.
void writeWhole(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw std::runtime_error(file.errorString().toStdString());
  // A short write counts as a failure, so a truncated file is not committed.
  if (file.write(bytes) != bytes.size()) throw std::runtime_error(file.errorString().toStdString());
  // The rename happens here. A throw before this point leaves any earlier file at the path as it
  // was, because QSaveFile discards its temporary file when destroyed uncommitted.
  if (!file.commit()) throw std::runtime_error(file.errorString().toStdString());
  QFile::setPermissions(path, permissions);
}

QByteArray readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
  return file.readAll();
}

// Sizes are compared first, so a file of another length is not read at all. A file that cannot be
// opened counts as different, which makes placeCopy move on to the next name.
bool sameBytes(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() != bytes.size()) return false;
  return file.readAll() == bytes;
}

}  // namespace

ConversationFileActions::ConversationFileActions(Ports ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {}

// Builds the sheet from its arguments alone. Preview comes first and only for documents that can
// be previewed, and the link comes last and only with a file id; the tiles between them are always
// there.
ConversationFileActions::Sheet ConversationFileActions::sheetFor(const QString& fileName,
                                                                 const std::optional<QString>& mimeType,
                                                                 const std::optional<QString>& fileId) {
  Sheet sheet;
  sheet.title = fileName;
  // A blank type leaves the line out altogether; any other is shown untrimmed.
  if (mimeType && !mimeType->trimmed().isEmpty()) sheet.mimeLine = *mimeType;
  sheet.heights = {0.76, 0.34, 0.48};
  if (FileDownloadNames::isPreviewableDocument(fileName, mimeType))
    sheet.tiles.push_back({Entry::preview, Icon::preview, QStringLiteral("Просмотр")});
  sheet.tiles.push_back({Entry::open, Icon::open, QStringLiteral("Открыть")});
  sheet.tiles.push_back({Entry::share, Icon::share, QStringLiteral("Поделиться")});
  sheet.tiles.push_back({Entry::saveToDownloads, Icon::download, QStringLiteral("Сохранить в Загрузки")});
  sheet.tiles.push_back({Entry::saveAs, Icon::saveAs, QStringLiteral("Сохранить как...")});
  // The desktop's file manager, not a Mac's: "папке" where the Mac said "Finder".
  sheet.tiles.push_back({Entry::reveal, Icon::folder, QStringLiteral("Показать в папке")});
  if (fileId && !fileId->isEmpty())
    sheet.tiles.push_back({Entry::createLink, Icon::link, QStringLiteral("Создать ссылку")});
  return sheet;
}

// An empty result makes _download store the fetched bytes unchanged; a payload sends them through
// the decrypt port first.
std::optional<ConversationFileActions::EncryptionPayload> ConversationFileActions::extractFileEncryptionPayload(
    const Message& message) {
  const std::shared_ptr<const Json> file = message.meta().file;
  if (!file) return std::nullopt;
  // The boolean only: a text "true" is not an encrypted file.
  if (!mapread::isTrue(*file, "encrypted_payload")) return std::nullopt;
  EncryptionPayload payload;
  payload.nonce = mapread::textOr(mapread::present(*file, "nonce"));
  payload.mac = mapread::textOr(mapread::present(*file, "mac"));
  const Json* keys = mapread::present(*file, "encrypted_keys");
  const Json* meta = mapread::present(*file, "encrypted_keys_meta");
  // A value that is present but not an object is treated as absent, so the field stays null and
  // the check below can count it out.
  if (keys && keys->is_object()) payload.encryptedKeys = *keys;
  if (meta && meta->is_object()) payload.encryptedKeysMeta = *meta;
  if (payload.nonce.isEmpty() || payload.mac.isEmpty()) return std::nullopt;
  // One key map is enough; the decryptor is handed both, and either may be null.
  if (payload.encryptedKeys.is_null() && payload.encryptedKeysMeta.is_null()) return std::nullopt;
  return payload;
}

QString ConversationFileActions::placeCopy(const QString& dir, const QString& safeName, const QByteArray& bytes) {
  // Splits at the last dot, so "a.tar.gz" becomes "a.tar" and ".gz". A dot in first place does not
  // start a suffix: ".profile" stays whole and its second copy is ".profile (2)".
  const qsizetype dot = safeName.lastIndexOf(QLatin1Char('.'));
  const QString stem = dot > 0 ? safeName.left(dot) : safeName;
  const QString suffix = dot > 0 ? safeName.mid(dot) : QString();
  QString candidate = QDir(dir).filePath(safeName);
  // Tries names until one is free or already holds these bytes. If "report.pdf" exists with other
  // content, "report (2).pdf" is tried next, then "report (3).pdf". Existing files are never
  // overwritten by the loop's choice.
  for (int n = 2; QFileInfo::exists(candidate); ++n) {
    // Taking an identical file as it is keeps repeated reveals of one attachment from piling up
    // numbered copies. The isFile test passes over a directory of the same name.
    if (QFileInfo(candidate).isFile() && sameBytes(candidate, bytes)) return candidate;
    candidate = QDir(dir).filePath(QStringLiteral("%1 (%2)%3").arg(stem).arg(n).arg(suffix));
  }
  writeWhole(candidate, bytes, kSharedFile);
  return candidate;
}

QString ConversationFileActions::defaultDownloadsDir() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/downloads");
}

std::optional<QString> ConversationFileActions::resolveRevealDir() {
  const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
  if (downloads.isEmpty()) return std::nullopt;
  const QString dir = QDir(downloads).filePath(QStringLiteral("Tamrix"));
  // mkpath also succeeds when the folder is already there, so only a real failure gives no folder;
  // the reveal entry then shows the downloaded file where it lies.
  if (!QDir().mkpath(dir)) return std::nullopt;
  return dir;
}

QString ConversationFileActions::_downloadsDir() const {
  return _ports.downloadsDir.isEmpty() ? defaultDownloadsDir() : _ports.downloadsDir;
}

QCoro::Task<void> ConversationFileActions::handleFileDownload(Message message, QString url, QString fileName,
                                                              std::optional<QString> mimeType) {
  return _handle(QPointer<ConversationFileActions>(this), std::move(message), std::move(url), std::move(fileName),
                 std::move(mimeType));
}

QCoro::Task<void> ConversationFileActions::_handle(QPointer<ConversationFileActions> self, Message message, QString url,
                                                   QString fileName, std::optional<QString> mimeType) {
  // Without a picker there is no way to choose an entry, so the call ends without a toast.
  if (!self || !self->_ports.pickEntry) co_return;
  std::optional<QString> fileId = FileDownloadNames::extractFileIdFromUrl(url);
  // No share link can be made without the server.
  if (!self->_ports.server) fileId.reset();
  // The file id is passed on only so that the sheet can decide on the link tile; _run extracts it
  // from the URL again.
  auto asked = self->_ports.pickEntry(sheetFor(fileName, mimeType, fileId));
  const std::optional<Entry> entry = co_await std::move(asked);
  // A dismissed sheet, a destroyed object and an unmount during the wait all end here, before any
  // download starts.
  if (!self || !entry || !self->_alive()) co_return;
  auto running = _run(self, *entry, std::move(message), std::move(url), std::move(fileName), std::move(mimeType));
  co_await std::move(running);
}

// Runs an entry that has already been chosen, without showing the sheet.
QCoro::Task<void> ConversationFileActions::runEntry(Entry entry, Message message, QString url, QString fileName,
                                                    std::optional<QString> mimeType) {
  return _run(QPointer<ConversationFileActions>(this), entry, std::move(message), std::move(url), std::move(fileName),
              std::move(mimeType));
}

QCoro::Task<void> ConversationFileActions::_run(QPointer<ConversationFileActions> self, Entry entry, Message message,
                                                QString url, QString fileName, std::optional<QString> mimeType) {
  if (!self) co_return;
  // Handled ahead of the rest because a link needs only the server's file id; nothing is
  // downloaded for it.
  if (entry == Entry::createLink) {
    const std::optional<QString> fileId = FileDownloadNames::extractFileIdFromUrl(url);
    if (!fileId) co_return;
    auto linking = _createLink(self, *fileId);
    co_await std::move(linking);
    co_return;
  }
  QString logText;
  QString toastPrefix = QStringLiteral("Ошибка: ");
  // The wording is settled before the work starts, so the single handler below can report a
  // failure of whichever entry was running.
  switch (entry) {
    case Entry::preview:
      logText = QStringLiteral("Ошибка preview файла");
      toastPrefix = QStringLiteral("Ошибка превью: ");
      break;
    case Entry::open:
      logText = QStringLiteral("Ошибка открытия файла");
      break;
    case Entry::share:
      logText = QStringLiteral("Ошибка при share");
      break;
    case Entry::saveToDownloads:
      logText = QStringLiteral("Ошибка сохранения в Загрузки");
      break;
    case Entry::saveAs:
      logText = QStringLiteral("Ошибка сохранения через Save As");
      break;
    // createLink has already returned above; it is listed here, and in the second switch, so that
    // every enumerator is covered.
    case Entry::reveal:
    case Entry::createLink:
      logText = QStringLiteral("Ошибка показа файла в папке");
      break;
  }
  // What a host save is given: never the sender's raw name, only its last segment made safe.
  const QString saveName = FileDownloadNames::hostSaveName(fileName);
  std::optional<QString> failure;
  try {
    auto downloading = _download(self, message, url, fileName);
    const std::optional<QString> path = co_await std::move(downloading);
    // A missing path means _download has already dealt with its own failure, so nothing more is
    // reported here.
    if (!self || !path) co_return;
    platform::HostChannel* host = self->_ports.host;
    switch (entry) {
      case Entry::preview:
        if (self->_ports.preview) {
          self->_ports.preview(fileName, *path, mimeType);
        } else {
          auto opening = _open(self, *path, fileName);
          co_await std::move(opening);
        }
        break;
      case Entry::open: {
        auto opening = _open(self, *path, fileName);
        co_await std::move(opening);
        break;
      }
      case Entry::share: {
        // Thrown into the handler below, so a missing host is logged and shown like any other
        // failure of the entry.
        if (!host) throw std::runtime_error("no host");
        auto call = host->invoke(QString::fromLatin1(MediaSaverService::kChannel), QStringLiteral("shareFile"),
                                 QVariantMap{{"path", *path}, {"text", fileName}});
        const QVariant answer = co_await std::move(call);
        // A refusal by the host is only logged; no error toast follows, unlike an exception from
        // the call.
        if (!answer.toBool()) AppLogger::instance().w(QStringLiteral("⚠️ Файл не передан: ") + *path);
        break;
      }
      case Entry::saveToDownloads: {
        if (!host) throw std::runtime_error("no host");
        auto saving = MediaSaverService::saveToDownloadsAnswer(*host, saveName, *path);
        const Json answer = co_await std::move(saving);
        // An unmount during the host call does not undo the save; it only keeps the toast from
        // appearing.
        if (!self || !self->_alive()) co_return;
        // The host's answer decides whether this is a success or an error, so a save that failed
        // without throwing is still shown as an error.
        const FileDownloadNames::SaveToast toast = FileDownloadNames::saveToDownloadsToast(answer, saveName);
        if (toast.success)
          AppNotificationService::success(toast.text);
        else
          AppNotificationService::error(toast.text);
        break;
      }
      case Entry::saveAs: {
        if (!host) throw std::runtime_error("no host");
        auto saving = MediaSaverService::saveFileAs(*host, saveName, *path);
        const std::optional<QString> saved = co_await std::move(saving);
        if (!self || !self->_alive()) co_return;
        // An absent or blank answer ends quietly, with neither a success nor an error toast.
        if (saved && !saved->trimmed().isEmpty()) AppNotificationService::success(QStringLiteral("✅ Файл сохранён"));
        break;
      }
      case Entry::reveal: {
        if (!host) throw std::runtime_error("no host");
        QString shown = *path;
        // When the port is set, its answer is final: if it gives no folder, resolveRevealDir is
        // not tried and the downloaded file itself is shown in place.
        const std::optional<QString> dir = self->_ports.revealDir ? self->_ports.revealDir() : resolveRevealDir();
        // The shared folder gets its own copy under the safe name; a file of that name from
        // another message is never shown in its place.
        if (dir) shown = placeCopy(*dir, FileDownloadNames::sanitizeFileName(fileName), readWhole(*path));
        auto revealing = MediaSaverService::revealInFinder(*host, shown);
        const bool revealed = co_await std::move(revealing);
        if (!self || !self->_alive()) co_return;
        if (!revealed) AppNotificationService::error(QStringLiteral("Не удалось показать файл в папке"));
        break;
      }
      case Entry::createLink:
        break;
    }
  } catch (...) {
    // Only the text is kept here; logging and the toast follow once the handler is left.
    failure = errorText(std::current_exception());
  }
  if (!failure) co_return;
  // Uses nothing of the object, so the failure is logged even if the object was destroyed
  // meanwhile.
  AppLogger::instance().e(logText, *failure);
  if (self && self->_alive()) AppNotificationService::error(toastPrefix + *failure);
}

// The pointer is used before it is tested, so a caller must hold a live object at the call, as
// _run makes sure after its own wait.
QCoro::Task<void> ConversationFileActions::_open(QPointer<ConversationFileActions> self, QString path,
                                                 QString fileName) {
  if (FileOpenGuard::needsConfirmation(path)) {
    // With no way to ask, a file that needs confirmation is not opened, and no toast says so.
    if (!self->_ports.confirmRunnable) co_return;
    auto asking = self->_ports.confirmRunnable(fileName);
    const bool confirmed = co_await std::move(asking);
    if (!self || !confirmed) co_return;
  }
  // Stays false without a host, so a missing host and a host that could not open the file end in
  // the same toast.
  bool opened = false;
  if (platform::HostChannel* host = self->_ports.host) {
    auto call = host->invoke(QString::fromLatin1(MediaSaverService::kChannel), QStringLiteral("openWithDefault"),
                             QVariantMap{{"path", path}});
    const QVariant answer = co_await std::move(call);
    opened = answer.toBool();
  }
  if (!self || !self->_alive()) co_return;
  if (!opened) AppNotificationService::error(QStringLiteral("Нет приложения для открытия этого файла"));
}

QCoro::Task<void> ConversationFileActions::_createLink(QPointer<ConversationFileActions> self, QString fileId) {
  // A copy of the shared pointer keeps the server alive through the wait, even if this object and
  // its ports go away.
  std::shared_ptr<ConversationServer> server = self->_ports.server;
  // An absent or unreachable server ends the request without a toast; the failure toast below is
  // for a request that came back without a link.
  if (!server || !server->reachable()) co_return;
  auto asking = server->fileShareLink(fileId);
  const std::optional<QString> link = co_await std::move(asking);
  if (!self || !self->_alive()) co_return;
  if (!link || link->isEmpty()) {
    AppNotificationService::error(QStringLiteral("Не удалось создать ссылку"));
    co_return;
  }
  if (self->_ports.setClipboardText) self->_ports.setClipboardText(*link);
  AppNotificationService::success(QStringLiteral("Ссылка создана. Действительна 1 час."));
}

// The message is optional. Without one there is no key material to look for, so the fetched bytes
// are stored as they came.
QCoro::Task<std::optional<QString>> ConversationFileActions::downloadFile(std::optional<Message> message, QString url,
                                                                          QString fileName) {
  return _download(QPointer<ConversationFileActions>(this), std::move(message), std::move(url), std::move(fileName));
}

QCoro::Task<std::optional<QString>> ConversationFileActions::_download(QPointer<ConversationFileActions> self,
                                                                       std::optional<Message> message, QString url,
                                                                       QString fileName) {
  // Puts up the loading toast that the exits below take down while mounted. The object must be
  // alive at the call, since it is used at once.
  if (self->_alive()) AppNotificationService::loading(QStringLiteral("Скачивание: ") + fileName);
  std::optional<QString> failure;
  try {
    const QString safeName = FileDownloadNames::sanitizeFileName(fileName);
    // The same name has to come out for the same file each time, because the check for an existing
    // copy below relies on it.
    const QString localName =
        FileDownloadNames::buildDownloadCacheFileName(message ? &*message : nullptr, safeName, true, url);
    const QString folder = self->_downloadsDir();
    if (!QDir().mkpath(folder)) throw std::runtime_error(("cannot create " + folder).toStdString());
    const QString path = QDir(folder).filePath(localName);
    // A file at this path is taken as complete without fetching or decrypting again. That holds
    // because writeWhole puts a file there only once all its bytes are written.
    if (QFileInfo(path).isFile()) {
      if (self->_alive()) AppNotificationService::dismiss();
      co_return path;
    }
    MediaCacheService* media = self->_ports.media;
    if (!media) throw std::runtime_error("Media cache download failed");
    const QString absolute = FileUrlResolver().resolveRelative(url);
    std::optional<MediaCacheService::Headers> headers;
    // Asked for at each fetch and not stored, so a token that has changed since the last download
    // is picked up.
    const std::optional<QString> token = self->_ports.token ? self->_ports.token() : std::nullopt;
    // The token goes only to the service's own file and chat URLs.
    if (token && !token->isEmpty() && FileUrlResolver::requiresAuth(absolute))
      headers = MediaCacheService::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
    // Shared, because std::function may copy the callback and the copies must agree on the last
    // value shown. Starting at -1 lets 0 percent through as the first update.
    auto lastPercent = std::make_shared<int>(-1);
    MediaCacheService::ProgressCallback progress = [self, fileName, lastPercent](int64_t received,
                                                                                 std::optional<int64_t> total) {
      // The callback can run after the object is gone or unmounted. With an unknown or zero total
      // no percentage can be worked out, so the first toast stays as it is.
      if (!self || !self->_alive() || !total || *total <= 0) return;
      // 1 of 3 bytes gives 33. The clamp covers a total that was announced too small: 105 of 100
      // bytes would be 105 and is shown as 100.
      const int percent = std::clamp(static_cast<int>(std::lround(double(received) / double(*total) * 100.0)), 0, 100);
      // Many chunks round to the same percentage; skipping repeats keeps the toast from being
      // redrawn for each chunk.
      if (percent == *lastPercent) return;
      *lastPercent = percent;
      AppNotificationService::updateLoading(QStringLiteral("Скачивание: %1 (%2%)").arg(fileName).arg(percent));
    };
    auto fetching = media->downloadAndCacheWithProgress(absolute, safeName, headers, std::move(progress));
    const std::optional<QFileInfo> cached = co_await std::move(fetching);
    if (!self) co_return std::nullopt;
    if (!cached) throw std::runtime_error("Media cache download failed");
    const std::optional<EncryptionPayload> payload = message ? extractFileEncryptionPayload(*message) : std::nullopt;
    if (!payload) {
      // If the cache already put the file at this very path, reading it and writing it back onto
      // itself is skipped.
      if (QFileInfo(cached->absoluteFilePath()) != QFileInfo(path))
        writeWhole(path, readWhole(cached->absoluteFilePath()), kPrivateFile);
    } else {
      // With a payload but no decryptor the download fails here, before anything is written at the
      // path where later calls would find it.
      if (!self->_ports.decrypt) throw std::runtime_error("no decryption");
      // The media cache keeps the encrypted copy; only the plaintext lands at the path.
      auto decrypting = self->_ports.decrypt(readWhole(cached->absoluteFilePath()), payload->encryptedKeys,
                                             payload->encryptedKeysMeta, payload->mac, payload->nonce);
      const QByteArray plain = co_await std::move(decrypting);
      // The object may have gone during decryption; the plaintext is then dropped and not written
      // to disk.
      if (!self) co_return std::nullopt;
      writeWhole(path, plain, kPrivateFile);
    }
    if (self->_alive()) AppNotificationService::dismiss();
    co_return path;
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  AppLogger::instance().e(QStringLiteral("Ошибка скачивания файла"), failure);
  if (self && self->_alive()) {
    // The loading toast is taken down before the error goes up, so the progress text does not
    // outlive the download.
    AppNotificationService::dismiss();
    AppNotificationService::error(QStringLiteral("Ошибка скачивания: ") + *failure);
  }
  // Tells the caller that the failure has been handled here; _run stops on it without adding a
  // second message.
  co_return std::nullopt;
}

}  // namespace tamrix

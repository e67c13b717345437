// The composer's attachments: intake (picker, camera, drops, paste), staging, the send of what is
// staged with its rollback, the retry of a failed file row and the upload panel's entries.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/controllers/composer_conversation.h"
#include "logging/leveled_logger.h"
#include "platform/app_paths.h"
#include "platform/host_channel.h"
#include "services/chat/drafts_service.h"
#include "services/media/media_attachment_processing_service.h"
#include "strings/tr.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <exception>

namespace tamrix {
namespace {

// The static is built on the first call and then shared by every later one, so nothing is
// constructed before the first warning is logged.
LeveledLogger& attachmentsLogger() {
  static LeveledLogger instance{QStringLiteral("ChatInputBar")};
  return instance;
}

// Both host calls below, `copyFileToTemp` and `readClipboardFiles`, go over this one channel.
constexpr const char* kClipboardChannel = "desktop_clipboard";

// Writes `bytes` to a new owner-only file `<dir>/<prefix><micros>_<name>`; none when it cannot.
std::optional<QString> writeCopy(const QString& dir, const QString& prefix, int64_t micros, const QString& name,
                                 const QByteArray& bytes) {
  // None is no error for the callers: each of them falls back to the path it was given.
  if (!platform::AppPaths::ensureDir(dir)) return std::nullopt;
  QString path;
  // The test clock may stand still: never overwrite an earlier copy.
  for (int64_t stamp = micros;; ++stamp) {
    // With prefix `tamrix_drop_`, stamp 5000 and name `a.png` this gives `tamrix_drop_5000_a.png`;
    // if that exists, 5001 is tried next. The name is filled in last, so a `%1` inside a file name
    // stays as it is.
    path = QDir(dir).filePath(QStringLiteral("%1%2_%3").arg(prefix).arg(stamp).arg(name));
    if (!QFileInfo::exists(path)) break;
  }
  QFile file(path);
  // `NewOnly` makes the open fail if the file has appeared since the check above, so an existing
  // file is not truncated even then.
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return std::nullopt;
  // Set before the first byte is written, so the content is not in the file while wider default
  // permissions apply.
  file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
  // A short write or a failed flush, as on a full disk, counts as failure. The partial file is
  // removed so that it cannot be staged as if it were whole.
  if (file.write(bytes) != bytes.size() || !file.flush()) {
    file.remove();
    return std::nullopt;
  }
  file.close();
  return path;
}

}  // namespace

// Does nothing once the composer is disposed or when the screen gave no `showError`, so callers
// only have to check that the object still exists.
void ChatInputBarState::_toast(const QString& key, const std::vector<std::pair<QString, QString>>& args) {
  if (_disposed || !_ports.showError) return;
  _ports.showError(tamrix::tr(key, args));
}

// Asked anew on each call. Copies are written to this folder, and `_dropCopyOnceSent` compares
// against the same folder before it deletes one, so both must get their answer here.
QString ChatInputBarState::_copiesDir() const {
  return _ports.copiesDir.isEmpty() ? platform::AppPaths::privateTempDir() : _ports.copiesDir;
}

// --- Staging ------------------------------------------------------------------------------------

QCoro::Task<void> ChatInputBarState::prepareAttachment(QString path, bool isImage, std::optional<bool> isVideo,
                                                       bool isVideoCircle, MediaAttachmentQuality quality) {
  // The work runs in a static coroutine that holds a `QPointer` instead of `this`, because the
  // composer may be destroyed while the coroutine waits. The other public entry points below
  // follow the same pattern.
  return _prepare(QPointer<ChatInputBarState>(this), std::move(path), isImage, isVideo, isVideoCircle, quality);
}

// The one place where a file joins the staged list. A failure is caught here and shown as a toast,
// so the caller's await ends normally whether or not the file was staged.
QCoro::Task<void> ChatInputBarState::_prepare(QPointer<ChatInputBarState> self, QString path, bool isImage,
                                              std::optional<bool> isVideo, bool isVideoCircle,
                                              MediaAttachmentQuality quality) {
  if (!self || self->_disposed) co_return;
  std::optional<QString> failure;
  try {
    const QFileInfo info(path);
    // `isFile` is false for a folder as well as for a missing path; either way the throw leads to
    // the toast at the end.
    if (!info.isFile()) throw std::runtime_error(("no file at " + path).toStdString());
    PendingAttachment staged;
    staged.path = path;
    staged.name = ChatAttachmentRules::displayNameForPath(path);
    staged.isImage = isImage;
    staged.isVideoCircle = isVideoCircle;
    staged.size = info.size();
    staged.mimeType = ChatAttachmentRules::mimeTypeFor(path, isImage, isVideo.value_or(false));
    staged.quality = quality;
    // An answer from the caller wins over the MIME type. With `isVideo` none, `video/mp4` counts
    // as video; with `isVideo` false the same type does not, and no still is made.
    const bool video = isVideo ? *isVideo : staged.mimeType.startsWith(QLatin1String("video/"));
    if (video && self->_ports.mediaProcessing) {
      MediaAttachmentProcessingService* media = self->_ports.mediaProcessing;
      // A missing still is no failure.
      try {
        auto still = media->generateVideoThumbnail(path);
        staged.localThumbnailPath = co_await std::move(still);
      } catch (...) {
        staged.localThumbnailPath.reset();
      }
      // The still may take a while; a composer closed in the meantime must not get a new
      // attachment.
      if (!self || self->_disposed) co_return;
    }
    self->_pendingAttachments.append(std::move(staged));
    ++self->_contentEdits;
    // The attachment preview takes the place of a pending voice; its file stays.
    self->_pendingVoice.reset();
    self->_isRecordingVoice = false;
    // Emitted after the list and the voice state have changed, so a listener that reads them back
    // sees the final state.
    Q_EMIT self->attachmentsChanged();
    Q_EMIT self->changed();
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (failure && self)
    self->_toast(QStringLiteral("failed_prepare_attachment_named"), {{QStringLiteral("error"), *failure}});
}

void ChatInputBarState::removeAttachmentAt(int index) {
  // An index that no longer fits is ignored: with two files staged, 2 and -1 do nothing. Only the
  // entry goes, the file it points to stays on disk.
  if (_disposed || index < 0 || index >= _pendingAttachments.size()) return;
  _pendingAttachments.removeAt(index);
  Q_EMIT attachmentsChanged();
  Q_EMIT changed();
}

// No host, an invalid or empty answer and an exception all end as none, so a caller has a single
// case to handle before it tries its next way of getting the file.
QCoro::Task<std::optional<QString>> ChatInputBarState::_copyFileViaNative(QPointer<ChatInputBarState> self,
                                                                          QString path) {
  if (!self || !self->_ports.host) co_return std::nullopt;
  // Taken out of `self` before the wait. Nothing after the wait touches the composer, which is why
  // no second check of `self` follows.
  platform::HostChannel* host = self->_ports.host;
  try {
    auto call = host->invoke(QString::fromLatin1(kClipboardChannel), QStringLiteral("copyFileToTemp"), path);
    const QVariant copy = co_await std::move(call);
    const QString text = copy.toString();
    if (copy.isValid() && !text.isEmpty()) co_return text;
  } catch (...) {
    // The next way of getting the file is tried.
  }
  co_return std::nullopt;
}

// Gives a path to a copy if one can be made: a file that already is a composer copy stays as it
// is, then the host is asked, then the bytes are copied here. If all of that fails the original
// path comes back, and `_prepare` reports it if no file is there.
QCoro::Task<QString> ChatInputBarState::_materialize(QPointer<ChatInputBarState> self, QString path) {
  if (ChatAttachmentRules::isComposerCopy(path)) co_return path;
  auto native = _copyFileViaNative(self, path);
  const std::optional<QString> copied = co_await std::move(native);
  // The host's answer counts only if a file exists at that path; otherwise the copy is made from
  // the bytes below.
  if (copied && QFileInfo(*copied).isFile()) co_return *copied;
  if (!self) co_return path;
  QFile source(path);
  if (!source.open(QIODevice::ReadOnly)) co_return path;
  // The whole file is in memory until the copy is written, so a large pick costs its full size for
  // that time.
  const QByteArray bytes = source.readAll();
  // The clock counts milliseconds and the stamp microseconds: 5 ms becomes 5000. That leaves the
  // stamps 5000 to 5999 for name clashes before those of the next millisecond begin.
  const std::optional<QString> written =
      writeCopy(self->_copiesDir(), QStringLiteral("tamrix_attach_"), self->_clock.nowMs() * 1000,
                ChatAttachmentRules::sanitizeFileName(ChatAttachmentRules::lastSegment(path)), bytes);
  co_return written.value_or(path);
}

// --- The picker and the camera ------------------------------------------------------------------

QCoro::Task<void> ChatInputBarState::pickMedia() { return _pickMedia(QPointer<ChatInputBarState>(this)); }

QCoro::Task<void> ChatInputBarState::_pickMedia(QPointer<ChatInputBarState> self) {
  if (!self || self->_disposed || !self->_ports.pickFiles) co_return;
  std::optional<QString> failure;
  try {
    auto pick = self->_ports.pickFiles();
    const QStringList files = co_await std::move(pick);
    // An empty list means the picker was cancelled, which ends quietly without a toast.
    if (files.isEmpty() || !self || self->_disposed) co_return;
    auto attach = _attachPicked(self, files);
    co_await std::move(attach);
  } catch (...) {
    // Catches what the picker, the copying or the quality sheet throw. Errors of staging itself do
    // not arrive here, since `_prepare` has already turned them into its own toast.
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (failure && self) self->_toast(QStringLiteral("file_pick_error_named"), {{QStringLiteral("error"), *failure}});
}

QCoro::Task<void> ChatInputBarState::attachPickedFiles(QStringList paths) {
  // Unlike `pickMedia`, nothing is caught on this way in: an exception from the quality sheet
  // reaches whoever awaits the task.
  return _attachPicked(QPointer<ChatInputBarState>(this), std::move(paths));
}

QCoro::Task<void> ChatInputBarState::_attachPicked(QPointer<ChatInputBarState> self, QStringList paths) {
  // The pick is handled in two passes. All files are copied and classified first, because one
  // quality question covers the whole pick and must come before the first file is staged.
  struct Picked {
    QString path;
    bool isImage;
    bool isVideo;
  };
  QList<Picked> picked;
  bool anyMedia = false;
  // `paths` is taken by value and lives in the coroutine's frame, so the references of this loop
  // stay valid across the waits.
  for (const QString& path : paths) {
    auto materialize = _materialize(self, path);
    const QString copy = co_await std::move(materialize);
    if (!self || self->_disposed) co_return;
    // Both hints are false here, since the picker does not say what kind of file it returned.
    const QString mime = ChatAttachmentRules::mimeTypeFor(copy, false, false);
    Picked entry{copy, mime.startsWith(QLatin1String("image/")), mime.startsWith(QLatin1String("video/"))};
    anyMedia = anyMedia || entry.isImage || entry.isVideo;
    picked.append(entry);
  }
  MediaAttachmentQuality quality = MediaAttachmentQuality::original;
  // A pick of a PDF and a song asks nothing; a PDF and a photo bring up the sheet once, and the
  // choice applies to the photo alone. For an empty `paths`, `anyMedia` is false and `self`, not
  // yet checked in that case, is not touched.
  if (anyMedia && self->_ports.selectMediaQuality) {
    MediaQualitySheetTexts texts{
        QStringLiteral("Размер медиа перед отправкой"),
        QStringLiteral("Изображения и видео будут адаптированы в фоне. Аудио и файлы отправятся как есть."), true};
    auto sheet = self->_ports.selectMediaQuality(std::move(texts));
    const std::optional<MediaAttachmentQuality> chosen = co_await std::move(sheet);
    // A dismissed sheet drops the whole pick.
    if (!chosen || !self || self->_disposed) co_return;
    quality = *chosen;
  }
  for (const Picked& entry : picked) {
    const bool media = entry.isImage || entry.isVideo;
    // The video flag is passed as a definite yes or no, so `_prepare` does not decide it a second
    // time. Files that are neither image nor video keep `original` whatever the sheet answered.
    auto stage = _prepare(self, entry.path, entry.isImage, entry.isVideo, false,
                          media ? quality : MediaAttachmentQuality::original);
    co_await std::move(stage);
    // A disposed composer needs no check here: `_prepare` returns at once for it, and the loop
    // runs out without staging more.
    if (!self) co_return;
  }
}

QCoro::Task<void> ChatInputBarState::pickCamera() { return _pickCamera(QPointer<ChatInputBarState>(this)); }

QCoro::Task<void> ChatInputBarState::_pickCamera(QPointer<ChatInputBarState> self) {
  if (!self || self->_disposed || !self->_ports.takePhoto) co_return;
  std::optional<QString> failure;
  try {
    auto shoot = self->_ports.takePhoto();
    const std::optional<QString> photo = co_await std::move(shoot);
    if (!photo || !self || self->_disposed) co_return;
    MediaAttachmentQuality quality = MediaAttachmentQuality::original;
    // Without a sheet the photo is staged at original quality. A sheet that is shown and dismissed
    // drops the photo instead.
    if (self->_ports.selectMediaQuality) {
      auto sheet = self->_ports.selectMediaQuality(MediaQualitySheetTexts{});
      const std::optional<MediaAttachmentQuality> chosen = co_await std::move(sheet);
      if (!chosen || !self || self->_disposed) co_return;
      quality = *chosen;
    }
    // The photo is staged from the path the camera gave, without a copy. Image and not video are
    // stated outright, so no still is requested for it.
    auto stage = _prepare(self, *photo, true, false, false, quality);
    co_await std::move(stage);
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (failure && self) self->_toast(QStringLiteral("camera_access_error_named"), {{QStringLiteral("error"), *failure}});
}

void ChatInputBarState::shareLocation() {
  if (_disposed || !_ports.showInfo) return;
  _ports.showInfo(tamrix::tr(QStringLiteral("location_in_development")));
}

// --- Drops ----------------------------------------------------------------------------------------

void ChatInputBarState::setDesktopDragOver(bool over) {
  // Repeating the current value emits nothing, so listeners are told about real changes only.
  if (_disposed || _isDesktopDragOver == over) return;
  _isDesktopDragOver = over;
  Q_EMIT changed();
}

// The normalized path identifies a file. An item whose path normalizes to nothing falls back to
// its name and raw path: `a.png` with an empty path gets the key `a.png|`, so only the name tells
// such items apart.
QString ChatInputBarState::_desktopDropDedupeKey(const DroppedItem& item) {
  const QString cleaned = ChatAttachmentRules::normalizeFilePath(item.path);
  return cleaned.isEmpty() ? item.name + QLatin1Char('|') + item.path : cleaned;
}

void ChatInputBarState::handleDesktopDrop(QList<DroppedItem> items) {
  if (_disposed) return;
  // Comes before the check for an empty list, so that a drop which brought nothing still ends the
  // drag state.
  setDesktopDragOver(false);
  if (items.isEmpty()) return;
  // A file dropped twice before its batch starts is attached once.
  QSet<QString> keys;
  for (const DroppedItem& queued : _desktopDropQueue) keys.insert(_desktopDropDedupeKey(queued));
  for (DroppedItem& item : items) {
    const QString key = _desktopDropDedupeKey(item);
    if (keys.contains(key)) continue;
    // Recording the key at once also catches a file listed twice within the same drop. The key has
    // to be computed before the item is moved into the queue.
    keys.insert(key);
    _desktopDropQueue.append(std::move(item));
  }
  _scheduleDesktopDropBatchFlush();
}

void ChatInputBarState::_scheduleDesktopDropBatchFlush() {
  // Created on the first drop and then kept, so the timeout is connected once. A second connection
  // would start two flushes per window.
  if (!_desktopDropFlushTimer) {
    _desktopDropFlushTimer = _clock.createTimer(this);
    connect(_desktopDropFlushTimer, &ClockTimer::timeout, this, [this] {
      // A QCoro task starts running when it is called and goes on after its handle is dropped, so
      // nobody has to await it. The flush catches its own exceptions, as there is no caller to
      // receive them.
      auto flush = _flushDesktopDropBatch(QPointer<ChatInputBarState>(this));
      Q_UNUSED(flush);
    });
  }
  // Each drop restarts the window.
  _desktopDropFlushTimer->stop();
  // Drops at 0 ms and 150 ms start one flush at 370 ms, not one at 220 ms and another later.
  _desktopDropFlushTimer->start(kDropBatchWindow);
}

QCoro::Task<void> ChatInputBarState::_flushDesktopDropBatch(QPointer<ChatInputBarState> self) {
  // Only one flush runs at a time. If the timer fires during a flush this call simply ends,
  // because the loop of the running one picks up the queue.
  if (!self || self->_disposed || self->_isFlushingDesktopDrop || self->_desktopDropQueue.isEmpty()) co_return;
  self->_isFlushingDesktopDrop = true;
  try {
    // Items dropped while a batch is attached are taken by this same flush once it ends.
    while (self && !self->_disposed && !self->_desktopDropQueue.isEmpty()) {
      // The queue is emptied before the first wait. Drops that arrive during the waits go into the
      // fresh queue and cannot change the list being walked.
      const QList<DroppedItem> batch = std::exchange(self->_desktopDropQueue, {});
      for (const DroppedItem& item : batch) {
        auto attach = _attachDroppedFile(self, item);
        co_await std::move(attach);
        if (!self) co_return;
      }
    }
  } catch (...) {
    // The user sees no toast for this. The flag is still cleared below, without which no later
    // drop would ever be attached.
    attachmentsLogger().warning(QStringLiteral("⚠️ Drop batch ended: %1")
                                    .arg(exceptionMessage(std::current_exception(), QStringLiteral("unknown error"))));
  }
  if (self) self->_isFlushingDesktopDrop = false;
}

// Tries three sources in order: a copy made by the host, the bytes the drop carries, and the
// dropped path itself. Folders are refused before any of them, with a toast of their own.
QCoro::Task<bool> ChatInputBarState::_attachDroppedFile(QPointer<ChatInputBarState> self, DroppedItem item) {
  if (!self || self->_disposed) co_return false;
  const QString cleaned = ChatAttachmentRules::normalizeFilePath(item.path);
  if (!cleaned.isEmpty() && QFileInfo(cleaned).isDir()) {
    // On macOS an application bundle is a folder whose name ends in `.app`, so it gets a more
    // fitting text than a plain folder.
    const bool bundle = ChatAttachmentRules::lastSegment(cleaned).endsWith(QLatin1String(".app"));
    self->_toast(bundle ? QStringLiteral("cannot_send_app_drag_file") : QStringLiteral("cannot_send_folder_drag_file"));
    co_return false;
  }
  auto native = _copyFileViaNative(self, cleaned);
  const std::optional<QString> copied = co_await std::move(native);
  if (!self || self->_disposed) co_return false;
  if (copied && QFileInfo(*copied).isFile()) {
    // Drops never open the quality sheet: they are staged at original quality, and whether the
    // file is a video is left to its MIME type.
    auto stage = _prepare(self, *copied, ChatAttachmentRules::isImagePath(*copied), std::nullopt, false,
                          MediaAttachmentQuality::original);
    co_await std::move(stage);
    co_return true;
  }
  try {
    // No reader and an empty result are treated alike. A file of zero length therefore goes on to
    // the path below.
    const QByteArray bytes = item.readBytes ? item.readBytes() : QByteArray();
    if (!bytes.isEmpty()) {
      const QString name = item.name.isEmpty() ? QStringLiteral("dropped_file") : item.name;
      const std::optional<QString> written =
          writeCopy(self->_copiesDir(), QStringLiteral("tamrix_drop_"), self->_clock.nowMs() * 1000, name, bytes);
      if (written) {
        auto stage = _prepare(self, *written, ChatAttachmentRules::isImagePath(*written), std::nullopt, false,
                              MediaAttachmentQuality::original);
        co_await std::move(stage);
        co_return true;
      }
    }
  } catch (...) {
    // The path itself is the last way in.
  }
  if (!self) co_return false;
  // Gets the raw path, since `_attachFromPath` normalizes it itself. It also shows the toast when
  // no file can be found, so none is needed here.
  auto byPath = _attachFromPath(self, item.path, QStringLiteral("Drag&Drop"));
  const bool staged = co_await std::move(byPath);
  co_return staged;
}

QCoro::Task<bool> ChatInputBarState::prepareAttachmentFromDesktopPath(QString path, QString sourceLabel) {
  return _attachFromPath(QPointer<ChatInputBarState>(this), std::move(path), std::move(sourceLabel));
}

// Shared by drops, paste and `prepareAttachmentFromDesktopPath`. True means the file was handed to
// staging. False means it was not, and the user has been told why, except for a blank path or a
// composer that is gone.
QCoro::Task<bool> ChatInputBarState::_attachFromPath(QPointer<ChatInputBarState> self, QString path,
                                                     QString sourceLabel) {
  if (!self || self->_disposed) co_return false;
  // The label appears in the toasts only and has no effect on how the file is attached.
  const QString label = sourceLabel.isEmpty() ? tamrix::tr(QStringLiteral("attachment_source_default")) : sourceLabel;
  const QString cleaned = ChatAttachmentRules::normalizeFilePath(path);
  if (cleaned.isEmpty()) co_return false;
  std::optional<QString> failure;
  try {
    if (QFileInfo(cleaned).isDir()) {
      const bool bundle = ChatAttachmentRules::lastSegment(cleaned).endsWith(QLatin1String(".app"));
      self->_toast(bundle ? QStringLiteral("cannot_send_app_select_file")
                          : QStringLiteral("cannot_send_folder_select_file"));
      co_return false;
    }
    QString candidate = cleaned;
    // A file that can be seen at its path is staged from there without a copy. The host is asked
    // only when it cannot, and its answer has to pass the same file check below.
    if (!QFileInfo(candidate).isFile()) {
      auto native = _copyFileViaNative(self, cleaned);
      const std::optional<QString> copied = co_await std::move(native);
      if (!self || self->_disposed) co_return false;
      if (copied) candidate = *copied;
    }
    if (QFileInfo(candidate).isFile()) {
      auto stage = _prepare(self, candidate, ChatAttachmentRules::isImagePath(candidate), std::nullopt, false,
                            MediaAttachmentQuality::original);
      co_await std::move(stage);
      co_return true;
    }
    self->_toast(
        QStringLiteral("file_not_found_named"),
        {{QStringLiteral("source"), label}, {QStringLiteral("name"), ChatAttachmentRules::lastSegment(cleaned)}});
    co_return false;
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (self)
    self->_toast(QStringLiteral("failed_attach_file_named"),
                 {{QStringLiteral("source"), label}, {QStringLiteral("error"), *failure}});
  co_return false;
}

// --- The clipboard --------------------------------------------------------------------------------

QCoro::Task<void> ChatInputBarState::handleDesktopPaste(int selectionStart, int selectionEnd) {
  return _paste(QPointer<ChatInputBarState>(this), selectionStart, selectionEnd);
}

// Files take precedence over text. The text is used when the clipboard holds no files, or when
// none of them could be attached.
QCoro::Task<void> ChatInputBarState::_paste(QPointer<ChatInputBarState> self, int selectionStart, int selectionEnd) {
  if (!self || self->_disposed) co_return;
  auto read = _clipboardPaths(self);
  const QStringList paths = co_await std::move(read);
  if (!self || self->_disposed) co_return;
  if (!paths.isEmpty()) {
    auto attach = _attachPaths(self, paths, tamrix::tr(QStringLiteral("clipboard_source_name")));
    const int staged = co_await std::move(attach);
    // With three paths and one attached the paste is done; with three paths and none attached the
    // clipboard's text is still tried.
    if (!self || self->_disposed || staged > 0) co_return;
  }
  const QString text = self->_ports.clipboardText ? self->_ports.clipboardText() : QString();
  // The selection is the one passed in when the paste began, while the text is read only now,
  // after the waits for the files.
  if (!text.isEmpty()) self->insertTextAtSelection(text, selectionStart, selectionEnd);
}

QCoro::Task<QStringList> ChatInputBarState::_clipboardPaths(QPointer<ChatInputBarState> self) {
  if (!self || !self->_ports.host) co_return QStringList();
  platform::HostChannel* host = self->_ports.host;
  std::optional<QString> failure;
  QStringList paths;
  try {
    auto call = host->invoke(QString::fromLatin1(kClipboardChannel), QStringLiteral("readClipboardFiles"));
    const QVariant answer = co_await std::move(call);
    if (answer.isValid()) {
      for (const QVariant& entry : answer.toList()) {
        const QString path = entry.isNull() ? QString() : entry.toString();
        // Trimming serves only to detect blank entries. The path is kept untrimmed, because spaces
        // at its ends can belong to the file name.
        if (!path.trimmed().isEmpty()) paths.append(path);
      }
    }
  } catch (const platform::HostChannelNotSupportedException&) {
    // A host without this call is no error for the user: no toast appears and the paste goes on
    // with the text. This handler must stay ahead of the broader ones, which do show a toast.
    co_return QStringList();
  } catch (const platform::HostChannelException& e) {
    failure = QString::fromUtf8(e.what());
    // An exception without a message shows its code, so the toast is not left without a reason.
    if (failure->isEmpty()) failure = e.code();
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
  }
  if (failure) {
    if (self) self->_toast(QStringLiteral("clipboard_read_error_named"), {{QStringLiteral("error"), *failure}});
    co_return QStringList();
  }
  co_return paths;
}

QCoro::Task<int> ChatInputBarState::attachDesktopPaths(QStringList paths, QString sourceLabel) {
  return _attachPaths(QPointer<ChatInputBarState>(this), std::move(paths), std::move(sourceLabel));
}

// Removes duplicates by normalized path and keeps the order of first appearance, then attaches one
// file after another. The result counts the files handed to staging, not the paths received.
QCoro::Task<int> ChatInputBarState::_attachPaths(QPointer<ChatInputBarState> self, QStringList paths,
                                                 QString sourceLabel) {
  QStringList unique;
  for (const QString& raw : paths) {
    const QString cleaned = ChatAttachmentRules::normalizeFilePath(raw);
    if (!cleaned.isEmpty() && !unique.contains(cleaned)) unique.append(cleaned);
  }
  int staged = 0;
  for (const QString& path : unique) {
    // If the composer closes midway, the files attached so far are still counted.
    if (!self || self->_disposed) co_return staged;
    auto attach = _attachFromPath(self, path, sourceLabel);
    if (co_await std::move(attach)) ++staged;
  }
  co_return staged;
}

// --- Sending ----------------------------------------------------------------------------------------

QCoro::Task<void> ChatInputBarState::_sendPendingAttachments(QPointer<ChatInputBarState> self) {
  if (!self || self->_disposed || self->_pendingAttachments.isEmpty()) co_return;
  // The copy is what gets sent and what a failure puts back, as the live list is cleared before
  // the first wait.
  const QList<PendingAttachment> snapshot = self->_pendingAttachments;
  const int64_t sendTapAtMs = self->_clock.nowMs();
  // Kept beside the trimmed caption so that a failed send restores exactly what was typed: `"  hi
  // "` goes out as `hi` but returns with its spaces.
  const QString untrimmed = self->_text;
  const QString caption = untrimmed.trimmed();
  const int64_t chatId = self->chatId;

  // With a handler from the screen there are no temporary rows and no encryption question here;
  // the files and caption go straight to it.
  if (self->usesExternalSendHandlers() && self->_ports.onSendAttachments) {
    QList<ComposeAttachmentPayload> payloads;
    for (const PendingAttachment& a : snapshot) payloads.append({a.path, a.name, a.size, a.mimeType});
    // Field, draft and files are emptied before the handler is awaited, so a second tap on send
    // finds nothing to send again.
    self->_clearField();
    self->_drafts.clearDraft(chatId);
    self->_pendingAttachments.clear();
    Q_EMIT self->attachmentsChanged();
    Q_EMIT self->changed();
    std::optional<QString> failure;
    try {
      auto handed = self->_ports.onSendAttachments(std::move(payloads), caption);
      co_await std::move(handed);
    } catch (...) {
      failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
    }
    if (!failure || !self || self->_disposed) co_return;
    // Nothing the user chose is lost: files, caption and draft come back as they were.
    self->_pendingAttachments = snapshot;
    Q_EMIT self->attachmentsChanged();
    self->_restoreAfterFailure(untrimmed, *failure);
    co_return;
  }

  QPointer<ComposerConversation> conversation = self->_conversation;
  // With neither a handler nor a conversation nothing has been cleared yet, so the user's input
  // stays in place.
  if (!conversation) co_return;
  // Read once, up front: every file of this send gets the same reply target, and a refusal sets it
  // again.
  const std::optional<Message> reply = conversation->replyingTo();
  const std::optional<QString> replyId = reply ? reply->uuid : std::nullopt;
  // Before the first wait, so a repeated send finds nothing staged.
  self->_clearField();
  self->_drafts.clearDraft(chatId);
  self->_pendingAttachments.clear();
  Q_EMIT self->attachmentsChanged();
  Q_EMIT self->changed();

  // Ties each file to its row in the list. `tempId` finds the row for pixel sizes and rollback,
  // `clientMessageId` finds it again after the send.
  struct Staged {
    PendingAttachment attachment;
    QString caption;
    QString clientMessageId;
    int64_t tempId;
  };
  QList<Staged> staged;
  bool anyImage = false;
  bool anyFile = false;
  for (qsizetype i = 0; i < snapshot.size(); ++i) {
    const PendingAttachment& a = snapshot[i];
    anyImage = anyImage || a.isImage;
    // The policy knows two kinds here: whatever is not an image, videos included, is asked about
    // as a file.
    anyFile = anyFile || !a.isImage;
    // The caption belongs to the first file only. Three files with the caption `hi` pass it on for
    // file 0, while files 1 and 2 get an empty one.
    const QString ownCaption =
        i == 0 ? ChatAttachmentRules::normalizeOutgoingCaption(a.name, caption, a.isImage, a.mimeType) : QString();
    const QString clientMessageId = conversation->generateClientMessageId();
    ComposerFileRow row;
    row.clientMessageId = clientMessageId;
    row.name = a.name;
    row.size = a.size;
    row.isImage = a.isImage;
    row.path = a.path;
    row.mimeType = a.mimeType;
    row.caption = ownCaption;
    row.sendTapAtMs = sendTapAtMs;
    row.replyToMessage = reply;
    row.replyToMessageId = replyId;
    row.mediaQuality = ChatAttachmentRules::qualityName(a.quality);
    row.localThumbnailPath = a.localThumbnailPath;
    row.isVideoCircle = a.isVideoCircle;
    // All rows are added before the encryption question, so the files are already in the list
    // while the user decides.
    const int64_t tempId = conversation->addTempFileMessage(std::move(row));
    staged.append({a, ownCaption, clientMessageId, tempId});
  }

  GateAnswer imageAnswer = GateAnswer::allowed;
  GateAnswer fileAnswer = GateAnswer::allowed;
  // One question per kind, not per file: two images and a PDF go through the gate at most twice.
  if (anyImage) {
    auto gate = _policyGate(self, ChatPolicyMessageType::image);
    imageAnswer = co_await std::move(gate);
  }
  // A refused image question already cancels the whole send, so the file question is skipped.
  if (imageAnswer != GateAnswer::refused && anyFile && self) {
    auto gate = _policyGate(self, ChatPolicyMessageType::file);
    fileAnswer = co_await std::move(gate);
  }
  // The send is all or nothing. A refusal for either kind, or a composer destroyed during the
  // question, takes back the rows of every file.
  if (!self || imageAnswer == GateAnswer::refused || fileAnswer == GateAnswer::refused) {
    if (!conversation) co_return;
    // The temporary rows go from the list and the cache; the composer is as it was before.
    for (const Staged& record : staged) {
      // Read again for each record, since every removal changes the conversation's messages. The
      // local list keeps `row` valid while its message is being removed.
      const QList<Message> rows = conversation->messages();
      for (const Message& row : rows) {
        if (row.id != record.tempId) continue;
        conversation->removeLocalMessage(row);
        break;
      }
    }
    // Done before the check of the composer, because the reply target belongs to the conversation
    // and can be restored without it.
    if (reply) conversation->setReplyingTo(reply);
    if (!self || self->_disposed) co_return;
    self->_pendingAttachments = snapshot;
    Q_EMIT self->attachmentsChanged();
    // Set before the text goes back, so that a draft still loading cannot replace it.
    self->_fieldTouched = true;
    self->_setField(untrimmed, static_cast<int>(untrimmed.size()));
    // The draft was cleared when the send began and has to be stored again along with the field.
    self->_drafts.saveDraft(chatId, untrimmed);
    Q_EMIT self->changed();
    co_return;
  }

  for (const Staged& record : staged) {
    // Only the conversation is needed to go on. If the composer is closed during the send, the
    // remaining files still go out, just without measured pixel sizes and without removal of their
    // copies.
    if (!conversation) co_return;
    const PendingAttachment& a = record.attachment;
    if (a.isImage && self && self->_ports.mediaProcessing) {
      auto measure = self->_ports.mediaProcessing->readLocalImagePixelDimensions(a.path);
      const std::optional<ImagePixelDimensions> size = co_await std::move(measure);
      if (!conversation) co_return;
      // The row already exists without a size and is completed here, before its upload starts. An
      // image that cannot be measured is sent all the same.
      if (size) conversation->updateTempFileDimensions(record.tempId, size->width, size->height);
    }
    ComposerFileSend file;
    file.caption = record.caption;
    file.clientMessageId = record.clientMessageId;
    file.path = a.path;
    file.isImage = a.isImage;
    file.tempId = record.tempId;
    file.isVideoCircle = a.isVideoCircle;
    file.localThumbnailPath = a.localThumbnailPath;
    file.mediaQuality = a.quality;
    file.replyToMessageId = replyId;
    // The user's consent counts per kind. If the image question was confirmed and files were
    // allowed anyway, the images carry true and the files false.
    file.plaintextConfirmed = (a.isImage ? imageAnswer : fileAnswer) == GateAnswer::confirmed;
    // One after another: the next starts when this one's pipeline has ended or failed.
    auto send = conversation->sendFileInBackground(std::move(file));
    co_await std::move(send);
    if (conversation && self) self->_dropCopyOnceSent(*conversation, record.clientMessageId, a.path);
  }
}

void ChatInputBarState::_dropCopyOnceSent(const ComposerConversation& conversation, const QString& clientMessageId,
                                          const QString& path) const {
  // Only the composer's own copies; a failed message keeps its file for the retry.
  if (!ChatAttachmentRules::isComposerCopy(path)) return;
  if (!QFileInfo(path).absolutePath().startsWith(QFileInfo(_copiesDir()).absoluteFilePath())) return;
  const QList<Message> rows = conversation.messages();
  for (const Message& row : rows) {
    // The file is removed only if the row of this message is found and marked as sent. With any
    // other status, or with no such row left, it stays on disk.
    if (row.meta().clientMessageId != clientMessageId) continue;
    if (row.sendStatus == MessageSendStatus::sent) QFile::remove(path);
    return;
  }
}

// --- Retry ------------------------------------------------------------------------------------------

QCoro::Task<bool> ChatInputBarState::retryAttachmentMessage(Message message) {
  return _retryAttachment(QPointer<ChatInputBarState>(this), std::move(message));
}

// False leaves the retry to the caller; true says it was dealt with here, which includes a refusal
// by the user. Once the failed row has been removed every way out returns true, or the caller
// would start a second retry.
QCoro::Task<bool> ChatInputBarState::_retryAttachment(QPointer<ChatInputBarState> self, Message message) {
  if (!self || self->_disposed) co_return false;
  QPointer<ComposerConversation> conversation = self->_conversation;
  const std::optional<RetryableAttachment> retry = ChatAttachmentRules::retryableAttachment(message);
  if (!retry || !conversation) co_return false;
  // The same question as a new send; refused, the failed row stays as it is.
  const ChatPolicyMessageType type = retry->isImage ? ChatPolicyMessageType::image : ChatPolicyMessageType::file;
  auto gate = _policyGate(self, type);
  const GateAnswer answer = co_await std::move(gate);
  if (!conversation) co_return false;
  if (answer == GateAnswer::refused) co_return true;

  // Only after the question, so that a refusal leaves the failed row alone, and before the new row
  // is added, so that two rows never share one client id.
  conversation->removeLocalMessage(message);
  // The failed message keeps its id when it has one. `value_or` evaluates its argument in any
  // case, so an id is generated even when it is not used.
  const QString clientMessageId = retry->clientMessageId.value_or(conversation->generateClientMessageId());
  ComposerFileRow row;
  row.clientMessageId = clientMessageId;
  row.name = retry->name;
  row.size = retry->size;
  row.isImage = retry->isImage;
  row.path = retry->path;
  row.mimeType = retry->mimeType;
  row.replyToMessage = retry->replyToMessage;
  row.replyToMessageId = retry->replyToMessageId;
  row.mediaQuality = retry->mediaQuality;
  row.localThumbnailPath = retry->localThumbnailPath;
  row.isVideoCircle = retry->isVideoCircle;
  const int64_t tempId = conversation->addTempFileMessage(std::move(row));
  if (retry->isImage && self && self->_ports.mediaProcessing) {
    auto measure = self->_ports.mediaProcessing->readLocalImagePixelDimensions(retry->path);
    const std::optional<ImagePixelDimensions> size = co_await std::move(measure);
    // The old row is already gone at this point, hence true although nothing was sent.
    if (!conversation) co_return true;
    if (size) conversation->updateTempFileDimensions(tempId, size->width, size->height);
  }
  ComposerFileSend send;
  send.caption =
      ChatAttachmentRules::normalizeOutgoingCaption(retry->name, retry->caption, retry->isImage, retry->mimeType);
  send.clientMessageId = clientMessageId;
  send.path = retry->path;
  send.isImage = retry->isImage;
  send.tempId = tempId;
  send.isVideoCircle = retry->isVideoCircle;
  send.localThumbnailPath = retry->localThumbnailPath;
  send.mediaQuality = ChatAttachmentRules::qualityFromName(retry->mediaQuality.value_or(QString()));
  send.replyToMessageId = retry->replyToMessageId;
  // The answer given just now decides, not the one from the first attempt.
  send.plaintextConfirmed = answer == GateAnswer::confirmed;
  auto sending = conversation->sendFileInBackground(std::move(send));
  co_await std::move(sending);
  // If the retry fails again the file stays, so the user can try once more.
  if (conversation && self) self->_dropCopyOnceSent(*conversation, clientMessageId, retry->path);
  co_return true;
}

// --- The upload panel -------------------------------------------------------------------------------

QList<UploadQueueEntry> ChatInputBarState::uploadQueue() {
  // This check also guarantees that `_conversation` is set for the next line.
  if (!isConversationMode()) return {};
  const QList<Message> messages = _conversation->messages();
  const QList<UploadQueueEntry> entries = ChatAttachmentRules::collectUploadQueue(messages);
  if (entries.isEmpty()) {
    // Zero marks the panel as gone, which makes the next entry collapse it again. Going from 0 to
    // 3 entries starts collapsed; if the user expands it, it stays open at 2; after 0 it is
    // collapsed again at 1.
    _lastUploadQueueCount = 0;
    return entries;
  }
  // A panel that appears again starts collapsed; the user's choice lasts until it empties.
  if (_lastUploadQueueCount == 0) _uploadQueueCollapsed = true;
  _lastUploadQueueCount = static_cast<int>(entries.size());
  return entries;
}

void ChatInputBarState::toggleUploadQueueCollapsed() {
  if (_disposed) return;
  _uploadQueueCollapsed = !_uploadQueueCollapsed;
  Q_EMIT changed();
}

}  // namespace tamrix

/*
 * Turns a video attachment into the path of a local file that a player can open, trying the cheap
 * sources before the costly ones. A usable local path wins, then a plain video comes from the
 * media cache or a download. An encrypted one goes through the playable copy in the slot's folder,
 * the decrypted-media cache, and last the encrypted file, which is decrypted straight to disk or,
 * failing that, in memory. The copy's name comes from one cache key, so later openings find it.
 * File work runs on the background pool, while the slot and cleanup state are touched outside it.
 */
#include "services/playback/chat_video_playback_service.h"

#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "platform/app_paths.h"
#include "services/account/account_profiles_service.h"
#include "services/account/active_slot.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/media/media_cache_service.h"
#include "services/playback/streamed_file_decryption.h"
#include "services/storage/current_identity.h"
#include "utils/json_text_form.h"
#include "utils/local_media_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// No file, a file that is not an object and a missing key all give nullopt, so callers can chain
// lookups without testing the shape first.
std::optional<QString> fileText(const std::optional<Json>& file, const char* key) {
  if (!file || !file->is_object()) return std::nullopt;
  const auto it = file->find(key);
  if (it == file->end()) return std::nullopt;
  return jsonTextForm(*it);
}

// `primary`, else `fallback` only when `primary` is absent.
std::optional<QString> either(const std::optional<Json>& file, const char* primary, const char* fallback) {
  if (auto value = fileText(file, primary)) return value;
  return fileText(file, fallback);
}

void report(const ChatVideoPlaybackService::StatusCallback& onStatus, const ChatVideoPlaybackStatus& status) {
  if (onStatus) onStatus(status);
}

}  // namespace

ChatVideoPlaybackStatus ChatVideoPlaybackStatus::downloading(int64_t received, std::optional<int64_t> total) {
  // Without a usable total there is nothing to divide by, so the status carries a text but no
  // progress value. With one, 50 of 200 bytes gives 0.25 and 25%, and 250 of 200 is held at 1.0
  // and 100%.
  if (!total || *total < 1) return {ChatVideoPlaybackStage::downloading, QStringLiteral("Скачивание видео"), {}};
  const double progress = std::clamp(double(received) / double(*total), 0.0, 1.0);
  // Rounded down so that 100% does not show early: 999 of 1000 bytes reads 99%.
  const int percent = static_cast<int>(std::floor(progress * 100));
  return {ChatVideoPlaybackStage::downloading,
          QStringLiteral("Скачивание ") + QString::number(percent) + QLatin1Char('%'), progress};
}

ChatVideoPlaybackService::ChatVideoPlaybackService(QString appSupportDir, MediaCacheService& media,
                                                   DecryptedMediaCacheService& decrypted, Clock& clock, QObject* parent)
    : QObject(parent), _appSupport(std::move(appSupportDir)), _media(media), _decrypted(decrypted), _clock(&clock) {}

void ChatVideoPlaybackService::attach(ActiveSlot& activeSlot, AccountProfilesService* profiles) {
  // Earlier connections go first, so attaching again does not run a handler twice. Both are
  // dropped even when `profiles` is null; account removals are then no longer followed.
  QObject::disconnect(_slotConnection);
  QObject::disconnect(_removalConnection);
  // The signal tells of later changes only, so the present slot has to be read here.
  setSlot(activeSlot.current());
  _slotConnection =
      connect(&activeSlot, &ActiveSlot::changed, this, [this](const std::optional<QString>& slot) { setSlot(slot); });
  if (profiles) {
    _removalConnection = connect(profiles, &AccountProfilesService::accountRemoved, this,
                                 [this](const QString& slot) { removeSlot(slot); });
  }
}

void ChatVideoPlaybackService::setSlot(const std::optional<QString>& slotId) { _slot = ActiveSlot::normalize(slotId); }

// Deletes the slot's whole playback folder, whether or not that slot is the current one; `_slot`
// itself stays as it is. The delete is recursive, so it must not run before both the root and the
// slot name are known to be there.
void ChatVideoPlaybackService::removeSlot(const QString& slotId) {
  const auto slot = ActiveSlot::normalize(slotId);
  if (!slot || _appSupport.isEmpty()) return;
  QDir(_appSupport + QLatin1Char('/') + QLatin1String(kFolder) + QLatin1Char('/') + *slot).removeRecursively();
}

// Makes the current slot's folder on demand, and `mkpath` also succeeds when it already exists.
// Nullopt (no slot, no root, or a folder that cannot be made) means that no playable copy can be
// kept, and callers have to handle it.
std::optional<QString> ChatVideoPlaybackService::playbackCacheDir() const {
  if (!_slot || _appSupport.isEmpty()) return std::nullopt;
  const QString dir = _appSupport + QLatin1Char('/') + QLatin1String(kFolder) + QLatin1Char('/') + *_slot;
  if (!QDir().mkpath(dir)) return std::nullopt;
  // Decrypted videos lie here as ordinary files, so the folder is opened to its owner alone. This
  // is repeated at each call, which also covers a folder that existed before.
  QFile::setPermissions(dir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  return dir;
}

ChatVideoPlaybackService::Decryptor ChatVideoPlaybackService::decryptorFor(UnifiedDecryptService& service,
                                                                           const CurrentIdentity& identity) {
  // The service is held by a plain pointer and must outlive the returned function. The identity is
  // held weakly: once it is gone, a call throws instead of reading a dead object.
  UnifiedDecryptService* unified = &service;
  QPointer<const CurrentIdentity> who(&identity);
  return [unified, who](QByteArray encrypted, Json keys, Json meta, QString mac,
                        QString nonce) -> QCoro::Task<QByteArray> {
    if (!who) throw AppException(QStringLiteral("Нет активной сессии"));
    auto decrypting =
        unified->decryptFileAttachment(*who, std::move(encrypted), std::move(keys), std::move(meta), mac, nonce);
    QByteArray plain = co_await decrypting;
    co_return plain;
  };
}

ChatVideoPlaybackService::KeyUnwrapper ChatVideoPlaybackService::keyUnwrapperFor(UnifiedDecryptService& service,
                                                                                 const CurrentIdentity& identity) {
  // Same lifetimes as in `decryptorFor`. This function yields just the file key, which lets
  // `_decryptStraight` leave the content to the background pool.
  UnifiedDecryptService* unified = &service;
  QPointer<const CurrentIdentity> who(&identity);
  return [unified, who](Json keys, Json meta) -> QCoro::Task<QByteArray> {
    if (!who) throw AppException(QStringLiteral("Нет активной сессии"));
    auto unwrapping = unified->unwrapFileKeyFromMetadata(*who, std::move(keys), std::move(meta));
    QByteArray key = co_await unwrapping;
    co_return key;
  };
}

// The default extension serves only a made-up name such as `video_1700000000000.mp4`; a given name
// keeps its own ending. Each character outside the set becomes one underscore, slashes included,
// so `my clip(1).mp4` turns into `my_clip_1_.mp4` and the result cannot point into a subfolder.
QString ChatVideoPlaybackService::safeCacheFileName(const std::optional<QString>& name,
                                                    const QString& defaultExtension) const {
  QString base = name.value_or(QString()).trimmed();
  if (base.isEmpty())
    base = QStringLiteral("video_") + QString::number(_clock->nowUtc().toMSecsSinceEpoch()) + QLatin1Char('.') +
           defaultExtension;
  static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._-]"));
  return base.replace(unsafe, QStringLiteral("_"));
}

// The result becomes part of a file path, so only one to eight Latin letters or digits pass.
// `clip.MOV` gives `mov`; `clip`, `clip.` and `clip.m p` all give `mp4`.
QString ChatVideoPlaybackService::safeExtension(const std::optional<QString>& name) {
  const QString trimmed = name.value_or(QString()).trimmed();
  const qsizetype dot = trimmed.lastIndexOf(QLatin1Char('.'));
  if (dot < 0 || dot == trimmed.size() - 1) return QStringLiteral("mp4");
  const QString extension = trimmed.mid(dot + 1).toLower();
  static const QRegularExpression allowed(QStringLiteral("^[a-z0-9]{1,8}$"));
  return allowed.match(extension).hasMatch() ? extension : QStringLiteral("mp4");
}

// Metadata may arrive as an object or as a string that holds one in JSON form; both end as an
// object. Null, blank text, broken JSON and other types such as arrays give nullopt. The result is
// a copy and does not depend on `value` afterwards.
std::optional<Json> ChatVideoPlaybackService::asMap(const Json* value) {
  if (!value) return std::nullopt;
  if (value->is_object()) return *value;
  if (!value->is_string()) return std::nullopt;
  const QString text = QString::fromStdString(value->get<std::string>());
  if (text.trimmed().isEmpty()) return std::nullopt;
  const auto parsed = parseJson(text.toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  return parsed;
}

// The flag may be a boolean or another value whose text form is exactly `true`. A true result also
// proves that `file` holds an object, which `_resolveEncrypted` relies on when it dereferences it.
bool ChatVideoPlaybackService::isEncryptedPayload(const std::optional<Json>& file) {
  if (!file || !file->is_object()) return false;
  const auto it = file->find("encrypted_payload");
  if (it == file->end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  return jsonTextForm(*it) == QStringLiteral("true");
}

bool ChatVideoPlaybackService::_insideOwnFolders(const QString& path) const {
  // The canonical path has symbolic links and `..` resolved, so a link inside our folder that
  // leads elsewhere is judged by its target. It is empty for a file that does not exist, which
  // counts as outside.
  const QString real = QFileInfo(path).canonicalFilePath();
  if (real.isEmpty()) return false;
  for (const QString& root : {_appSupport, platform::AppPaths::privateTempDir()}) {
    if (root.isEmpty()) continue;
    // The root is resolved too, or a root reached through a link would never match. The added
    // slash keeps siblings out: `/data/app` must not accept `/data/app2/x.mp4`.
    const QString base = QFileInfo(root).canonicalFilePath();
    if (!base.isEmpty() && real.startsWith(base + QLatin1Char('/'))) return true;
  }
  return false;
}

QCoro::Task<std::optional<QString>> ChatVideoPlaybackService::_trustedLocalFile(std::optional<QString> text,
                                                                                bool ownMessage) {
  std::optional<QFileInfo> found;
  try {
    auto resolving = resolveExistingLocalMediaFile(text);
    found = co_await resolving;
  } catch (const AppException&) {
    // A malformed file URI ("file://host/x") names nothing here: the URL is used instead.
    co_return std::nullopt;
  }
  if (!found) co_return std::nullopt;
  const QString path = found->absoluteFilePath();
  // A path in someone else's message is taken only from the program's own folders; otherwise the
  // message could choose which local file gets opened. The user's own message may name a file
  // anywhere.
  if (!ownMessage && !_insideOwnFolders(path)) co_return std::nullopt;
  co_return path;
}

QCoro::Task<std::optional<QString>> ChatVideoPlaybackService::_download(QString canonicalUrl, QString name,
                                                                        std::optional<QString> token,
                                                                        StatusCallback onStatus) {
  report(onStatus, ChatVideoPlaybackStatus::downloading());
  std::optional<MediaCacheService::Headers> headers;
  if (token && !token->isEmpty())
    headers = MediaCacheService::Headers{{QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token}};
  MediaCacheService::ProgressCallback progress = [onStatus](int64_t received, std::optional<int64_t> total) {
    report(onStatus, ChatVideoPlaybackStatus::downloading(received, total));
  };
  auto downloading = _media.downloadAndCacheWithProgress(canonicalUrl, name, headers, progress);
  const std::optional<QFileInfo> file = co_await downloading;
  // Only the empty result is passed on here; both callers report the error status and throw.
  if (!file) co_return std::nullopt;
  co_return file->absoluteFilePath();
}

// The request is taken by value because it has to live across the suspensions. Each successful way
// out reports `ready` before it returns the path.
QCoro::Task<QString> ChatVideoPlaybackService::resolvePlayableFile(Request request, Decryptor decrypt,
                                                                   KeyUnwrapper unwrap) {
  report(request.onStatus, ChatVideoPlaybackStatus::checkingCache());
  std::optional<QString> local;
  static constexpr const char* kLocalPathKeys[] = {"local_path", "localPath", "processed_path"};
  // The keys are tried in order and the first path that exists and is allowed wins. A stale path
  // is no error, the search just moves on.
  for (const char* key : kLocalPathKeys) {
    auto trying = _trustedLocalFile(fileText(request.file, key), request.ownMessage);
    local = co_await trying;
    if (local) break;
  }
  if (!local) {
    // The address itself may name a local file, and it passes the same ownership check as the
    // paths above.
    auto trying = _trustedLocalFile(request.url, request.ownMessage);
    local = co_await trying;
  }
  if (local) {
    report(request.onStatus, ChatVideoPlaybackStatus::ready());
    co_return *local;
  }
  if (isEncryptedPayload(request.file)) {
    // The request is moved away here, so this branch must return and nothing after it may count on
    // the request.
    auto resolving = _resolveEncrypted(std::move(request), std::move(decrypt), std::move(unwrap));
    QString path = co_await resolving;
    co_return path;
  }
  const QString canonical = _media.canonicalizeUrl(request.url);
  // The lookup that needs no suspension goes first; the awaited one runs only after a miss.
  std::optional<QFileInfo> cached = _media.getCachedFileSync(canonical);
  if (!cached) {
    auto looking = _media.getCachedFile(canonical);
    cached = co_await looking;
  }
  if (cached) {
    report(request.onStatus, ChatVideoPlaybackStatus::ready());
    co_return cached->absoluteFilePath();
  }
  auto downloading =
      _download(canonical, safeCacheFileName(request.fileName, QStringLiteral("mp4")), request.token, request.onStatus);
  const std::optional<QString> file = co_await downloading;
  if (!file) {
    report(request.onStatus, ChatVideoPlaybackStatus::error());
    throw AppException(QStringLiteral("Не удалось загрузить видео"));
  }
  report(request.onStatus, ChatVideoPlaybackStatus::ready());
  co_return *file;
}

// Must be called only for a file that `isEncryptedPayload` accepted, since `request.file` is
// dereferenced without a test.
QCoro::Task<QString> ChatVideoPlaybackService::_resolveEncrypted(Request request, Decryptor decrypt,
                                                                 KeyUnwrapper unwrap) {
  const QString nonce = fileText(request.file, "nonce").value_or(QString()).trimmed();
  const QString mac = either(request.file, "mac", "auth_tag").value_or(QString()).trimmed();
  // `contains` is asked first because indexing a non-const object would add the missing key. The
  // pointers lead into `request`, which stays in this coroutine's frame, and `asMap` copies what
  // they show.
  const Json* keysValue = request.file->contains("encrypted_keys") ? &(*request.file)["encrypted_keys"] : nullptr;
  const Json* metaValue =
      request.file->contains("encrypted_keys_meta") ? &(*request.file)["encrypted_keys_meta"] : nullptr;
  const std::optional<Json> keys = asMap(keysValue);
  const std::optional<Json> meta = asMap(metaValue);
  const std::optional<QString> id = either(request.file, "id", "_id");
  // Either of the two key fields is enough, but nonce and mac are both required. Checked before
  // any lookup because the cache key is built from them as well.
  if (nonce.isEmpty() || mac.isEmpty() || (!keys && !meta))
    throw AppException(QStringLiteral("Нет crypto-метаданных видео"));

  const QString canonical = _media.canonicalizeUrl(request.url);
  // One key names both the entry in the decrypted-media cache and the playable copy, so all steps
  // below must use this same value.
  const QString key = DecryptedMediaCacheService::buildCacheKey(id, canonical, nonce, mac);
  // Without bytes this is a pure lookup: an existing copy is returned and refreshed, and nothing
  // is written.
  auto findingCopy = _materialize(request.fileName, key, std::nullopt);
  if (const std::optional<QString> copy = co_await findingCopy) {
    report(request.onStatus, ChatVideoPlaybackStatus::ready());
    co_return *copy;
  }
  auto remembered = _decrypted.get(key);
  // Declared outside the `if`: GCC 12 does not keep a variable declared in a condition alive
  // across a suspension, and this one lives across the copy's write.
  std::optional<QByteArray> rememberedPlain = co_await remembered;
  if (rememberedPlain) {
    // A player needs a path, so the remembered bytes are written out as a file. If that fails,
    // control falls through to the encrypted source instead of giving up.
    auto writingCopy = _materialize(request.fileName, key, rememberedPlain);
    if (const std::optional<QString> copy = co_await writingCopy) {
      report(request.onStatus, ChatVideoPlaybackStatus::ready());
      co_return *copy;
    }
  }
  std::optional<QString> source;
  if (auto cached = _media.getCachedFileSync(canonical)) source = cached->absoluteFilePath();
  if (!source) {
    auto looking = _media.getCachedFile(canonical);
    if (auto cached = co_await looking) source = cached->absoluteFilePath();
  }
  if (!source) {
    // Named `bin` when the message gives no name, since these bytes are still encrypted and not a
    // playable video.
    auto downloading = _download(canonical, safeCacheFileName(request.fileName, QStringLiteral("bin")), request.token,
                                 request.onStatus);
    source = co_await downloading;
  }
  if (!source) {
    report(request.onStatus, ChatVideoPlaybackStatus::error());
    throw AppException(QStringLiteral("Не удалось загрузить encrypted video"));
  }
  report(request.onStatus, ChatVideoPlaybackStatus::decrypting());
  const QString sourcePath = *source;
  // The direct way is optional: no unwrapper, a failed unwrap, an empty key result or an
  // unfinished decryption all lead on to the whole-file way. Only the unwrapping sits inside the
  // `try`, so an exception from `_decryptStraight` does reach the caller.
  if (unwrap) {
    std::optional<QByteArray> fileKey;
    try {
      auto unwrapping = unwrap(keys.value_or(Json()), meta.value_or(Json()));
      fileKey = co_await unwrapping;
    } catch (const std::exception&) {
      // The whole-file path below tries every key and reports the failure as it is.
    }
    if (fileKey) {
      auto streaming = _decryptStraight(sourcePath, request.fileName, key, *fileKey, nonce, mac);
      if (const std::optional<QString> copy = co_await streaming) {
        report(request.onStatus, ChatVideoPlaybackStatus::ready());
        co_return *copy;
      }
    }
  }
  // The whole encrypted file is loaded into memory, on the pool so that the main loop is not held
  // up. An empty optional stands for a file that could not be opened, as distinct from an empty
  // one.
  auto reading = QtConcurrent::run(&backgroundPool(), [sourcePath]() -> std::optional<QByteArray> {
    QFile file(sourcePath);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return file.readAll();
  });
  const std::optional<QByteArray> encrypted = co_await reading;
  if (!encrypted) throw AppException(QStringLiteral("Не удалось прочитать файл видео"));
  // Tested this late because the direct way above can succeed without a decryptor.
  if (!decrypt) throw AppException(QStringLiteral("Нет crypto-метаданных видео"));
  auto decrypting = decrypt(*encrypted, keys.value_or(Json()), meta.value_or(Json()), mac, nonce);
  const QByteArray plain = co_await decrypting;
  // Handed to the cache before the copy is written, so that even if the writing fails the `get`
  // above can serve the next opening without another download.
  auto keeping = _decrypted.put(key, plain);
  co_await keeping;
  auto writing = _materialize(request.fileName, key, plain);
  const std::optional<QString> copy = co_await writing;
  if (!copy) throw AppException(QStringLiteral("Не удалось подготовить видео к проигрыванию"));
  report(request.onStatus, ChatVideoPlaybackStatus::ready());
  co_return *copy;
}

QCoro::Task<std::optional<QString>> ChatVideoPlaybackService::_decryptStraight(QString source,
                                                                               std::optional<QString> fileName,
                                                                               QString key, QByteArray fileKey,
                                                                               QString nonce, QString mac) {
  // No folder, or a nonce or mac that is not valid base64, gives nullopt and not an exception, so
  // the caller can still try the whole-file way.
  const std::optional<QString> dir = playbackCacheDir();
  const std::optional<QByteArray> iv = crypto::decodeBase64(nonce);
  const std::optional<QByteArray> tag = crypto::decodeBase64(mac);
  if (!dir || !iv || !tag) co_return std::nullopt;
  _scheduleCleanup(*dir);
  // Must be built exactly as in `_materialize`, which looks for this file at the next opening: key
  // `abc` and name `clip.MOV` give `abc.mov` in both.
  const QString target = *dir + QLatin1Char('/') + key + QLatin1Char('.') + safeExtension(fileName);
  const QDateTime now = _clock->nowUtc();
  // The work captures copies and not `this`, so the pool thread does not touch the service, even
  // if it is destroyed meanwhile. The clock is read beforehand for the same reason.
  auto work = QtConcurrent::run(&backgroundPool(), [source, target, fileKey, iv = *iv, tag = *tag, now] {
    return StreamedFileDecryption::decryptTo(source, target, fileKey, iv, tag, now);
  });
  const bool done = co_await work;
  if (!done) co_return std::nullopt;
  // The playable copy is the one plaintext on disk: a second copy in the decrypted-media cache
  // would write the whole video twice, and later openings find this one first.
  co_return target;
}

// Finds the playable copy or, when `bytes` is given, creates it. A copy already there wins and
// `bytes` is then ignored, which is sound because the name carries the key of the content.
QCoro::Task<std::optional<QString>> ChatVideoPlaybackService::_materialize(std::optional<QString> fileName, QString key,
                                                                           std::optional<QByteArray> bytes) {
  const std::optional<QString> dir = playbackCacheDir();
  if (!dir) co_return std::nullopt;
  _scheduleCleanup(*dir);
  const QString target = *dir + QLatin1Char('/') + key + QLatin1Char('.') + safeExtension(fileName);
  const QDateTime now = _clock->nowUtc();
  // A whole video is written off the main loop: the window keeps drawing meanwhile.
  auto writing =
      QtConcurrent::run(&backgroundPool(), [target, bytes = std::move(bytes), now]() -> std::optional<QString> {
        const QFileInfo existing(target);
        // An empty file is no usable copy: it is removed and then written anew, or reported as
        // missing when there are no bytes.
        if (!existing.exists() || existing.size() < 1) {
          if (existing.exists()) QFile::remove(target);
          if (!bytes) return std::nullopt;
          // Written whole or not at all: a cut-off copy would pass the size test later.
          QSaveFile out(target);
          if (!out.open(QIODevice::WriteOnly)) return std::nullopt;
          // The result of the write needs no test of its own, because `QSaveFile` remembers a
          // write error and `commit` then fails.
          out.write(*bytes);
          if (!out.commit()) return std::nullopt;
          QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        }
        // Watched again: the week of the cleanup starts anew.
        QFile touch(target);
        // Opened for reading and writing because that mode does not truncate the file, while
        // setting the time needs an open one. A failure here leaves the old time and the path is
        // still returned.
        if (touch.open(QIODevice::ReadWrite)) touch.setFileTime(now, QFileDevice::FileModificationTime);
        return target;
      });
  std::optional<QString> written = co_await writing;
  co_return written;
}

// Starts a sweep of the given folder at most once per interval, counted from the last recorded
// attempt; the first call sweeps at once. The interval is shared by all slots, so after a switch
// the new slot's folder waits for it to run out.
void ChatVideoPlaybackService::_scheduleCleanup(const QString& directory) {
  const QDateTime now = _clock->nowUtc();
  if (_lastCleanup && _lastCleanup->secsTo(now) < kCleanupIntervalSeconds) return;
  // Recorded before the test for a running sweep, so a call that meets one also waits a full
  // interval before the next try.
  _lastCleanup = now;
  if (_cleaning) return;
  _cleaning = true;
  const QDateTime cutoff = now.addSecs(-kMaxAgeSeconds);
  QPointer<ChatVideoPlaybackService> self(this);
  auto future = QtConcurrent::run(&backgroundPool(), [directory, cutoff] {
    // Looks at files directly in the folder, hidden ones included, and neither enters subfolders
    // nor follows links. Age is judged by the modification time that `_materialize` renews, so a
    // copy in regular use stays.
    QDirIterator it(directory, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    while (it.hasNext()) {
      const QFileInfo info(it.next());
      if (info.lastModified().toUTC() < cutoff) QFile::remove(info.absoluteFilePath());
    }
  });
  // The coroutine gets its state as parameters, which are kept in its own frame. Captures would
  // belong to the lambda object, which is gone before the sweep ends.
  auto watch = [](QPointer<ChatVideoPlaybackService> owner, QFuture<void> running) -> QCoro::Task<void> {
    co_await running;
    // The service may have been destroyed during the sweep, hence the weak pointer; otherwise
    // clearing the flag lets a later sweep start.
    if (owner) owner->_cleaning = false;
  };
  watch(self, future);
}

}  // namespace tamrix

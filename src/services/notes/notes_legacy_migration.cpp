/*
 * Copies one slot's notes into the server's notes chat, oldest first, recording the id of a copied
 * note so that a later pass skips it. runPass drives the work: it runs _copyEntry under a time
 * limit, which gathers attachments through _prepareFiles and sends through _sendText or _sendFile.
 * Failures travel up as exceptions and are counted per note in runPass. The service is reached
 * through a GuardedRun handle that may come up empty after a co_await, so it is fetched again
 * before further use. Downloaded files belong to _copyEntry once prepared, and _discard removes
 * them.
 */
#include "services/notes/notes_legacy_migration.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/app_paths.h"
#include "services/api/api_service.h"
#include "services/notes/notes_chat_sender.h"
#include "services/notes/notes_chat_service.h"
#include "services/notes/notes_message_post.h"
#include "services/urls/token_url_rule.h"
#include "utils/json_text_form.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

namespace tamrix {

namespace {

const QString kDone = QStringLiteral("done");

QString errorTextOf(const std::exception_ptr& error) {
  return exceptionMessage(error, QStringLiteral("unknown error"));
}

// The server's public base: the REST client's base without a trailing "/api/v1" or "/".
QString publicBaseOf(const ApiService& api) {
  // Trailing slashes go first, or a base ending in "/api/v1/" would not match the suffix test
  // below. The seven characters chopped are exactly "/api/v1", which leaves no slash before the
  // paths that normalizePath appends.
  QString base = api.baseUrl().trimmed();
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  if (base.endsWith(QLatin1String("/api/v1"))) base.chop(7);
  return base;
}

// Built from the entry id alone, so a note tried again in a later pass goes out under the same
// client id. _copyEntry adds "-0", "-1" and so on for files.
QString clientIdOf(const NoteEntry& entry) { return QStringLiteral("legacy-note-") + entry.id; }

// Gives the void copy a value, so that in runPass an empty outcome can only mean that the limit
// ran out. The arguments are taken by value because the coroutine frame must own them across the
// await.
QCoro::Task<bool> copyWithinLimit(GuardedRun<NotesChatService> run, NoteEntry entry, int64_t chatId,
                                  QCoro::Task<void> (*copy)(GuardedRun<NotesChatService>, NoteEntry, int64_t)) {
  auto copying = copy(run, std::move(entry), chatId);
  co_await copying;
  co_return true;
}

}  // namespace

// The message uuid wins over the numeric id. A source chat without either reference yields an
// empty object, since a chat id alone does not name a message; a sender name is added only beside
// a complete reference.
Json NotesLegacyMigration::forwardFields(const NoteEntry& entry) {
  Json fields = Json::object();
  if (!entry.sourceChatId) return fields;
  const QString uuid = entry.sourceMessageUuid.value_or(QString()).trimmed();
  QString messageRef;
  if (!uuid.isEmpty())
    messageRef = uuid;
  else if (entry.sourceMessageId)
    messageRef = QString::number(*entry.sourceMessageId);
  if (messageRef.isEmpty()) return fields;
  fields["forwarded_from_chat_id"] = *entry.sourceChatId;
  // Sent as text in both cases: a numeric source id 42 becomes "42".
  fields["forwarded_from_message_id"] = toStd(messageRef);
  const QString sender = entry.sourceSenderName.value_or(QString()).trimmed();
  if (!sender.isEmpty()) fields["forwarded_from_sender_name"] = toStd(sender);
  return fields;
}

QString NotesLegacyMigration::normalizePath(const QString& path, const QString& publicBase) {
  const QString trimmed = path.trimmed();
  if (trimmed.isEmpty()) return {};
  if (trimmed.startsWith(QLatin1String("file://"))) {
    QString rest = trimmed;
    rest.remove(rest.indexOf(QLatin1String("file://")), 7);
    return QUrl::fromPercentEncoding(rest.toUtf8());
  }
  if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) return trimmed;
  if (trimmed.startsWith(QLatin1String("/api/")) || trimmed.startsWith(QLatin1String("/uploads/"))) {
    // With no base known the server path stays as it is, and _prepareFiles then treats it as a
    // local path.
    return publicBase.isEmpty() ? trimmed : publicBase + trimmed;
  }
  return trimmed;
}

QString NotesLegacyMigration::sanitizeFileName(const QString& name) {
  if (name.isEmpty()) return QStringLiteral("attachment");
  QString out;
  out.reserve(name.size());
  // Works on UTF-16 units, so a character outside the basic plane gives two underscores. "my
  // résumé.pdf" becomes "my_r_sum_.pdf", and a "/" cannot survive to lead out of the target
  // folder.
  for (const QChar c : name) {
    const ushort u = c.unicode();
    const bool plain =
        (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' || u == '.' || u == '-';
    out += plain ? c : QLatin1Char('_');
  }
  // "." and ".." would name the folder or its parent rather than a file in it.
  if (out.count(QLatin1Char('.')) == out.size()) return QStringLiteral("attachment");
  return out;
}

// Returns quietly when there is nothing to do or no way to do it: a pass already running, no
// usable chat id, no API, no bound slot, no ready session, or a copy already done.
QCoro::Task<void> NotesLegacyMigration::runPass(GuardedRun<NotesChatService> run, int64_t chatId) {
  NotesChatService* self = run.get();
  if (!self || self->_migrationRunning || chatId < 1 || chatId == NotesChatService::kUnresolvedChatId || !self->_api ||
      !self->_store.slot() || !self->_sessionReady())
    co_return;
  if (self->_store.migrationState() == kDone) co_return;
  // Set before the first co_await, so a second call arriving while this pass is suspended returns
  // at the check above.
  self->_migrationRunning = true;
  Clock* clock = &self->_clock;
  try {
    if (!self->_store.setMigrationState(QStringLiteral("in_progress")))
      throw AppException(QStringLiteral("cannot store the migration state"));
    // Ids left by an unfinished pass; with none stored the set is empty and the whole list is
    // copied.
    const QStringList recorded = self->_store.migratedIds().value_or(QStringList());
    QSet<QString> done(recorded.begin(), recorded.end());
    // A copy, oldest first: notes added or changed during the pass do not disturb it.
    std::vector<NoteEntry> entries = self->_entries.get();
    // Stable, so notes with the same createdAt keep their order in the list.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const NoteEntry& a, const NoteEntry& b) { return a.createdAt < b.createdAt; });
    int failures = 0;
    QString firstError;
    for (const NoteEntry& entry : entries) {
      if (done.contains(entry.id)) continue;
      std::exception_ptr failure;
      bool copied = false;
      try {
        // Not a coroutine itself: it hands copies of its captures to copyWithinLimit, whose frame
        // keeps them after this function object is gone.
        std::function<QCoro::Task<bool>()> start = [run, entry, chatId]() {
          return copyWithinLimit(run, entry, chatId, &NotesLegacyMigration::_copyEntry);
        };
        auto limited = awaitWithin<bool>(*clock, kEntryLimit, std::move(start));
        const std::optional<bool> outcome = co_await limited;
        // An empty outcome means the 45,000 ms of kEntryLimit ran out. It is turned into a failure
        // of this note alone, and the loop goes on with the next.
        copied = outcome.value_or(false);
        if (!copied) failure = std::make_exception_ptr(AppException(QStringLiteral("timeout after 45 s")));
      } catch (...) {
        failure = std::current_exception();
      }
      // The service may have gone during the await. This check also has to come before the entry
      // is recorded, because _copyEntry returns normally when it finds the run empty.
      self = run.get();
      if (!self) co_return;
      if (!copied) {
        // Only the first failure's text is kept; later ones just raise the count, as in "failed=3;
        // firstError=...".
        if (failures == 0) firstError = errorTextOf(failure);
        ++failures;
        continue;
      }
      done.insert(entry.id);
      // The whole list is stored again after each copied note, so an interruption loses no earlier
      // progress. It is sorted because a QSet has no dependable order.
      QStringList ids(done.begin(), done.end());
      ids.sort();
      // Without the stored id a later pass would copy this note again, so the pass stops here
      // instead of going on unrecorded.
      if (!self->_store.setMigratedIds(ids)) throw AppException(QStringLiteral("cannot store the copied notes"));
    }
    if (failures > 0) {
      // The list of copied ids stays in place, so the next pass tries only the notes that are not
      // in it.
      self->_store.setMigrationState(QStringLiteral("failed"));
      self->_store.setMigrationError(QStringLiteral("failed=%1; firstError=%2").arg(failures).arg(firstError));
    } else {
      // The final state is written before the ids are removed. If that write fails, the ids are
      // still there and the next pass does not send everything again.
      if (!self->_store.setMigrationState(kDone))
        throw AppException(QStringLiteral("cannot store the migration state"));
      self->_store.removeMigrationError();
      self->_store.removeMigratedIds();
    }
  } catch (...) {
    // Reached when progress or state could not be stored; a single note's failure is caught inside
    // the loop. The state "failed" lets a later call start over.
    const QString text = errorTextOf(std::current_exception());
    if (NotesChatService* owner = run.get()) {
      owner->_store.setMigrationState(QStringLiteral("failed"));
      owner->_store.setMigrationError(text);
    }
    AppLogger::instance().w(QStringLiteral("⚠️ NotesChatService: legacy notes copy failed: ") + text);
  }
  if (NotesChatService* owner = run.get()) owner->_migrationRunning = false;
}

// Sends a note as one text message, or as one message per prepared file with the text as the first
// one's caption. An exception means the note was not fully copied.
QCoro::Task<void> NotesLegacyMigration::_copyEntry(GuardedRun<NotesChatService> run, NoteEntry entry, int64_t chatId) {
  if (!run) co_return;
  const QString text = entry.text.trimmed();
  auto preparing = _prepareFiles(run, entry.files);
  const std::vector<PreparedFile> files = co_await preparing;
  // The downloads are already on disk and nobody else knows of them, so they are removed before
  // leaving.
  if (!run) {
    for (const PreparedFile& file : files) _discard(file);
    co_return;
  }
  if (files.empty()) {
    // A note with neither text nor a usable file returns normally, so runPass records it as copied
    // and does not come back to it.
    if (text.isEmpty()) co_return;
    auto sending = _sendText(run, clientIdOf(entry), entry, chatId, text);
    co_await sending;
    co_return;
  }
  for (size_t i = 0; i < files.size(); ++i) {
    std::exception_ptr failure;
    try {
      // Two files of note "n1" go out as "legacy-note-n1-0" and "legacy-note-n1-1"; the second has
      // an empty caption.
      auto sending = _sendFile(run, clientIdOf(entry) + QStringLiteral("-%1").arg(static_cast<qulonglong>(i)), entry,
                               files[i], chatId, i == 0 ? text : QString());
      co_await sending;
    } catch (...) {
      failure = std::current_exception();
    }
    // The failure is held back until here so that the file is removed whether or not it was sent.
    _discard(files[i]);
    if (failure || !run) {
      // Files not yet sent are removed too before the failure is passed on. The note stays
      // unrecorded, and a later pass takes it again from its first file.
      for (size_t rest = i + 1; rest < files.size(); ++rest) _discard(files[rest]);
      if (failure) std::rethrow_exception(failure);
      co_return;
    }
  }
}

QCoro::Task<std::vector<NotesLegacyMigration::PreparedFile>> NotesLegacyMigration::_prepareFiles(
    GuardedRun<NotesChatService> run, std::vector<NoteEntryFile> files) {
  std::vector<PreparedFile> prepared;
  for (const NoteEntryFile& file : files) {
    // Fetched anew for each file, since the previous round may have waited for a download. On a
    // break the caller finds the run empty and discards what was prepared.
    NotesChatService* self = run.get();
    if (!self || !self->_api) break;
    const QString path = normalizePath(file.path, publicBaseOf(*self->_api));
    if (path.isEmpty()) continue;
    if (path.startsWith(QLatin1String("http://")) || path.startsWith(QLatin1String("https://"))) {
      std::optional<QString> local;
      try {
        auto downloading = _download(run, path, file.name);
        local = co_await downloading;
      } catch (...) {
        // A download that failed fails the note; what was fetched before it goes.
        for (const PreparedFile& done : prepared) _discard(done);
        throw;
      }
      // No local path means the server no longer has the file, so it is left out without failing
      // the note. The true flag makes _discard remove the download later.
      if (local) prepared.push_back(PreparedFile{*local, file.name, file.mime, true});
      continue;
    }
    // Only a file of the notes' own folder: a note, a synced one above all, may name any path of
    // this machine, and nothing the person did not attach here is ever uploaded.
    if (self->ownsFile(path)) prepared.push_back(PreparedFile{path, file.name, file.mime, false});
  }
  co_return prepared;
}

QCoro::Task<std::optional<QString>> NotesLegacyMigration::_download(GuardedRun<NotesChatService> run, QString url,
                                                                    QString name) {
  NotesChatService* self = run.get();
  if (!self || !self->_api) throw AppException(QStringLiteral("the notes service went"));
  QNetworkRequest request{QUrl(url)};
  // The token goes to our own hosts only, and a redirect never takes it anywhere else.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
  // Qt aborts the transfer when no data moves for this long, so a stalled download ends by itself.
  request.setTransferTimeout(static_cast<int>(kEntryLimit.count()));
  const std::optional<QString> token = self->_api->token();
  if (token && !token->isEmpty() && TokenUrlRule::mayCarryToken(url))
    request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
  QNetworkReply* reply = self->_network().get(request);
  co_await reply;
  // The reply is deleted only when control returns to the event loop, so it can still be read
  // below. A co_await added before readAll would break that.
  reply->deleteLater();
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Gone from the server: the note is copied without it.
  if (status == 404 || status == 410) co_return std::nullopt;
  // Without an HTTP answer the status attribute converts to 0, which fails the range test as well.
  if (reply->error() != QNetworkReply::NoError || status < 200 || status > 299)
    throw AppException(QStringLiteral("download failed (%1): %2").arg(status).arg(reply->errorString()));
  const QByteArray body = reply->readAll();
  QTemporaryDir folder(platform::AppPaths::privateTempDir() + QLatin1Char('/') + QLatin1String(kTempPrefix) +
                       QStringLiteral("XXXXXX"));
  if (!folder.isValid()) throw AppException(QStringLiteral("cannot create a temporary folder"));
  // The folder must outlive this object, because the file is sent after this method returns. From
  // here on it has to be removed explicitly: below on a failed write, otherwise by _discard.
  folder.setAutoRemove(false);
  const QString path = folder.path() + QLatin1Char('/') + sanitizeFileName(name);
  QFile out(path);
  // A short write counts as a failure, and flush brings out errors of data still in the buffer, so
  // a truncated file is not sent.
  if (!out.open(QIODevice::WriteOnly) || out.write(body) != body.size() || !out.flush()) {
    QDir(folder.path()).removeRecursively();
    throw AppException(QStringLiteral("cannot write the downloaded file"));
  }
  out.close();
  co_return path;
}

QCoro::Task<void> NotesLegacyMigration::_sendText(GuardedRun<NotesChatService> run, QString clientId, NoteEntry entry,
                                                  int64_t chatId, QString text) {
  NotesChatService* self = run.get();
  if (!self || !self->_api) throw AppException(QStringLiteral("the notes service went"));
  Json extra = forwardFields(entry);
  extra["client_message_id"] = toStd(clientId);
  // The chat sender is preferred; without one the same fields are merged into a plain body for the
  // message post.
  if (self->_sender) {
    auto sending = self->_sender->sendText(chatId, text, std::move(extra));
    co_await sending;
    co_return;
  }
  if (!self->_post) throw AppException(QStringLiteral("no message post for the notes"));
  Json body = Json{{"text", toStd(text)}};
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  ApiPostOptions options;
  options.retryOnTimeout = true;
  auto posting = self->_post->postMessage(chatId, std::move(body), options);
  co_await posting;
}

// A sender takes the file in a single call. Otherwise there are two steps: upload the file, then
// post a message that refers to it by file_id.
QCoro::Task<void> NotesLegacyMigration::_sendFile(GuardedRun<NotesChatService> run, QString clientId, NoteEntry entry,
                                                  PreparedFile file, int64_t chatId, QString caption) {
  NotesChatService* self = run.get();
  if (!self || !self->_api) throw AppException(QStringLiteral("the notes service went"));
  if (self->_sender) {
    auto sending = self->_sender->sendFile(chatId, caption, file.path, file.name, file.mime, clientId);
    co_await sending;
    co_return;
  }
  if (!self->_post) throw AppException(QStringLiteral("no message post for the notes"));
  ApiUploadOptions upload;
  upload.fields = Json{{"file_name", toStd(file.name)}, {"file_mime", toStd(file.mime)}};
  upload.fileName = file.name;
  auto uploading = self->_post->uploadFile(file.path, upload);
  const Json answer = co_await uploading;
  // The upload may have outlasted the service. Throwing here, not returning, marks the note as
  // failed, since its message has not been posted.
  self = run.get();
  if (!self || !self->_post) throw AppException(QStringLiteral("the notes service went"));
  // The expected answer has the shape {"file": {"id": ...}}; any other shape leaves fileId empty
  // and ends in the exception below.
  const Json fileMap = answer.is_object() && answer.contains("file") ? answer["file"] : Json();
  const std::optional<QString> fileId =
      fileMap.is_object() && fileMap.contains("id") ? jsonTextForm(fileMap["id"]) : std::nullopt;
  // Without the server's file id the message would go without its file: the note fails instead.
  if (!fileId || fileId->trimmed().isEmpty()) throw AppException(QStringLiteral("upload answered no file id"));
  Json body = Json{{"text", toStd(caption)}, {"file_id", toStd(*fileId)}, {"client_message_id", toStd(clientId)}};
  const Json extra = forwardFields(entry);
  for (auto it = extra.begin(); it != extra.end(); ++it) body[it.key()] = it.value();
  ApiPostOptions options;
  options.retryOnTimeout = true;
  auto posting = self->_post->postMessage(chatId, std::move(body), options);
  co_await posting;
}

void NotesLegacyMigration::_discard(const PreparedFile& file) {
  // A note's own attachment is sent from where it lies and must survive the copy, so only
  // downloads are removed.
  if (!file.isTemporary) return;
  // The prefix test keeps the recursive removal to folders made by _download, even if a path
  // pointed elsewhere.
  const QFileInfo info(file.path);
  QFile::remove(file.path);
  // Each download has a folder of its own; it goes with the file.
  if (info.dir().dirName().startsWith(QLatin1String(kTempPrefix))) QDir(info.absolutePath()).removeRecursively();
}

}  // namespace tamrix

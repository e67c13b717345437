/*
 * Turns messages, files, calls and notes into documents of the active account's index and searches
 * that index within one chat. Each change goes to the index first and then asks for a
 * notification; one queued callback flushes whatever has gathered and emits `changed()`. A change
 * of slot swaps the index and forgets the note signatures, which otherwise let a sync skip notes
 * that have not changed.
 */
#include "services/search/search_service.h"

#include "platform/box_store.h"
#include "services/account/account_profiles_service.h"
#include "services/notes/notes_chat_service.h"
#include "services/storage/current_identity.h"

#include <QCoroTimer>
#include <QStringList>
#include <QTimer>

namespace tamrix {
namespace {

// Kept parts are joined as they are, untrimmed. For {"a", " ", "b"} the trimmed check gives "a b";
// without it the blank part stays and leaves three spaces between the letters.
QString joinNonBlank(const QStringList& parts, bool trimmedCheck) {
  QStringList kept;
  for (const QString& part : parts) {
    if (trimmedCheck ? !part.trimmed().isEmpty() : !part.isEmpty()) kept.push_back(part);
  }
  return kept.join(QLatin1Char(' '));
}

}  // namespace

SearchService::SearchService(platform::BoxStore* store, const CurrentIdentity& identity, Clock& clock, QObject* parent)
    : QObject(parent), _store(store), _identity(identity), _clock(clock) {
  _openIndexForActiveSlot();
  _slotConnection = connect(&identity, &CurrentIdentity::activeSlotChanged, this, [this] {
    // A signal that leaves the slot the same must not replace the index, or the note signatures
    // would be lost with it.
    if (_identity.activeSlotId() == _slot) return;
    _openIndexForActiveSlot();
    // Before `initialize()` the new index is left unopened; `initialize()` opens whichever index
    // is current by then.
    if (_initialized) _index->hydrate();
    _scheduleNotify();
  });
}

SearchService::~SearchService() {
  // A notification still queued dies with this object, so its flush has to happen here.
  if (_index) _index->flush();
}

std::optional<QString> SearchService::boxNameFor(const std::optional<QString>& slot) {
  // " ab12cd " gives "search_index_v1_AB12CD"; a blank slot gives none, which leads to an index in
  // memory only.
  const auto normal = CurrentIdentity::normalizeSlotId(slot);
  if (!normal) return std::nullopt;
  return QString::fromLatin1(kLegacySharedBox) + QLatin1Char('_') + *normal;
}

void SearchService::_openIndexForActiveSlot() {
  _slot = CurrentIdentity::normalizeSlotId(_identity.activeSlotId());
  const auto box = boxNameFor(_slot);
  // Without an account nothing is kept: the texts would belong to nobody.
  _index = std::make_unique<LocalSearchIndex>(box ? _store : nullptr, box.value_or(QString()), _clock);
  // Another account's index holds none of these notes yet.
  _noteSignatures.clear();
}

QCoro::Task<void> SearchService::initialize() {
  if (_disposed) co_return;
  if (_store && _store->boxExists(QString::fromLatin1(kLegacySharedBox))) {
    _store->closeBox(QString::fromLatin1(kLegacySharedBox));
    _store->deleteBoxFromDisk(QString::fromLatin1(kLegacySharedBox));
  }
  _initialized = true;
  _index->hydrate();
  // An index kept in the older form moves a step per turn of the loop, so input is not held up.
  QPointer<SearchService> self(this);
  // `_index` is read anew on each pass, so after a change of slot during the move the loop goes on
  // with the new account's index.
  while (!_disposed && _index->moveOlderRecords(kOlderRecordsPerStep)) {
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    // The service may have been destroyed during the wait; no member, not even `_disposed`, may be
    // read before this check.
    if (!self) co_return;
  }
  if (self && !_disposed) _scheduleNotify();
}

// Nothing in the body awaits, so the document is handed to the index before the caller gets the
// task back. The other indexing and removal tasks work the same way.
QCoro::Task<void> SearchService::indexMessage(int64_t chatId, QString messageId, QString text,
                                              std::optional<QString> senderId, std::optional<int64_t> timestampMs) {
  if (text.trimmed().isEmpty()) co_return;
  IndexedDocument document;
  document.id = messageId;
  document.type = IndexType::message;
  document.text = text;
  document.chatId = chatId;
  document.senderId = senderId;
  document.timestampMs = timestampMs;
  _index->upsert(document);
  _scheduleNotify();
}

QCoro::Task<void> SearchService::indexFile(int64_t chatId, QString documentId, QString fileName, QString mimeType,
                                           QString messageId, std::optional<int64_t> timestampMs) {
  IndexedDocument document;
  document.id = documentId;
  document.type = IndexType::file;
  // Name and type are both searchable, as in "report.pdf application/pdf"; the message id goes
  // only into `extra`.
  document.text = joinNonBlank({fileName, mimeType}, false);
  document.chatId = chatId;
  document.title = fileName;
  document.subtitle = mimeType;
  document.timestampMs = timestampMs;
  document.extra = std::map<QString, QString>{{QStringLiteral("sourceMessageId"), messageId}};
  _index->upsert(document);
  _scheduleNotify();
  co_return;
}

QCoro::Task<void> SearchService::indexCall(QString callId, std::optional<int64_t> chatId, QString result,
                                           QString summary, std::optional<int64_t> timestampMs, QString title) {
  // Blank parts are left out, so a call with title "Anna", no summary and result "missed" is
  // indexed as "Anna missed".
  const QString text = joinNonBlank({title, summary, result}, true);
  if (text.trimmed().isEmpty()) co_return;
  IndexedDocument document;
  document.id = callId;
  document.type = IndexType::call;
  document.text = text;
  document.chatId = chatId;
  document.title = title;
  document.subtitle = summary;
  document.timestampMs = timestampMs;
  document.extra = std::map<QString, QString>{{QStringLiteral("result"), result}};
  _index->upsert(document);
  _scheduleNotify();
}

QCoro::Task<void> SearchService::indexNote(QString text, QString noteId, std::optional<int64_t> createdAtMs,
                                           std::optional<QString> sourceChatTitle) {
  const QString joined = joinNonBlank({sourceChatTitle.value_or(QString()), text}, false);
  if (joined.trimmed().isEmpty()) co_return;
  IndexedDocument document;
  document.id = noteId;
  document.type = IndexType::note;
  document.text = joined;
  document.title = sourceChatTitle;
  document.timestampMs = createdAtMs;
  _index->upsert(document);
  _scheduleNotify();
}

void SearchService::attachNotesSource(NotesChatService* notes) {
  if (notes && notes == _notesSource.data()) return;
  // Detaching comes before the null check, so null ends the tracking. It also clears the
  // signatures, so the first sync with a new source indexes all its notes.
  _detachNotesSource();
  if (!notes) return;
  _notesSource = notes;
  _notesConnection = connect(notes, &NotesChatService::changed, this, &SearchService::_syncNotesSnapshot);
  _syncNotesSnapshot();
}

// Ends the tracking only: documents of notes already indexed stay in the index.
void SearchService::_detachNotesSource() {
  disconnect(_notesConnection);
  _notesConnection = {};
  _notesSource = nullptr;
  _noteSignatures.clear();
}

// Compares the source's notes with the signatures of the last sync. With notes 1 and 2 known and 2
// and 3 present, 1 is removed, 3 is indexed, and 2 is indexed again only if its signature differs.
void SearchService::_syncNotesSnapshot() {
  if (!_notesSource) return;
  std::map<QString, QString> snapshot;
  const std::vector<NoteEntry> entries = _notesSource->entries();
  for (const NoteEntry& entry : entries) {
    QStringList files;
    for (const NoteEntryFile& file : entry.files)
      files << file.name + QLatin1Char(':') + QString::number(file.size) + QLatin1Char(':') + file.mime;
    // The zero character keeps neighbouring fields apart: title "ab" with text "c" must not look
    // like "a" with "bc". File details count as a change too, though they are not part of the
    // indexed text.
    snapshot[entry.id] = QStringList{entry.sourceChatTitle.value_or(QString()), entry.text,
                                     QString::number(entry.createdAt.toMSecsSinceEpoch()), files.join(QLatin1Char('|'))}
                             .join(QChar(0));
  }
  bool removed = false;
  for (const auto& [id, signature] : _noteSignatures) {
    if (snapshot.contains(id)) continue;
    _index->remove(id, IndexType::note);
    removed = true;
  }
  if (removed) _scheduleNotify();
  for (const NoteEntry& entry : entries) {
    const auto last = _noteSignatures.find(entry.id);
    if (last != _noteSignatures.end() && last->second == snapshot[entry.id]) continue;
    // The index writes at once; the task only carries its outcome.
    auto indexing = indexNote(entry.text, entry.id, entry.createdAt.toMSecsSinceEpoch(), entry.sourceChatTitle);
    Q_UNUSED(indexing);
  }
  // Replaced only after both loops, which compare against the old signatures. Blank notes are
  // recorded as well, so they are passed over until their content changes.
  _noteSignatures = std::move(snapshot);
}

QCoro::Task<void> SearchService::removeMessage(QString messageId) {
  _index->remove(messageId, IndexType::message);
  // `indexFile` takes its document id from the caller, so a file goes with its message only when
  // it was indexed under this form, such as "msg_file:42" for message 42.
  _index->remove(QStringLiteral("msg_file:") + messageId, IndexType::file);
  _scheduleNotify();
  co_return;
}

QCoro::Task<void> SearchService::removeCall(QString callId) {
  _index->remove(callId, IndexType::call);
  _scheduleNotify();
  co_return;
}

QCoro::Task<void> SearchService::clearIndexedCalls() {
  _index->removeByType(IndexType::call);
  _scheduleNotify();
  co_return;
}

std::vector<SearchHit> SearchService::searchInChat(int64_t chatId, const QString& query) const {
  if (query.trimmed().isEmpty()) return {};
  return _index->search(query, chatId);
}

// Returns false for a blank slot or without a store, and then leaves the current index alone.
bool SearchService::deleteIndexOfSlot(const QString& slot) {
  const auto box = boxNameFor(slot);
  if (!box || !_store) return false;
  // The open index is let go before its records are deleted, so that it cannot write them back
  // afterwards. `_slot` keeps its value, so a repeated signal for the same slot does not reopen
  // the index on disk.
  if (_index->boxName() == *box) {
    _index = std::make_unique<LocalSearchIndex>(nullptr, QString(), _clock);
    _index->hydrate();
    _scheduleNotify();
  }
  return LocalSearchIndex::deleteFromDisk(*_store, *box);
}

void SearchService::followAccountRemovals(AccountProfilesService& profiles) {
  // Only one source of removals is followed at a time; a second call replaces the first.
  disconnect(_removalConnection);
  _removalConnection = connect(&profiles, &AccountProfilesService::accountRemoved, this,
                               [this](const QString& slot) { deleteIndexOfSlot(slot); });
}

// The index stays usable for writes but `changed()` is no longer emitted. A callback already
// queued still flushes; later changes wait for a read or the destructor.
void SearchService::dispose() {
  _disposed = true;
  _detachNotesSource();
  disconnect(_slotConnection);
  disconnect(_removalConnection);
}

void SearchService::_scheduleNotify() {
  // The flag folds many changes into one callback: fifty documents indexed in one turn cost one
  // flush and one signal.
  if (_disposed || _notifyScheduled) return;
  _notifyScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the signal, so that a change made by a receiver of `changed()` can queue
        // the next callback.
        _notifyScheduled = false;
        _index->flush();
        if (!_disposed) Q_EMIT changed();
      },
      Qt::QueuedConnection);
}

}  // namespace tamrix

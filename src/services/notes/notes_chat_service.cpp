/*
 * Keeps the notes of one account slot in memory and on disk, finds the server's notes chat and
 * puts shares into it. Each edit goes the same way: change the list, store it, emit `changed()`,
 * then arm the debounced sync timer, whose timeout starts `_syncPass`. The chat id comes from
 * `_resolve`, which callers share through `_resolveFlight` and which also starts the copy of older
 * notes. The coroutines hold a `Run` tied to `_epoch` and fetch the service from it again after
 * each wait, because a slot switch or the end of the service may come in between.
 */
#include "services/notes/notes_chat_service.h"

#include "core/await_within.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/host/ime_insets_controller.h"
#include "services/notes/note_list.h"
#include "services/notes/notes_chat_sender.h"
#include "services/notes/notes_legacy_migration.h"
#include "services/notifications/app_notification_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>

namespace tamrix {

namespace {

QCoro::Task<Json> fetchNotesChat(QPointer<ApiService> api) {
  // The client is a guarded pointer and may be gone by the time the request starts; `_resolve`
  // catches this like a failed request.
  if (!api) throw AppException(QStringLiteral("no REST client"));
  auto request = api->get(QStringLiteral("/chat/notes"));
  Json answer = co_await request;
  co_return answer;
}

// `chat_id`, else `chat.id`, each an integer or a text holding one.
std::optional<int64_t> notesChatIdOf(const Json& answer) {
  if (!answer.is_object()) return std::nullopt;
  // A `chat_id` that is present and not null decides alone: when it holds no integer, `chat.id` is
  // not tried.
  if (answer.contains("chat_id") && !answer["chat_id"].is_null()) return NoteEntry::strictInt(answer["chat_id"]);
  if (answer.contains("chat") && answer["chat"].is_object() && answer["chat"].contains("id"))
    return NoteEntry::strictInt(answer["chat"]["id"]);
  return std::nullopt;
}

}  // namespace

NotesChatService::NotesChatService(platform::Preferences& preferences, Clock& clock, ImeInsetsController* keyboard,
                                   std::optional<QString> slot, QObject* parent)
    : QObject(parent), _prefs(preferences), _clock(clock), _keyboard(keyboard), _store(preferences) {
  _store.bind(slot);
  // Takes the slot as the store holds it, so notes and files are filed under the same name.
  _files.bind(_store.slot());
  _syncTimer = _clock.createTimer(this);
  _syncTimer->setSingleShot(true);
  connect(_syncTimer, &ClockTimer::timeout, this, [this] {
    // The task runs without being awaited: a QCoro task starts at once and goes on after its
    // handle is dropped. The run is made at the timeout, so it belongs to the slot active then.
    auto pass = _syncPass(Run(this, _epoch), _timerForcePull);
    Q_UNUSED(pass);
  });
}

// Defined here, where `QNetworkAccessManager` is a complete type, because the `unique_ptr` to it
// cannot be destroyed with only the header's forward declaration.
NotesChatService::~NotesChatService() = default;

void NotesChatService::setFilesRoot(const QString& root) {
  // The new folder object knows no slot yet, so it has to be bound again.
  _files = NoteFilesFolder(root);
  _files.bind(_store.slot());
}

QDateTime NotesChatService::_nowLocal() const { return _clock.nowUtc().toLocalTime(); }

bool NotesChatService::hasPendingSync() const { return _syncTimer->isActive(); }

void NotesChatService::_loadSlot() {
  _visible = _store.visible();
  // What was just read is what the disk holds, so a failed write of the slot before must not count
  // against this one.
  _entriesStored = true;
  _visibleStored = true;
  _chatId = kUnresolvedChatId;
  // Only a positive stored id is taken; otherwise the negative sentinel stays and the id counts as
  // unresolved.
  if (const auto id = _store.chatId(); id && *id > 0) _chatId = *id;
  std::vector<NoteEntry>& entries = _entries.edit();
  // Cleared before the text is looked at, so a slot with missing, blank or unreadable text shows
  // an empty list and not the notes of the slot before.
  entries.clear();
  if (const auto text = _store.entriesText(); text && !text->trimmed().isEmpty()) {
    const std::optional<Json> decoded = parseJson(text->toUtf8());
    if (decoded && decoded->is_array()) {
      entries = NoteList::decode(*decoded, _nowLocal());
      NoteList::sort(entries);
    }
  }
}

QCoro::Task<void> NotesChatService::init() {
  if (_initialized) co_return;
  _loadSlot();
  // Set before the sync is scheduled, since `_scheduleCloudSync` does nothing while this is false.
  _initialized = true;
  Q_EMIT changed();
  auto resolving = ensureServerBackedChatId();
  Q_UNUSED(resolving);
  _scheduleCloudSync(true, true);
}

void NotesChatService::attachApiService(ApiService* api) {
  _api = api;
  // Without a remembered token `_sessionReady()` is true, so this must come before the two calls
  // below that ask for it.
  _tokenAtSwitch.reset();
  auto resolving = ensureServerBackedChatId();
  Q_UNUSED(resolving);
  if (_initialized) _scheduleCloudSync(true, true);
}

void NotesChatService::setActiveSlot(const std::optional<QString>& slot) {
  std::optional<QString> normalized;
  // " ab1 " becomes "AB1" and a blank name counts as no slot, so another spelling of the active
  // slot does not cause a switch.
  if (slot && !slot->trimmed().isEmpty()) normalized = slot->trimmed().toUpper();
  if (normalized == _store.slot()) return;
  // Whatever the old slot's work brings back from now on is dropped.
  _epoch.advance();
  _syncTimer->stop();
  // Lets the new slot start its own request; otherwise its callers would join the one still
  // running for the old slot.
  _resolveFlight.reset();
  // The old pass returns as soon as it finds its run ended and never gets to clear this flag
  // itself. Left set, it would make the new slot's syncs queue behind a pass that no longer
  // finishes.
  _syncInFlight = false;
  _syncQueued = false;
  _queuedForcePull = false;
  _migrationRunning = false;
  _lastSyncAt.reset();
  // Two slots can hold equal notes, for instance none at all; a kept fingerprint could make an
  // unforced pass of the new slot skip as unchanged.
  _lastSyncedFingerprint.reset();
  _store.bind(normalized);
  _files.bind(_store.slot());
  if (_api) _tokenAtSwitch = _api->token();
  // Before `init()` only the chat id needs resetting, because `init()` loads the notes of
  // whichever slot is bound by then.
  if (_initialized)
    _loadSlot();
  else
    _chatId = kUnresolvedChatId;
  Q_EMIT changed();
  if (!_initialized) return;
  // While the client still has the old token, this gives the id already known and the scheduling
  // below returns early. Both take effect on a later call, such as the one from
  // `attachApiService`.
  auto resolving = ensureServerBackedChatId();
  Q_UNUSED(resolving);
  _scheduleCloudSync(true, true);
}

QCoro::Task<int64_t> NotesChatService::ensureServerBackedChatId(bool force) {
  const int64_t current = _chatId;
  const bool known = current > 0;
  // A caller that arrives while a request runs waits for it rather than take the sentinel.
  if ((!force && known) || (!_resolveFlight.inFlight() && (!_api || !_store.slot() || !_sessionReady()))) {
    // Gives a finished task, so callers can await it the same way as a real request.
    return [](int64_t id) -> QCoro::Task<int64_t> { co_return id; }(current);
  }
  const Run run(this, _epoch);
  QPointer<ApiService> api(_api);
  Clock* clock = &_clock;
  return _resolveFlight.run([run, api, clock]() { return _resolve(run, api, clock); });
}

QCoro::Task<int64_t> NotesChatService::_resolve(Run run, QPointer<ApiService> api, Clock* clock) {
  std::optional<Json> answer;
  try {
    std::function<QCoro::Task<Json>()> start = [api]() { return fetchNotesChat(api); };
    auto limited = awaitWithin<Json>(*clock, kResolveLimit, std::move(start));
    // A refusal, a lost connection and the time limit all end in the catch below and leave
    // `answer` empty.
    answer = co_await limited;
  } catch (const std::exception& error) {
    AppLogger::instance().d(QStringLiteral("NotesChatService: notes chat unavailable: ") +
                            QString::fromUtf8(error.what()));
  }
  NotesChatService* self = run.get();
  if (!self) co_return kUnresolvedChatId;
  const std::optional<int64_t> id = answer ? notesChatIdOf(*answer) : std::nullopt;
  if (id && *id > 0) {
    self->_store.setChatId(*id);
    if (*id != self->_chatId) {
      self->_chatId = *id;
      Q_EMIT self->changed();
    }
    // Started after every answer with a valid id, also when that id was known before.
    self->_startMigration(*id);
  }
  // A failed request does not lose a known id: with 42 stored and a timeout the result is still
  // 42; with none known it is the sentinel.
  const int64_t result = self->_chatId;
  co_return result;
}

void NotesChatService::setVisible(bool value) {
  if (value == _visible) return;
  _visible = value;
  _persistVisible();
  Q_EMIT changed();
  _scheduleCloudSync();
}

QString NotesChatService::_buildId() const {
  // The count of notes repeats after a delete within one millisecond, and another device makes its
  // ids the same way: a random tail, checked against the notes held, keeps ids apart.
  const int64_t micros = _clock.nowUtc().toMSecsSinceEpoch() * 1000;
  // The time part is milliseconds times 1000, so 1700000000123 gives "note-1700000000123000-"
  // followed by the tail in base 36.
  for (;;) {
    const QString id =
        QStringLiteral("note-%1-%2").arg(micros).arg(QString::number(QRandomGenerator::system()->generate64(), 36));
    const std::vector<NoteEntry>& entries = _entries.get();
    if (std::none_of(entries.begin(), entries.end(), [&](const NoteEntry& e) { return e.id == id; })) return id;
  }
}

std::vector<NoteEntryFile> NotesChatService::_adoptFiles(std::vector<NoteEntryFile> files,
                                                         const std::vector<NoteEntryFile>& named) const {
  QSet<QString> before;
  for (const NoteEntryFile& file : named) before.insert(file.path);
  for (NoteEntryFile& file : files) {
    // A path the note named already was not picked now: a synced note may name any file of this
    // machine, and taking it in would make it one of the notes' own, sent by a forward.
    if (before.contains(file.path)) continue;
    const QString kept = _files.adopt(file.path);
    // A changed path means the note now names the copy, so the size is read from that file and not
    // taken from the caller.
    if (kept != file.path) {
      file.path = kept;
      file.size = QFileInfo(kept).size();
    }
  }
  return files;
}

// Call it after the list has been changed, as it looks at what the remaining notes name. A file
// named by two notes stays until the second one drops it.
void NotesChatService::_releaseFilesGone(const std::vector<NoteEntryFile>& before) const {
  if (!_files.isSet() || before.empty()) return;
  QSet<QString> named;
  for (const NoteEntry& e : _entries.get()) {
    for (const NoteEntryFile& f : e.files) named.insert(f.path);
  }
  for (const NoteEntryFile& f : before) {
    if (!named.contains(f.path)) _files.release(f.path);
  }
}

QString NotesChatService::addTextNote(const QString& text) { return addManualNote({}, text); }

QString NotesChatService::addManualNote(std::vector<NoteEntryFile> files, const QString& text) {
  NoteEntry entry;
  entry.id = _buildId();
  entry.createdAt = _clock.nowUtc();
  entry.text = text.trimmed();
  entry.files = _adoptFiles(std::move(files));
  // Copied first, because the entry is moved away by the next call.
  const QString id = entry.id;
  _upsertEntry(std::move(entry));
  return id;
}

QString NotesChatService::addSharePayload(const SharePayload& payload) {
  std::vector<NoteEntryFile> files;
  files.reserve(payload.files.size());
  for (const ShareFile& file : payload.files) files.push_back(NoteEntryFile::fromShareFile(file));
  return addManualNote(std::move(files), payload.text.value_or(QString()));
}

void NotesChatService::_upsertEntry(NoteEntry entry) {
  std::vector<NoteEntry>& entries = _entries.edit();
  // Removing an entry with the same id first keeps ids unique, which the lookups by id rely on.
  std::erase_if(entries, [&](const NoteEntry& e) { return e.id == entry.id; });
  entries.insert(entries.begin(), std::move(entry));
  NoteList::sort(entries);
  // A new note always lists the notes chat again.
  _visible = true;
  _persistVisible();
  _persistEntries();
  Q_EMIT changed();
  _scheduleCloudSync();
}

void NotesChatService::updateEntry(const QString& id, const QString& text, std::vector<NoteEntryFile> files) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() && files.empty()) return;
  std::vector<NoteEntry>* entries = _editedEntry(id);
  if (!entries) return;
  // Always finds the note, since `_editedEntry` returned null otherwise.
  const auto it = std::find_if(entries->begin(), entries->end(), [&](const NoteEntry& e) { return e.id == id; });
  // The old files serve twice: their paths are not adopted again, and those the edited note no
  // longer names are released. The release has to wait until `it->files` holds the new list, and
  // the sort comes last because it moves notes under `it`.
  const std::vector<NoteEntryFile> before = std::move(it->files);
  it->text = trimmed;
  it->files = _adoptFiles(std::move(files), before);
  _releaseFilesGone(before);
  NoteList::sort(*entries);
  _persistEntries();
  Q_EMIT changed();
  _scheduleCloudSync();
}

void NotesChatService::togglePinned(const QString& id) {
  std::vector<NoteEntry>* entries = _editedEntry(id);
  if (!entries) return;
  const auto it = std::find_if(entries->begin(), entries->end(), [&](const NoteEntry& e) { return e.id == id; });
  it->isPinned = !it->isPinned;
  NoteList::sort(*entries);
  _persistEntries();
  Q_EMIT changed();
  _scheduleCloudSync();
}

void NotesChatService::deleteEntry(const QString& id) {
  const auto named = [&](const NoteEntry& e) { return e.id == id; };
  std::vector<NoteEntry>* entries = _editedEntry(id);
  if (!entries) return;
  // Collected before the erase, after which the note's paths would be gone.
  std::vector<NoteEntryFile> before;
  for (const NoteEntry& e : *entries) {
    if (named(e)) before.insert(before.end(), e.files.begin(), e.files.end());
  }
  std::erase_if(*entries, named);
  // The note's files go with it.
  _releaseFilesGone(before);
  _persistEntries();
  Q_EMIT changed();
  _scheduleCloudSync();
}

std::vector<NoteEntry>* NotesChatService::_editedEntry(const QString& id) {
  const std::vector<NoteEntry>& entries = _entries.get();
  // A call that changes nothing keeps the revision, and with it the text of the list.
  if (std::none_of(entries.begin(), entries.end(), [&](const NoteEntry& e) { return e.id == id; })) return nullptr;
  return &_entries.edit();
}

// The list's revision tells the memo whether its text is still current, so changes to the list
// must go through `_entries.edit()`.
QByteArray NotesChatService::_entriesText() { return _memo.listText(_entries.get(), _entries.revision()); }

bool NotesChatService::_persistEntries() {
  const bool stored = _store.setEntriesText(_entriesText());
  // Told once when the notes stop reaching the disk, not at every change after it.
  if (!stored && _entriesStored) {
    AppLogger::instance().w(QStringLiteral("NotesChatService: notes not stored: ") + _prefs.lastError());
    AppNotificationService::error(QStringLiteral("Не удалось сохранить заметки на этом устройстве"));
  }
  // A success sets this back, so the next failure is told again: fail, fail, store, fail gives two
  // messages. `_syncPass` also reads it and retries the write before it moves the sync base.
  _entriesStored = stored;
  return stored;
}

bool NotesChatService::_persistVisible() {
  _visibleStored = _store.setVisible(_visible);
  return _visibleStored;
}

// Ready when no switch is being waited out, when there is no client to compare with, or when the
// client's token differs from the one at the switch.
bool NotesChatService::_sessionReady() const { return !_tokenAtSwitch || !_api || _api->token() != *_tokenAtSwitch; }

bool NotesChatService::_keyboardBusy() const { return _keyboard && _keyboard->isTransitioningOrVisible(); }

void NotesChatService::_armTimer(std::chrono::milliseconds delay, bool forcePull) {
  _syncTimer->stop();
  // The timeout signal carries no argument, so the flag waits here for the handler set up in the
  // constructor.
  _timerForcePull = forcePull;
  _syncTimer->start(delay);
}

void NotesChatService::_scheduleCloudSync(bool immediate, bool forcePull) {
  if (!_initialized || !_api || !_store.slot() || !_sessionReady()) return;
  // Each new change starts the wait over: edits at 0, 400 and 800 ms lead to one timeout at 1700
  // ms.
  _syncTimer->stop();
  if (_syncInFlight) {
    _syncQueued = true;
    // An immediate request is queued as a forced one, because an unforced pass right after the
    // running one could be skipped as unchanged.
    _queuedForcePull = _queuedForcePull || forcePull || immediate;
    return;
  }
  if (immediate) {
    auto pass = _syncPass(Run(this, _epoch), forcePull);
    Q_UNUSED(pass);
    return;
  }
  _armTimer(kSyncDebounce, forcePull);
}

QCoro::Task<void> NotesChatService::syncWithCloud(bool forcePull) { return _syncPass(Run(this, _epoch), forcePull); }

std::optional<NotesSyncMerge::Base> NotesChatService::_syncBase() const {
  const auto text = _store.syncBaseText();
  if (!text) return std::nullopt;
  const std::optional<Json> decoded = parseJson(text->toUtf8());
  // No base is not the same as a base with no ids, so unusable text gives `nullopt` and not an
  // empty set.
  if (!decoded || !decoded->is_object() || !decoded->contains("ids") || !(*decoded)["ids"].is_array())
    return std::nullopt;
  NotesSyncMerge::Base base;
  base.visible = decoded->value("visible", false);
  for (const Json& id : (*decoded)["ids"]) {
    if (id.is_string()) base.ids.insert(toQString(id.get<std::string>()));
  }
  return base;
}

void NotesChatService::_storeSyncBase(const NotesSyncMerge::Base& base) {
  QStringList ids(base.ids.begin(), base.ids.end());
  // Sorted so that the same ids give the same stored text, whatever order the set yields them in.
  ids.sort();
  Json list = Json::array();
  for (const QString& id : ids) list.push_back(toStd(id));
  _store.setSyncBaseText(QString::fromUtf8(dumpJson(Json{{"visible", base.visible}, {"ids", std::move(list)}})));
}

void NotesChatService::_startMigration(int64_t chatId) {
  auto pass = NotesLegacyMigration::runPass(Run(this, _epoch), chatId);
  Q_UNUSED(pass);
}

QNetworkAccessManager& NotesChatService::_network() {
  if (!_networkAccess) _networkAccess = std::make_unique<QNetworkAccessManager>();
  return *_networkAccess;
}

QCoro::Task<void> NotesChatService::sendSharePayloadToServer(SharePayload payload) {
  return _sendShare(Run(this, _epoch), std::move(payload));
}

QCoro::Task<void> NotesChatService::_sendShare(Run run, SharePayload payload) {
  NotesChatService* self = run.get();
  if (!self) co_return;
  if (!self->_sender) {
    self->addSharePayload(payload);
    co_return;
  }
  // Asks the server even when an id is known, but a failed request still falls back to the known
  // one.
  auto resolving = self->ensureServerBackedChatId(true);
  const int64_t chatId = co_await resolving;
  self = run.get();
  if (!self) co_return;
  // The sentinel is negative, so this one test covers the unresolved case.
  if (chatId < 1) throw AppException(QStringLiteral("Заметки недоступны: чат заметок не найден"));
  const QString text = payload.text.value_or(QString()).trimmed();
  bool captioned = false;
  bool anySent = false;
  for (size_t index = 0; index < payload.files.size(); ++index) {
    const ShareFile file = payload.files[index];
    // A file that no longer exists is passed over and the rest still go out.
    if (!QFileInfo::exists(file.path)) continue;
    // The text goes with the first file actually sent, so a missing first file does not lose it.
    const QString caption = captioned ? QString() : text;
    // The index counts skipped files too and keeps ids apart when two files go out in the same
    // millisecond.
    const QString clientId =
        QStringLiteral("share-note-%1-%2").arg(self->_clock.nowMs()).arg(static_cast<qulonglong>(index));
    auto send = self->_sender->sendFile(chatId, caption, file.path, file.name, file.mimeType, clientId);
    // Waiting for each file keeps them in order. If a send throws, the error reaches the caller
    // and the files after it are not sent.
    co_await send;
    self = run.get();
    if (!self) co_return;
    captioned = true;
    anySent = true;
  }
  // With one missing file and the text "hi", nothing was sent above, so "hi" goes out as a plain
  // message.
  if (anySent || text.isEmpty()) co_return;
  auto send = self->_sender->sendText(chatId, text, Json::object());
  co_await send;
}

}  // namespace tamrix

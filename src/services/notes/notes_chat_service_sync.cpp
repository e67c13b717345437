// The sync pass of the notes service: the server's `notes_sync_v1` merged with the local notes
// against the base of the last completed pass, written back only when it changed.
#include "core/clock.h"
#include "logging/logger.h"
#include "services/api/api_service.h"
#include "services/notes/note_list.h"
#include "services/notes/notes_chat_service.h"

namespace tamrix {

namespace {

// A map as it is, anything else an empty map.
Json asMap(const Json& value) { return value.is_object() ? value : Json::object(); }

Json member(const Json& map, const char* key) {
  return map.is_object() && map.contains(key) ? asMap(map[key]) : Json::object();
}

// A bool as it is, a number true when not 0, else the trimmed lower-cased text "true", "1", "yes".
bool lenientBool(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value.get<double>() != 0;
  if (value.is_string()) {
    const QString text = toQString(value.get<std::string>()).trimmed().toLower();
    return text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes");
  }
  return false;
}

QCoro::Task<Json> readDocument(QPointer<ApiService> api) {
  if (!api) throw std::runtime_error("no REST client");
  auto request = api->get(QStringLiteral("/user-preferences"));
  Json answer = co_await request;
  co_return answer;
}

QCoro::Task<void> writeDocument(QPointer<ApiService> api, Json document) {
  if (!api) throw std::runtime_error("no REST client");
  ApiPostOptions options;
  options.retryOnTimeout = false;
  auto request = api->post(QStringLiteral("/user-preferences"), Json{{"preferences", std::move(document)}}, options);
  co_await request;
}

}  // namespace

QByteArray NotesChatService::localFingerprint() { return NoteList::fingerprint(_visible, _entriesText()); }

QCoro::Task<void> NotesChatService::_syncPass(Run run, bool forcePull) {
  NotesChatService* self = run.get();
  if (!self || !self->_initialized || !self->_api || !self->_store.slot() || !self->_sessionReady()) co_return;
  // Typing goes first: the pass waits until the on-screen keyboard is at rest.
  if (self->_keyboardBusy()) {
    self->_armTimer(kKeyboardStep, forcePull);
    co_return;
  }
  if (self->_syncInFlight) {
    self->_syncQueued = true;
    self->_queuedForcePull = self->_queuedForcePull || forcePull;
    co_return;
  }
  const QByteArray localPrint = self->localFingerprint();
  const QDateTime now = self->_clock.nowUtc();
  if (!forcePull && self->_lastSyncedFingerprint == localPrint && self->_lastSyncAt &&
      self->_lastSyncAt->msecsTo(now) < kUnchangedSkip.count()) {
    co_return;
  }
  self->_syncInFlight = true;
  ++self->_syncPassesRun;
  self->_syncQueued = false;
  self->_queuedForcePull = false;
  const QPointer<ApiService> api(self->_api);
  try {
    auto reading = readDocument(api);
    Json answer = co_await reading;
    self = run.get();
    if (!self) co_return;

    NotesSyncMerge::Result merged;
    QByteArray mergedPrint;
    // The document is written whole: a change another device made after this read would be
    // overwritten. So right before writing it is read again, and merged again while its notes
    // moved; only the time of the write itself stays open.
    for (int round = 1;; ++round) {
      const Json document = member(member(answer, "preferences"), "preferences");
      const Json notes = member(document, kDocumentKey);
      const bool serverVisible = notes.contains("visible") && lenientBool(notes["visible"]);
      const std::vector<NoteEntry> serverEntries = NoteList::decode(notes.value("entries", Json()), self->_nowLocal());

      // The local side as it is now: a change made while the document was on its way counts.
      const QByteArray localNow = self->localFingerprint();
      const std::optional<NotesSyncMerge::Base> base = self->_syncBase();
      merged = NotesSyncMerge::merge(base, self->_entries.get(), self->_visible, serverEntries, serverVisible);
      mergedPrint = NoteList::fingerprint(merged.visible, merged.entries, &self->_memo);
      if (mergedPrint != localNow) {
        std::vector<NoteEntryFile> gone;
        for (const NoteEntry& e : self->_entries.get()) gone.insert(gone.end(), e.files.begin(), e.files.end());
        self->_entries.edit() = merged.entries;
        self->_visible = merged.visible;
        self->_persistVisible();
        self->_persistEntries();
        // Files of notes deleted on another device go as they would here.
        self->_releaseFilesGone(gone);
        Q_EMIT self->changed();
      }
      if (mergedPrint == NoteList::fingerprint(serverVisible, serverEntries, &self->_memo)) break;

      if (round < kWriteReads) {
        auto again = readDocument(api);
        Json fresh = co_await again;
        self = run.get();
        if (!self) co_return;
        const bool moved = member(member(member(fresh, "preferences"), "preferences"), kDocumentKey) != notes;
        answer = std::move(fresh);
        if (moved) continue;
      }
      Json written = member(member(answer, "preferences"), "preferences");
      Json state = Json::object();
      state["visible"] = merged.visible;
      state["entries"] = NoteList::toJson(merged.entries);
      state["updated_at"] = toStd(now.toUTC().toString(Qt::ISODateWithMs));
      written[kDocumentKey] = std::move(state);
      auto writing = writeDocument(api, std::move(written));
      co_await writing;
      self = run.get();
      if (!self) co_return;
      break;
    }
    // The base is what a restart compares the stored notes with: a note in it but missing from the
    // disk reads as deleted here and would be deleted on the server. So it moves on only once the
    // notes and the flag it describes are stored; until then the pass counts as not completed and
    // the next one tries the write again.
    if (!self->_entriesStored) self->_persistEntries();
    if (!self->_visibleStored) self->_persistVisible();
    if (self->_entriesStored && self->_visibleStored) {
      // What the server holds now: a change made after the merge still differs from it and is
      // sent by the next pass instead of being skipped as unchanged.
      self->_lastSyncAt = self->_clock.nowUtc();
      self->_lastSyncedFingerprint = mergedPrint;
      self->_storeSyncBase(NotesSyncMerge::baseOf(merged));
    }
  } catch (const std::exception& error) {
    AppLogger::instance().d(QStringLiteral("NotesChatService: sync failed: ") + QString::fromUtf8(error.what()));
  }
  self = run.get();
  if (!self) co_return;
  self->_syncInFlight = false;
  if (self->_syncQueued) {
    const bool force = self->_queuedForcePull;
    self->_syncQueued = false;
    self->_queuedForcePull = false;
    auto next = _syncPass(run, force);
    Q_UNUSED(next);
  }
}

}  // namespace tamrix

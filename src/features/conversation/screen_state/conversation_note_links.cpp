/*
 * Pages through the notes chat and maps each source message's key to the ids of the notes
 * forwarded from it, then answers from that map whether a message is saved. Saving forwards a
 * message and rebuilds the map; removing rebuilds it first, deletes the notes found, and rebuilds
 * it again. The coroutines are static and hold the object weakly, so after each wait they must
 * check that it still exists before touching it. The links, the loaded flag and the refresh time
 * are published together at the end of a complete walk.
 */
#include "features/conversation/screen_state/conversation_note_links.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/chat/chat_service.h"
#include "features/conversation/controller/notes_chat_port.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"

#include <array>

namespace tamrix {

namespace {

using NoteLinksSelf = QPointer<ConversationNoteLinks>;

const QString kUnresolved = QStringLiteral("Не удалось открыть server-backed заметки. Повторите попытку позже.");

QString trimmedOr(const std::optional<QString>& text) { return text.value_or(QString()).trimmed(); }

// The value as text, trimmed: strings as they are, numbers in their JSON form.
QString noteLinksTextOf(const Json& map, const char* key) {
  return mapread::scalarTextAt(map, key).value_or(QString()).trimmed();
}

// A null value counts as absent, so a null under the first key lets the second one decide. The
// result points into `map`, which must outlive it.
const Json* firstPresent(const Json& map, std::initializer_list<const char*> keys) {
  if (!map.is_object()) return nullptr;
  for (const char* key : keys) {
    if (map.contains(key) && !map[key].is_null()) return &map[key];
  }
  return nullptr;
}

// A source chat id: an integer unchanged, anything else as its text parsed; below 1 is none.
std::optional<int64_t> sourceChatOf(const Json& map) {
  const Json* value = firstPresent(map, {"forwarded_from_chat_id", "forwardedFromChatId"});
  if (!value) return std::nullopt;
  std::optional<int64_t> id;
  if (value->is_number_integer()) {
    id = value->get<int64_t>();
  } else {
    bool ok = false;
    // Text " 42 " gives 42, while the number 42.0 becomes "42.0", does not parse as an integer and
    // gives none.
    const QString text = value->is_string() ? toQString(value->get<std::string>()) : toQString(value->dump());
    const int64_t parsed = text.trimmed().toLongLong(&ok);
    if (ok) id = parsed;
  }
  if (!id || *id < 1) return std::nullopt;
  return id;
}

}  // namespace

ConversationNoteLinks::ConversationNoteLinks(ChatConversationScreenState& state, NotesChatPort& notes, Clock& clock,
                                             QObject* parent)
    : QObject(parent), _state(state), _notes(notes), _clock(clock) {}

ConversationNoteLinks::~ConversationNoteLinks() {
  if (_timer) _timer->stop();
}

bool ConversationNoteLinks::_alive() const { return !_state.isDisposed(); }

bool ConversationNoteLinks::_isNotesConversation() const { return _state.isNotesConversation(); }

// Notes may name their source by uuid or by id, so both are looked up. The id is added without a
// condition, which keeps the list from being empty.
QStringList ConversationNoteLinks::sourceKeysFor(const Message& message) {
  QStringList keys;
  const QString uuid = trimmedOr(message.uuid);
  if (!uuid.isEmpty()) keys << uuid;
  keys << QString::number(message.id);
  return keys;
}

// With links "abc" → 5, 6 and "12" → 6, 7, a message with uuid "abc" and id 12 gives 5, 6, 7.
QStringList ConversationNoteLinks::noteIdsFor(const Message& message) const {
  QStringList ids;
  for (const QString& key : sourceKeysFor(message)) {
    for (const QString& id : _links.value(key)) {
      if (!ids.contains(id)) ids << id;
    }
  }
  return ids;
}

bool ConversationNoteLinks::savedByOwnFields(const Message& message) {
  if (message.isInNotes || !trimmedOr(message.notesEntryId).isEmpty()) return true;
  // A missing reference, a JSON null and an empty value all count as not saved.
  const Json* ref = message.notesSourceRef.get();
  return ref && !ref->is_null() && !ref->empty();
}

bool ConversationNoteLinks::isSaved(const Message& message) const {
  if (_loaded) return !noteIdsFor(message).isEmpty();
  return savedByOwnFields(message);
}

uint32_t ConversationNoteLinks::stableHash(const QString& text) {
  uint32_t hash = 2166136261u;
  for (const char byte : text.toUtf8()) {
    // The cast matters for non-ASCII text: a signed `char` would extend its sign into the upper
    // bits and change the hash. The multiplication wraps modulo 2^32, as the algorithm requires.
    hash ^= static_cast<uint8_t>(byte);
    hash *= 16777619u;
  }
  return hash;
}

QColor ConversationNoteLinks::accentFor(const Message& message) {
  static const std::array<QRgb, 5> kPalette = {0xFF00D9FF, 0xFF8A2BE2, 0xFF4CAF50, 0xFFFF9800, 0xFFE91E63};
  QString key;
  for (const std::optional<QString>* candidate :
       {&message.notesEntryId, &message.forwardedFromMessageId, &message.uuid}) {
    key = trimmedOr(*candidate);
    if (!key.isEmpty()) break;
  }
  if (key.isEmpty()) key = QString::number(message.id);
  // The key "a" hashes to 3826002220, whose remainder by 5 is 0, so it takes the first colour.
  return QColor::fromRgba(kPalette[stableHash(key) % kPalette.size()]);
}

// The first key present decides, even when its value is unusable. Integers are read as
// milliseconds since the epoch; text is tried with milliseconds first, then without.
std::optional<QDateTime> ConversationNoteLinks::rawTimestamp(const Json& map) {
  const Json* value = nullptr;
  if (map.is_object()) {
    for (const char* key : {"created_at", "createdAt", "timestamp"}) {
      if (map.contains(key)) {
        value = &map[key];
        break;
      }
    }
  }
  if (!value) return std::nullopt;
  if (value->is_string()) {
    const QString text = toQString(value->get<std::string>()).trimmed();
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed;
  }
  if (value->is_number_integer()) return QDateTime::fromMSecsSinceEpoch(value->get<int64_t>());
  return std::nullopt;
}

// Spares the walk through the notes chat when no message in the timeline claims to be saved.
bool ConversationNoteLinks::shouldWarmOnOpen() const {
  if (_loaded || _refreshing || _isNotesConversation()) return false;
  for (const Message& message : _state.controller().timeline().messages()) {
    if (savedByOwnFields(message)) return true;
  }
  return false;
}

void ConversationNoteLinks::scheduleRefresh(std::chrono::milliseconds delay) {
  if (!_alive() || _isNotesConversation()) return;
  // A new request replaces the pending one, so its delay counts from the latest call.
  if (_timer) {
    _timer->stop();
    _timer->deleteLater();
  }
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  _timer = timer;
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    // Forgotten before the retry below, which would otherwise treat the fired timer as still
    // pending.
    if (_timer == timer) _timer = nullptr;
    timer->deleteLater();
    if (!_alive()) return;
    // While the keyboard inset is busy the refresh is put off by another 450 ms, as often as
    // needed, since it ends in a rebuild of the screen.
    const auto& busy = _state.ports().keyboardInsetBusy;
    if (busy && busy()) {
      scheduleRefresh(kKeyboardRetry);
      return;
    }
    // The task is not awaited: QCoro tasks start at once and run on without their handle, so a
    // failure here reaches just the log.
    refresh(false);
  });
  timer->start(delay);
}

QCoro::Task<std::optional<QString>> ConversationNoteLinks::refresh(bool force) { return _refresh(this, force); }

QCoro::Task<std::optional<QString>> ConversationNoteLinks::_refresh(NoteLinksSelf self, bool force) {
  if (!self || !self->_alive() || self->_isNotesConversation() || self->_refreshing) co_return std::nullopt;
  // After a refresh at 100000 ms, an unforced one at 130000 is skipped and one at 145000 runs. A
  // skipped refresh returns none, just like a completed one.
  if (!force && self->_loaded && self->_lastRefreshAt &&
      self->_clock.monotonicMs() - *self->_lastRefreshAt < kRefreshInterval.count()) {
    co_return std::nullopt;
  }
  auto resolving = self->_notes.ensureServerBackedChatId(force);
  const int64_t notesChatId = co_await resolving;
  // An unresolved notes chat gives no error text here; `_remove` checks the id again and tells the
  // user itself.
  if (!self || !self->_alive() || notesChatId < 1) co_return std::nullopt;
  QPointer<ChatService> service(self->_state.ports().chatService);
  const int64_t chatId = self->_state.params().chatId;
  self->_refreshing = true;
  try {
    if (!service) throw AppException(QStringLiteral("chat service missing"));
    // Collected apart from `_links`, so a failure halfway leaves the previous links in place.
    QHash<QString, QStringList> links;
    std::optional<QString> before;
    // Walks back in time, with the oldest timestamp of a page as the cursor for the next. A full
    // page of 200 goes on; a page of 50, or one without a readable time, is the last.
    while (true) {
      auto fetching = service->getMessages(notesChatId, kPageSize, before, 0);
      const Json page = co_await fetching;
      if (!self) co_return std::nullopt;
      if (!page.is_array() || page.empty()) break;
      std::optional<QDateTime> oldest;
      for (const Json& map : page) {
        // Taken before the filter below, so notes from other chats move the cursor too. Otherwise
        // a full page without a note from this chat would end the walk early.
        if (const auto time = rawTimestamp(map); time && (!oldest || *time < *oldest)) oldest = time;
        // An absent source chat compares unequal to `chatId`, so notes that are not forwards drop
        // out here as well.
        if (sourceChatOf(map) != chatId) continue;
        QString source = noteLinksTextOf(map, "forwarded_from_message_id");
        if (source.isEmpty()) source = noteLinksTextOf(map, "forwardedFromMessageId");
        QString note = noteLinksTextOf(map, "id");
        if (note.isEmpty()) note = noteLinksTextOf(map, "message_id");
        if (source.isEmpty() || note.isEmpty()) continue;
        QStringList& ids = links[source];
        // Pages can overlap at the cursor, so a repeated note is counted once.
        if (!ids.contains(note)) ids << note;
      }
      if (static_cast<int>(page.size()) < kPageSize || !oldest) break;
      const QString next = oldest->toUTC().toString(Qt::ISODateWithMs);
      // A full page that leaves the cursor where it was would be requested forever.
      if (before == next) break;
      before = next;
    }
    // The object exists but its screen is disposed: release the flag and publish nothing.
    if (!self->_alive()) {
      self->_refreshing = false;
      co_return std::nullopt;
    }
    // All state is set before the rebuild, so the redraw already sees the new links and no refresh
    // running.
    self->_links = std::move(links);
    self->_loaded = true;
    self->_lastRefreshAt = self->_clock.monotonicMs();
    self->_refreshing = false;
    self->_state.rebuild();
    co_return std::nullopt;
  } catch (...) {
    // `_loaded` and the refresh time stay as they were, so a failure does not hold back the next
    // unforced attempt.
    const QString error = exceptionMessage(std::current_exception(), QStringLiteral("unknown"));
    AppLogger::instance().w(QStringLiteral("⚠️ Не удалось обновить note-links для chat ") +
                            QString::number(chatId) + QStringLiteral(": ") + error);
    if (self) self->_refreshing = false;
    co_return error;
  }
}

QCoro::Task<void> ConversationNoteLinks::toggle(Message message) { return _toggle(this, std::move(message)); }
QCoro::Task<void> ConversationNoteLinks::save(Message message) { return _save(this, std::move(message)); }
QCoro::Task<void> ConversationNoteLinks::remove(Message message) { return _remove(this, std::move(message)); }

QCoro::Task<void> ConversationNoteLinks::_toggle(NoteLinksSelf self, Message message) {
  if (!self || !self->_alive()) co_return;
  // The direction of the toggle depends on the links, so they are loaded first. If that fails,
  // `isSaved` falls back to the message's own fields.
  if (!self->_loaded) {
    auto refreshing = _refresh(self, true);
    co_await refreshing;
    if (!self || !self->_alive()) co_return;
  }
  if (self->isSaved(message)) {
    auto removing = _remove(self, std::move(message));
    co_await removing;
  } else {
    auto saving = _save(self, std::move(message));
    co_await saving;
  }
}

QCoro::Task<void> ConversationNoteLinks::_save(NoteLinksSelf self, Message message) {
  if (!self || !self->_alive()) co_return;
  auto resolving = self->_notes.ensureServerBackedChatId(true);
  const int64_t notesChatId = co_await resolving;
  if (!self || !self->_alive()) co_return;
  if (notesChatId < 1) {
    AppNotificationService::error(kUnresolved);
    co_return;
  }
  QPointer<ChatController> controller(&self->_state.controller());
  auto forwarding = controller->forwardSingleMessage(std::move(message), notesChatId);
  const std::optional<QString> error = co_await forwarding;
  if (!self || !self->_alive()) co_return;
  if (error) {
    AppNotificationService::error(QStringLiteral("Не удалось отправить в server-notes: ") + *error);
    co_return;
  }
  // Forced, as the 45-second interval could otherwise skip it and leave the new note out of the
  // links. Its error is not shown, because the forward has already succeeded.
  auto refreshing = _refresh(self, true);
  co_await refreshing;
  if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Сообщение сохранено в заметки"));
}

QCoro::Task<void> ConversationNoteLinks::_remove(NoteLinksSelf self, Message message) {
  if (!self || !self->_alive()) co_return;
  // The ids to delete come from the links, so these are brought up to date first.
  auto refreshing = _refresh(self, true);
  const std::optional<QString> refreshError = co_await refreshing;
  if (!self || !self->_alive()) co_return;
  // Without the notes chat's answer nothing says which notes exist: change nothing.
  if (refreshError) {
    AppNotificationService::error(QStringLiteral("Не удалось убрать из заметок: ") + *refreshError);
    co_return;
  }
  auto resolving = self->_notes.ensureServerBackedChatId(true);
  const int64_t notesChatId = co_await resolving;
  if (!self || !self->_alive()) co_return;
  if (notesChatId < 1) {
    AppNotificationService::error(kUnresolved);
    co_return;
  }
  const QStringList noteIds = self->noteIdsFor(message);
  if (noteIds.isEmpty()) {
    // With no notes left on the server, the older local entries are still cleared and the user
    // sees a success.
    self->removeLegacyLocalNotes(message);
    AppNotificationService::success(QStringLiteral("Для этого сообщения заметок уже нет"));
    co_return;
  }
  std::shared_ptr<ConversationServer> server = self->_state.ports().server;
  std::optional<QString> failure;
  // One failure does not stop the rest: if the second of three deletions fails, the first and
  // third are still carried out, and the second's text is shown.
  for (const QString& noteId : noteIds) {
    try {
      if (!server) throw AppException(QStringLiteral("api missing"));
      auto deleting = server->deleteMessage(notesChatId, noteId, Json{{"scope", "for_everyone"}});
      co_await deleting;
    } catch (...) {
      if (!failure) failure = exceptionMessage(std::current_exception(), QStringLiteral("unknown"));
    }
    if (!self) co_return;
  }
  if (!self->_alive()) co_return;
  if (failure) {
    AppNotificationService::error(QStringLiteral("Не удалось убрать из заметок: ") + *failure);
    co_return;
  }
  // Reached when every deletion succeeded; after a failure the local entries stay.
  self->removeLegacyLocalNotes(message);
  auto again = _refresh(self, true);
  co_await again;
  if (self && self->_alive()) AppNotificationService::success(QStringLiteral("Сообщение убрано из заметок"));
}

void ConversationNoteLinks::removeLegacyLocalNotes(const Message& message) {
  const int64_t chatId = _state.params().chatId;
  const QString uuid = trimmedOr(message.uuid);
  QStringList ids;
  for (const NoteEntry& entry : _notes.entries()) {
    if (entry.sourceChatId != chatId) continue;
    const QString entryUuid = trimmedOr(entry.sourceMessageUuid);
    // When both sides have a uuid it alone decides, so equal ids with different uuids do not
    // match. If either lacks one, the ids are compared.
    const bool matches =
        !entryUuid.isEmpty() && !uuid.isEmpty() ? entryUuid == uuid : entry.sourceMessageId == message.id;
    if (matches) ids << entry.id;
  }
  // Deleted after the walk, so the entries are not changed while the loop runs over them.
  for (const QString& id : ids) _notes.deleteEntry(id);
}

}  // namespace tamrix

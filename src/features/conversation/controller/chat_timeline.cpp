/*
 * Holds the messages of one conversation as a time-ordered list of heap-allocated rows and tells
 * views what to repaint. Each row caches its time, id and text hashes, so searches mostly compare
 * numbers and open a message only on a hash match. An incoming message goes through upsert, which
 * drops held deletions, fills in a reply's quote, then merges into the row found or inserts a new
 * one. Repaints travel by revision counters, for one row or the whole list, and by a queued
 * changed signal. After dispose no signal or highlight goes out, though the rows themselves stay.
 */
#include "features/conversation/controller/chat_timeline.h"

#include "core/clock.h"
#include "features/conversation/controller/chat_message_merge.h"
#include "logging/leveled_logger.h"

#include <exception>

namespace tamrix {
namespace {

// The conversation's log lines keep the name they always had.
const LeveledLogger& logger() {
  static const LeveledLogger instance(QStringLiteral("ChatController"));
  return instance;
}

// Zero is reserved for "no text", so a real hash of 0 becomes 1. Different texts may still share a
// hash, which is why the searches confirm a match on the text itself.
size_t textHash(const std::optional<QString>& text) {
  if (!text) return 0;
  const size_t hash = qHash(*text);
  return hash == 0 ? 1 : hash;
}

// Whether `reply` quotes one of `ids` (uuids and numeric ids as text).
bool quotesOneOf(const Message& reply, const QSet<QString>& ids) {
  if (ids.isEmpty()) return false;
  const std::shared_ptr<const Message>& preview = reply.replyToMessage;
  if (preview && preview->uuid && ids.contains(preview->uuid->trimmed())) return true;
  if (reply.replyToId && ids.contains(QString::number(*reply.replyToId))) return true;
  // An id of 0 in the preview counts as unset and matches nothing.
  return preview && preview->id != 0 && ids.contains(QString::number(preview->id));
}

}  // namespace

QList<Message> ChatTimeline::MessagesView::toList() const {
  QList<Message> list;
  list.reserve(size());
  for (const Row& row : *_rows) list.push_back(*row.message);
  return list;
}

ChatTimeline::ChatTimeline(Clock& clock, Ports ports, QObject* parent)
    : QObject(parent),
      _clock(clock),
      _ports(std::move(ports)),
      _messagesRevision(new RevisionNotifier(this)),
      _timelineRevision(new RevisionNotifier(this)),
      _recentlyInserted(clock, this, kInsertedWindow),
      _recentlyFailed(clock, this, kFailedWindow),
      _recentlyRead(clock, this, kReadWindow) {}

ChatTimeline::~ChatTimeline() {
  // A row holds a plain pointer, which lets the vector shift rows cheaply but means each message
  // must be deleted by hand, here and wherever a row is replaced or removed.
  for (Row& row : _rows) delete row.message;
}

// --- Reading -------------------------------------------------------------------------------

int ChatTimeline::insertionIndex(const Message& message) const {
  const int64_t time = message.timestamp.toMSecsSinceEpoch();
  // Binary search for the first row that does not sort before the message, by time and then by id.
  // With rows (100, 5) and (200, 7), a message at (200, 6) gives 1 and one at (200, 8) gives 2. It
  // relies on the rows already being in that order.
  size_t lo = 0;
  size_t hi = _rows.size();
  while (lo < hi) {
    const size_t mid = (lo + hi) / 2;
    const Row& row = _rows[mid];
    if (time < row.timeMs || (time == row.timeMs && message.id <= row.id)) {
      hi = mid;
    } else {
      lo = mid + 1;
    }
  }
  return static_cast<int>(lo);
}

// Looks by id or uuid first, then by client message id, which lets a server copy find its
// temporary row when the other keys differ. The seen sets only rule out needless scans: they keep
// the keys of removed rows, so a hit must still be found among the rows.
int ChatTimeline::indexOf(const Message& message) const {
  const bool byId = _ids.contains(message.id);
  const bool byUuid = message.uuid && _seenUuids.contains(*message.uuid);
  if (byId || byUuid) {
    const size_t uuidHash = byUuid ? textHash(message.uuid) : 0;
    for (size_t i = 0; i < _rows.size(); ++i) {
      const Row& row = _rows[i];
      if (row.id == message.id) return static_cast<int>(i);
      if (uuidHash && row.uuidHash == uuidHash && row.message->uuid == message.uuid) return static_cast<int>(i);
    }
  }
  const auto clientId = ChatMessageMerge::normalizedClientMessageId(message);
  if (clientId && _seenClientMessageIds.contains(*clientId)) {
    const size_t hash = textHash(clientId);
    for (size_t i = 0; i < _rows.size(); ++i) {
      if (_rows[i].clientIdHash == hash && ChatMessageMerge::normalizedClientMessageId(*_rows[i].message) == clientId)
        return static_cast<int>(i);
    }
  }
  return -1;
}

int ChatTimeline::indexOfId(int64_t id) const {
  for (size_t i = 0; i < _rows.size(); ++i) {
    if (_rows[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

// The preview's uuid is tried before the numeric reply id. The pointer belongs to the row and dies
// when that row is replaced or removed, so it must not be kept.
const Message* ChatTimeline::quotedRow(const Message& reply) const {
  const std::shared_ptr<const Message>& preview = reply.replyToMessage;
  if (preview && preview->uuid && !preview->uuid->isEmpty() && _seenUuids.contains(*preview->uuid)) {
    const size_t hash = textHash(preview->uuid);
    for (const Row& row : _rows) {
      if (row.uuidHash == hash && row.message->uuid == preview->uuid) return row.message;
    }
  }
  if (reply.replyToId && _ids.contains(*reply.replyToId)) {
    for (const Row& row : _rows) {
      if (row.id == *reply.replyToId) return row.message;
    }
  }
  return nullptr;
}

std::shared_ptr<const Message> ChatTimeline::currentReplyPreview(const Message& reply) const {
  const std::shared_ptr<const Message>& stored = reply.replyToMessage;
  if (!stored) return stored;
  // Deletion is checked before anything else, or the stored preview would bring the taken-back
  // text up again.
  if (quotesOneOf(reply, _deletedForEveryone)) {
    // Nothing of the taken-back message stays: no text, no file tile.
    Message gone;
    gone.id = stored->id;
    gone.uuid = stored->uuid;
    gone.chatId = stored->chatId;
    gone.senderId = stored->senderId;
    gone.senderName = stored->senderName;
    gone.timestamp = stored->timestamp;
    gone.content = kDeletedQuoteText;
    return std::make_shared<const Message>(std::move(gone));
  }
  const Message* quoted = quotedRow(reply);
  // A row still waiting for its text keeps the quote the reply came with.
  if (!quoted || ChatMessageMerge::isDecryptPendingMessage(*quoted) ||
      ChatMessageMerge::isEncryptedContentPlaceholderText(quoted->content) ||
      !ChatMessageMerge::hasMeaningfulReplyPreview(*quoted))
    return stored;
  // With the same text and edit flag the stored pointer is shared, which spares a copy.
  if (quoted->content == stored->content && quoted->isEdited == stored->isEdited) return stored;
  // Only the text, the encryption flag and the edit state follow the live row; sender, time and
  // ids stay as the reply stored them.
  Message current = *stored;
  current.content = quoted->content;
  current.isEncrypted = quoted->isEncrypted;
  current.isEdited = quoted->isEdited;
  current.editedAt = quoted->editedAt;
  return std::make_shared<const Message>(std::move(current));
}

// --- Writing -------------------------------------------------------------------------------

void ChatTimeline::_rememberKeys(const Message& message) {
  if (message.uuid) _seenUuids.insert(*message.uuid);
  if (auto clientId = ChatMessageMerge::normalizedClientMessageId(message)) _seenClientMessageIds.insert(*clientId);
}

ChatTimeline::Row ChatTimeline::_makeRow(Message message) {
  Row row;
  // The cached keys are read before the move below empties the message. They are not refreshed
  // later, so a changed message needs a newly made row.
  row.timeMs = message.timestamp.toMSecsSinceEpoch();
  row.id = message.id;
  row.uuidHash = textHash(message.uuid);
  row.clientIdHash = textHash(ChatMessageMerge::normalizedClientMessageId(message));
  row.message = new Message(std::move(message));
  return row;
}

// The index must lie between 0 and the row count and fit the sort order. The id set is not updated
// here; insertInOrder does that itself, and other callers must.
void ChatTimeline::insertAt(int index, Message message) {
  _rememberKeys(message);
  _rows.insert(_rows.begin() + index, _makeRow(std::move(message)));
}

// Frees the old message, so references into it are dead on return. A changed id has to be moved in
// _ids by the caller, as upsert does.
void ChatTimeline::replaceAt(int index, Message message) {
  _rememberKeys(message);
  Row& row = _rows[static_cast<size_t>(index)];
  const Message* old = row.message;
  // An edit (or a decrypted text) changes what every reply to the message quotes.
  const bool quoteChanged = old->content != message.content || old->isEdited != message.isEdited;
  row = _makeRow(std::move(message));
  delete old;
  // The list keeps a row's measured bubble (its ticks among it) until the row's revision moves: a
  // new value under the old revision would go on painting the old one, as a read receipt did.
  touchRow(row.message->stableMessageId());
  if (quoteChanged) touchQuotesOf(*row.message);
}

// The id stays in _ids, and while it is there insertInOrder and insertPage skip a message that
// carries it.
void ChatTimeline::removeAt(int index) {
  const Message* old = _rows[static_cast<size_t>(index)].message;
  _rows.erase(_rows.begin() + index);
  delete old;
}

// The id set empties with the rows, or reloading the same page would add nothing. The seen sets
// can stay, since indexOf confirms each hit against the rows.
void ChatTimeline::clear() {
  for (Row& row : _rows) delete row.message;
  _rows.clear();
  _ids.clear();
}

bool ChatTimeline::insertInOrder(Message message) {
  if (_ids.contains(message.id)) return false;
  // Copied now, because the message is moved away before the set is updated.
  const int64_t id = message.id;
  const int index = insertionIndex(message);
  insertAt(index, std::move(message));
  _ids.insert(id);
  return true;
}

ChatTimeline::Upsert ChatTimeline::upsert(Message incoming) {
  // Ids, sizes and states only: the conversation's text never goes into a log.
  logger().info(QStringLiteral("📥 upsert: id=%1, uuid=%2, content=%3 chars, status=%4")
                    .arg(incoming.id)
                    .arg(incoming.uuid.value_or(QStringLiteral("null")))
                    .arg(incoming.content.size())
                    .arg(messageSendStatusName(incoming.sendStatus)));
  // Checked before any merge or insert, so a late copy of a message just deleted cannot bring its
  // row back.
  if (incoming.uuid && _heldDeleted.contains(*incoming.uuid)) {
    logger().info(QStringLiteral("📥 Ignoring message %1 - recently deleted").arg(*incoming.uuid));
    return Upsert::unchanged;
  }
  if (ChatMessageMerge::needsReplyHydration(incoming)) {
    std::optional<Message> target;
    for (const Row& row : _rows) {
      if (!ChatMessageMerge::isReplyTarget(incoming, *row.message)) continue;
      target = *row.message;
      break;
    }
    // The cache is asked only when no loaded row is the reply's target, and the port may be empty.
    if (!target && _ports.cachedReplyTarget) target = _ports.cachedReplyTarget(incoming);
    if (target) {
      Message hydrated = ChatMessageMerge::hydratedFrom(incoming, *target);
      if (hydrated.replyToMessage != incoming.replyToMessage) {
        logger().info(QStringLiteral("🔄 Hydrating reply content from local message: %1 chars")
                          .arg(hydrated.replyToMessage->content.size()));
        incoming = std::move(hydrated);
      }
    }
  }

  const int index = indexOf(incoming);
  // Saved here because incoming may be moved from before the highlight needs its id.
  const int64_t incomingId = incoming.id;
  Upsert outcome = Upsert::unchanged;
  if (index < 0) {
    logger().info(QStringLiteral("📥 Inserting new message"));
    if (insertInOrder(std::move(incoming))) outcome = Upsert::inserted;
  } else {
    logger().info(QStringLiteral("📥 Updating existing message at index %1").arg(index));
    const Message& row = *_rows[static_cast<size_t>(index)].message;
    const std::optional<int64_t> me = _ports.currentUserId ? _ports.currentUserId() : std::nullopt;
    Message merged = ChatMessageMerge::mergeMessageWithExistingState(row, incoming, me);
    // A merge that changes nothing ends as unchanged, so a repeated delivery causes no repaint and
    // no signal.
    if (ChatMessageMerge::isMessageChanged(row, merged)) {
      // Highlights open only on the change of state, under the id the row will carry afterwards.
      // Everything read from row must come before replaceAt, which frees it.
      if (merged.sendStatus == MessageSendStatus::failed && row.sendStatus != MessageSendStatus::failed)
        markFailed(merged.id);
      if (merged.isRead && !row.isRead) markRead(merged.id);
      if (merged.id != row.id) {
        // When a temporary row -3 becomes server message 812, -3 leaves the set and 812 enters it,
        // so a later page holding 812 skips that message.
        _ids.remove(row.id);
        _ids.insert(merged.id);
      }
      replaceAt(index, std::move(merged));
      outcome = Upsert::updated;
    }
  }
  logger().info(QStringLiteral("📥 Calling notifyListeners, messages count: %1").arg(_rows.size()));
  if (outcome == Upsert::unchanged) return outcome;
  // Only an insert bumps the list's revisions; an update has already bumped its own row in
  // replaceAt.
  if (outcome == Upsert::inserted) {
    markInserted(incomingId);
    touchTimeline();
  }
  notifyListeners();
  return outcome;
}

// Adds a page as one block at either end without sorting it, so the page must be in list order and
// lie wholly before or after the rows for insertionIndex to keep working. Known ids and repeats
// within the page are skipped. The changed signal is not sent from here.
void ChatTimeline::insertPage(const QList<Message>& page, bool prepend) {
  if (page.isEmpty()) return;
  QList<Message> fresh;
  for (const Message& message : page) {
    if (_ids.contains(message.id)) continue;
    _ids.insert(message.id);
    fresh.push_back(message);
  }
  if (fresh.isEmpty()) return;
  // The new messages join the loaded rows in the lookup, so a reply can take its quote from its
  // own page too.
  QList<Message> lookup = fresh;
  for (const Row& row : _rows) lookup.push_back(*row.message);
  std::vector<Row> block;
  block.reserve(static_cast<size_t>(fresh.size()));
  for (const Message& message : fresh) {
    Message hydrated = ChatMessageMerge::hydrateMessage(message, lookup);
    _rememberKeys(hydrated);
    block.push_back(_makeRow(std::move(hydrated)));
  }
  _rows.insert(prepend ? _rows.begin() : _rows.end(), block.begin(), block.end());
  touchTimeline();
}

void ChatTimeline::rememberDeletedForEveryone(const QStringList& ids, const Message* removed) {
  QStringList all = ids;
  if (removed && removed->uuid) all << *removed->uuid;
  // A temporary row's negative id is left out.
  if (removed && removed->id > 0) all << QString::number(removed->id);
  QSet<QString> fresh;
  for (const QString& id : std::as_const(all)) {
    const QString trimmed = id.trimmed();
    if (!trimmed.isEmpty() && !_deletedForEveryone.contains(trimmed)) fresh.insert(trimmed);
  }
  if (fresh.isEmpty()) return;
  // The set grows before the rows are touched, so a repaint set off by the touch already reads the
  // deleted quote. Ids known earlier are not in fresh, and a repeated notice repaints nothing.
  _deletedForEveryone.unite(fresh);
  for (const Row& row : _rows) {
    if (quotesOneOf(*row.message, fresh)) touchRow(row.message->stableMessageId());
  }
}

// --- Revisions and highlights --------------------------------------------------------------

RevisionNotifier* ChatTimeline::rowRevision(const QString& key) {
  // Made on first request and shared by later ones for the same key. The timeline owns it and may
  // drop it once no row has that key.
  RevisionNotifier*& row = _rowRevisions[key];
  if (!row) row = new RevisionNotifier(this);
  return row;
}

void ChatTimeline::touchTimeline() {
  if (_isDisposed) return;
  _timelineRevision->bump();
  _messagesRevision->bump();
  _pruneOrphanedRowRevisions();
}

void ChatTimeline::touchRow(const QString& key) {
  if (_isDisposed) return;
  // Looks the key up without creating an entry, so a row nobody watches gets no notifier.
  if (RevisionNotifier* row = _rowRevisions.value(key)) row->bump();
}

void ChatTimeline::touchQuotesOf(const Message& quoted) {
  if (_isDisposed) return;
  for (const Row& row : _rows) {
    const Message& reply = *row.message;
    if ((reply.replyToMessage || reply.replyToId) && ChatMessageMerge::isReplyTarget(reply, quoted))
      touchRow(reply.stableMessageId());
  }
}

void ChatTimeline::_pruneOrphanedRowRevisions() {
  // The full scan waits until notifiers outnumber rows by more than two to one: with 50 rows, 100
  // are left alone and 101 are pruned.
  if (static_cast<size_t>(_rowRevisions.size()) <= 2 * _rows.size()) return;
  QSet<QString> live;
  live.reserve(static_cast<qsizetype>(_rows.size()));
  for (const Row& row : _rows) live.insert(row.message->stableMessageId());
  for (auto it = _rowRevisions.begin(); it != _rowRevisions.end();) {
    if (live.contains(it.key())) {
      ++it;
      continue;
    }
    it.value()->dispose();
    // Deletion is deferred to the event loop, so a notifier still on the call stack is not
    // destroyed under its caller.
    it.value()->deleteLater();
    it = _rowRevisions.erase(it);
  }
}

void ChatTimeline::markInserted(int64_t id) {
  if (!_isDisposed) _recentlyInserted.open(id);
}
void ChatTimeline::markRead(int64_t id) {
  if (!_isDisposed) _recentlyRead.open(id);
}
void ChatTimeline::markFailed(int64_t id) {
  if (!_isDisposed) _recentlyFailed.open(id);
}

// --- Listeners -----------------------------------------------------------------------------

void ChatTimeline::notifyListeners() {
  // Further calls before the queued one runs are absorbed, so a burst of changes gives one signal.
  if (_isDisposed || _notifyScheduled) return;
  _notifyScheduled = true;
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the signal, so a change made by a listener queues another round instead
        // of being lost.
        _notifyScheduled = false;
        if (_isDisposed) return;
        try {
          Q_EMIT changed();
        } catch (const std::exception& e) {
          logger().warning(
              QStringLiteral("ChatController: notifyListeners error: %1").arg(QString::fromUtf8(e.what())));
        }
      },
      Qt::QueuedConnection);
}

void ChatTimeline::scheduleStatusNotify(bool touch) {
  if (_isDisposed) return;
  // A requested touch sticks until the timer fires, even if later calls pass false.
  if (touch) _pendingTimelineTouch = true;
  // A running timer is not restarted, so a steady stream of updates cannot keep pushing the signal
  // back.
  if (_statusNotifyTimer) return;
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [this, timer] {
    timer->deleteLater();
    _statusNotifyTimer = nullptr;
    if (_isDisposed) return;
    const bool touchNow = _pendingTimelineTouch;
    _pendingTimelineTouch = false;
    if (touchNow) touchTimeline();
    notifyListeners();
  });
  timer->start(kStatusNotifyDelay);
  _statusNotifyTimer = timer;
}

void ChatTimeline::dispose() {
  if (_isDisposed) return;
  // Set first, so anything the steps below set off already finds the timeline closed.
  _isDisposed = true;
  _recentlyInserted.clear();
  _recentlyRead.clear();
  _recentlyFailed.clear();
  if (_statusNotifyTimer) {
    _statusNotifyTimer->stop();
    _statusNotifyTimer->deleteLater();
    _statusNotifyTimer = nullptr;
  }
  _messagesRevision->dispose();
  _timelineRevision->dispose();
  for (RevisionNotifier* row : std::as_const(_rowRevisions)) {
    row->dispose();
    row->deleteLater();
  }
  _rowRevisions.clear();
  disconnect(this, &ChatTimeline::changed, nullptr, nullptr);
}

}  // namespace tamrix

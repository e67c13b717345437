/*
 * Keeps one light entry per chat, in the store's order, and builds a chat's full row only when it
 * is asked for. A cached row is current while its revision equals that of its entry, so giving an
 * entry a new revision is how a row goes stale. Change requests gather behind one commit timer;
 * the flush sorts, renews entries, filters again for a search, and notifies only when a key of the
 * first rows differs from the last one. A second timer refreshes built rows when a time label is
 * due to turn. Entries and store are read by the same index, so that work first checks that both
 * still line up.
 */
#include "features/chat_list/controllers/chat_list_row_set.h"

#include "core/clock.h"
#include "features/chat_list/controllers/chat_list_store.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <algorithm>

namespace tamrix {

ChatListRowSet::ChatListRowSet(ChatListStore& store, const ChatListLifetime& life, Clock& clock, Ports ports,
                               QObject* parent)
    : QObject(parent),
      _store(store),
      _life(life),
      _clock(clock),
      _ports(std::move(ports)),
      _commitTimer(clock, this),
      _labelTimer(clock, this) {}

// --- entries and rows --------------------------------------------------------------------------

void ChatListRowSet::rebuildAll(const std::unordered_set<int64_t>& kept, bool keptRowsStale) {
  // Every row goes stale at once; each is built again only when it is asked for.
  if (kept.empty()) ++_fullRebuildCount;
  if (_ports.beforeRebuild) _ports.beforeRebuild();
  const uint64_t revision = ++_revisionSeq;
  std::unordered_map<int64_t, ChatListEntry> before;
  // Kept entries are copied out before the list is cleared and go back with their old revision, so
  // their cached rows stay current. Example: with 7 kept at revision 3 and a new revision of 4,
  // chat 7 is not built again while the others are. With keptRowsStale, 7 gets revision 4 too.
  if (!kept.empty()) {
    for (ChatListEntry& entry : _entries)
      if (kept.count(entry.chatId)) before.emplace(entry.chatId, entry);
  }
  _entries.clear();
  _entries.reserve(_store.size());
  // The stable titles and previews a stored chat map brings were taken when the list was read
  // (and a row takes them again when it is built).
  for (const HeldChat& chat : _store.chats()) {
    const auto same = chat.id() ? before.find(*chat.id()) : before.end();
    if (same != before.end()) {
      _entries.push_back(same->second);
      if (keptRowsStale) _entries.back().revision = revision;
      before.erase(same);  // a second copy of the chat gets an entry of its own
    } else {
      _entries.push_back(entryOf(chat, revision));
    }
  }
  // Rows of chats the list no longer holds go once they outnumber the held ones.
  if (_rowCache.size() > 2 * _entries.size() + 64) _rowCache.clear();
  entriesChanged();
  applySearchFilter();
}

// Takes only the facts the list itself needs; the row is not built here. A chat without an id is
// entered as 0.
ChatListEntry ChatListRowSet::entryOf(const HeldChat& chat, uint64_t revision) {
  const HeldChat::Facts& facts = chat.facts();
  ChatListEntry entry;
  entry.chatId = facts.id.value_or(0);
  entry.revision = revision;
  entry.archived = facts.archived;
  entry.folderId = facts.folderId;
  entry.fewMembers = facts.fewMembers;
  entry.ownTitle = facts.ownTitle;
  return entry;
}

// Only looks and never builds: null means the row was not built yet or is stale. The pointer leads
// into the cache, so use it before rows are dropped or built again.
const ChatListItemVM* ChatListRowSet::currentRow(const ChatListEntry& entry) const {
  const auto it = _rowCache.find(entry.chatId);
  return it != _rowCache.end() && it->second.revision == entry.revision ? &it->second.vm : nullptr;
}

// The position counts in _entries, not in the search results, and must be in range.
const ChatListItemVM& ChatListRowSet::rowAt(size_t position) {
  const ChatListEntry entry = _entries[position];
  // A chat not yet in the cache gets a blank row here, which is why the id is compared as well as
  // the revision.
  BuiltRow& built = _rowCache[entry.chatId];
  if (built.revision == entry.revision && built.vm.chatId == entry.chatId) return built.vm;
  // The chat maps may have moved or changed since the entries were made (their commit is still
  // to come): the row is built from the chat's map wherever it is now, else the row built before
  // stays as it was until the commit.
  std::optional<size_t> at;
  if (position < _store.size() && _store.keysMatch() && _store.keyAt(position).id == entry.chatId)
    at = position;
  else
    at = _store.positionOf(entry.chatId);
  // The revision stays as it was, so the next request looks for the chat again. A blank row gets
  // at least its id.
  if (!at) {
    if (built.vm.chatId != entry.chatId) built.vm.chatId = entry.chatId;
    return built.vm;
  }
  ++_rowBuildCount;
  buildRow(built, *at);
  built.revision = entry.revision;
  // Here the timer is only ever moved earlier: with 5000 due, a row turning at 3000 restarts it,
  // one turning at 8000 does not.
  if (built.labelTurnsAtMs && (!_labelDueMs || *built.labelTurnsAtMs < *_labelDueMs))
    startLabelTimer(*built.labelTurnsAtMs);
  return built.vm;
}

// Fills in the row and its label time but not its revision, which the caller sets to match the
// entry.
void ChatListRowSet::buildRow(BuiltRow& built, size_t at) {
  // Building the row writes the chat's stable title into its map: the map is packed again only
  // when that changed it.
  Json chat = _store.at(at).map();
  // A field that is not there reads as an empty Json, so a title the build adds counts as a change
  // too.
  const auto titleFields = [](const Json& map) {
    const Json* title = mapread::present(map, "ui_cached_title");
    const Json* quality = mapread::present(map, "ui_cached_title_quality");
    return std::pair<Json, Json>(title ? *title : Json(), quality ? *quality : Json());
  };
  const std::pair<Json, Json> before = titleFields(chat);
  built.vm = _ports.build(chat);
  built.labelTurnsAtMs = _ports.labelTurnsAt ? _ports.labelTurnsAt(chat) : std::nullopt;
  if (titleFields(chat) != before) _store.repack(at, chat);
}

// Builds the current rows afresh and compares them with the cached ones; only rows that differ get
// a new revision. Returns whether the list changed, so the caller knows to notify.
bool ChatListRowSet::refreshBuiltRows() {
  if (!rowsMatchChats()) {
    rebuildAll();
    return true;
  }
  // rebuildAll runs this hook itself, so it is called only past that branch.
  if (_ports.beforeRebuild) _ports.beforeRebuild();
  uint64_t revision = 0;
  for (size_t i = 0; i < _entries.size(); ++i) {
    ChatListEntry& entry = _entries[i];
    const auto it = _rowCache.find(entry.chatId);
    if (it == _rowCache.end() || it->second.revision != entry.revision || it->second.vm.chatId != entry.chatId)
      continue;
    BuiltRow fresh;
    buildRow(fresh, i);
    ++_rowCheckCount;
    // The label time is not part of the compared row, so it is taken over even when the row is
    // equal.
    if (fresh.vm == it->second.vm) {
      it->second.labelTurnsAtMs = fresh.labelTurnsAtMs;
      continue;
    }
    // One revision serves all rows changed in this pass and is taken at the first of them; 0
    // afterwards means nothing changed.
    if (!revision) revision = ++_revisionSeq;
    ++_rowBuildCount;
    entry = entryOf(_store.at(i), revision);
    fresh.revision = revision;
    it->second = std::move(fresh);
  }
  // Done before the early return, because the label timer may just have fired and needs its next
  // time even if no row changed.
  armLabelTimer();
  if (!revision) return false;
  entriesChanged();
  applySearchFilter();
  return true;
}

void ChatListRowSet::armLabelTimer() {
  std::optional<int64_t> due;
  for (const auto& [chatId, built] : _rowCache) {
    if (built.labelTurnsAtMs && (!due || *built.labelTurnsAtMs < *due)) due = built.labelTurnsAtMs;
  }
  // Nothing to do when the timer already runs for this time, or when no label is due and none was.
  if (due == _labelDueMs && (_labelTimer.armed() || !due)) return;
  if (!due) {
    _labelDueMs.reset();
    _labelTimer.cancel();
    return;
  }
  startLabelTimer(*due);
}

// A time already past waits 0 ms: due 10000 at 9400 waits 600, at 10500 waits 0. When the cap ends
// a long wait early, the refresh finds the label still ahead and arms the timer again.
void ChatListRowSet::startLabelTimer(int64_t dueMs) {
  _labelDueMs = dueMs;
  const int64_t wait = std::clamp<int64_t>(dueMs - _clock.nowMs(), 0, kLongestLabelWaitMs);
  _labelTimer.start(std::chrono::milliseconds(wait), [this] {
    _labelDueMs.reset();
    if (_life.disposed) return;
    if (refreshBuiltRows()) _ports.notify();
  });
}

// The hint is an index into the shown list and is tried before a scan. Null means the chat is not
// shown, which includes being filtered out by the search.
const ChatListItemVM* ChatListRowSet::row(int64_t chatId, size_t hint) {
  const std::vector<ChatListEntry>& shown = entries();
  // In a search, shown indexes must be turned into entry positions: if entries 2 and 5 match, hint
  // 1 leads to rowAt(5).
  if (hint < shown.size() && shown[hint].chatId == chatId)
    return &rowAt(_query.isEmpty() ? hint : _filteredPositions[hint]);
  for (size_t i = 0; i < shown.size(); ++i) {
    if (shown[i].chatId == chatId) return &rowAt(_query.isEmpty() ? i : _filteredPositions[i]);
  }
  return nullptr;
}

// Builds every shown row and keeps copies until the entries change; the returned reference then no
// longer holds these rows.
const std::vector<ChatListItemVM>& ChatListRowSet::items() {
  if (_allRowsCurrent) return _allRows;
  _allRows.clear();
  if (_query.isEmpty()) {
    _allRows.reserve(_entries.size());
    for (size_t i = 0; i < _entries.size(); ++i) _allRows.push_back(rowAt(i));
  } else {
    _allRows.reserve(_filteredPositions.size());
    for (size_t position : _filteredPositions) _allRows.push_back(rowAt(position));
  }
  _allRowsCurrent = true;
  return _allRows;
}

void ChatListRowSet::entriesChanged() {
  _allRowsCurrent = false;
  _allRows.clear();
  _allRows.shrink_to_fit();
}

// Dropped rows are simply built again when asked for. The first shown rows stay as well, since
// without a search snapshotKey reads them at each commit.
void ChatListRowSet::retainRows(const std::vector<int64_t>& chatIds) {
  const size_t kept = chatIds.size() + kComparedRows;
  // Trimming waits until it pays: with 30 rows to keep, a cache of up to 92 is left alone.
  if (_rowCache.size() <= 2 * kept + 32) return;
  std::unordered_set<int64_t> keep(chatIds.begin(), chatIds.end());
  const std::vector<ChatListEntry>& shown = entries();
  for (size_t i = 0; i < std::min(shown.size(), kComparedRows); ++i) keep.insert(shown[i].chatId);
  for (auto it = _rowCache.begin(); it != _rowCache.end();)
    it = keep.count(it->first) ? std::next(it) : _rowCache.erase(it);
}

// True when index i means the same chat in the entries and in the store. Code that uses one index
// for both must check this first.
bool ChatListRowSet::rowsMatchChats() const {
  if (_entries.size() != _store.size() || !_store.keysMatch()) return false;
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (_entries[i].chatId != _store.keyAt(i).id) return false;
  }
  return true;
}

// Renews the entries' facts and makes the rows stale without building them or changing the order.
void ChatListRowSet::rebuildRowsOf(const std::unordered_set<int64_t>& chatIds) {
  if (!rowsMatchChats()) {
    rebuildAll();
    return;
  }
  if (chatIds.empty()) return;
  const uint64_t revision = ++_revisionSeq;
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (chatIds.count(_entries[i].chatId)) _entries[i] = entryOf(_store.at(i), revision);
  }
  entriesChanged();
  applySearchFilter();
}

void ChatListRowSet::rebuildBuiltRowsWhere(
    const std::function<bool(const Json& chat, const ChatListItemVM& row)>& stale) {
  if (!rowsMatchChats()) {
    rebuildAll();
    return;
  }
  // Only built rows can be behind: the others read what they need when they are built.
  std::unordered_set<int64_t> changed;
  for (size_t i = 0; i < _entries.size(); ++i) {
    const ChatListItemVM* built = currentRow(_entries[i]);
    if (built && stale(_store.at(i).map(), *built)) changed.insert(built->chatId);
  }
  rebuildRowsOf(changed);
}

std::vector<Json> ChatListRowSet::shownChats() const {
  std::vector<Json> out;
  if (_query.isEmpty()) {
    out.reserve(_store.size());
    for (const HeldChat& chat : _store.chats()) out.push_back(chat.map());
    return out;
  }
  // Looked up by id, since the store may have moved since the search ran; a chat it no longer
  // holds is left out.
  const std::unordered_map<int64_t, size_t> positions = _store.positions();
  for (const ChatListEntry& entry : _filteredEntries) {
    if (auto it = positions.find(entry.chatId); it != positions.end()) out.push_back(_store.at(it->second).map());
  }
  return out;
}

// --- search ------------------------------------------------------------------------------------

void ChatListRowSet::applySearchFilter() {
  _filteredEntries.clear();
  _filteredPositions.clear();
  entriesChanged();
  if (_query.isEmpty()) return;
  // The search reads titles: every row is built for it (once; later changes build only theirs).
  for (size_t i = 0; i < _entries.size(); ++i) {
    if (rowAt(i).title.contains(_query, Qt::CaseInsensitive)) {
      // Both lists grow together, so one index finds a match's entry and its position.
      _filteredEntries.push_back(_entries[i]);
      _filteredPositions.push_back(i);
    }
  }
}

// " Ann " becomes "ann"; a query of blanks alone ends the search.
void ChatListRowSet::search(const QString& query) {
  _query = query.trimmed().toLower();
  applySearchFilter();
}

// --- render commits ----------------------------------------------------------------------------

void ChatListRowSet::scheduleCommit(const QString& reason, std::chrono::milliseconds delay, bool sort) {
  if (_life.disposed) return;
  if (sort) _sortPending = true;
  _rebuildPending = true;
  if (!_query.isEmpty()) _searchPending = true;
  _reason = reason;
  // The first request's delay holds; later ones only add work.
  if (_commitTimer.armed()) return;
  _commitTimer.start(delay, [this]() { flushCommit(); });
}

// Only records the chat, once; a scheduled commit does the work.
void ChatListRowSet::markDirty(int64_t chatId) {
  if (std::find(_dirtyChats.begin(), _dirtyChats.end(), chatId) == _dirtyChats.end()) _dirtyChats.push_back(chatId);
}

// Unlike scheduleCommit this asks for no full rebuild, but one already pending still takes place.
void ChatListRowSet::scheduleDirtyCommit(const QString& reason, std::chrono::milliseconds delay, bool sort) {
  if (_life.disposed) return;
  if (sort) _sortPending = true;
  if (!_query.isEmpty()) _searchPending = true;
  _reason = reason;
  if (_commitTimer.armed()) return;
  _commitTimer.start(delay, [this]() { flushCommit(); });
}

// Returns false before touching anything, so the caller can still sort and rebuild everything.
bool ChatListRowSet::commitDirtyRows(bool sort) {
  if (!rowsMatchChats()) return false;
  // The entries move along with the chats, which keeps the indexes aligned for the loop below and
  // leaves unchanged rows current.
  if (sort) _store.applyOrder(_store.sortedOrder(), &_entries);
  // A whole decrypted page of previews is dirty at once: one pass over the entries, not one per
  // chat. Their rows are built again when they are asked for.
  const std::unordered_set<int64_t> dirty(_dirtyChats.begin(), _dirtyChats.end());
  const uint64_t revision = ++_revisionSeq;
  for (size_t i = 0; i < _store.size(); ++i) {
    if (dirty.count(_store.keyAt(i).id)) _entries[i] = entryOf(_store.at(i), revision);
  }
  entriesChanged();
  return true;
}

void ChatListRowSet::flushCommit() {
  if (_life.disposed) return;
  bool rebuild = _rebuildPending;
  bool sort = _sortPending;
  // Only some rows changed: those are built again and the others move with the order.
  if (!rebuild && (sort || !_dirtyChats.empty())) {
    if (commitDirtyRows(sort))
      sort = false;
    else
      rebuild = true;
  }
  // Must come before rebuildAll, which takes the entries in the store's order.
  if (sort) _store.sort();
  if (rebuild)
    rebuildAll();
  else if (_searchPending && !_query.isEmpty())
    applySearchFilter();
  // Cleared before notifying, so work requested by a listener stays pending for the next commit.
  _dirtyChats.clear();
  _sortPending = _rebuildPending = _searchPending = false;
  const QString key = snapshotKey();
  if (key == _lastSnapshotKey) return;
  _lastSnapshotKey = key;
  ++_commitCount;
  _log.fine(QStringLiteral("🎯 UI render commit #%1 (%2)").arg(_commitCount).arg(_reason));
  _ports.notify();
}

// Two entries without a search give a key such as "q=;len=2;7|3|Ann|Hi|", then the first row's
// change stamp and the next row. Rows not yet current are built for it.
QString ChatListRowSet::snapshotKey() {
  if (_entries.empty()) return QStringLiteral("empty|q=") + _query;
  QString key =
      QStringLiteral("q=") + _query + QStringLiteral(";len=") + QString::number(_entries.size()) + QLatin1Char(';');
  const size_t n = std::min(_entries.size(), kComparedRows);
  for (size_t i = 0; i < n; ++i) {
    const ChatListItemVM& built = rowAt(i);
    key += QString::number(built.chatId) + QLatin1Char('|') + QString::number(built.unreadCount) + QLatin1Char('|') +
           built.title + QLatin1Char('|') + built.preview + QLatin1Char('|') + built.summary.changeStamp +
           QLatin1Char(';');
  }
  return key;
}

// Pending flags and dirty chats stay, so the next scheduled commit takes them up.
void ChatListRowSet::cancelCommit() { _commitTimer.cancel(); }

void ChatListRowSet::reset() {
  _commitTimer.cancel();
  _labelTimer.cancel();
  _labelDueMs.reset();
  _sortPending = _rebuildPending = _searchPending = false;
  _dirtyChats.clear();
  _entries.clear();
  _filteredEntries.clear();
  _filteredPositions.clear();
  _rowCache.clear();
  entriesChanged();
  _query.clear();
  // snapshotKey never returns an empty string, so the first commit after a reset notifies even for
  // an empty list.
  _lastSnapshotKey.clear();
}

}  // namespace tamrix

#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_entry.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "features/chat_list/controllers/chat_list_timer.h"
#include "logging/leveled_logger.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrix {

class ChatListStore;
class HeldChat;
class Clock;

// What the list shows of the held chats: one entry per chat in display order, the search's
// entries, the rows built from the chat maps when somebody asks for them (kept until their chat
// changes), and the render commits that bring the entries in step with the chats and tell the
// listeners only when something shown changed.
class ChatListRowSet : public QObject {
  Q_OBJECT
public:
  // The rows the render commits compare to tell whether anything shown changed.
  static constexpr size_t kComparedRows = 24;

  struct Ports {
    // Builds the row of a chat map; may write the chat's stable title into the map.
    std::function<ChatListItemVM(Json& chat)> build;
    // Every row is about to go stale (the zone's offsets are read again then).
    std::function<void()> beforeRebuild;
    // The listeners hear of a change.
    std::function<void()> notify;
    // When the time label of a chat map's row turns from the hour to the date (UTC ms), if it is
    // still to turn.
    std::function<std::optional<int64_t>(const Json& chat)> labelTurnsAt;
  };

  // The longest wait of the label timer: a later turn is waited for in steps of this.
  static constexpr int64_t kLongestLabelWaitMs = 24LL * 3600 * 1000;

  ChatListRowSet(ChatListStore& store, const ChatListLifetime& life, Clock& clock, Ports ports,
                 QObject* parent = nullptr);

  // The chats shown, in display order (the search's while a search is active).
  const std::vector<ChatListEntry>& entries() const { return _query.isEmpty() ? _entries : _filteredEntries; }
  // The row of a shown chat, built now unless the row built before still stands for it; nullptr
  // for a chat not shown. `hint`: where in `entries()` the chat was last seen, looked at first.
  const ChatListItemVM* row(int64_t chatId, size_t hint = SIZE_MAX);
  // Every shown row, built where needed; dropped again at the next change.
  const std::vector<ChatListItemVM>& items();
  // The built rows of chats outside `chatIds` (and the first rows, which the commits compare) go
  // once they outnumber the kept ones.
  void retainRows(const std::vector<int64_t>& chatIds);
  int rowBuildCount() const { return _rowBuildCount; }
  // How often a built row was built again only to be compared with what it shows.
  int rowCheckCount() const { return _rowCheckCount; }
  int builtRowCount() const { return int(_rowCache.size()); }
  int commitCount() const { return _commitCount; }
  // How often every row was made stale at once.
  int fullRebuildCount() const { return _fullRebuildCount; }
  // The chat maps shown, in display order (the search's while a search is active), read back.
  std::vector<Json> shownChats() const;

  // The search: lower-cased and trimmed; empty shows every chat.
  const QString& query() const { return _query; }
  void search(const QString& query);

  // Every row goes stale, but those of `kept` (chats whose maps did not change), which keep their
  // entries and so their built rows (made stale too with `keptRowsStale`).
  void rebuildAll(const std::unordered_set<int64_t>& kept = {}, bool keptRowsStale = false);
  // Builds again the rows of `chatIds`, or every row when the rows no longer match the chats.
  void rebuildRowsOf(const std::unordered_set<int64_t>& chatIds);
  // Builds again the built rows for which `stale` says so (their chat map and row), every row
  // when the rows no longer match the chats.
  void rebuildBuiltRowsWhere(const std::function<bool(const Json& chat, const ChatListItemVM& row)>& stale);
  // What the rows read beside the chat maps (contacts, badges, folders, the time of day) may have
  // changed: every built row is built again and compared with the one shown, and only those that
  // come out different take a new revision; a row that would look the same is not changed. Rows
  // not built read what is current when they are. True when a row changed.
  bool refreshBuiltRows();

  // A render commit: after `delay` (the first request's delay holds; later ones only add work)
  // every row is made stale, the chats sorted first with `sort`.
  void scheduleCommit(const QString& reason, std::chrono::milliseconds delay = std::chrono::milliseconds(45),
                      bool sort = false);
  // A commit for which only the rows of the chats marked dirty need building again; the others
  // keep their rows, moved along when the order changes.
  void markDirty(int64_t chatId);
  void scheduleDirtyCommit(const QString& reason, std::chrono::milliseconds delay, bool sort);

  // Nothing pending, nothing shown, no search.
  void reset();
  void cancelCommit();

private:
  void flushCommit();
  bool commitDirtyRows(bool sort);
  bool rowsMatchChats() const;
  void applySearchFilter();
  void entriesChanged();
  static ChatListEntry entryOf(const HeldChat& chat, uint64_t revision);
  const ChatListItemVM& rowAt(size_t position);
  struct BuiltRow;
  // Builds the row of the chat at `at` of the store into `built` (its stable title written back).
  void buildRow(BuiltRow& built, size_t at);
  void armLabelTimer();
  void startLabelTimer(int64_t dueMs);
  const ChatListItemVM* currentRow(const ChatListEntry& entry) const;
  QString snapshotKey();

  ChatListStore& _store;
  const ChatListLifetime& _life;
  Clock& _clock;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};

  // One entry per held chat, position by position.
  std::vector<ChatListEntry> _entries;
  std::vector<ChatListEntry> _filteredEntries;
  // Positions in `_entries` of the search's entries.
  std::vector<size_t> _filteredPositions;
  // Built rows by chat id, with the revision of the entry they were built for.
  struct BuiltRow {
    uint64_t revision = 0;
    ChatListItemVM vm;
    std::optional<int64_t> labelTurnsAtMs;
  };
  std::unordered_map<int64_t, BuiltRow> _rowCache;
  uint64_t _revisionSeq = 0;
  int _rowBuildCount = 0;
  int _rowCheckCount = 0;
  std::vector<ChatListItemVM> _allRows;
  bool _allRowsCurrent = false;
  QString _query;
  int _fullRebuildCount = 0;

  ChatListTimer _commitTimer;
  bool _sortPending = false;
  bool _rebuildPending = false;
  bool _searchPending = false;
  std::vector<int64_t> _dirtyChats;
  QString _reason = QStringLiteral("init");
  int _commitCount = 0;
  QString _lastSnapshotKey;
  // A built row's time label turns from the hour to the date then: its rows are built again.
  ChatListTimer _labelTimer;
  std::optional<int64_t> _labelDueMs;
};

}  // namespace tamrix

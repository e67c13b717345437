#pragma once

#include "core/json.h"
#include "services/storage/local_cache_message_list.h"
#include "services/storage/local_cache_message_rows.h"
#include "services/storage/local_cache_pages.h"

#include <QFuture>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class LocalCacheSlot;
namespace platform {
class Box;
class BoxRowWriter;
class BoxStore;
}  // namespace platform

// The cached messages of the active account's chats: one write buffer per chat and account, read
// from the chat's row list on its first use and written 120 ms after its last change, only the rows
// that changed, on a worker with a connection of its own. A chat that is not opened is never parsed:
// its pages are indexed reads of its rows, and a walk over it reads a page at a time. A change to a
// chat not read yet has its list read and parsed on that worker; the change, and those that follow
// it, wait in order until the event loop takes the list. Beside the lists: each chat's members, the
// marker that its whole history is cached, and the clearing and purging of chats.
class LocalCacheMessages : public QObject {
  Q_OBJECT
public:
  using MessageList = LocalCacheMessageList::MessageList;
  static constexpr int kFlushDelayMs = 120;
  static constexpr int kPageSize = 50;

  struct Parts {
    LocalCacheSlot& slot;
    LocalCacheMessageRows& rows;
    Clock& clock;
  };

  explicit LocalCacheMessages(Parts parts);
  ~LocalCacheMessages() override;

  void cacheMessages(int64_t chatId, const MessageList& messages);
  void cacheNewMessage(int64_t chatId, const Json& message);
  void updateCachedMessage(int64_t chatId, const QString& messageId, const Json& changes);
  void deleteCachedMessage(int64_t chatId, const QString& messageId);
  std::optional<MessageList> getCachedMessages(int64_t chatId);
  std::optional<LocalCacheMessagePage> getCachedMessagesPage(int64_t chatId,
                                                             const std::optional<LocalCachePageCursor>& before,
                                                             int limit);
  void visitCachedMessagesNewestFirst(int64_t chatId, const std::function<LocalCacheMessageVisit(const Json&)>& visit);
  void clearChatMessages(int64_t chatId);
  void cacheChatMembers(int64_t chatId, const MessageList& members);
  std::optional<MessageList> getCachedChatMembers(int64_t chatId);
  bool isMessagesFullSynced(int64_t chatId);
  void setMessagesFullSynced(int64_t chatId);
  int purgeGhostChatMessages(const QSet<int64_t>& liveChatIds);
  // Whether a buffered write of any chat is pending or running.
  bool hasPendingMessageWrites() const;
  // Every buffer goes with its pending write; a write running meanwhile takes its rows out again.
  void dropAllBuffers();

Q_SIGNALS:
  // A chat's buffered message list reached its box.
  void messagesWritten(qint64 chatId);

private:
  // The write buffer of one chat: its list, and what its reads and writes need beside it.
  struct BufferedMessagesState : LocalCacheMessageList {
    int64_t chatId = 0;
    std::optional<QString> userScope;
    // The messages box the list belongs to: a write still pending when the slot changes goes to
    // this box, never to the box of the account that is active by then.
    QString boxName;
    uint64_t serial = 0;

    // A change to a list not read yet waits for the list, which is read and parsed on the worker:
    // the event loop only takes the result. Changes that arrive meanwhile wait in order, and all
    // of them share the one read.
    struct Load {
      QFuture<std::shared_ptr<LocalCacheMessageRows::Loaded>> result;
    };
    struct QueuedChange {
      // Applies the change to the loaded list; true when it calls for a write (and `touch` when
      // that write stamps the list's time).
      std::function<bool(BufferedMessagesState&, bool& touch)> apply;
      QString failure;  // the change's own warning
      int64_t at = 0;   // monotonic ms at the change: its write is due 120 ms later
    };
    std::shared_ptr<Load> load;
    std::vector<QueuedChange> queued;

    bool loaded = false;
    bool dirty = false;
    bool touchTimestamp = false;
    uint64_t changeCount = 0;
    bool writing = false;
    bool writeAgain = false;
    ClockTimer* timer = nullptr;
  };
  using State = BufferedMessagesState;

  static QString _listKey(int64_t chatId) { return QStringLiteral("chat_") + QString::number(chatId); }
  QString _bufferKey(int64_t chatId, const std::optional<QString>& userId = std::nullopt) const;
  State& _ensureBufferedMessagesState(int64_t chatId);
  // The chat's buffer with its list read, for a read that needs it now: a read running on the
  // worker is waited for and taken.
  State* _loadBufferedMessagesState(int64_t chatId);
  // The chat's buffer for a change: read already, or being read on the worker, in which case the
  // change is queued (`_queueChange`).
  State* _stateForChange(int64_t chatId);
  // Whether the chat's list is to be read into memory for a page or a walk: in memory already,
  // being read for changes that wait for it, or still stored whole (moved to rows by that read).
  bool _readsFromMemory(int64_t chatId, platform::Box* box);
  void _startLoad(const QString& bufferKey, State& state);
  // Takes the worker's list (waiting for it when still running) and applies the queued changes
  // in their order.
  void _adoptLoad(const QString& bufferKey, State& state);
  void _queueChange(State& state, const QString& failure, std::function<bool(State&, bool&)> apply);
  bool _ensureRowWriter(QString* error = nullptr);
  void _scheduleFlush(State& state, bool touchTimestamp = false);
  void _flush(const QString& bufferKey);
  void _finishFlush(const QString& bufferKey, uint64_t changeCount, std::vector<int64_t> upserted,
                    std::vector<int64_t> removed, bool written, const QString& writeError, bool touched);
  QString _rowFloorKey(const QString& boxName, const QString& list) const { return boxName + '\n' + list; }
  void _deleteRowListScopedAndLegacy(const QString& boxName, const QString& key);
  void _dropBufferedMessagesState(int64_t chatId);
  std::optional<Json> _readMessagesScopedOrLegacyForUser(platform::Box* box, const QString& key,
                                                         const std::optional<QString>& userId) const;
  bool _writeMessagesScopedForUser(platform::Box* box, const QString& key, const Json& value,
                                   const std::optional<QString>& userId);
  void _deleteMessagesScopedAndLegacy(platform::Box* box, const QString& key);

  LocalCacheSlot& _slot;
  LocalCacheMessageRows& _rows;
  Clock& _clock;
  platform::BoxStore& _store;

  std::unordered_map<QString, std::unique_ptr<State>> _buffers;
  int64_t _bufferEpoch = 0;
  // Row keys handed out per list survive a dropped buffer, so a write still running for a
  // cleared chat never shares a row key with the chat's next rows.
  std::unordered_map<QString, int64_t> _rowFloor;
  std::shared_ptr<platform::BoxRowWriter> _rowWriter;
  // One worker: row writes reach the disk in the order they were made. Destroyed first, so no
  // write outlives the cache.
  QThreadPool _writePool;
};

}  // namespace tamrix

#pragma once

#include "features/chat/domain/entities/message.h"
#include "features/conversation/controller/highlight_windows.h"
#include "features/conversation/controller/revision_notifier.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;

// The rows of one open conversation: its ordered message list, ascending by (time, numeric id),
// the merge of a message into the row that holds it, and the revision counters through which the
// screen repaints narrowly (the list, the timeline, one row). Every producer of messages (the first
// load, the background refresh, realtime events, optimistic sends, imports) puts its rows here.
// Listeners hear `changed` at most once per turn of the event loop; after `dispose` nobody hears
// anything.
class ChatTimeline : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kStatusNotifyDelay{90};
  static constexpr std::chrono::milliseconds kInsertedWindow{700};
  static constexpr std::chrono::milliseconds kReadWindow{800};
  static constexpr std::chrono::milliseconds kFailedWindow{500};
  static inline const QString kDeletedQuoteText = QStringLiteral("Сообщение удалено");

  // One row of the list: the sort key beside the message, so that placing a row reads no message,
  // and hashes of its uuid and client message id (0 for none) for finding a row without reading
  // every message. Plain data, so that making room for a row moves bytes, not objects; the
  // timeline owns `message`.
  struct Row {
    int64_t timeMs = 0;
    int64_t id = 0;
    size_t uuidHash = 0;
    size_t clientIdHash = 0;
    const Message* message = nullptr;
  };
  static_assert(std::is_trivially_copyable_v<Row>);

  // Read-only view of the ordered list.
  class MessagesView {
  public:
    class const_iterator {
    public:
      using iterator_category = std::random_access_iterator_tag;
      using value_type = Message;
      using difference_type = std::ptrdiff_t;
      using pointer = const Message*;
      using reference = const Message&;
      explicit const_iterator(std::vector<Row>::const_iterator it) : _it(it) {}
      const Message& operator*() const { return *_it->message; }
      const Message* operator->() const { return _it->message; }
      const_iterator& operator++() {
        ++_it;
        return *this;
      }
      bool operator==(const const_iterator& other) const { return _it == other._it; }
      bool operator!=(const const_iterator& other) const { return _it != other._it; }

    private:
      std::vector<Row>::const_iterator _it;
    };
    explicit MessagesView(const std::vector<Row>& rows) : _rows(&rows) {}
    int size() const { return static_cast<int>(_rows->size()); }
    bool isEmpty() const { return _rows->empty(); }
    const Message& at(int index) const { return *(*_rows)[static_cast<size_t>(index)].message; }
    const Message& operator[](int index) const { return at(index); }
    const_iterator begin() const { return const_iterator(_rows->cbegin()); }
    const_iterator end() const { return const_iterator(_rows->cend()); }
    QList<Message> toList() const;

  private:
    const std::vector<Row>* _rows;
  };

  // What the merge reads of the conversation around it.
  struct Ports {
    // The signed-in user, whose own rows merge by the rules of own messages.
    std::function<std::optional<int64_t>()> currentUserId;
    // The replied message of a reply from the chat's local cache, when it is there (off the
    // loaded page a reply to an encrypted message comes without the quoted text).
    std::function<std::optional<Message>(const Message& reply)> cachedReplyTarget;
  };

  ChatTimeline(Clock& clock, Ports ports, QObject* parent = nullptr);
  ~ChatTimeline() override;

  // --- Reading ----------------------------------------------------------------------------
  MessagesView messages() const { return MessagesView(_rows); }
  const std::vector<Row>& rows() const { return _rows; }
  bool containsId(int64_t id) const { return _ids.contains(id); }
  // The row holding the message: by numeric id, uuid or client message id; -1 when none.
  int indexOf(const Message& message) const;
  int indexOfId(int64_t id) const;
  // Where a message not yet listed goes.
  int insertionIndex(const Message& message) const;
  // The listed row a reply quotes, by the preview's uuid, else the reply id; null when not listed.
  const Message* quotedRow(const Message& reply) const;
  // What a reply quotes as the conversation knows it now: the quoted row's current text and edit
  // mark while it is listed, `kDeletedQuoteText` once it was deleted for everyone, else the
  // preview the reply came with (none without one). The quoting rows are touched whenever their
  // quote changes.
  std::shared_ptr<const Message> currentReplyPreview(const Message& reply) const;

  // --- Writing ----------------------------------------------------------------------------
  enum class Upsert { inserted, updated, unchanged };
  // Insert at the ordered place, or merge into the row that holds the message; repaints exactly
  // what changed and tells the listeners. A message held as deleted is ignored.
  Upsert upsert(Message incoming);
  // False when the id is listed already.
  bool insertInOrder(Message message);
  // A page of messages not listed yet, before or after every row, each hydrated from the others.
  void insertPage(const QList<Message>& page, bool prepend);
  // The row writes the conversation's own operations build on. The ids the list answers for
  // (`containsId`) are kept by those operations through `rememberId` and `forgetId`.
  void insertAt(int index, Message message);
  // Moves the row's revision too: the list measures the new value again.
  void replaceAt(int index, Message message);
  void removeAt(int index);
  void rememberId(int64_t id) { _ids.insert(id); }
  void forgetId(int64_t id) { _ids.remove(id); }
  // Nothing listed, nothing remembered of the rows.
  void clear();

  // A deletion on its way: the message stays out of the list whatever arrives meanwhile.
  void holdDeleted(const QString& uuid) { _heldDeleted.insert(uuid); }
  void releaseDeleted(const QString& uuid) { _heldDeleted.remove(uuid); }
  bool isHeldDeleted(const QString& uuid) const { return _heldDeleted.contains(uuid); }
  // Ids (uuid and numeric id as text) of messages deleted for everyone: their quotes say so.
  void rememberDeletedForEveryone(const QStringList& ids, const Message* removed);

  // --- Revisions and highlights -------------------------------------------------------------
  RevisionNotifier& messagesRevision() { return *_messagesRevision; }
  RevisionNotifier& timelineRevision() { return *_timelineRevision; }
  // The row's notifier, keyed by `stableMessageId`; made with value 0 on first request.
  RevisionNotifier* rowRevision(const QString& key);
  // How many row notifiers are kept (those of vanished rows go once they outnumber the rows).
  int rowRevisionCount() const { return static_cast<int>(_rowRevisions.size()); }
  void touchTimeline();
  void touchRow(const QString& key);
  // The rows quoting `quoted` lay out again (their quote is read anew).
  void touchQuotesOf(const Message& quoted);
  bool isRecentlyInserted(int64_t id) const { return _recentlyInserted.contains(id); }
  bool isRecentlyRead(int64_t id) const { return _recentlyRead.contains(id); }
  bool isRecentlyFailed(int64_t id) const { return _recentlyFailed.contains(id); }
  void markInserted(int64_t id);
  void markRead(int64_t id);
  void markFailed(int64_t id);

  // --- Listeners -------------------------------------------------------------------------
  // `changed` once the current turn of the event loop is done, however often asked.
  void notifyListeners();
  // Status changes repaint together, 90 ms after the first; `touchTimeline` lays the list out
  // again then.
  void scheduleStatusNotify(bool touchTimeline = false);
  bool hasPendingStatusNotify() const { return _statusNotifyTimer != nullptr; }
  // Safe to call more than once.
  void dispose();
  bool isDisposed() const { return _isDisposed; }

Q_SIGNALS:
  void changed();

private:
  static Row _makeRow(Message message);
  void _rememberKeys(const Message& message);
  void _pruneOrphanedRowRevisions();

  Clock& _clock;
  Ports _ports;
  bool _isDisposed = false;
  bool _notifyScheduled = false;
  bool _pendingTimelineTouch = false;
  ClockTimer* _statusNotifyTimer = nullptr;
  std::vector<Row> _rows;
  QSet<int64_t> _ids;
  RevisionNotifier* _messagesRevision = nullptr;
  RevisionNotifier* _timelineRevision = nullptr;
  QHash<QString, RevisionNotifier*> _rowRevisions;
  QSet<QString> _heldDeleted;
  // Uuids and numeric ids (as text) of the messages deleted for everyone while the conversation is
  // open; kept for its life, so that a quote never shows a text its author took back.
  QSet<QString> _deletedForEveryone;
  HighlightWindows _recentlyInserted;
  HighlightWindows _recentlyFailed;
  HighlightWindows _recentlyRead;
  // Uuids and client message ids rows have carried: a miss proves no row holds the value, so a
  // new message is placed without scanning the list; a hit is confirmed by the scan.
  QSet<QString> _seenUuids;
  QSet<QString> _seenClientMessageIds;
};

}  // namespace tamrix

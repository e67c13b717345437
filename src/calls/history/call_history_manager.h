#pragma once

#include "calls/history/call_history_entry.h"
#include "services/call_events/call_phase.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class ActiveSlot;
class ApiService;
class Clock;
class SearchService;
namespace platform {
class Box;
class BoxStore;
}  // namespace platform

namespace calls {

// The call history of the signed-in account: one box per account, the newest entries the calls
// tab lists, their documents in the local search index, and the two-way sync with the server.
//
// Times are instants: a call recorded here starts at the UTC clock, and the server is asked for
// what began after a UTC instant. A damaged record costs only itself. A delete keeps the server's
// copy until the undo window closed (`confirmDelete`), so an undo can bring back a call the server
// still holds; a delete confirmed before a restart or an account switch is sent at the next sync.
class CallHistoryManager : public QObject {
  Q_OBJECT
public:
  static constexpr int kListLimit = 50;
  static constexpr int kUploadsPerSync = 50;
  static constexpr int kDownloadLimit = 100;

  struct Collaborators {
    ApiService& api;
    Clock& clock;
    // The store of the boxes; null until storage is ready.
    std::function<platform::BoxStore*()> boxes;
    // Every line of the manager goes to the call service's UI log.
    std::function<void(const QString&)> log;
    // Followed from construction: a change switches the box (initialising first when storage
    // was not ready before) and syncs the new account. None: no account.
    ActiveSlot* activeSlot = nullptr;
    // The account of an earlier run, when there is no active slot; none: the store's
    // `cache_meta` `active_user_id`.
    std::function<std::optional<QString>()> persistedUserId;
  };

  // One participant of a finished call, as the call service holds it.
  struct Participant {
    int64_t userId = 0;
    QString displayName;
    std::optional<QString> avatarUrl;
    bool isLocal = false;
  };

  struct FinishedCall {
    std::optional<QString> callId;
    std::optional<QString> callTitle;
    std::optional<int64_t> chatId;
    std::chrono::microseconds duration{0};
    CallPhase endPhase = CallPhase::ended;
    bool isEncrypted = false;
    bool isOutgoing = false;
    std::vector<Participant> participants;
    std::optional<QString> peerAvatarUrl;
    std::optional<Participant> primaryPeer;
    std::optional<QString> resultDetail;
    bool withVideo = false;
  };

  struct MissedCall {
    QString callId;
    std::optional<QString> callerAvatarUrl;
    std::optional<int64_t> callerId;
    QString callerName;
    int64_t chatId = 0;
    std::optional<QString> chatTitle;
    bool withVideo = false;
    // An invite that rang out is missed; one the user refused here is declined.
    CallResult result = CallResult::missed;
  };

  explicit CallHistoryManager(Collaborators collaborators, QObject* parent = nullptr);
  ~CallHistoryManager() override;

  // Storage and account given after construction (the owner's graph builds them later).
  void attachStorage(std::function<platform::BoxStore*()> boxes, ActiveSlot* activeSlot);
  // The local search index of call documents; the list is indexed anew into it. None: no index.
  void setSearchService(SearchService* search);

  QCoro::Task<void> initialize();
  bool isInitialized() const { return _initialized; }
  QCoro::Task<void> setActiveUserId(std::optional<QString> id);
  QCoro::Task<void> forceSync();

  QCoro::Task<void> recordCall(FinishedCall call);
  QCoro::Task<void> recordMissedCall(MissedCall call);
  void resetCaptureState();

  // Removes the entry here at once (false when it is not listed); the server keeps its copy until
  // `confirmDelete`.
  QCoro::Task<bool> deleteEntry(QString callId);
  // The undo window of a delete closed without an undo: the server's copy goes too.
  QCoro::Task<void> confirmDelete(QString callId);
  QCoro::Task<void> restoreEntry(CallHistoryEntry entry);

  void markMissedAsViewed();
  int unviewedMissedCount() const;
  const std::vector<CallHistoryEntry>& history() const { return _history; }
  const std::optional<QString>& activeUserId() const { return _activeUserId; }

  void dispose();

  static bool isPlaceholderCallTitle(const std::optional<QString>& title);
  static bool isPlaceholderPeerName(const std::optional<QString>& name, std::optional<int64_t> userId);
  static CallResult mapCallResult(CallPhase endPhase, std::chrono::microseconds duration, bool isOutgoing);

Q_SIGNALS:
  void changed();

private:
  static QString _boxNameFor(const std::optional<QString>& id);
  static QString _pendingDeletesBoxFor(const std::optional<QString>& id);
  static std::optional<QString> _normalize(const std::optional<QString>& id);
  platform::BoxStore* _store() const;
  platform::Box* _pendingDeletes() const;
  void _followActiveSlot();
  void _migrateSharedBox();
  void _loadFromLocal();
  bool _saveToLocal(const CallHistoryEntry& entry);
  void _insertNewest(CallHistoryEntry entry, bool cut);
  void _sortList();
  void _indexEntry(const CallHistoryEntry& entry);
  void _syncSearchIndex();
  void _log(const QString& line) const;
  void _notify();
  bool _isListed(const QString& callId) const;
  void _markSynced(const QString& callId);
  std::vector<CallHistoryEntry> _unsyncedRecords() const;

  std::optional<QString> _resolvePersistedActiveUserId() const;
  static QCoro::Task<void> _followSlot(QPointer<CallHistoryManager> self, std::optional<QString> slot);
  static QCoro::Task<void> _syncWithServer(QPointer<CallHistoryManager> self, int epoch);
  static QCoro::Task<bool> _upload(QPointer<CallHistoryManager> self, int epoch, CallHistoryEntry entry);
  static QCoro::Task<void> _uploadEntry(QPointer<CallHistoryManager> self, int epoch, CallHistoryEntry entry);
  static QCoro::Task<void> _downloadFromServer(QPointer<CallHistoryManager> self, int epoch);
  static QCoro::Task<bool> _sendDelete(QPointer<CallHistoryManager> self, int epoch, QString callId, QString id);
  static QCoro::Task<void> _flushConfirmedDeletes(QPointer<CallHistoryManager> self, int epoch);

  Collaborators _c;
  QPointer<SearchService> _search;
  platform::Box* _box = nullptr;
  QString _boxName;
  std::vector<CallHistoryEntry> _history;
  bool _initialized = false;
  bool _isSyncing = false;
  bool _capturedCurrentCall = false;
  bool _disposed = false;
  std::optional<QString> _lastRecordedCallId;
  QSet<QString> _viewedMissedCallIds;
  std::optional<QString> _activeUserId;
  // Moves on every account switch: the late answers of the previous account's requests do nothing.
  int _epoch = 0;
  QMetaObject::Connection _slotFollow;
};

}  // namespace calls
}  // namespace tamrix

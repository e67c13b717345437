#pragma once

#include "core/json.h"
#include "features/chat_list/controllers/chat_list_badges.h"
#include "features/chat_list/controllers/chat_list_ports.h"
#include "features/chat_list/controllers/chat_list_timer.h"
#include "logging/leveled_logger.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace tamrix {

class ChatListActiveCalls;
class ChatListFolders;
class ChatListPreviews;
class ChatListRowBuilder;
class ChatListRowSet;
class ChatListStore;
class ChatService;
class Clock;
class ContactsService;
class LocalCacheService;

enum class ChatListStatus { initial, loading, loaded, error };

// How the chat list comes and stays in step with the server: the stored list shown at once (or
// only its head, the rest held until the list was shown) with the badges' inputs stored beside
// it, the server's list in the background (a chat it sends as it was held or stored keeps its map
// and row), the refresh's auxiliary steps (calls, contacts, key states, modes, previews, folders)
// side by side after it or, while a chat is open, a little later, each answer reaching the rows
// it changes as it lands, and the held list written back to the store.
class ChatListSync : public QObject {
  Q_OBJECT
public:
  // How many chats the stored head keeps: a tall window's first screen and some.
  static constexpr size_t kStoredHeadSize = 40;
  // How long the start's rest waits for the list to be shown (a window opened on a conversation
  // may never show it).
  static constexpr std::chrono::milliseconds kRestWait{1500};
  // How long the head waits for the server's list before the whole stored list is read: the
  // server's replaces it whole, and holding both at once set the process's memory high-water mark
  // with thousands of chats.
  static constexpr std::chrono::milliseconds kStoredRestWait{2000};
  // After the list was written the freed heap goes back to the system, at most once a minute.
  static constexpr int64_t kHeapReleaseIntervalMs = 60'000;

  struct Parts {
    ChatListStore& store;
    ChatListRowSet& rows;
    ChatListRowBuilder& rowBuilder;
    ChatListPreviews& previews;
    ChatListActiveCalls& calls;
    ChatListBadges& badges;
    ChatListFolders& folders;
    const ChatListLifetime& life;
    ChatService& chat;
    ContactsService& contacts;
    LocalCacheService& cache;
    Clock& clock;
    ChatListCallState* callState = nullptr;  // none: never a call
    ChatListKeyboard* keyboard = nullptr;    // none: never open
    bool headFirst = false;
  };
  struct Ports {
    // The listeners hear of a change, once the UI batch (a refresh) is over.
    std::function<void()> notify;
    // The listeners hear of a change now (throttled).
    std::function<void()> notifyNow;
    // The start's list stands: realtime events may reach it from now on.
    std::function<void()> subscribe;
    // The opened chat, if any: while one is open the auxiliary steps wait.
    std::function<std::optional<int64_t>()> openedChat;
  };

  ChatListSync(Parts parts, Ports ports, QObject* parent = nullptr);

  ChatListStatus status() const { return _status; }
  // A refresh is running: the screen sees it begin and is told once when it ends.
  bool isUiBatchActive() const { return _uiBatchActive; }
  bool uiBatchHoldsNotify() const { return _uiBatchDepth >= 1; }
  void holdNotifyForBatch() { _uiBatchNotifyPending = true; }
  // While true the list holds only the stored head.
  bool holdsStoredHead() const { return _holdingHead; }

  // The first load: the stored list (or its head), the local contacts, then the server's list.
  QCoro::Task<void> start();
  // The list's rows were painted once: what the start held back goes on now.
  void listShown();
  // The list of a new account: its stored list and contacts, then the server's list.
  void reloadForAccount();
  QCoro::Task<void> refresh();
  // A refresh after `debounce`, at least four seconds after the last one started.
  void scheduleRefresh(std::chrono::milliseconds debounce = std::chrono::milliseconds(750));
  // The held list is written after `delay` (the head alone is never written).
  void schedulePersist(std::chrono::milliseconds delay = std::chrono::milliseconds(450));
  // Only what the list keeps beside its stored chats (the badges' inputs, the chats' digests) is
  // written, with the next write of the list or after `delay`.
  void scheduleFactsPersist(std::chrono::milliseconds delay = std::chrono::milliseconds(450));
  // The contact book's names from this device.
  QCoro::Task<void> loadContactsLocalOnly(bool rebuildRows = true);

  // What `held` (the same member as the list held it) knows of presence and `member` does not.
  static void addHeldPresence(Json& member, const Json& held);

  // Everything pending stops; `forAccount` also forgets what the loads learnt (a new account).
  void cancel(bool forAccount);

private:
  bool showStoredHead();
  void mergeStoredIntoHead(std::vector<Json> stored);
  void holdRestUntilShown();
  QCoro::Task<void> loadStoredList();
  void hydrate(const Json& chat);
  // What the stored list keeps beside its chats: the badges' inputs, taken before the stored rows
  // are built, and the chats' digests, read (once) only when the server's list is to be compared
  // with a stored list of which the head alone is held.
  static constexpr const char* kBadgesFacts = "badges";
  static constexpr const char* kSourcesFacts = "sources";
  void adoptStoredFacts();
  void readStoredSources();
  void writeStoredFacts();
  // Whether the badges' inputs differ from what was last stored or read from the store.
  bool badgesChangedSinceStored() const;
  static size_t badgesDigest(const Json& form);
  void writePending();
  static QCoro::Task<void> startRun(QPointer<ChatListSync> self, int generation);
  static QCoro::Task<void> accountRun(QPointer<ChatListSync> self, int generation);
  static QCoro::Task<void> restOfStart(QPointer<ChatListSync> self, int generation);
  static QCoro::Task<void> readStoredRest(QPointer<ChatListSync> self, int generation);
  void releaseFreedHeap();

  // The refresh.
  QCoro::Task<void> refreshInBackground();
  static QCoro::Task<void> refreshRun(QPointer<ChatListSync> self, int generation);
  static QCoro::Task<void> commitRefresh(QPointer<ChatListSync> self, int generation);
  static QCoro::Task<void> refreshAuxiliary(QPointer<ChatListSync> self, int generation);
  // The auxiliary steps, run side by side; each one's answer reaches the rows as it lands. A step
  // that fails leaves its failure in `failure` (the first one stays) and its time unchanged.
  static QCoro::Task<void> auxiliaryCalls(QPointer<ChatListSync> self, int generation,
                                          std::shared_ptr<std::exception_ptr> failure);
  static QCoro::Task<void> auxiliaryContacts(QPointer<ChatListSync> self, int generation,
                                             std::shared_ptr<std::exception_ptr> failure);
  static QCoro::Task<void> auxiliaryKeys(QPointer<ChatListSync> self, int generation,
                                         std::shared_ptr<std::exception_ptr> failure);
  static QCoro::Task<void> auxiliaryPreviews(QPointer<ChatListSync> self, int generation,
                                             std::shared_ptr<std::exception_ptr> failure);
  static QCoro::Task<void> auxiliaryFolders(QPointer<ChatListSync> self, int generation,
                                            std::shared_ptr<std::exception_ptr> failure);
  // An auxiliary step's answer landed: the rows it changed are built again and shown.
  void landAuxiliary();
  static QCoro::Task<void> runDeferredAuxiliary(QPointer<ChatListSync> self, int generation);
  // `fetched` completed with what the held map of the same chat (`held`) knows and the server's
  // map does not: presence, the previous last message where it is newer, the cached preview.
  void mergeWithHeld(Json& fetched, const std::unordered_map<int64_t, size_t>& held) const;
  bool isRefreshDue(std::optional<int64_t> lastMs, std::chrono::milliseconds interval) const;
  bool shouldDeferAuxiliary() const;
  void scheduleDeferredAuxiliary(std::chrono::milliseconds delay = std::chrono::milliseconds(1400));
  void deferRefreshUntilKeyboardHidden();
  QString refreshLine(int request, const QString& action, int64_t startedMs) const;
  bool keyboardOpen() const { return _parts.keyboard && _parts.keyboard->isTransitioningOrVisible(); }
  bool callInProgress() const { return _parts.callState && _parts.callState->callInProgress(); }
  int64_t nowMs() const;

  Parts _parts;
  Ports _ports;
  LeveledLogger _log{QStringLiteral("ChatListController")};
  ChatListStatus _status = ChatListStatus::initial;
  int _uiBatchDepth = 0;
  bool _uiBatchNotifyPending = false;
  bool _uiBatchActive = false;
  // The server's list was committed under the current generation: a stored list decoded after it
  // is older than what is shown and is not applied.
  bool _serverListCommitted = false;
  ChatListTimer _refreshDebounceTimer;
  bool _refreshInFlight = false;
  int _refreshRequestSeq = 0;
  bool _refreshRerunRequested = false;
  std::optional<int64_t> _lastRefreshStartedAtMs;
  std::optional<int64_t> _lastCallsRefreshAtMs;
  std::optional<int64_t> _lastMemberStatusesAtMs;
  std::optional<int64_t> _lastEncryptionModesAtMs;
  std::optional<int64_t> _lastFoldersRefreshAtMs;
  ChatListTimer _keyboardDeferTimer;
  QMetaObject::Connection _keyboardListener;
  bool _keyboardDeferArmed = false;
  ChatListTimer _auxRefreshTimer;
  bool _auxRefreshRunning = false;
  ChatListTimer _cachePersistTimer;
  bool _cachePersistPending = false;
  bool _factsPersistPending = false;
  // The chats of the stored list in its order, with the digests of the server's maps they were
  // completed from: while only the head is held, the server's list is compared with these.
  std::vector<std::pair<int64_t, std::string>> _storedSources;
  bool _storedSourcesRead = false;
  std::optional<size_t> _storedBadgesDigest;
  // Auxiliary runs under way (their writes to the held maps are tracked while any is), and
  // whether one of their steps wrote a map.
  int _auxiliaryDepth = 0;
  bool _auxiliaryWrote = false;
  std::optional<int64_t> _lastHeapReleaseMs;
  // The head-first start: whether only the head is held, whether its rest still waits, and
  // whether the list was shown already.
  bool _holdingHead = false;
  bool _restPending = false;
  bool _shown = false;
  ChatListTimer _restTimer;
  // The whole stored list waits for the server's (`kStoredRestWait`).
  bool _storedRestPending = false;
  ChatListTimer _storedRestTimer;
  // The chats the head brought: one of them the list no longer holds when the whole list comes
  // was removed meanwhile, and the stored list does not bring it back.
  std::unordered_set<int64_t> _storedHeadIds;
};

}  // namespace tamrix

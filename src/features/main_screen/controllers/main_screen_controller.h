#pragma once

#include "core/json.h"
#include "features/main_screen/controllers/contact_request_rules.h"
#include "models/date_range.h"
#include "platform/app_lifecycle.h"
#include "router/page_spec.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;
class UpdateProvider;

// The state and duties of the main screen, without widgets: the active tab and which tabs were
// built, the per-tab search, the shared date filter, the calls filter and badge, the chat the split
// view shows, the back sequence, the unread refresh with its limits, and the start-up duties
// (contact requests, the update check). The screen draws it and forwards its events here.
class MainScreenController : public QObject {
  Q_OBJECT
public:
  static constexpr int kTabs = 4;
  static constexpr int64_t kRefreshIntervalMs = 15'000;
  static constexpr int64_t kResumeQuietMs = 10'000;
  static constexpr std::chrono::milliseconds kUpdateCheckDelay{3000};
  static constexpr std::chrono::milliseconds kDeviceSetupDelay{5000};

  // What the controller reaches outside itself. Every member may be empty.
  struct Ports {
    // The router's go to "/?tab=<index>".
    std::function<void(int index)> goToTab;
    // `UnreadCountService`: hand it the REST client, refresh, and whether it has synchronised once.
    std::function<void()> giveUnreadApi;
    std::function<QCoro::Task<void>()> refreshUnread;
    std::function<bool()> unreadSynced;
    // The header search.
    std::function<bool()> searchOpen;
    std::function<void()> closeSearch;
    // "moveToBackground" on "com.tamrix.app/lifecycle"; throws on failure.
    std::function<QCoro::Task<void>()> moveToBackground;
    // `ContactsService::addContactByCode(slotId, treatExistingAsSuccess)`; throws on failure.
    std::function<QCoro::Task<void>(QString slotId)> addContact;
    // Marks all missed calls viewed.
    std::function<void()> markMissedViewed;
    // The updater, when one is registered.
    std::function<UpdateProvider*()> updates;
    // The notification tap that waited for a main screen (`tryHandlePendingNavigation`).
    std::function<QCoro::Task<void>()> handlePendingNavigation;
  };

  enum class BackStep { closedSearch, clearedDateRange, clearedQuery, minimised, minimiseFailed };

  MainScreenController(Clock& clock, Ports ports, const MainScreenArgs& args, QObject* parent = nullptr);
  ~MainScreenController() override;

  // Opening: lifecycle observation and the 3 s / 5 s timers. `onFirstFrame` runs what waits for the
  // first frame (the forced unread refresh, a queued notification tap). `close` stops everything; late work then does nothing.
  void open(AppLifecycle& lifecycle = AppLifecycle::instance());
  void onFirstFrame();
  void close();
  bool isOpen() const { return _open; }

  // New inputs from the router; returns whether anything changed.
  bool applyArgs(const MainScreenArgs& args);

  int activeTab() const { return _activeTab; }
  bool visited(int tab) const { return tab >= 0 && tab < kTabs && _visited[tab]; }
  const QString& settingsSection() const { return _section; }
  std::optional<int64_t> splitSelectedChatId() const { return _splitChatId; }
  // The chat the split view is handed: its own last pick, else the route's.
  std::optional<int64_t> splitInitialChatId() const { return _splitChatId ? _splitChatId : _args.chatId; }
  const MainScreenArgs& args() const { return _args; }

  // Tab changes go through the router; the screen follows with the new `tab` input.
  void changeTab(int index);
  // The chats pill of the split layout: changes tab, or returns true when the folders menu opens.
  bool chatsPillTapped(bool foldersOrArchiveExist);
  void callsPillTapped();
  void setMissedOnly(bool missedOnly);
  bool missedOnly() const { return _missedOnly; }
  void reportMissedCount(int count);
  int callsBadge() const { return _callsBadge; }
  void reportSelectedChat(int64_t chatId);

  // Header search and filters.
  QString query(int tab) const { return tab >= 0 && tab < kTabs ? _queries[tab] : QString(); }
  QString currentQuery() const { return _queries[_activeTab]; }
  std::optional<QString> searchQueryForBar() const;
  bool searchTyping() const { return _searchTyping; }
  const std::optional<DateRange>& dateRange() const { return _dateRange; }
  bool filtersActive() const { return _dateRange.has_value() || !currentQuery().isEmpty(); }
  QString historyKey() const { return QStringLiteral("main_tab_search_") + QString::number(_activeTab); }
  void onSearchChanged(const QString& text);
  void onSearchClosed();
  void onDateRangeChanged(const std::optional<DateRange>& range);
  void clearAllFilters();

  static QString tabTitle(int tab);
  static QString searchHint(int tab);

  QCoro::Task<BackStep> back();

  QCoro::Task<void> refreshUnreadCounts(bool force);
  bool unreadRefreshRunning() const { return _refreshRunning; }
  void onLifecycleState(AppLifecycleState state);

  // Contact requests: each event; the sheet's answer; the add-back.
  void onContactRequest(const Json& event);
  void contactSheetClosed() { _sheetOpen = false; }
  bool contactSheetOpen() const { return _sheetOpen; }
  QCoro::Task<void> acceptContactRequest(QString slotId, QString name);

  QCoro::Task<void> checkForUpdatesOnStartup();
  bool updateCheckRunning() const { return _updateCheckRunning; }

Q_SIGNALS:
  void changed();
  // Open the contact-request sheet for this sender.
  void contactRequestSheet(const tamrix::ContactRequestRules::Sender& sender);

private:
  void _setActive(int tab);

  Clock& _clock;
  Ports _ports;
  MainScreenArgs _args;
  bool _open = false;
  int _activeTab = 0;
  std::array<bool, kTabs> _visited{};
  QString _section;
  std::array<QString, kTabs> _queries;
  bool _searchTyping = false;
  std::optional<DateRange> _dateRange;
  bool _missedOnly = false;
  int _callsBadge = 0;
  std::optional<int64_t> _splitChatId;
  bool _refreshRunning = false;
  std::optional<int64_t> _lastRefreshStartMs;
  std::optional<int64_t> _leftForegroundMs;
  bool _sheetOpen = false;
  bool _updateCheckRunning = false;
  ClockTimer* _updateTimer = nullptr;
  ClockTimer* _deviceTimer = nullptr;
  QMetaObject::Connection _lifecycleConnection;
};

}  // namespace tamrix

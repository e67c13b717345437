#pragma once

#include "calls/history/call_history_entry.h"
#include "core/json.h"
#include "features/calls/screens/history/call_history_rows_view.h"
#include "models/date_range.h"
#include "services/chat/chat_name_helper.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tamrix {

class AppNotificationService;
class GlassOverlay;
class Clock;

// The call a row's button or a callback would place, as the call service takes it.
struct CallHistoryCallRequest {
  int64_t chatId = 0;
  QString name;
  std::vector<Json> participants;
  bool withVideo = false;
  QString chatType = QStringLiteral("direct");
  bool operator==(const CallHistoryCallRequest&) const = default;
};

// What the calls tab reads and asks of the call history and the call service.
struct CallHistoryScreenPorts {
  std::function<std::vector<calls::CallHistoryEntry>()> history;
  std::function<int()> unviewedMissedCount;
  std::function<void()> markMissedAsViewed;
  // Removes the entry here at once; the server keeps its copy until `confirmDelete`.
  std::function<void(QString callId)> deleteEntry;
  std::function<void(QString callId)> confirmDelete;
  std::function<void(calls::CallHistoryEntry entry)> restoreEntry;
  // Calls `onChange` whenever the history changed, for as long as `context` lives.
  std::function<QMetaObject::Connection(QObject* context, std::function<void()> onChange)> subscribe;
  std::function<void(CallHistoryCallRequest request)> startCall;
  // Opens the chat's conversation over the window (when the tab has no `onOpenChat` of its own).
  std::function<void(int64_t chatId, QString title)> openChat;
  // The local contact book, whose names the rows take; and its sync with the server, started
  // once it is read. None: the rows name calls as they were recorded.
  ChatNameHelper::ContactsLoader loadContacts;
  std::function<void()> syncContacts;
};

// The calls tab of the main screen and the split view's calls list: the history newest first under
// day headers, filtered by the main screen's query, date range and missed-only switch. It reports
// the unviewed missed calls to the badge and marks them viewed once a missed row was shown. A
// swiped row goes at once behind an undo toast; the server's copy goes only when that toast
// closed without "Отмена".
class CallHistoryScreen : public QWidget {
  Q_OBJECT
public:
  struct Inputs {
    QString query;
    std::optional<DateRange> dateRange;
    bool missedOnly = false;
    double topInset = 68;
    // The list of the stand-alone call screen: it marks missed calls viewed at most once, and
    // shows the calls' own empty state even while searching.
    bool standalone = false;
    bool operator==(const Inputs&) const = default;
  };
  struct Callbacks {
    std::function<void(int count)> onMissedCountChanged;
    // The split view shows the chat itself; none: the conversation opens over the window.
    std::function<void(int64_t chatId, const QString& title, const std::optional<QString>& avatar)> onOpenChat;
  };

  CallHistoryScreen(CallHistoryScreenPorts ports, Clock& clock, AppNotificationService& toasts, Inputs inputs,
                    Callbacks callbacks, QWidget* parent = nullptr);

  void setInputs(const Inputs& inputs);
  const Inputs& inputs() const { return _inputs; }
  CallHistoryRowsView* rowsView() const { return _rowsView; }
  // The name recorded for the call: the peer's name when it has one, else the title.
  static QString displayNameOf(const calls::CallHistoryEntry& entry);
  // The name a row shows: the contact book's for the peer, else the recorded one.
  QString rowName(const calls::CallHistoryEntry& entry) const;
  // The call a row's button places; none (with the warning shown) when the entry cannot be called.
  std::optional<CallHistoryCallRequest> quickCallRequest(const calls::CallHistoryEntry& entry) const;
  // The call back of the details sheet and the quick call; none (with the warning shown) when the
  // entry cannot be called back.
  std::optional<CallHistoryCallRequest> callBackRequest(const calls::CallHistoryEntry& entry) const;
  // The sheet or modal open over the window, if any.
  GlassOverlay* openSurface() const;

private:
  void _rebuild();
  static QCoro::Task<void> _loadContactsIndex(QPointer<CallHistoryScreen> self);
  void _maybeMarkMissedViewed(const calls::CallHistoryEntry& entry);
  void _callFromRow(const QString& callId);
  void _delete(const QString& callId);
  void _showDetails(const QString& callId);
  void _showQuickCall(const QString& callId);
  void _showActions(const QString& callId);
  void _callBack(const calls::CallHistoryEntry& entry);
  void _openChat(const calls::CallHistoryEntry& entry);
  std::optional<calls::CallHistoryEntry> _entry(const QString& callId) const;

  CallHistoryScreenPorts _ports;
  Clock& _clock;
  QPointer<AppNotificationService> _toasts;
  Inputs _inputs;
  Callbacks _callbacks;
  QScrollArea* _scroll;
  QVBoxLayout* _contentLayout;
  CallHistoryRowsView* _rowsView;
  QWidget* _empty = nullptr;
  QString _emptyKey;
  std::vector<calls::CallHistoryEntry> _shown;
  bool _missedViewedScheduled = false;
  ChatNameHelper::ContactsMap _contactNames;
  // The contact book is read once there is a call to name: a start with no calls does not pay for
  // a book of thousands of names.
  bool _contactsIndexRequested = false;
  QPointer<GlassOverlay> _surface;
};

}  // namespace tamrix

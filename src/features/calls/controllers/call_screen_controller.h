#pragma once

#include "core/json.h"
#include "features/calls/controllers/call_screen_port.h"
#include "services/chat/chat_name_helper.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// The call as `startCallFromChat` takes it.
struct CallScreenStartRequest {
  int64_t chatId = 0;
  QString title;
  Json members = Json::array();
  bool withVideo = false;
  QString chatType = QStringLiteral("direct");
  bool operator==(const CallScreenStartRequest&) const = default;
};

// The logic of the call screen's frame, in its two forms (no widgets): the stand-alone page of
// `/call` with its own search, missed-only switch and navigation, and the calls tab of the main
// screen, whose header owns those. It decides whether the call side or the history shows, keeps
// the screen's visibility with the call service, tells the phase changes as toasts, starts the
// call that the route's arguments ask for, and handles back and the navigation bar.
class CallScreenController : public QObject {
  Q_OBJECT
public:
  // `listPane`: the calls list of the split view, which holds the history only; a call there is on
  // the `/call` page, not squeezed into the list's column.
  enum class Form { standalone, embedded, listPane };
  static constexpr std::chrono::milliseconds kSearchDebounce{220};
  static constexpr int kNavIndex = 1;

  struct Ports {
    CallScreenPort* calls = nullptr;
    std::function<int()> unviewedMissedCount;
    std::function<void()> markMissedAsViewed;
    // The local contact book, for the name of the person the route asks to call.
    ChatNameHelper::ContactsLoader loadContacts;
    // The router: its location, going somewhere, and stepping back.
    std::function<QString()> location;
    std::function<void(QString location)> go;
    std::function<bool()> canPop;
    std::function<void()> pop;
    // "moveToBackground" on the lifecycle channel; throws on failure.
    std::function<QCoro::Task<void>()> moveToBackground;
    // The rating dialog the summary's "Оценить" opens, over the window (the screen is gone by then).
    std::function<void(QString callId, std::chrono::seconds duration)> openRating;
  };

  CallScreenController(Form form, Json routeArgs, Ports ports, Clock& clock, QObject* parent = nullptr);
  ~CallScreenController() override;

  Form form() const { return _form; }
  CallScreenPort* port() const { return _calls; }
  // The summary's "Оценить" opens this (the screen that sets it may be gone by then).
  void setOpenRating(std::function<void(QString callId, std::chrono::seconds duration)> open) {
    _ports.openRating = std::move(open);
  }
  // The minimise button: the call goes on, the window goes where the call was started from.
  void minimize();
  const CallScreenCallState& call() const { return _call; }
  // The call side shows instead of the history.
  bool showsCallView() const;
  bool hangingUp() const { return _hangingUp; }

  // The stand-alone search: trimmed and lower-cased, applied 220 ms after the last edit, at once
  // when it becomes empty or the search closes.
  void searchEdited(const QString& text);
  void searchClosed();
  const QString& historyQuery() const { return _query; }
  bool missedOnly() const { return _missedOnly; }
  // The missed calls nobody has looked at, as the missed-only switch counts them.
  int unviewedMissedCount() const { return _unviewed; }
  // Switching it on marks the missed calls viewed.
  void setMissedOnly(bool missedOnly);
  int navIndex() const { return _navIndex; }
  void navTapped(int index);

  // The screen was shown again: another screen may have cleared the visibility meanwhile.
  void shown();
  // Whether the screen is on screen now: a hidden tab or a page under another tells no phase
  // changes, so one change shows one toast.
  void setOnScreen(bool onScreen) { _onScreen = onScreen; }
  // Run once after the screen's first frame.
  QCoro::Task<void> checkAutoStartCall();
  // Ends the call from the hang-up button: withdraws one that rings out (and one this device
  // prepares), leaves it otherwise, goes back where the call was started from and, after more
  // than a second, shows the summary with its offer to rate. A second press does nothing.
  QCoro::Task<void> hangup();
  // Refuses the ringing invite; shares the hang-up's flag.
  QCoro::Task<void> declineIncoming(QString callId);
  // "Звонок завершён с … · …" with "Оценить" (only with a call id to rate).
  void showPostCallSummary(const QString& callId, std::chrono::seconds duration, const std::optional<QString>& title);
  // The back key of the stand-alone page.
  QCoro::Task<void> backRequested();

  // What the route's arguments ask: `{"action":"start_call","chatId":…,"contactSlotId":…}`, with
  // the peer's name still to be resolved (`title` is the chat title, "Звонок" by default).
  // None unless the action is "start_call"; a request without a chat id has `chatId` 0.
  struct AutoStart {
    std::optional<int64_t> chatId;
    QString chatTitle;
    std::optional<QString> slotId;
    std::optional<int64_t> userId;
    std::optional<QString> avatarUrl;
  };
  static std::optional<AutoStart> readAutoStart(const Json& routeArgs);
  static CallScreenStartRequest startRequest(const AutoStart& start, const QString& resolvedName);

Q_SIGNALS:
  void changed();

private:
  void _onServiceUpdate();
  int _readUnviewed() const;
  void _showPhaseToast(CallPhase phase) const;
  void _applyQuery(const QString& query);
  static QCoro::Task<void> _runAutoStart(QPointer<CallScreenController> self, AutoStart start);
  static QCoro::Task<void> _toBackground(std::function<QCoro::Task<void>()> move);
  static QCoro::Task<void> _leaveDetached(QPointer<CallScreenPort> calls);

  Form _form;
  Json _routeArgs;
  Ports _ports;
  QPointer<CallScreenPort> _calls;
  Clock& _clock;
  CallScreenCallState _call;
  bool _callViewActive = false;
  std::optional<CallPhase> _lastPhase;
  std::optional<int> _visibilityGeneration;
  bool _autoStartChecked = false;
  bool _hangingUp = false;
  bool _onScreen = true;
  bool _missedOnly = false;
  int _unviewed = 0;
  int _navIndex = kNavIndex;
  QString _query;
  QString _pendingQuery;
  ClockTimer* _debounce = nullptr;
};

}  // namespace tamrix

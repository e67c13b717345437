/*
 * Shows the call history and turns gestures on its rows into calls, chats, sheets and deletions,
 * reaching data through the callables in _ports. _rebuild is the centre: it reads the history,
 * filters it into _shown, turns that into rows for the view and switches between list and empty
 * state. It runs at construction, on changed inputs, on a notification from the subscription and
 * once the contact names arrive. Signals from the rows carry only a call id, which _entry looks up
 * in _shown. Surfaces and delayed callbacks hold copies and a QPointer, since the screen may be
 * gone when they run.
 */
#include "features/calls/screens/history/call_history_screen.h"

#include "core/clock.h"
#include "core/frame_scheduler.h"
#include "features/calls/controllers/call_history_presentation.h"
#include "features/calls/screens/history/call_details_sheet.h"
#include "features/calls/screens/history/quick_call_modal.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tamrix {

namespace {

constexpr std::chrono::milliseconds kUndoToast{5000};

// Runs `closed` once the toast has been on screen and left it without its action being used.
// It lives with the toast queue, not with the screen: a tab closed while its toast still shows
// must not keep the server's copy of a deleted call for ever.
void watchUndoToast(AppNotificationService& toasts, std::shared_ptr<const AppNotification> note,
                    std::shared_ptr<bool> undone, std::function<void()> closed) {
  // As a child of the queue the watcher dies with it, and closed is then not called.
  auto* watcher = new QObject(&toasts);
  // Shared pointers, because the lambda exists in two copies, one in the connection and one called
  // directly below; plain flags would drift apart between them.
  auto shown = std::make_shared<bool>(false);
  auto decided = std::make_shared<bool>(false);
  QPointer<AppNotificationService> queue(&toasts);
  QPointer<QObject> self(watcher);
  auto check = [queue, self, note, undone, shown, decided, closed] {
    if (!queue || !self || *decided) return;
    if (queue->current() == note) {
      *shown = true;
      return;
    }
    // The toast may still be waiting behind others. Not being current counts as gone only after it
    // has been current once.
    if (!*shown) return;
    // Gone from the screen: decided once, whatever the queue does next.
    *decided = true;
    // Deletion is deferred, so further changes can still reach the watcher; the decided flag turns
    // those away.
    self->deleteLater();
    if (!*undone && closed) closed();
  };
  // Connected before the toast is queued so that a change raised by enqueue itself is not missed.
  // The direct call afterwards looks at the resulting state once more; repeating it does no harm.
  QObject::connect(&toasts, &AppNotificationService::changed, watcher, check);
  toasts.enqueue(note);
  check();
}

}  // namespace

CallHistoryScreen::CallHistoryScreen(CallHistoryScreenPorts ports, Clock& clock, AppNotificationService& toasts,
                                     Inputs inputs, Callbacks callbacks, QWidget* parent)
    : QWidget(parent),
      _ports(std::move(ports)),
      _clock(clock),
      _toasts(&toasts),
      _inputs(std::move(inputs)),
      _callbacks(std::move(callbacks)) {
  setObjectName(QStringLiteral("call_history_screen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("call_history_scroll"));
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setWidgetResizable(true);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _scroll->viewport()->setAutoFillBackground(false);
  auto* content = new QWidget;
  _contentLayout = new QVBoxLayout(content);
  _rowsView = new CallHistoryRowsView(content);
  _contentLayout->addWidget(_rowsView);
  _contentLayout->addStretch(1);
  _scroll->setWidget(content);
  // The glass background of the main screen shows through the list.
  content->setAutoFillBackground(false);
  layout->addWidget(_scroll);

  connect(_rowsView, &CallHistoryRowsView::callTapped, this, &CallHistoryScreen::_callFromRow);
  connect(_rowsView, &CallHistoryRowsView::deleteSwiped, this, &CallHistoryScreen::_delete);
  connect(_rowsView, &CallHistoryRowsView::entryTapped, this, &CallHistoryScreen::_showDetails);
  connect(_rowsView, &CallHistoryRowsView::avatarTapped, this, &CallHistoryScreen::_showQuickCall);
  // The pointer position is dropped, because the action surface is anchored to the rows view.
  connect(_rowsView, &CallHistoryRowsView::menuRequested, this,
          [this](const QString& callId, QPoint) { _showActions(callId); });
  if (_ports.subscribe) {
    QPointer<CallHistoryScreen> self(this);
    _ports.subscribe(this, [self] {
      if (self) self->_rebuild();
    });
  }
  _rebuild();
}

// Works through self rather than the object, as the screen can be destroyed while the contacts
// load; it is tested again right after the wait. On failure the request flag stays set, so later
// rebuilds do not try again.
QCoro::Task<void> CallHistoryScreen::_loadContactsIndex(QPointer<CallHistoryScreen> self) {
  std::vector<Contact> contacts;
  try {
    auto loading = self->_ports.loadContacts();
    contacts = co_await loading;
  } catch (...) {
    // Without the book the rows keep the names the calls were recorded with.
    co_return;
  }
  if (!self) co_return;
  if (self->_ports.syncContacts) self->_ports.syncContacts();
  self->_contactNames = ChatNameHelper::buildContactsMap(contacts);
  self->_rebuild();
}

// Resolves the name with the contact map, which _loadContactsIndex fills. Rows built before that
// are named anew by the rebuild at its end.
QString CallHistoryScreen::rowName(const calls::CallHistoryEntry& entry) const {
  const std::optional<QString> userId =
      entry.peerUserId ? std::optional<QString>(QString::number(*entry.peerUserId)) : std::nullopt;
  return ChatNameHelper::resolveParticipantName(displayNameOf(entry), &_contactNames, entry.title, std::nullopt,
                                                userId);
}

void CallHistoryScreen::setInputs(const Inputs& inputs) {
  // Equal inputs return early, which spares a full rebuild.
  if (inputs == _inputs) return;
  _inputs = inputs;
  _rebuild();
}

QString CallHistoryScreen::displayNameOf(const calls::CallHistoryEntry& entry) {
  // A recorded name of nothing but spaces counts as missing and gives way to the title. The
  // trimming is only for the test; the name is returned as recorded.
  if (entry.peerName && !entry.peerName->trimmed().isEmpty()) return *entry.peerName;
  return entry.title;
}

// Looks only among the entries that passed the current filter and returns a copy. An id that has
// been deleted or filtered out gives nullopt, and the callers then do nothing.
std::optional<calls::CallHistoryEntry> CallHistoryScreen::_entry(const QString& callId) const {
  for (const calls::CallHistoryEntry& entry : _shown) {
    if (entry.callId == callId) return entry;
  }
  return std::nullopt;
}

// Order matters: _shown is replaced before the rows are grouped, because the groups refer to
// entries by their index in it, and the marking flag is reset before the loop that may set it
// again.
void CallHistoryScreen::_rebuild() {
  const FrameScheduler::BuildScope building;
  const std::vector<calls::CallHistoryEntry> all =
      _ports.history ? _ports.history() : std::vector<calls::CallHistoryEntry>{};
  const int unviewed = _ports.unviewedMissedCount ? _ports.unviewedMissedCount() : 0;
  // A missed call that arrived after the last marking is marked again.
  if (unviewed > 0 && !_inputs.standalone) _missedViewedScheduled = false;
  if (_callbacks.onMissedCountChanged) {
    QPointer<CallHistoryScreen> self(this);
    // Reported after the frame rather than during the build, so a listener does not run in the
    // middle of it. The count is the one read above.
    FrameScheduler::instance().addPostFrameCallback([self, unviewed] {
      if (self && self->_callbacks.onMissedCountChanged) self->_callbacks.onMissedCountChanged(unviewed);
    });
  }
  std::optional<std::pair<QDate, QDate>> days;
  // Both ends become calendar days in local time: with a zone three hours ahead, 22:30 UTC already
  // belongs to the next day.
  if (_inputs.dateRange)
    days = std::make_pair(_inputs.dateRange->start.toLocalTime().date(), _inputs.dateRange->end.toLocalTime().date());
  _shown = CallHistoryPresentation::filter(all, _inputs.missedOnly, _inputs.query, days);
  // Contacts are requested at most once per screen, and only when there is a call to name.
  if (!all.empty() && !_contactsIndexRequested && _ports.loadContacts) {
    _contactsIndexRequested = true;
    // After this build: the index's own rebuild must not run inside it.
    QMetaObject::invokeMethod(
        this, [this] { _loadContactsIndex(QPointer<CallHistoryScreen>(this)); }, Qt::QueuedConnection);
  }

  auto rows = std::make_shared<std::vector<CallHistoryListRow>>();
  for (const CallHistoryRow& row : CallHistoryPresentation::groupByDate(_shown, _clock.nowUtc())) {
    CallHistoryListRow out;
    if (row.isHeader()) {
      out.label = row.label;
    } else {
      const calls::CallHistoryEntry& entry = _shown[size_t(row.entry)];
      out.entry = entry;
      out.displayName = rowName(entry);
      out.status = CallHistoryPresentation::rowStatus(entry);
      out.timeText = CallHistoryPresentation::timeText(entry);
      // Called for entries on show only, so a missed call hidden by the filter does not set off
      // the marking.
      _maybeMarkMissedViewed(entry);
    }
    rows->push_back(std::move(out));
  }

  const int top = int(_inputs.topInset + 16);
  if (_shown.empty()) {
    const bool searching = !_inputs.standalone && (!_inputs.query.isEmpty() || _inputs.dateRange.has_value());
    // The key tells whether the present empty state can stay: a rebuild with the same query keeps
    // the widget, a new query replaces it. The prefix keeps a search for the word calls apart from
    // the plain state. A date range alone also counts as a search, a missed-only filter does not.
    const QString key = searching ? QStringLiteral("search:") + _inputs.query : QStringLiteral("calls");
    if (!_empty || key != _emptyKey) {
      delete _empty;
      _empty = searching ? EmptyState::searchEmpty(_inputs.query) : EmptyState::calls();
      _empty->setObjectName(searching ? QStringLiteral("call_history_search_empty")
                                      : QStringLiteral("call_history_empty"));
      _empty->setParent(this);
      _emptyKey = key;
      layout()->addWidget(_empty);
    }
    // With no list to scroll, the inset goes on the outer layout and moves the empty state down.
    layout()->setContentsMargins(0, top, 0, 0);
    _scroll->hide();
    _empty->show();
  } else {
    if (_empty) {
      delete _empty;
      _empty = nullptr;
      _emptyKey.clear();
    }
    // The outer margin goes back to zero and the inset moves into the scrolled content, so the
    // rows can scroll through the space under the header instead of being cut off below it.
    layout()->setContentsMargins(0, 0, 0, 0);
    // Room under the header above and for the floating navigation bar below.
    _contentLayout->setContentsMargins(0, top, 0, 100);
    _scroll->show();
  }
  // Also runs for an empty result, so the hidden view does not keep rows that are gone.
  _rowsView->setRows(std::move(rows));
}

void CallHistoryScreen::_maybeMarkMissedViewed(const calls::CallHistoryEntry& entry) {
  // The flag goes up with the first missed row, so several missed calls in one build schedule a
  // single marking.
  if (_missedViewedScheduled || entry.result != calls::CallResult::missed) return;
  if (!_ports.unviewedMissedCount || _ports.unviewedMissedCount() == 0) return;
  _missedViewedScheduled = true;
  QPointer<CallHistoryScreen> self(this);
  // Put off until after the frame because this runs inside _rebuild, and marking may notify the
  // subscription and start another one. The count is read again afterwards to report the value
  // left by the marking.
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (!self) return;
    if (self->_ports.markMissedAsViewed) self->_ports.markMissedAsViewed();
    if (self->_callbacks.onMissedCountChanged)
      self->_callbacks.onMissedCountChanged(self->_ports.unviewedMissedCount ? self->_ports.unviewedMissedCount() : 0);
  });
}

// Builds a request from the recorded data alone, without the contact book. The chat is required;
// with a chat but no peer the request goes out with an empty participant list. A refusal shows its
// warning here, so callers just test the result.
std::optional<CallHistoryCallRequest> CallHistoryScreen::quickCallRequest(const calls::CallHistoryEntry& entry) const {
  if (!entry.chatId && !entry.peerUserId) {
    AppNotificationService::warning(QStringLiteral("Недостаточно данных для звонка"));
    return std::nullopt;
  }
  if (!entry.chatId) {
    // A call is placed in a chat; a peer alone is not enough to reach him.
    AppNotificationService::warning(QStringLiteral("Для перезвона требуется ID чата"));
    return std::nullopt;
  }
  CallHistoryCallRequest request;
  request.chatId = *entry.chatId;
  request.name = displayNameOf(entry);
  request.withVideo = entry.withVideo;
  if (entry.peerUserId) {
    Json member = Json::object();
    // The peer is the only participant listed, and a missing or empty picture address is written
    // as an explicit null so that the key is present in either case.
    member["user_id"] = *entry.peerUserId;
    member["name"] = request.name.toStdString();
    if (entry.peerAvatarUrl && !entry.peerAvatarUrl->isEmpty())
      member["avatar_url"] = entry.peerAvatarUrl->toStdString();
    else
      member["avatar_url"] = nullptr;
    request.participants.push_back(std::move(member));
  }
  return request;
}

std::optional<CallHistoryCallRequest> CallHistoryScreen::callBackRequest(const calls::CallHistoryEntry& entry) const {
  // Repeats the checks of quickCallRequest to word the first warning for a call back. As they come
  // first, the ones inside find nothing to refuse and the user sees a single warning.
  if (!entry.chatId && !entry.peerUserId) {
    AppNotificationService::warning(QStringLiteral("Недостаточно данных для перезвона"));
    return std::nullopt;
  }
  if (!entry.chatId) {
    AppNotificationService::warning(QStringLiteral("Для перезвона требуется ID чата"));
    return std::nullopt;
  }
  return quickCallRequest(entry);
}

void CallHistoryScreen::_callBack(const calls::CallHistoryEntry& entry) {
  std::optional<CallHistoryCallRequest> request = callBackRequest(entry);
  // A call back names the person as the contact book does.
  if (request) {
    // quickCallRequest wrote the recorded name both into the request and into its participant, so
    // both are replaced.
    request->name = rowName(entry);
    for (Json& member : request->participants) member["name"] = request->name.toStdString();
  }
  if (request && _ports.startCall) _ports.startCall(std::move(*request));
}

void CallHistoryScreen::_openChat(const calls::CallHistoryEntry& entry) {
  if (!entry.chatId) {
    AppNotificationService::warning(QStringLiteral("Для этой записи нет связанного чата"));
    return;
  }
  // A callback given by the owner takes precedence; the port is used only without one.
  if (_callbacks.onOpenChat) {
    _callbacks.onOpenChat(*entry.chatId, rowName(entry), std::nullopt);
    return;
  }
  if (_ports.openChat) _ports.openChat(*entry.chatId, rowName(entry));
}

GlassOverlay* CallHistoryScreen::openSurface() const {
  // A surface that is already closing counts as none. This lets an action close the list and open
  // the details at once, where the openSurface check would otherwise refuse it.
  return _surface && !_surface->isClosing() ? _surface.data() : nullptr;
}

void CallHistoryScreen::_showDetails(const QString& callId) {
  const std::optional<calls::CallHistoryEntry> entry = _entry(callId);
  if (!entry || openSurface()) return;
  QPointer<CallHistoryScreen> self(this);
  // The sheet works on its own copy, since a rebuild may replace _shown while it is open.
  const calls::CallHistoryEntry copy = *entry;
  auto callBack = [self, copy] {
    if (self) self->_callBack(copy);
  };
  // Left empty when the entry has no chat, which makes the sheet leave out its chat button.
  std::function<void()> openChat;
  if (copy.chatId) {
    openChat = [self, copy] {
      if (self) self->_openChat(copy);
    };
  }
  _surface =
      CallDetailsSheet::open(window(), copy, rowName(copy), std::nullopt, callBack, openChat, rowsView()->avatarPictures());
}

void CallHistoryScreen::_showQuickCall(const QString& callId) {
  const std::optional<calls::CallHistoryEntry> entry = _entry(callId);
  if (!entry || openSurface()) return;
  QPointer<CallHistoryScreen> self(this);
  const calls::CallHistoryEntry copy = *entry;
  // Confirming goes through _callBack, so this path uses the contact name, unlike the call button
  // on the row.
  _surface = QuickCallModal::open(window(), copy, rowName(copy), [self, copy] {
    if (self) self->_callBack(copy);
  });
}

void CallHistoryScreen::_showActions(const QString& callId) {
  const std::optional<calls::CallHistoryEntry> entry = _entry(callId);
  if (!entry || openSurface()) return;
  QPointer<CallHistoryScreen> self(this);
  const calls::CallHistoryEntry copy = *entry;
  AdaptiveActionSurfaceOptions options;
  options.title = QStringLiteral("Действия со звонком");
  options.icon = GlassIcon::moreVert;
  options.desktopWidth = 380;
  options.maxHeightFactor = 0.55;
  options.contentPadding = QMargins(16, 8, 16, 16);
  options.desktopMode = AdaptiveActionSurfaceDesktopMode::popover;
  options.anchor = _rowsView;
  options.builder = [self, copy](std::function<void(const QVariant&)> close) -> QWidget* {
    // A row closes the surface before its action runs.
    auto act = [self, close](std::function<void(CallHistoryScreen&)> action) -> std::function<void()> {
      return [self, close, action] {
        close({});
        if (self) action(*self);
      };
    };
    std::vector<GlassActionItem> items;
    items.push_back({copy.withVideo ? GlassIcon::videocam : GlassIcon::phone, QStringLiteral("Перезвонить"),
                     act([copy](CallHistoryScreen& s) { s._callBack(copy); })});
    items.push_back({GlassIcon::chatBubble, QStringLiteral("Перейти в чат"),
                     copy.chatId ? act([copy](CallHistoryScreen& s) { s._openChat(copy); }) : std::function<void()>()});
    items.push_back({GlassIcon::info, QStringLiteral("Показать детали"),
                     act([copy](CallHistoryScreen& s) { s._showDetails(copy.callId); })});
    items.push_back({GlassIcon::deleteBin, QStringLiteral("Удалить из истории"),
                     act([copy](CallHistoryScreen& s) { s._delete(copy.callId); }), true});
    items.push_back({GlassIcon::contentCopy, QStringLiteral("Копировать ID звонка"), act([copy](CallHistoryScreen&) {
                       QGuiApplication::clipboard()->setText(copy.callId);
                       AppNotificationService::info(QStringLiteral("ID звонка скопирован"));
                     })});
    auto* list = new GlassActionList(std::move(items), {});
    list->setObjectName(QStringLiteral("call_history_actions"));
    return list;
  };
  _surface = openAdaptiveActionSurface(window(), options);
}

// Calls at once, without a sheet, and keeps the recorded name from quickCallRequest.
void CallHistoryScreen::_callFromRow(const QString& callId) {
  const std::optional<calls::CallHistoryEntry> entry = _entry(callId);
  if (!entry) return;
  std::optional<CallHistoryCallRequest> request = quickCallRequest(*entry);
  if (request && _ports.startCall) _ports.startCall(std::move(*request));
}

// Deletes in two steps. The entry leaves the history at once, and the toast then decides the rest:
// pressing its action restores the copy, while letting it pass runs confirmDelete with the id.
void CallHistoryScreen::_delete(const QString& callId) {
  const std::optional<calls::CallHistoryEntry> entry = _entry(callId);
  if (!entry) return;
  const calls::CallHistoryEntry copy = *entry;
  if (_ports.deleteEntry) _ports.deleteEntry(callId);
  if (!_toasts) return;
  // Shared by the toast's action and the watcher: the action sets it, which blocks a second
  // restore and tells the watcher not to confirm.
  auto undone = std::make_shared<bool>(false);
  auto note = std::make_shared<AppNotification>();
  note->message = QStringLiteral("Звонок удалён");
  note->type = AppNotifyType::info;
  note->duration = kUndoToast;
  note->actionLabel = QStringLiteral("Отмена");
  // The ports are copied out instead of being reached through the screen, so undoing and
  // confirming still work after the tab is closed.
  auto restore = _ports.restoreEntry;
  note->action = [undone, restore, copy] {
    if (*undone) return;
    *undone = true;
    if (restore) restore(copy);
  };
  auto confirm = _ports.confirmDelete;
  watchUndoToast(*_toasts, note, undone, [confirm, callId] {
    if (confirm) confirm(callId);
  });
}

}  // namespace tamrix

// The conversation screen's header: the title bar in the page's or the pane's style, the
// participants strip of a classic group or the security pill of the other chats, their places,
// and the profiles the header and the rows open.
#include "core/frame_scheduler.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/widgets/compose_security_hint.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "features/conversation/controller/chat_controller.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "features/conversation/screens/conversation_participants_strip.h"
#include "features/conversation/screens/conversation_search_bar.h"
#include "features/conversation/screens/conversation_search_results.h"
#include "features/conversation/screens/conversation_swipe_layer.h"
#include "features/conversation/widgets/bubbles/call_back_dialog.h"
#include "features/conversation/widgets/message_list_view.h"
#include "widgets/app_bar/calendar_date_range_popover.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/qr/authorized_contact_qr_dialog.h"

#include <QLineEdit>
#include <QLocale>

#include <algorithm>

namespace tamrix {

namespace {

// Widest the header bar of the embedded pane gets, in pixels; on a wider pane it stays centred.
constexpr int kFloatingMaxWidth = 620;
constexpr double kPillHeight = 28;
// Room between the header and the first row when only the pill hangs under it.
constexpr double kPillRoom = 30;

// Reads the first usable value among several spellings of a key. Blank text, null, fractions and
// other kinds are skipped and the next key is tried, while a whole number becomes its digits: with
// {"slot_id": "", "slotId": 42} the result is "42". Text is returned untrimmed.
std::optional<QString> memberText(const Json& member, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (!member.is_object() || !member.contains(key)) continue;
    const Json& value = member[key];
    if (value.is_string() && !QString::fromStdString(value.get<std::string>()).trimmed().isEmpty())
      return toQString(value.get<std::string>());
    if (value.is_number_integer()) return QString::number(value.get<int64_t>());
  }
  return std::nullopt;
}

}  // namespace

GlassOverlay* ChatConversationScreen::profileSheet() const { return _profileSheet.data(); }

// Creates the header's widgets once, as children of the body, and connects them to the state. The
// message list must already exist, because the closing sync shows or hides it. Strip, pill, search
// bar and results start hidden, and the sync decides what is seen.
void ChatConversationScreen::_buildHeader() {
  AvatarCacheService& avatars = *_state->ports().avatars;
  _headerBar = new ConversationHeaderBar(avatars, _body);
  _strip = new ConversationParticipantsStrip(avatars, _body);
  _strip->hide();
  _pill = new ComposeSecurityHint(ComposeSecurityHint::Values{}, _body);
  _pill->setObjectName(QStringLiteral("security_pill"));
  // The pill floats over the messages, so clicks and scrolling go through it to what lies beneath.
  _pill->setAttribute(Qt::WA_TransparentForMouseEvents);
  _pill->hide();
  connect(_headerBar, &ConversationHeaderBar::backRequested, this, [this] { _state->handleBackNavigation(); });
  connect(_headerBar, &ConversationHeaderBar::actionTriggered, this, &ChatConversationScreen::_onHeaderAction);
  connect(_headerBar, &ConversationHeaderBar::avatarTapped, this, &ChatConversationScreen::_onHeaderAvatarTapped);
  connect(_headerBar, &ConversationHeaderBar::titleTapped, this, [this] { handleTitleTap(); });
  // The bar reports where its visible lower edge is, and the state keeps that in one of two
  // values, for the pane or for the page. The layout and the list's top inset read the same value
  // back, so both follow when the bar changes height.
  connect(_headerBar, &ConversationHeaderBar::bottomChanged, this, [this](double bottom) {
    if (_state->params().embedded)
      _state->handleFloatingHeaderVisualBottomChanged(bottom);
    else
      _state->handleAnchoredHeaderVisualBottomChanged(bottom);
  });
  _results = new ConversationSearchResults(avatars, _body);
  _results->hide();
  _searchBar = new ConversationSearchBar(_state->params().embedded, _body);
  _searchBar->hide();
  connect(_searchBar, &ConversationSearchBar::closeRequested, this, [this] { _state->closeSearch(); });
  connect(_searchBar, &ConversationSearchBar::textChanged, this,
          [this](const QString& text) { _state->onSearchChanged(text); });
  // The coroutine gets a guarded pointer, as the screen may close while the picker is open.
  connect(_searchBar, &ConversationSearchBar::periodRequested, this,
          [this] { pickSearchDateRange(QPointer<ChatConversationScreen>(this)); });
  connect(_results, &ConversationSearchResults::resultTapped, this,
          [this](const Message& message) { _state->openSearchResult(message); });
  connect(_strip, &ConversationParticipantsStrip::tapped, this, &ChatConversationScreen::_onStripTapped);
  connect(_state, &ChatConversationScreenState::senderProfileRequested, this,
          [this](const Message& message) { _openSenderProfile(QPointer<ChatConversationScreen>(this), message); });
  _syncHeader();
}

// Rebuilds the header's models from the state. Nothing is kept here between calls but the last
// strip hint, so it can run after any state change; before the header is built it does nothing.
void ChatConversationScreen::_syncHeader() {
  if (!_headerBar) return;
  const ChatConversationScreenState& state = *_state;
  const ConversationHeaderKind kind = state.headerKind();
  ConversationHeaderBar::Model model;
  model.floating = state.params().embedded;
  model.title = state.title();
  model.actions = state.headerActions();
  model.avatar.name = state.title();
  // A group-like chat shows the chat's own photo and no presence. A direct chat takes photo, id
  // and presence from its peer, and with no peer known the avatar has only the name to go by.
  if (kind.groupLike) {
    const std::optional<QString> url = state.chatAvatarUrl();
    if (url && !url->trimmed().isEmpty()) model.avatar.avatarUrl = url->trimmed();
  } else if (const std::optional<Json> peer = state.headerPeer()) {
    model.avatar.avatarUrl = memberText(*peer, {"avatar_url", "avatarUrl", "avatar"});
    model.avatar.userId = memberText(*peer, {"slot_id", "slotId"});
    // The user id is only a fallback: a peer with both keys is known by its slot.
    if (!model.avatar.userId) model.avatar.userId = memberText(*peer, {"user_id", "id"});
    // The peer's own presence keys first, else what the contact book last heard.
    const std::optional<QString> slot = ConversationHeaderRules::memberSlotId(*peer);
    model.avatar.isOnline =
        ConversationHeaderRules::peerOnline(*peer, slot ? state.contactForSlot(*slot) : std::nullopt);
    model.avatar.showOnlineIndicator = true;
  }
  _headerBar->setModel(model);
  _headerBar->setAppBarVM(state.appBarVM());

  const ComposeHintVM hint = state.composeHintVM();
  ComposeSecurityHint::Values values;
  values.isGroup = kind.groupLike;
  values.mode = hint.mode;
  values.groupSummary = hint.summary;
  values.statusTextOverride = ConversationHeaderRules::typingLine(hint.typingName);
  values.maxWidth = 220;
  const bool search = state.isSearchMode();
  // Exactly one of strip and pill is in use: the strip for a classic group, the pill for every
  // other chat. The other one is hidden each time, which also covers a chat whose kind changes
  // while it is open.
  if (kind.classicGroup) {
    ConversationParticipantsStrip::Model strip;
    strip.participants = state.groupHeaderMembers();
    strip.expanded = state.stripExpanded();
    strip.floating = state.params().embedded;
    _strip->setModel(strip);
    // The strip's pill repaints only when its view model changes.
    if (_stripHint != hint) {
      _stripHint = hint;
      _strip->setHint(values);
    }
    // An empty strip is hidden too, so a group whose members are not known yet shows neither strip
    // nor pill.
    _strip->setVisible(!search && !strip.participants.empty());
    _pill->hide();
  } else {
    _strip->hide();
    _pill->setValues(values);
    // In selection mode the pill gives way as well, unlike the strip.
    _pill->setVisible(!search && !state.controller().isSelectionMode());
  }
  _headerBar->setVisible(!search);
  _syncSearch();
}

// Brings search bar, results and list in line with the search state.
void ChatConversationScreen::_syncSearch() {
  if (!_searchBar) return;
  const ChatConversationScreenState& state = *_state;
  const bool search = state.isSearchMode();
  // Only entering or leaving the search resets the field. Without this check each sync during the
  // search would wipe what the user is typing.
  if (search != _searchShown) {
    _searchShown = search;
    // The field keeps its text only while the search lasts.
    _searchBar->reset();
    _searchBar->setVisible(search);
    if (search) {
      QPointer<ConversationSearchBar> bar(_searchBar);
      // The focus is queued until control is back in the event loop, when the bar has been shown
      // and laid out. The search may have ended by then, hence the second look at the bar.
      QMetaObject::invokeMethod(
          this,
          [bar] {
            if (bar && bar->isVisible()) bar->focusField();
          },
          Qt::QueuedConnection);
    }
  }
  _searchBar->setDateRangeActive(state.searchDateRange().has_value());
  const bool results = state.showsSearchResults();
  // The results are filled in only while they are shown, which saves building rows for a hidden
  // list.
  if (results) _results->setResults(state.isSearching(), state.visibleSearchResults());
  _results->setVisible(results);
  // List and results cover the same area, so just one of them is visible at a time.
  _list->setVisible(!results);
}

// Lets the user pick the search period next to the bar's period button and gives the dates to the
// state.
QCoro::Task<void> ChatConversationScreen::pickSearchDateRange(QPointer<ChatConversationScreen> self) {
  if (!self) co_return;
  const ChatConversationScreenState::SearchDateRange initial = self->_state->initialSearchDateRange();
  // The state holds whole days and the picker moments, so the last day is stretched to its end: 1
  // to 3 March becomes 1 March 00:00 to 3 March 23:59:59.999. The way back keeps just the dates.
  const DateRange range{QDateTime(initial.first, QTime(0, 0)), QDateTime(initial.last, QTime(23, 59, 59, 999))};
  std::optional<QRect> anchor;
  QWidget* window = self->window();
  HeaderIconAction* button = self->_searchBar->periodButton();
  // A hidden or not yet laid out button gives no useful place, and the picker is then opened
  // without an anchor. The position is mapped to the window, since the picker is opened over it.
  if (button->isVisible() && button->width() > 0) anchor = QRect(button->mapTo(window, QPoint(0, 0)), button->size());
  // Keeps the language part of the locale's name: "ru_RU" becomes "ru".
  const QString language = QLocale().name().section(QLatin1Char('_'), 0, 0);
  auto picking = showCompactDateRangePicker(window, anchor, range, language);
  const std::optional<DateRange> picked = co_await picking;
  if (!self) co_return;
  std::optional<ChatConversationScreenState::SearchDateRange> chosen;
  if (picked) chosen = ChatConversationScreenState::SearchDateRange{picked->start.date(), picked->end.date()};
  // Reached without a picked range too; the state then gets nullopt and decides what that means.
  self->_state->applySearchDateRange(chosen);
}

// Places the header's parts within the area. Anything that moves the top or the bottom of the bar
// here must be matched in the list's top inset, which repeats the same sums.
void ChatConversationScreen::_layoutHeader(const QRect& area) {
  if (!_headerBar) return;
  const ChatConversationScreenState& state = *_state;
  const bool embedded = state.params().embedded;
  const int top = embedded ? int(state.params().embeddedTopInset + 3) : 0;
  // The pane's bar keeps 12 px free on each side up to its widest size. An area 500 wide gives a
  // width of 476 at left 12; one 1000 wide gives 620 at left 190. A page's bar spans the full
  // width.
  const int width = embedded ? std::min(kFloatingMaxWidth, std::max(0, area.width() - 24)) : area.width();
  const int left = embedded ? (area.width() - width) / 2 : 0;
  const int height = _headerBar->sizeHint().height();
  _headerBar->setGeometry(left, top, width, height);
  _headerBar->raise();
  // The search bar takes the header bar's place and width, so switching between them does not
  // shift the top of the screen.
  _searchBar->setGeometry(left, top, width, _searchBar->sizeHint().height());
  _searchBar->raise();
  // The results start at the very top, beneath the raised search bar, and end above the footer;
  // the height is kept from going negative in a very low window.
  _results->setGeometry(0, 0, area.width(), std::max(0, area.height() - int(state.footerHeight())));
  const std::optional<double> reported = embedded ? state.floatingHeaderBottom() : state.anchoredHeaderBottom();
  // Until the bar has reported its lower edge, its size hint stands in. With top 0, no report and
  // a hint of 56, strip or pill starts at 58.
  const int below = top + int(reported.value_or(height)) + 2;
  // Asks about visibility relative to the body, not on the screen, so the strip gets its place
  // even before the window is first shown.
  if (_strip->isVisibleTo(_body)) {
    // Under the floating bar's glass, which lies 12 px inside its widget.
    _strip->setGeometry(embedded ? left + 12 : 0, below, embedded ? std::max(0, width - 24) : area.width(),
                        int(_strip->height()));
    _strip->raise();
  }
  if (_pill->isVisibleTo(_body)) {
    // Clear of the list's scroll bar.
    const int room = std::min(area.width(), _list->viewport()->width());
    // Leaves 12 px on both sides: with a room of 400 the pill lies at 12 and is 376 wide.
    _pill->setGeometry(12, below, std::max(0, room - 24), int(kPillHeight));
    _pill->raise();
  }
}

// The space the list leaves free above its first row, so that the header does not cover it when
// scrolled to the top.
double ChatConversationScreen::_listTopInset() const {
  // Until the header exists, the room of an anchored bar.
  if (!_headerBar) return ConversationHeaderBar::kAnchoredHeight + 20;
  const ChatConversationScreenState& state = *_state;
  const bool embedded = state.params().embedded;
  const double top = embedded ? state.params().embeddedTopInset + 3 : 0;
  const double height = _headerBar->sizeHint().height();
  const std::optional<double> reported = embedded ? state.floatingHeaderBottom() : state.anchoredHeaderBottom();
  const double strip = state.groupParticipantsHeaderInset();
  // An inset for the participants strip replaces the pill's room; the two are never added. For a
  // page with a reported bottom of 56 and no strip this gives 0 + 56 + 2 + 30 = 88; the pill spans
  // 58 to 86, so 2 px stay free under it.
  return top + reported.value_or(height) + 2 + (strip > 0 ? strip : kPillRoom);
}

void ChatConversationScreen::_onHeaderAction(HeaderAction action) {
  switch (action) {
    case HeaderAction::search:
      _state->openSearch();
      break;
    case HeaderAction::tasksCalendar:
      _state->openTasksCalendar();
      break;
    case HeaderAction::audioCall:
      _state->startCall(false);
      break;
    case HeaderAction::videoCall:
      _state->startCall(true);
      break;
    case HeaderAction::groupMenu:
      // The sheet's task is started and not awaited; it guards the screen by itself.
      showGroupHeaderActionsSheet();
      break;
  }
}

void ChatConversationScreen::_onHeaderAvatarTapped() {
  // A group-like chat's avatar opens the members sheet; a direct chat its peer.
  if (_state->headerKind().groupLike) {
    showGroupChatMembersSheet();
    return;
  }
  const std::optional<Json> peer = _state->headerPeer();
  // Until the peer is known there is no profile to open, and the tap is ignored.
  if (!peer) return;
  openProfile(QPointer<ChatConversationScreen>(this), ProfileSource::chat, *peer);
}

void ChatConversationScreen::_onStripTapped(int index) {
  // Copied before the state handles the tap, because that may change the strip; the index then
  // still points at the person who was tapped.
  const std::vector<Json> participants = _strip->model().participants;
  // The state hears first whether a member was hit, a negative index meaning none, and its answer
  // decides whether a profile may open at all.
  if (!_state->handleStripTap(index >= 0)) return;
  if (index < 0 || index >= int(participants.size())) return;
  openProfile(QPointer<ChatConversationScreen>(this), ProfileSource::participant, participants[size_t(index)]);
}

// Static, with a guarded screen: looking up the profile can take time, and if the screen closes
// meanwhile the answer is dropped. No view model means no sheet.
QCoro::Task<void> ChatConversationScreen::openProfile(QPointer<ChatConversationScreen> self, ProfileSource source,
                                                      Json profile) {
  if (!self) co_return;
  auto looking = self->_state->profileSheetFor(source, std::move(profile));
  const std::optional<ProfileSheetVM> vm = co_await looking;
  if (!self || !vm) co_return;
  self->_showProfileSheet(*vm);
}

// The same path for a message's sender. The message comes by value, so the lookup does not depend
// on the row still being in the timeline.
QCoro::Task<void> ChatConversationScreen::_openSenderProfile(QPointer<ChatConversationScreen> self, Message message) {
  if (!self) co_return;
  auto looking = self->_state->senderProfileSheet(std::move(message));
  const std::optional<ProfileSheetVM> vm = co_await looking;
  if (!self || !vm) co_return;
  self->_showProfileSheet(*vm);
}

void ChatConversationScreen::focusComposer(QPointer<ChatConversationScreen> self, bool retryNextFrame) {
  if (!self) return;
  // A composer not built yet gets one more try after the next frame, then the focus is given up.
  if (self->composerState()) {
    self->composerState()->focusTextInput();
    return;
  }
  // The second try passes false, so it cannot schedule a third and a screen without a composer
  // does not repeat this every frame.
  if (retryNextFrame) FrameScheduler::instance().addPostFrameCallback([self] { focusComposer(self, false); });
}

// Opens the profile sheet with only the actions this profile allows: the QR and call actions stay
// unset when the view model has no key or no call request. The callbacks own copies of what they
// need, since the view model is only borrowed for this call.
void ChatConversationScreen::_showProfileSheet(const ProfileSheetVM& vm) {
  QPointer<ChatConversationScreen> self(this);
  UserProfileSheet::OpenerActions actions;
  actions.writeMessage = [self] { focusComposer(self, true); };
  if (vm.qrKey) {
    const QString name = vm.facts.qrName;
    const ContactPublicKey key = *vm.qrKey;
    const QString slot = vm.facts.slotId;
    actions.showQr = [self, name, key, slot] {
      if (self) showAuthorizedContactQrDialog(self->window(), name, key, slot);
    };
  }
  if (!vm.callRequest.is_null()) {
    const Json request = vm.callRequest;
    actions.call = [self, request] {
      if (self) self->_state->startCallNavigation(request);
    };
  }
  // The earlier sheet is closed first, so that repeated taps do not stack profiles over each
  // other.
  if (_profileSheet) _profileSheet->close();
  _profileSheet =
      UserProfileSheet::openFromProfile(window(), *_state->ports().avatars, vm, std::move(actions), _profileLoading);
}

// Points into the timeline's own list, so use the result at once and do not keep it past a call
// that may change the messages. For anything longer there is the copying lookup.
const Message* ChatConversationScreen::_messageById(const QString& stableId) const {
  for (const Message& message : _state->controller().timeline().messages())
    if (message.stableMessageId() == stableId) return &message;
  return nullptr;
}

// Lays the swipe layer over the body. List and body must exist first. The ports use a bare this,
// so the layer must not outlive the screen; being the body's child ties its life to the body's.
void ChatConversationScreen::_buildSwipes() {
  ConversationSwipeLayer::Ports ports;
  ports.back = [this] { _state->handleBackNavigation(); };
  // The row's reply as the row's rules offer it.
  ports.reply = [this](const QString& id) { _state->runRowAction(id, MessageRowAction::reply); };
  ports.selectionMode = [this] { return _state->controller().isSelectionMode(); };
  ports.isSelected = [this](const QString& id) {
    const Message* message = _messageById(id);
    // A row whose message has left the timeline counts as not selected.
    return message && _state->controller().isMessageSelected(*message);
  };
  ports.selectionTap = [this](const QString& id, bool shiftHeld) {
    if (const Message* message = _messageById(id)) {
      // Copied first, because handling the tap changes state and should not work on a reference
      // into the list it may touch.
      const Message tapped = *message;
      _state->handleSelectionTap(tapped, shiftHeld);
    }
  };
  _swipe = new ConversationSwipeLayer(*_list, _body, std::move(ports));
  _swipe->setGeometry(_body->rect());
  _swipe->show();
}

// Connects the list's row signals to the state. Call it once, as a second set of connections would
// run each action twice. Rows send just an id, so an action is checked against the message as it
// is now and not as it was when drawn.
void ChatConversationScreen::_connectRowSignals() {
  // The rows' taps leave by the message's id; the state carries out what the row offers now.
  using A = MessageRowAction;
  connect(_list, &MessageListView::bubbleAvatarTapped, this,
          [this](const QString& id) { _state->runRowAction(id, A::avatarTap); });
  connect(_list, &MessageListView::bubbleOpenInSourceChatTapped, this,
          [this](const QString& id) { _state->runRowAction(id, A::openInSourceChat); });
  connect(_list, &MessageListView::bubbleRetryRequested, this,
          [this](const QString& id) { _state->runRowAction(id, A::retry); });
  connect(_list, &MessageListView::bubbleReactionTapped, this,
          [this](const QString& id, const QString& emoji) { _state->chooseRowReaction(id, emoji); });
  connect(_list, &MessageListView::bubbleCallCardTapped, this, [this](const QString& id) {
    // "Перезвонить?" asks audio or video; without a call service the card offers nothing.
    if (!_state->rowOffers(id, A::callBack)) return;
    QPointer<ChatConversationScreenState> state(_state);
    // The answer comes later, perhaps after the chat has closed, so the state is held by a guarded
    // pointer and the id by copy.
    CallBackDialog::open(window(), [state, id](bool video) {
      if (state) state->callBackFromRow(id, video);
    });
  });
  connect(_list, &MessageListView::bubbleReplyTapped, this,
          [this](const QString& id) { _state->runRowAction(id, A::replyTap); });
}

}  // namespace tamrix

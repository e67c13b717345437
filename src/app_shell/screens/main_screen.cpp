/*
 * Hosts the app's four main tabs under one shared header, either as a stack with a floating bar
 * or, when the size asks for it, as a DesktopSplitView. State such as the active tab, queries and
 * filters lives in MainScreenController; its `changed` signal runs _apply, which builds visited
 * tabs, passes inputs to the lists and rebuilds the header. Size changes go through _applyLayout,
 * which switches between the two forms and then places the layers. Lists report picks, counts and
 * selections back to a controller, so data travels down through inputs and up through callbacks.
 * Unread counts and folder changes refresh the header alone, and work that can wait for the first
 * frame is queued from showEvent.
 */
#include "app_shell/screens/main_screen.h"

#include "app_shell/screens/call_history_screen_factory.h"
#include "app_shell/screens/chat_screen_factory.h"
#include "app_shell/screens/contacts_screen_factory.h"
#include "app_shell/screens/desktop_split_view.h"
#include "core/errors/app_exception.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/accounts/widgets/header_actions.h"
#include "features/contacts/screens/contacts_screen.h"
#include "layout/main_screen_metrics.h"
#include "layout/parallax_shift.h"
#include "providers/chat_folder_provider.h"
#include "providers/session/auth_provider.h"
#include "responsive/breakpoints.h"
#include "router/router.h"
#include "router/widgets/empty_page.h"
#include "services/chat/unread_count_service.h"
#include "services/host/parallax_provider.h"
#include "strings/tr.h"
#include "utils/type_helpers.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/glass_search_controller.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/call_history_filter_toggle.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/lazy_pane.h"
#include "widgets/notifications/service_announcement_banner.h"
#include "widgets/theme/interface_settings_button_scale.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// A chat picked in the contacts or calls list: its id, the name shown and the avatar, nothing else.
ChatOpenRequest contactOrCallPick(int64_t chatId, const QString& name, const std::optional<QString>& avatarUrl) {
  ChatOpenRequest request = ChatOpenRequest::of(chatId, name);
  request.avatarUrl = avatarUrl;
  return request;
}

// The result refers either into `page` or to the shared empty value, so it must not be kept longer
// than `page` lives. A page with no arguments, or with another type of arguments, reads as default
// ones.
const MainScreenArgs& argsOf(const PageSpec& page) {
  static const MainScreenArgs kNone;
  const auto* args = page.argsAs<MainScreenArgs>();
  return args ? *args : kNone;
}

PageSpec listPage(ScreenKind screen) {
  PageSpec page;
  page.screen = screen;
  return page;
}

}  // namespace

// `clock` must be set, since the header and the controller both take it by reference. The children
// are made first and the controller after them, because its ports call into the search; the
// navigation bar follows since it needs the controller's active tab.
MainScreen::MainScreen(const PageSpec& page, Services services, QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  // HeaderActions takes the avatars by reference, so their absence is reported before any child
  // widget is built.
  if (_services.headerActions && !_services.avatars)
    throw AppException(QStringLiteral("MainScreen: не передан avatars"));
  setObjectName(QStringLiteral("MainScreen"));

  _background = new LiquidGlassBackground(this);
  _tabs = new QStackedWidget(this);
  _tabs->setObjectName(QStringLiteral("main_tabs"));
  for (size_t i = 0; i < _tabSlots.size(); ++i) {
    // Not-yet-visited tabs are empty placeholders; a tab's content is built on its first visit.
    _tabSlots[i] = new QWidget(_tabs);
    // Without margins, the content that _apply adds later fills the whole slot.
    auto* layout = new QVBoxLayout(_tabSlots[i]);
    layout->setContentsMargins(0, 0, 0, 0);
    _tabs->addWidget(_tabSlots[i]);
  }
  _search = new GlassSearchController(this);
  _header = new SearchableGlassAppBar(SearchableGlassAppBar::Config{}, _services.searchHistory, *_services.clock, this);
  _header->setObjectName(QStringLiteral("main_header"));
  if (_services.headerActions) {
    // The callback reads _split when it is called, so the actions see the present layout and not
    // the one at construction. The factory may return null, and then the header has no actions.
    if (HeaderActionsController* actions = _services.headerActions([this] { return _split; }))
      _headerActions = new HeaderActions(actions, *_services.avatars, _header);
  }

  if (_services.announcements) {
    _banner = new ServiceAnnouncementBanner(_services.announcements, _services.openUrl, this);
    connect(_banner, &ServiceAnnouncementBanner::layoutChanged, this, &MainScreen::_applyLayout);
  }

  // The back sequence and the clear-all action close the header search.
  _services.ports.searchOpen = [this] { return _search->isSearching(); };
  _services.ports.closeSearch = [this] { _search->closeSearch(); };
  // Both search ports have to be filled in by this point, because the controller receives the
  // ports here.
  _controller = std::make_unique<MainScreenController>(*_services.clock, _services.ports, argsOf(page));
  _navBar = new DerureruNavBar(
      _controller->activeTab(), [this](int index) { _controller->changeTab(index); }, _services.unread, this);
  // A new icon size of the theme makes the bar another size: it is placed again.
  connect(_navBar, &DerureruNavBar::metricsChanged, this, &MainScreen::_applyLayout);
  // Connected before open(), so that a change reported while opening already reaches _apply.
  connect(_controller.get(), &MainScreenController::changed, this, &MainScreen::_apply);
  connect(_controller.get(), &MainScreenController::contactRequestSheet, this, &MainScreen::_showContactSheet);
  if (_services.folders) connect(_services.folders, &ChatFolderProvider::changed, this, &MainScreen::_updateHeader);
  if (_services.unread) _services.unread->onChanged(this, [this] { _updateHeader(); });
  if (_services.parallax) {
    // The pointer anywhere over the window moves the layers; moves over widgets that track no
    // pointer reach the application's filters only.
    qApp->installEventFilter(this);
    connect(_services.parallax, &ParallaxProvider::offsetChanged, this, &MainScreen::_applyParallax);
  }
  // _applyLayout calls _apply only when the layout form changes. The explicit call afterwards
  // makes sure the first tab and the header are filled when the form stays as it was.
  _controller->open();
  _applyLayout();
  _apply();
}

// The subscription's handler holds a plain pointer to the controller, so it is cut off before the
// controller closes and is destroyed.
MainScreen::~MainScreen() {
  QObject::disconnect(_contactRequests);
  _controller->close();
}

// The comparison must come before applyArgs, which replaces the old arguments and may signal a
// change that makes _splitInputs read the counter. If the counter is 3, new arguments with the
// same extra and chat leave it at 3, while a different extra makes it 4.
void MainScreen::setPageSpec(const PageSpec& page) {
  const MainScreenArgs& args = argsOf(page);
  if (args.extra != _controller->args().extra || args.chat != _controller->args().chat) ++_extraIdentity;
  _controller->applyArgs(args);
}

double MainScreen::_buttonScale() const { return InterfaceSettingsButtonScale::buttonScale(_services.theme); }

// The lists and the header's configuration take this value unrounded; _applyLayout rounds it up
// where whole pixels are needed.
double MainScreen::headerHeight() const { return MainScreenMetrics::headerHeight(_buttonScale()); }

// Used both to construct the split view and to refresh it from _apply, so a new input has to be
// added only here to reach both paths.
DesktopSplitViewController::Inputs MainScreen::_splitInputs() const {
  DesktopSplitViewController::Inputs in;
  const MainScreenArgs& args = _controller->args();
  in.activeTab = _controller->activeTab();
  in.initialChatId = _controller->splitInitialChatId();
  in.initialChatTitle = args.title;
  in.initialChatType = args.type;
  in.initialScrollTo = args.scrollTo;
  in.initialChatExtra = args.extra;
  in.initialChat = args.chat;
  in.extraIdentity = _extraIdentity;
  in.settingsSection = _controller->settingsSection();
  return in;
}

// Brings the widgets in line with the controller and may run any number of times: content that
// exists is kept and only receives new inputs. The split view takes its inputs before the lists
// do, because _applyChatInputs reads the selected chat back from the split view's controller.
void MainScreen::_apply() {
  const int tab = _controller->activeTab();
  if (!_split) {
    for (int i = 0; i < 4; ++i) {
      // With only tabs 0 and 2 visited, slots 1 and 3 stay empty. A slot that already has its page
      // is skipped, so the page keeps its state when the user returns to it.
      if (!_controller->visited(i) || _tabPages[size_t(i)]) continue;
      // Until the tabs' own screens land each is the shell's empty page.
      const ScreenKind kinds[] = {ScreenKind::chatList, ScreenKind::call, ScreenKind::contacts, ScreenKind::main};
      QWidget* content = i == 0 ? _makeChatScreen(_tabSlots[size_t(i)], false) : nullptr;
      if (i == 1) content = _makeCallsScreen(_tabSlots[size_t(i)], false);
      if (i == 3) content = _makeSettingsScreen(_tabSlots[size_t(i)], false);
      if (i == 2 && _services.pages && _services.clock && _services.pages.auth().hasSession())
        content = ContactsScreenFactory::create(_services.pages, *_services.clock, headerHeight(), {},
                                                _tabSlots[size_t(i)], _services.scanContactQr);
      // The inset is the bar's 16 px distance from the bottom edge, its height and 8 px of air: a
      // 60 px bar gives 84. _applyLayout sets the same sum again whenever the bar is placed.
      if (auto* contacts = qobject_cast<ContactsScreen*>(content))
        contacts->setBottomInset(16 + _navBar->sizeHint().height() + 8);
      // A maker returns null when its services or the session are absent. The empty page then
      // takes the slot and counts as its content on later passes.
      if (!content) content = new EmptyPage(listPage(kinds[i]), _tabSlots[size_t(i)]);
      content->setObjectName(QStringLiteral("tab_content_%1").arg(i));
      _tabSlots[size_t(i)]->layout()->addWidget(content);
      _tabPages[size_t(i)] = content;
    }
    _tabs->setCurrentIndex(tab);
    // Only the active tab is shown (and so only it animates).
    for (int i = 0; i < 4; ++i) _tabSlots[size_t(i)]->setVisible(i == tab);
  } else if (_splitView) {
    _splitView->takeInputs(_splitInputs(), headerHeight());
  }
  _applyChatInputs();
  _applyCallsInputs();
  _applySettingsInputs();
  _navBar->setCurrentIndex(tab);
  _updateHeader();
  // The parallax switch follows the setting and the reduced-motion preference on every rebuild.
  const bool parallax = parallaxOn();
  if (_services.parallax) _services.parallax->setEnabled(parallax);
  _background->setParallaxEnabled(parallax);
  // Also needed when parallax has just been switched off, since it puts the header and the bar
  // back at their resting places.
  _applyParallax();
}

// Returns null without pages, a clock or a session, which leaves the caller with an empty page.
// `split` decides where a pick goes: to the split view's controller through the callbacks below,
// or, with both callbacks empty, to whatever the factory does by itself.
ChatScreen* MainScreen::_makeChatScreen(QWidget* parent, bool split) {
  if (!_services.pages || !_services.clock || !_services.pages.auth().hasSession()) return nullptr;
  ChatScreenController::Inputs inputs;
  inputs.hosted = true;
  std::function<void(const ChatOpenRequest&)> select;
  std::function<void(const ChatListItemVM&)> openInfo;
  if (split) {
    QPointer<MainScreen> self(this);
    // The split view is looked up at the time of the pick rather than captured, so after the
    // layout has changed the callback does nothing instead of using a deleted view.
    select = [self](const ChatOpenRequest& chat) {
      if (self && self->_splitView) self->_splitView->controller().open(chat);
    };
    openInfo = [self](const ChatListItemVM& row) {
      if (!self || !self->_splitView) return;
      DesktopSplitViewController::ChatRow info;
      info.chatId = row.chatId;
      info.title = row.title;
      info.type = row.type;
      info.pinnedAt = row.pinnedAt;
      info.mutedUntil = row.mutedUntil;
      info.archived = row.archivedAt.has_value();
      // Rows without a member list leave `members` unset, which differs from an empty list.
      // Entries that are not objects are dropped: two objects and a number give two members.
      if (const std::vector<Json>* members = row.summary.members()) {
        std::vector<Json> maps;
        for (const Json& member : *members) {
          if (member.is_object()) maps.push_back(member);
        }
        info.members = std::move(maps);
      }
      self->_splitView->controller().onOpenChatInfo(info);
    };
  }
  // Outside the split view the factory pushes the chat's info over the window's pages.
  ChatScreen* screen = ChatScreenFactory::create(_services.pages, _services.router, _services.folders, inputs,
                                                 headerHeight(), parent, std::move(select), std::move(openInfo));
  screen->setObjectName(QStringLiteral("tab_content_0"));
  (split ? _splitChats : _chats) = screen;
  // _applyChatInputs reaches the lists through the member pointers, so the assignment above has to
  // come first. The new list thus starts with the current query, dates and selection.
  _applyChatInputs();
  return screen;
}

// The tab's list and the split view's list can exist together, because the tabs are only hidden in
// split layout. Both get the same filters.
void MainScreen::_applyChatInputs() {
  ChatScreenController::Inputs inputs;
  inputs.hosted = true;
  inputs.searchQuery = _controller->query(0);
  inputs.dateRange = _controller->dateRange();
  inputs.isActive = _controller->activeTab() == 0;
  if (_chats) _chats->setInputs(inputs, headerHeight());
  if (_splitChats && _splitView) {
    // Set after the tab's list has had its inputs, so that only the list beside a detail pane
    // marks a selected chat.
    inputs.selectedChatId = _splitView->controller().selectedChatId();
    _splitChats->setInputs(inputs, headerHeight());
  }
}

namespace {

// The calls tab filters by the main screen's own search, date range and missed-only switch.
CallHistoryScreen::Inputs callsInputs(const MainScreenController& controller, double headerHeight) {
  CallHistoryScreen::Inputs inputs;
  inputs.query = controller.query(1);
  inputs.dateRange = controller.dateRange();
  inputs.missedOnly = controller.missedOnly();
  inputs.topInset = headerHeight;
  return inputs;
}

}  // namespace

// Null without pages, a clock or a session, as for the chat list. The missed count goes to the
// controller, from which the calls pill and the missed-only switch read their badge.
CallScreen* MainScreen::_makeCallsScreen(QWidget* parent, bool split) {
  if (!_services.pages || !_services.clock || !_services.pages.auth().hasSession()) return nullptr;
  QPointer<MainScreen> self(this);
  CallHistoryScreen::Callbacks callbacks;
  callbacks.onMissedCountChanged = [self](int count) {
    if (self) self->_controller->reportMissedCount(count);
  };
  if (split) {
    // Here the view itself is captured, as the list is built for this one view. The guard turns
    // null once that view is deleted.
    QPointer<DesktopSplitView> view(_splitView);
    callbacks.onOpenChat = [view](int64_t chatId, const QString& title, const std::optional<QString>& avatar) {
      if (view) view->controller().open(contactOrCallPick(chatId, title, avatar));
    };
  }
  CallScreen* screen = CallHistoryScreenFactory::create(
      _services.pages, *_services.clock, callsInputs(*_controller, headerHeight()), std::move(callbacks), parent,
      split ? CallScreenController::Form::listPane : CallScreenController::Form::embedded);
  (split ? _splitCalls : _calls) = screen;
  return screen;
}

// Runs on each _apply for whichever of the two lists exist, so the tab's own list follows the
// filters even while split layout hides it.
void MainScreen::_applyCallsInputs() {
  const CallHistoryScreen::Inputs inputs = callsInputs(*_controller, headerHeight());
  if (_calls) _calls->setHistoryInputs(inputs);
  if (_splitCalls) _splitCalls->setHistoryInputs(inputs);
}

// Null without a language service. In split form a chosen section opens in the detail pane;
// otherwise `select` stays empty and the screen handles the choice.
SettingsScreen* MainScreen::_makeSettingsScreen(QWidget* parent, bool split) {
  if (!_services.settings.language) return nullptr;
  SettingsScreen::SectionSelected select;
  if (split) {
    QPointer<MainScreen> self(this);
    // The title is not used: the pane's header follows from the section id.
    select = [self](const QString& section, const QString&) {
      if (self && self->_splitView) self->_splitView->controller().onSettingsSectionSelected(section);
    };
  }
  auto* screen = new SettingsScreen(_services.settings, split ? headerHeight() : 68, std::move(select), parent);
  // The split view's settings list may be made long after the last _apply, so it takes the current
  // query here rather than waiting for the next change.
  screen->setSearchQuery(_controller->query(3));
  (split ? _splitSettings : _settings) = screen;
  return screen;
}

void MainScreen::_applySettingsInputs() {
  const QString query = _controller->query(3);
  for (SettingsScreen* screen : {_settings.data(), _splitSettings.data()}) {
    // _apply runs on changes that have nothing to do with settings, so the query is set only where
    // it differs.
    if (screen && screen->searchQuery() != query) screen->setSearchQuery(query);
  }
}

// Three conditions must hold: a provider exists, the user's setting allows it and animations are
// not reduced. With no setting callback given, the setting counts as on.
bool MainScreen::parallaxOn() const {
  if (!_services.parallax) return false;
  if (_services.parallaxSetting && !_services.parallaxSetting()) return false;
  return !glassStyleOf(this).effectiveReduceAnimations();
}

// Both shifts are measured from the resting places, not from the current positions, so repeated
// calls do not add up. With the bar's base at (300, 720), a shift of (3, -2) puts it at (303,
// 718), and a zero shift brings it back to the base.
void MainScreen::_applyParallax() {
  QPointF header, bar;
  if (parallaxOn()) {
    const QPointF offset = _services.parallax->offset();
    const double shortest = std::min(width(), height());
    header = parallaxShift(offset, 8, 0.5, shortest);
    bar = parallaxShift(offset, 6, 0.4, shortest);
  }
  _header->move(header.toPoint());
  _navBar->move(_navBarBase + bar.toPoint());
}

// Sees the events of the whole application, so the cheap type test comes first. The widget test
// must precede the cast, because windows that are not widgets receive mouse moves too. The event
// is never consumed here.
bool MainScreen::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::MouseMove && _services.parallax && watched->isWidgetType()) {
    auto* widget = static_cast<QWidget*>(watched);
    QWidget* host = window();
    if (host && widget->window() == host && parallaxOn()) {
      // The event's local position belongs to whichever widget got it; going through global
      // coordinates gives one position relative to the window.
      const QPointF at = host->mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition());
      QPointF offset;
      if (parallaxOffsetFor(at, host->width(), host->height(), &offset)) {
        // The header and the bar follow through the provider's offsetChanged signal, while the
        // background is given the offset directly. When parallaxOffsetFor returns false, neither
        // gets anything.
        _services.parallax->updateFromMouse(offset.x(), offset.y());
        _background->setParallaxOffset(offset);
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

// Called for resizes, banner changes and a new bar size. It first switches between tabs and split
// view if the breakpoint was crossed, and then places all layers, so it can be repeated at the
// same size without rebuilding anything.
void MainScreen::_applyLayout() {
  const bool split = Breakpoints::fromSize(size()).isSplit();
  if (split != _split || (split && !_splitView)) {
    _split = split;
    if (_split) {
      _splitView = new DesktopSplitView(_splitInputs(), _services.pages, _services.conversations, _services.sections,
                                        headerHeight(), this);
      if (_services.navigation) _splitView->setNavigationContext(_services.navigation);
      _splitView->setConversationLook(_services.theme, _services.interface);
      // A selection goes to the main controller and then back into the chat list, which marks the
      // chosen row. Only the chat inputs are refreshed, not the whole screen.
      connect(_splitView, &DesktopSplitView::selectedChatChanged, this,
              [this](int64_t chatId, const std::optional<QString>&) {
                _controller->reportSelectedChat(chatId);
                _applyChatInputs();
              });
      // _splitView is already assigned here, which the makers rely on for the selected chat and
      // the pick callbacks. A null list leaves the view's own empty page in that pane.
      if (ChatScreen* list = _makeChatScreen(_splitView, true)) _splitView->setMasterPane(0, list);
      if (CallScreen* calls = _makeCallsScreen(_splitView, true)) _splitView->setMasterPane(1, calls);
      if (_services.pages && _services.clock && _services.pages.auth().hasSession()) {
        // Within this block `split` names the guarded view and hides the boolean of the same name.
        QPointer<DesktopSplitView> split(_splitView);
        auto select = [split](int64_t chatId, const QString& title, const std::optional<QString>& avatar) {
          if (split) split->controller().open(contactOrCallPick(chatId, title, avatar));
        };
        // The pane starts under the header, as the chat list does: its first card must not hide
        // behind the header's pills. Its list (a row per contact) is made when the pane is first
        // shown, not with the window.
        auto make = [pages = _services.pages, clock = _services.clock, header = headerHeight(), select,
                     scan = _services.scanContactQr](QWidget* parent) -> QWidget* {
          // Runs when the pane is first shown, after _applyLayout has returned, so everything it
          // uses is captured by value. The header height is the one from the time the split view
          // was built.
          return ContactsScreenFactory::create(pages, *clock, header, select, parent, scan);
        };
        _splitView->setMasterPane(2, new LazyPane(make, _splitView));
      }
      // The settings list (a dozen cards, each laid out for its text) is made when its pane is first
      // shown: a start on the chat list paints none of it, and it was a tenth of the time to that
      // list. Outside the split view its tab is made when first visited, as here.
      if (_services.settings.language) {
        QPointer<MainScreen> self(this);
        auto make = [self](QWidget* parent) -> QWidget* {
          // Going through _makeSettingsScreen also records the list in _splitSettings, without
          // which later search queries would not reach it.
          return self ? self->_makeSettingsScreen(parent, true) : nullptr;
        };
        _splitView->setMasterPane(3, new LazyPane(make, _splitView));
      }
      // Qt does not show a child that is created under an already visible parent, as happens when
      // a resize brings split layout.
      _splitView->show();
    } else if (_splitView) {
      // The split view's state ends when the screen leaves split layout.
      _splitView->deleteLater();
      // The widgets live on until the event loop deletes them, but clearing the pointer at once
      // makes the pick callbacks and _apply treat the view as gone.
      _splitView = nullptr;
    }
    // The tabs are hidden and not destroyed, so those already built come back as they were when
    // split layout ends.
    _tabs->setVisible(!_split);
    _navBar->setVisible(!_split);
    _apply();
  }
  const QRect all = rect();
  _background->setGeometry(all);
  _tabs->setGeometry(all);
  if (_splitView) _splitView->setGeometry(all);
  const int header = int(std::ceil(headerHeight()));
  _header->setGeometry(0, 0, width(), header);
  // The width goes in before the size hint is read, so that a hint depending on it is up to date.
  _navBar->setWindowWidth(width());
  const QSize bar = _navBar->sizeHint();
  // The bar is centred with 16 px below it. In an 1000 by 800 window a bar of 400 by 64 rests at
  // (300, 720). This base is kept apart from the bar's position, which parallax shifts.
  _navBarBase = QPoint((width() - bar.width()) / 2, height() - 16 - bar.height());
  _navBar->setGeometry(QRect(_navBarBase, bar));
  // The contacts tab keeps its add button above the floating bar.
  if (auto* contacts = qobject_cast<ContactsScreen*>(_tabPages[2])) contacts->setBottomInset(16 + bar.height() + 8);
  if (_banner) {
    // Across the full width, right below the header; no space while nothing is shown.
    _banner->setGeometry(0, int(std::ceil(headerHeight())), width(),
                         _banner->isShown() ? _banner->heightForWidth(width()) : 0);
    _banner->raise();
  }
  // From bottom to top the order becomes background, tabs or split view, banner, header,
  // navigation bar. It is renewed on each pass because a split view created later would otherwise
  // lie above the header and the banner.
  _background->lower();
  _header->raise();
  _navBar->raise();
  // The placement above put the header and the bar at rest, so the current shift has to be applied
  // again.
  _applyParallax();
}

// Builds a fresh row on each header update, so labels, badges and the checked pill come straight
// from the current state. The row has no parent yet; _updateHeader passes it to the header as the
// leading widget.
QWidget* MainScreen::_buildPills() {
  auto* row = new QWidget;
  row->setObjectName(QStringLiteral("tab_pills"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(6);
  const int active = _controller->activeTab();
  for (int i = 0; i < 4; ++i) {
    // The label grows in steps: the title, then " · " and the active filter, then two spaces and
    // the badge. The filter part appears only on the active pill, with the folder or archive for
    // chats and the missed-only text for calls.
    QString label = MainScreenController::tabTitle(i);
    if (i == 0 && active == 0 && _services.folders &&
        (_services.folders->selectedFolderId() || _services.folders->showArchived()))
      label += QStringLiteral(" · ") + _services.folders->selectedFolderLabel().value_or(QStringLiteral("Папка"));
    if (i == 1 && active == 1 && _controller->missedOnly())
      label += QStringLiteral(" · ") + tamrix::tr(QStringLiteral("calls_missed"));
    // Chats show the total unread count, or 0 without the service, and calls the controller's
    // badge. The other two tabs have 0. When badgeText gives no text, the label gets no badge
    // part.
    const int count = i == 0   ? (_services.unread ? _services.unread->totalUnread() : 0)
                      : i == 1 ? _controller->callsBadge()
                               : 0;
    if (const auto badge = MainScreenMetrics::badgeText(count)) label += QStringLiteral("  ") + *badge;
    auto* pill = new AppButton(
        label,
        [this, i, row] {
          if (i == 0) {
            const bool any =
                _services.folders && (!_services.folders->folders().empty() || _services.folders->hasArchived());
            // The controller decides whether this tap opens the menu, knowing from `any` whether
            // there is a folder or an archive to choose. The menu hangs below the whole row, not
            // below the single pill.
            if (_controller->chatsPillTapped(any)) openFoldersMenu(row);
          } else if (i == 1) {
            _controller->callsPillTapped();
          } else {
            _controller->changeTab(i);
          }
        },
        i == active ? AppButtonType::primary : AppButtonType::secondary, AppButtonSize::small);
    pill->setObjectName(QStringLiteral("tab_pill_%1").arg(i));
    pill->setCheckable(true);
    pill->setChecked(i == active);
    layout->addWidget(pill);
  }
  return row;
}

// Replaces the header's whole configuration instead of patching it, so a field left out here falls
// back to its default. Besides _apply, it is run directly by folder and unread count changes.
void MainScreen::_updateHeader() {
  const int tab = _controller->activeTab();
  SearchableGlassAppBar::Config config;
  if (_split) {
    _pills = _buildPills();
    config.leading = _pills;
  } else {
    config.title = MainScreenController::tabTitle(tab);
    // The bar places the accessory only in its normal form; one it left out is ours to drop.
    if (_callsFilter) _callsFilter->deleteLater();
    if (tab == 1) {
      // The missed-only switch beside the calls title; on a split layout the calls pill does it.
      auto* accessory = new QWidget;
      _callsFilter = accessory;
      auto* line = new QHBoxLayout(accessory);
      line->setContentsMargins(0, 0, 0, 0);
      QPointer<MainScreen> self(this);
      line->addWidget(new CallHistoryFilterToggle(_controller->missedOnly(), _controller->callsBadge(),
                                                  [self](bool missedOnly) {
                                                    // Queued: the header rebuild drops this toggle.
                                                    QMetaObject::invokeMethod(
                                                        self,
                                                        [self, missedOnly] {
                                                          if (self) self->_controller->setMissedOnly(missedOnly);
                                                        },
                                                        Qt::QueuedConnection);
                                                  }),
                      0, Qt::AlignVCenter);
      line->addStretch(1);
      config.titleAccessory = accessory;
    }
  }
  config.height = headerHeight();
  config.verticalPadding = 6;
  config.compactInline = _split;
  config.hideCompactCursor = _split;
  config.onSearchChanged = [this](const QString& text) { _controller->onSearchChanged(text); };
  config.onSearchClosed = [this] { _controller->onSearchClosed(); };
  config.searchHint = MainScreenController::searchHint(tab);
  config.searchController = _search;
  config.searchQuery = _controller->searchQueryForBar();
  // Queries are kept per tab, as the lists' own query(0), query(1) and query(3) show, so the tab
  // number tells the bar whose text it holds.
  config.searchScopeKey = tab;
  config.showDateRangeButton = true;
  config.onDateRangeChanged = [this](const std::optional<DateRange>& range) { _controller->onDateRangeChanged(range); };
  config.dateRange = _controller->dateRange();
  config.onClearAllFilters = [this] { _controller->clearAllFilters(); };
  config.filtersActive = _controller->filtersActive();
  config.historyKey = _controller->historyKey();
  // Unlike the pills, this one widget is made in the constructor and handed over again on each
  // update.
  if (_headerActions) config.actions = {_headerActions};
  _header->setConfig(std::move(config));
}

// Offers all chats, the folders, the archive if there is one, and creating a folder. A choice goes
// to the folder provider, whose change signal then updates the pill's label.
void MainScreen::openFoldersMenu(QWidget* anchor) {
  if (!anchor || !_services.folders || !window()) return;
  ChatFolderProvider* folders = _services.folders;
  std::vector<GlassActionItem> items;
  // Read once, so that all items are compared with the same state. "Все" is marked only when
  // neither a folder nor the archive is chosen.
  const std::optional<int64_t> selected = folders->selectedFolderId();
  const bool archive = folders->showArchived();
  // The current choice is drawn in the primary colour.
  items.push_back({GlassIcon::chatBubble, QStringLiteral("Все"), [folders] { folders->setFolder(std::nullopt); }, false,
                   !selected && !archive});
  for (const Json& folder : folders->folders()) {
    QString name = QStringLiteral("Папка");
    if (folder.is_object() && folder.contains("name") && folder["name"].is_string())
      name = QString::fromStdString(folder["name"].get<std::string>());
    // A folder without a usable id is still listed, but tapping it selects nothing and it is never
    // marked as current.
    const std::optional<int64_t> id =
        folder.is_object() && folder.contains("id") ? safeInt(folder["id"]) : std::nullopt;
    items.push_back({GlassIcon::stickyNote, name,
                     [folders, id] {
                       if (id) folders->setFolder(*id);
                     },
                     false, id && selected && *id == *selected});
  }
  if (folders->hasArchived())
    items.push_back({GlassIcon::lock, QStringLiteral("Архив"), [folders] { folders->setFolder(std::nullopt, true); },
                     false, archive});
  items.push_back(
      {GlassIcon::personAdd, QStringLiteral("Создать папку"), [folders] { folders->requestCreateFolder(); }, false});
  auto* overlay = new GlassOverlay(window(), QColor(Qt::transparent));
  // The list's callback can close the overlay only while it exists; the guard covers a late call.
  QPointer<GlassOverlay> guard(overlay);
  auto* list = new GlassActionList(
      std::move(items),
      [guard] {
        if (guard) guard->close();
      },
      16.0);
  list->setObjectName(QStringLiteral("folders_menu"));
  // Worked out once in window coordinates, 4 px below the anchor: an anchor at (12, 8) with a
  // height of 32 puts the menu at (12, 44). The anchor is not needed after this, which matters
  // because header updates replace the pills.
  const QPoint below = anchor->mapTo(window(), QPoint(0, anchor->height() + 4));
  overlay->setCard(list, [below](const QSize&, QWidget* card) {
    return QRect(below, QSize(std::max(220, card->sizeHint().width()), card->sizeHint().height()));
  });
  overlay->open();
  _foldersMenu = list;
}

// Each path ends in contactSheetClosed, even when there is no window to show the sheet in, so the
// controller always learns that the request is no longer on screen.
void MainScreen::_showContactSheet(const ContactRequestRules::Sender& sender) {
  QWidget* host = window();
  if (!host) {
    _controller->contactSheetClosed();
    return;
  }
  const bool dark = glassStyleOf(this).dark;
  auto* overlay = new GlassOverlay(host, withAlpha(Qt::black, dark ? 0.55f : 0.25f));
  QPointer<GlassOverlay> guard(overlay);
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  auto* prompt =
      new GlassText(tamrix::tr(QStringLiteral("contact_request_prompt_named"), {{QStringLiteral("name"), sender.name}}),
                    15, 400, [](const GlassStyle& s) { return s.scheme.onSurface; });
  prompt->setObjectName(QStringLiteral("contact_request_prompt"));
  column->addWidget(prompt);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(12);
  auto* later = new AppButton(
      tamrix::tr(QStringLiteral("later")),
      [guard] {
        if (guard) guard->close(false);
      },
      AppButtonType::secondary);
  later->setObjectName(QStringLiteral("contact_request_later"));
  auto* add = new GlassGradientButton(GlassIcon::check, tamrix::tr(QStringLiteral("add")), [guard] {
    if (guard) guard->close(true);
  });
  add->setObjectName(QStringLiteral("contact_request_add"));
  buttons->addWidget(later, 1);
  buttons->addWidget(add, 1);
  column->addLayout(buttons);
  GlassBottomSheet::Options options;
  options.icon = GlassIcon::personAdd;
  options.title = tamrix::tr(QStringLiteral("new_contact_request"));
  options.initialSize = 0.40;
  options.minSize = 0.28;
  options.maxSize = 0.55;
  auto* sheet = new GlassBottomSheet(options, body);
  sheet->setObjectName(QStringLiteral("contact_request_sheet"));
  overlay->setCard(sheet, [sheet](const QSize& window, QWidget*) { return sheet->placement(window); });
  QPointer<MainScreen> self(this);
  // The sender is captured by value, since the reference passed in need not last until the sheet
  // closes.
  connect(overlay, &GlassOverlay::closed, this, [self, sender](const QVariant& result) {
    if (!self) return;
    self->_controller->contactSheetClosed();
    // Only the add button closes with true. The later button gives false, and a close without a
    // result gives an invalid value, so neither accepts the request. The controller hears of the
    // closing before it handles the acceptance.
    if (result.isValid() && result.toBool()) self->_controller->acceptContactRequest(sender.slotId, sender.name);
  });
  _contactSheet = overlay;
  overlay->open();
}

void MainScreen::resizeEvent(QResizeEvent*) { _applyLayout(); }

void MainScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (_firstShown) return;
  // Set before the call is queued, so hiding and showing the screen again cannot start a second
  // subscription.
  _firstShown = true;
  QPointer<MainScreen> self(this);
  // After the first frame: the forced unread refresh and the contact request subscription.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self) return;
        if (self->_services.parallax) self->_services.parallax->start();
        self->_controller->onFirstFrame();
        if (self->_services.subscribeContactRequests) {
          MainScreenController* controller = self->_controller.get();
          // The handler's plain controller pointer relies on the destructor, which disconnects the
          // stored connection before the controller goes away.
          self->_contactRequests = self->_services.subscribeContactRequests(
              self, [controller](const Json& event) { controller->onContactRequest(event); });
        }
      },
      Qt::QueuedConnection);
}

// Escape counts as back only without modifiers, so Shift+Escape takes the normal path. Accepting
// the event keeps it from travelling on to the parent widgets.
void MainScreen::keyPressEvent(QKeyEvent* event) {
  // The system back action never pops the main screen: it runs the back sequence.
  if (event->key() == Qt::Key_Back || (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
    _controller->back();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamrix

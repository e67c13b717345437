/*
 * Switches between two stacked pages, the call history and the active call, as the controller
 * says. Each change signal of the controller leads to one sync, which picks the page and, in the
 * stand-alone form, also updates the bar, the navigation and the history's filters. User input
 * travels the other way: the bar, the navigation, the keys and the call view call the controller
 * through weak pointers. Show and hide events tell the controller whether the screen is visible,
 * and the first show also schedules the check for an automatic call.
 */
#include "features/calls/screens/call_screen.h"

#include "core/errors/app_exception.h"
#include "core/frame_scheduler.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/active_call_view.h"
#include "features/calls/screens/call_rating_dialog.h"
#include "features/calls/screens/call_reply_dialog.h"
#include "features/calls/screens/invite_participants_sheet.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/call_history_filter_toggle.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/transition_effect.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QStackedLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tamrix {

namespace {

// The room under the stand-alone history's navigation.
constexpr int kNavBottomGap = 12;

bool standaloneForm(const CallScreenController* controller) {
  return controller->form() == CallScreenController::Form::standalone;
}

}  // namespace

CallScreen::CallScreen(CallScreenController* controller, CallHistoryScreen* history, Options options, Clock& clock,
                       QWidget* parent)
    : QWidget(parent), _controller(controller), _history(history), _options(std::move(options)), _clock(clock) {
  // Both options are dereferenced below when the call view is built. The checks come before the
  // controller and the history are reparented, so after a throw they still have the owner they
  // had.
  if (!_options.avatars) throw AppException(QStringLiteral("CallScreen: не передан avatars"));
  if (!_options.portraits) throw AppException(QStringLiteral("CallScreen: не передан portraits"));
  const bool standalone = standaloneForm(controller);
  setObjectName(standalone ? QStringLiteral("call_screen") : QStringLiteral("call_screen_embedded"));
  controller->setParent(this);
  // A new screen counts as hidden until its first show event reports otherwise.
  controller->setOnScreen(false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, standalone ? kNavBottomGap : 0);
  column->setSpacing(0);
  if (standalone) {
    setFocusPolicy(Qt::StrongFocus);
    _background = new LiquidGlassBackground(this);
    _background->lower();
    _buildBar();
    column->addWidget(_bar);
  }
  auto* body = new QWidget(this);
  _pages = new QStackedLayout(body);
  _pages->setContentsMargins(0, 0, 0, 0);
  history->setParent(body);
  _pages->addWidget(history);
  // The callbacks below can run, and the coroutines can resume, after the screen or the controller
  // is destroyed. They capture guarded pointers instead of this and check them first.
  QPointer<CallScreenController> weak(controller);
  QPointer<CallScreen> self(this);
  QPointer<CallScreenPort> port(controller->port());
  ActiveCallController::Ports active;
  active.calls = controller->port();
  active.pickParticipants = [self, port]() -> QCoro::Task<std::optional<InviteParticipantsSelection>> {
    // Checked before the sheet opens, since its window is taken from the screen. A missing screen
    // or port gives the same answer as picking nobody.
    if (!self || !port) co_return std::nullopt;
    auto picking = InviteParticipantsSheet::show(self->window(), port);
    std::optional<InviteParticipantsSelection> picked = co_await picking;
    co_return picked;
  };
  active.askReply = [self]() -> QCoro::Task<std::optional<QString>> {
    if (!self) co_return std::nullopt;
    auto asking = CallReplyDialog::ask(self->window());
    std::optional<QString> text = co_await asking;
    co_return text;
  };
  active.sendMessage = _options.sendMessage;
  active.openChat = _options.openChat;
  active.hangup = [weak] {
    if (weak) weak->hangup();
  };
  // Without a controller this answers false, so the call view sees no hang-up in progress.
  active.hangingUp = [weak] { return weak && weak->hangingUp(); };
  active.decline = [weak](QString callId) -> QCoro::Task<void> {
    if (!weak) co_return;
    auto declining = weak->declineIncoming(std::move(callId));
    co_await declining;
  };
  auto* activeController = new ActiveCallController(std::move(active), clock);
  _callView = new ActiveCallView(
      activeController, _options.textures, *_options.avatars, *_options.portraits,
      [weak] {
        if (weak) weak->minimize();
      },
      body);
  // The view needs the controller in its constructor, so the controller is made first without a
  // parent and handed to the view afterwards.
  activeController->setParent(_callView);
  _callView->setVoicePersonas(_options.personas);
  // The window the screen was last shown in: the rating opens there after the screen went.
  controller->setOpenRating([windowRef = _windowRef, port](QString callId, std::chrono::seconds duration) {
    if (*windowRef) CallRatingDialog::open(*windowRef, port, callId, duration);
  });
  _pages->addWidget(_callView);
  column->addWidget(body, 1);
  if (standalone) {
    _nav = new DerureruNavBar(CallScreenController::kNavIndex, [weak](int index) {
      // Queued: a tab change may replace this page while the bar still handles its press.
      QMetaObject::invokeMethod(
          weak,
          [weak, index] {
            if (weak) weak->navTapped(index);
          },
          Qt::QueuedConnection);
    });
    _nav->setObjectName(QStringLiteral("call_screen_nav_bar"));
    column->addWidget(_nav, 0, Qt::AlignHCenter);
  }
  connect(controller, &CallScreenController::changed, this, &CallScreen::_sync);
  // The signal reports only later changes, so the state the controller already has is applied once
  // by hand.
  _sync();
}

bool CallScreen::showsCallView() const { return _pages->currentWidget() == _callView; }

void CallScreen::_buildBar() {
  SearchableGlassAppBar::Config config;
  config.title = QStringLiteral("Звонки");
  _bar = new SearchableGlassAppBar(config, _options.searchHistory, _clock, this);
  _bar->setObjectName(QStringLiteral("call_screen_app_bar"));
  // Built once with the bar as parent, then passed again in each later configuration. The filter
  // refresh that follows replaces the bare configuration above with the full one.
  if (_options.headerActions) _headerActions = _options.headerActions(_bar);
  _refreshFilter();
}

void CallScreen::_refreshFilter() {
  if (!_bar) return;
  // These two values are all that the switch displays. Going from {false, 2} to {false, 0}
  // rebuilds it, while another sync with {false, 0} returns at the next line. The stored pair
  // starts empty, so the first call goes through.
  const std::pair<bool, int> look{_controller->missedOnly(), _controller->unviewedMissedCount()};
  if (_filterShown == look) return;
  _filterShown = look;
  // The bar keeps the accessory it was given; the old one goes once the new one is in.
  if (_filter) _filter->deleteLater();
  auto* accessory = new QWidget;
  auto* line = new QHBoxLayout(accessory);
  line->setContentsMargins(0, 0, 0, 0);
  QPointer<CallScreenController> weak(_controller);
  auto* toggle = new CallHistoryFilterToggle(look.first, look.second, [weak](bool missedOnly) {
    // Queued: the switch is rebuilt by the change it reports.
    QMetaObject::invokeMethod(
        weak,
        [weak, missedOnly] {
          if (weak) weak->setMissedOnly(missedOnly);
        },
        Qt::QueuedConnection);
  });
  toggle->setObjectName(QStringLiteral("call_screen_missed_filter"));
  line->addWidget(toggle, 0, Qt::AlignVCenter);
  _filter = accessory;

  SearchableGlassAppBar::Config config;
  config.title = QStringLiteral("Звонки");
  config.searchHint = QStringLiteral("Поиск по звонкам...");
  config.historyKey = QStringLiteral("call_history_search");
  if (_headerActions) config.actions.push_back(_headerActions);
  config.titleAccessory = accessory;
  config.onSearchChanged = [weak](const QString& text) {
    if (weak) weak->searchEdited(text);
  };
  config.onSearchClosed = [weak] {
    if (weak) weak->searchClosed();
  };
  _bar->setConfig(config);
}

void CallScreen::setHistoryInputs(const CallHistoryScreen::Inputs& inputs) {
  // In the stand-alone form the sync feeds the history from the controller, and inputs from
  // outside would be overwritten by the next change.
  if (standaloneForm(_controller)) return;
  _history->setInputs(inputs);
  // The host's bar lies over the embedded form: the call's status moves below it as the list does.
  _callView->setTopInset(int(inputs.topInset));
}

void CallScreen::_sync() {
  const bool call = _controller->showsCallView();
  // Repeated on each change while the call side is chosen, not just when it comes in, so its
  // status keeps up with the call.
  if (call) _callView->syncStatus();
  QWidget* page = call ? static_cast<QWidget*>(_callView) : _history;
  // Must be worked out before the page is set, as afterwards the two would be equal. The history
  // is added to the stack first and so is current at the start; a screen that opens on it counts
  // no switch.
  const bool switched = _pages->currentWidget() != page;
  _pages->setCurrentWidget(page);
  // The embedded form has no bar, navigation or background, and those pointers are null there, so
  // nothing below may run for it.
  if (!standaloneForm(_controller)) return;
  if (switched) _fadeIn(page);
  // The bar and the navigation belong to the history; the call side has the whole page, down to
  // the window's edge (the room under the navigation goes with it).
  _bar->setVisible(!call);
  _nav->setVisible(!call);
  layout()->setContentsMargins(0, 0, 0, call ? 0 : kNavBottomGap);
  _refreshFilter();
  CallHistoryScreen::Inputs inputs;
  inputs.query = _controller->historyQuery();
  inputs.missedOnly = _controller->missedOnly();
  inputs.topInset = 0;
  inputs.standalone = true;
  _history->setInputs(inputs);
}

void CallScreen::_fadeIn(QWidget* page) {
  // A page left in mid-fade keeps its partial opacity while hidden. This does no harm later,
  // because both ways through this method end at full opacity when that page returns.
  if (_fade) _fade->stop();
  if (glassStyleOf(this).effectiveReduceAnimations() || !isVisible()) {
    TransitionEffect::apply(page, 1, 1, {0.5, 0.5}, 0);
    return;
  }
  // The page that comes in fades over the background in 350 ms.
  if (!_fade) {
    _fade = new QVariantAnimation(this);
    _fade->setDuration(350);
    _fade->setEasingCurve(QEasingCurve::OutCubic);
  }
  // The animation is reused, so the handler of the previous page has to go first; otherwise each
  // step would change both pages.
  _fade->disconnect(this);
  QPointer<QWidget> target(page);
  connect(_fade, &QVariantAnimation::valueChanged, this, [target](const QVariant& value) {
    if (target) TransitionEffect::apply(target, value.toDouble(), 1, {0.5, 0.5}, 0);
  });
  // The bounds are doubles on purpose of the interpolation: with integers Qt would round each step
  // to 0 or 1 and the fade would become a jump.
  _fade->setStartValue(0.0);
  _fade->setEndValue(1.0);
  _fade->start();
}

void CallScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The background is not in the layout, so it is stretched over the whole screen by hand on each
  // resize.
  if (_background) _background->setGeometry(rect());
  if (_nav) _nav->setWindowWidth(event->size().width());
}

void CallScreen::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  _controller->setOnScreen(false);
}

void CallScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  _controller->setOnScreen(true);
  _controller->shown();
  *_windowRef = window();
  // Later shows, such as coming back from another tab, stop here, so the automatic call is checked
  // once per screen. The check waits until a frame is done, and the screen may be gone by then.
  if (!_firstShow) return;
  _firstShow = false;
  QPointer<CallScreenController> weak(_controller);
  FrameScheduler::instance().addPostFrameCallback([weak] {
    if (weak) weak->checkAutoStartCall();
  });
}

void CallScreen::keyPressEvent(QKeyEvent* event) {
  // The Back key counts with any modifiers, Escape only without them.
  const bool back =
      event->key() == Qt::Key_Back || (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier);
  if (!back || !standaloneForm(_controller)) return QWidget::keyPressEvent(event);
  // During a search the key goes to the default handling, so Escape does not leave the page while
  // the search is open.
  if (_bar && _bar->isVisible() && _bar->isSearching()) return QWidget::keyPressEvent(event);
  // The page never leaves by itself: a running call is minimised into the program, else the
  // router steps back, else the program goes to the background.
  event->accept();
  _controller->backRequested();
}

}  // namespace tamrix

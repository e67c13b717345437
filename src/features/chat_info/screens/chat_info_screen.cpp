/*
 * Builds the information screen of a chat and ties its widgets to ChatInfoScreenState. Data flows
 * one way: the state signals a change, _refresh rebuilds the view models for the header and the
 * tabs, and those views send taps back as signals that call the state or start a coroutine flow
 * here. The flows ask through a sheet or dialog, wait, and then act on the state, checking after
 * the wait that the screen still exists. _layout places the scroll area and the app bar, and the
 * bar in turn reports its bottom edge so that the content can start below it. The avatar and media
 * services must be given, while the other services may be left out and have fallbacks or disable
 * their tap.
 */
#include "features/chat_info/screens/chat_info_screen.h"

#include "core/errors/app_exception.h"
#include "design/glass_scroll_bar_style.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/add_members_sheet.h"
#include "features/chat_info/screens/chat_info_header_view.h"
#include "features/chat_info/screens/chat_info_sheets.h"
#include "features/chat_info/screens/chat_info_tab_views.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "features/conversation/screens/conversation_group_sheets.h"
#include "platform/desktop/url_opener.h"
#include "services/notifications/app_notification_service.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/qr/authorized_contact_qr_dialog.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// "Изм." of the app bar: a text action in the accent.
class TextAction : public QWidget {
public:
  // Label and callback are both taken over by the widget. The fixed 56 by 36 box is also the tap
  // area that mouseReleaseEvent tests.
  TextAction(QString label, std::function<void()> onTap) : _label(std::move(label)), _onTap(std::move(onTap)) {
    setObjectName(QStringLiteral("chat_info_edit"));
    setCursor(Qt::PointingHandCursor);
    setFixedSize(56, 36);
    setAccessibleName(_label);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    // The accent is read on each paint, so a style change shows at the next repaint without any
    // stored colour to update.
    p.setPen(glassStyleOf(this).accent);
    p.drawText(rect(), Qt::AlignCenter, _label);
  }
  // Fires on release, and only inside the widget: a press that is dragged out, say to x = 60 in
  // the 56 wide box, is dropped. An empty callback makes the tap do nothing.
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (rect().contains(event->position().toPoint()) && _onTap) _onTap();
  }

private:
  QString _label;
  std::function<void()> _onTap;
};

QString errorText(const std::exception_ptr& error) { return exceptionMessage(error, QStringLiteral("unknown")); }

}  // namespace

ChatInfoScreen::ChatInfoScreen(ChatInfoScreenArgs args, ChatInfoScreenState::Ports ports,
                               ChatInfoScreenServices services, QWidget* parent)
    : QWidget(parent), _services(std::move(services)) {
  // Both checks come before any child is built, because the header and tabs constructors below
  // dereference these two.
  if (!_services.avatars) throw AppException(QStringLiteral("ChatInfoScreen: не передан avatars"));
  if (!_services.media) throw AppException(QStringLiteral("ChatInfoScreen: не передан media"));
  setObjectName(QStringLiteral("chat_info"));
  // Copied out first, since args is moved into the state on the next line and the gallery still
  // needs the id.
  const int64_t chatId = args.chatId;
  _state = new ChatInfoScreenState(std::move(args), _withScreenPorts(std::move(ports)), this);
  ChatInfoGallery::Ports galleryPorts = _services.gallery;
  // A gallery without a token source of its own shares the screen's.
  if (!galleryPorts.token) galleryPorts.token = _services.token;
  _gallery = new ChatInfoGallery(chatId, std::move(galleryPorts), this);

  _background = new LiquidGlassBackground(this);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("chat_info_scroll"));
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GlassScrollBarStyle::apply(_scroll->verticalScrollBar());
  _content = new QWidget;
  auto* column = new QVBoxLayout(_content);
  column->setSpacing(8);
  _header = new ChatInfoHeaderView(*_services.avatars, _content);
  _tabs = new ChatInfoTabsView(*_services.avatars, *_services.media, _content);
  column->addWidget(_header);
  column->addWidget(_tabs);
  column->addStretch(1);
  setTransparentScrollContent(_scroll, _content);

  GlassAppBar::Options bar;
  auto* back = new GlassBackButton([this] { Q_EMIT backRequested(); });
  back->setToolTip(QStringLiteral("Назад"));
  back->setAccessibleName(QStringLiteral("Назад"));
  back->setObjectName(QStringLiteral("chat_info_back"));
  _back = back;
  bar.leading = back;
  bar.titleText = QStringLiteral("Информация");
  // The callbacks handed to the app bar hold a guarded pointer, so a call that arrives after the
  // screen is gone does nothing.
  QPointer<ChatInfoScreen> guard(this);
  _edit = new TextAction(QStringLiteral("Изм."), [guard] {
    if (guard) guard->showEditDialog();
  });
  bar.actions = {_edit};
  bar.onBottom = [guard](double bottom) {
    // An unchanged bottom is ignored. _layout sets the bar's geometry itself, so without this test
    // a bar that reports on being placed could call back into _layout again and again.
    if (!guard || bottom == guard->_appBarBottom) return;
    guard->_appBarBottom = bottom;
    guard->_layout();
  };
  _appBar = new GlassAppBar(bar, this);
  // The bar overlaps the top of the scroll area, so it has to be above it in the stacking order;
  // the content scrolls beneath.
  _appBar->raise();

  connect(_state, &ChatInfoScreenState::changed, this, &ChatInfoScreen::_refresh);
  connect(_header, &ChatInfoHeaderView::retryRequested, this, [this] { _state->loadData(); });
  connect(_header, &ChatInfoHeaderView::avatarTapped, this, [this] { showGroupAvatarActions(); });
  connect(_header, &ChatInfoHeaderView::actionTapped, this,
          [this](ChatInfoHeaderView::Action action) { _onHeaderAction(int(action)); });
  connect(_header, &ChatInfoHeaderView::policyToggled, this,
          [this](ChatPolicyMessageType kind, bool require, bool value) {
            // One switch changes one of the two rules; the other goes as nullopt, meaning no new
            // value. Turning off the "require" switch passes (kind, false, nullopt), and turning
            // on the other one passes (kind, nullopt, true).
            _state->updateEncryptionTypePolicy(kind, require ? std::optional<bool>(value) : std::nullopt,
                                               require ? std::nullopt : std::optional<bool>(value));
          });
  connect(_header, &ChatInfoHeaderView::copyIdRequested, this, &ChatInfoScreen::copyChatId);
  connect(_tabs, &ChatInfoTabsView::tabSelected, this, &ChatInfoScreen::selectTab);
  connect(_tabs, &ChatInfoTabsView::memberTapped, this, [this](int index) { openMemberProfile(index); });
  connect(_tabs, &ChatInfoTabsView::removeTapped, this, [this](int index) {
    // The index comes from the rows the view last showed, so it is checked against the current
    // member list before use.
    if (index >= 0 && index < int(_state->members().size())) _state->removeMember(_state->members()[size_t(index)]);
  });
  connect(_tabs, &ChatInfoTabsView::mediaTapped, this, [this](int index) { openMediaItem(index); });
  connect(_tabs, &ChatInfoTabsView::linkTapped, this, &ChatInfoScreen::openLink);

  // Has to be set before the first _refresh, which puts it into the tabs' view model.
  _currentTab = _state->initialTabIndex();
  _refresh();
  _layout();
  // The frame shows the arguments at once; the chat and its contacts come in behind them.
  { auto loading = _state->loadData(); }
}

// The loader is opened over the window, so it is closed here explicitly. The state is a child that
// is deleted only after this body, so it can still be closed here.
ChatInfoScreen::~ChatInfoScreen() {
  if (_loader) _loader->close();
  _state->close();
}

// Fills only the ports the caller left empty, so given ones win. The lambdas are coroutines, whose
// captures live in the closure and not in the coroutine frame; self is therefore read only before
// the first co_await. Keep that order, or copy it to a local first. With the screen gone they
// answer "no" or nullopt.
ChatInfoScreenState::Ports ChatInfoScreen::_withScreenPorts(ChatInfoScreenState::Ports ports) {
  QPointer<ChatInfoScreen> self(this);
  if (!ports.confirmRemoveMember) {
    ports.confirmRemoveMember = [self](QString name) -> QCoro::Task<bool> {
      if (!self) co_return false;
      auto asking =
          ConversationGroupSheets::askYes(ConversationGroupSheets::openRemoveMemberDialog(self->window(), name));
      auto result = co_await asking;
      co_return result;
    };
  }
  if (!ports.confirmRemovePhoto) {
    ports.confirmRemovePhoto = [self]() -> QCoro::Task<bool> {
      if (!self) co_return false;
      auto asking = ConversationGroupSheets::askYes(ConversationGroupSheets::openRemovePhotoDialog(self->window()));
      auto result = co_await asking;
      co_return result;
    };
  }
  if (!ports.pickMembers) {
    ports.pickMembers = [self](std::vector<Json> candidates) -> QCoro::Task<std::optional<std::vector<QString>>> {
      if (!self) co_return std::nullopt;
      QWidget* window = self->window();
      const GlassStyle& style = glassStyleOf(window);
      QPointer<GlassOverlay> overlay =
          new GlassOverlay(window, withAlpha(Qt::black, ConversationGroupSheets::membersBarrier(style.dark)));
      overlay->setObjectName(QStringLiteral("add_members_sheet"));
      auto* sheet = new AddMembersSheet(candidates);
      overlay->setCard(sheet, [sheet](const QSize& size, QWidget*) { return sheet->sheet()->placement(size); });
      // Dismissing the sheet closes the overlay without a value, which ends as nullopt below. A
      // choice, even an empty one, is passed on as a list.
      QObject::connect(sheet, &AddMembersSheet::finished, overlay, [overlay](std::optional<QSet<QString>> chosen) {
        if (!overlay) return;
        if (!chosen) {
          overlay->close();
          return;
        }
        QStringList ids(chosen->begin(), chosen->end());
        // QSet has no defined iteration order, so sorting gives the same choice the same list each
        // time.
        ids.sort();
        overlay->close(ids);
      });
      overlay->open();
      const std::optional<QVariant> result = co_await GlassOverlay::result(overlay);
      if (!result || !result->isValid()) co_return std::nullopt;
      std::vector<QString> ids;
      for (const QString& id : result->toStringList()) ids.push_back(id);
      co_return ids;
    };
  }
  return ports;
}

// Rebuilds both view models in full from the state, so there is no partial update to keep in step.
// Runs on each state change, on a tab change and once in the constructor.
void ChatInfoScreen::_refresh() {
  ChatInfoHeaderVM header;
  header.error = _state->error();
  // A relative avatar path is resolved against the REST base here; the view gets the result.
  header.avatar.avatarUrl = AvatarUtils::resolveUrl(_state->avatarUrl(), _services.apiBase);
  header.avatar.userId = QString::number(_state->args().chatId);
  header.avatar.name = _state->title();
  header.avatar.size = 80;
  header.editableAvatar = _state->canEditAvatar();
  header.title = _state->title();
  header.subtitle = _state->subtitle();
  header.description = _state->description();
  header.canAdd = _state->isGroup() && _state->canManage();
  header.muted = _state->isMuted();
  header.muteLabel = _state->muteLabel();
  header.policy = _state->encryptionPolicy();
  header.chatId = _state->args().chatId;
  _header->setVM(std::move(header));

  ChatInfoTabsVM tabs;
  tabs.titles = _state->tabTitles();
  // Only the shown index is limited; _currentTab keeps its value. With two tabs and _currentTab at
  // 2, tab 1 is shown. There must be at least one tab, as std::clamp needs an upper bound not
  // below the lower.
  tabs.current = std::clamp(_currentTab, 0, _state->tabCount() - 1);
  tabs.groupTabs = _state->tabCount() == 3;
  tabs.members = _state->memberRows();
  tabs.media = _state->mediaItems();
  tabs.links = _state->links();
  // Asked for anew on each refresh, so the tabs get the token current at that moment.
  tabs.token = _services.token ? _services.token() : std::nullopt;
  tabs.apiBase = _services.apiBase;
  _tabs->setVM(std::move(tabs));
  // Same condition as the header's canAdd; showEditDialog tests it again.
  _edit->setVisible(_state->canManage() && _state->isGroup());
}

// Out of range indexes and the tab already chosen are ignored, which spares a needless rebuild.
void ChatInfoScreen::selectTab(int index) {
  if (index < 0 || index >= _state->tabCount() || index == _currentTab) return;
  _currentTab = index;
  _refresh();
}

void ChatInfoScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

void ChatInfoScreen::_layout() {
  // In the split view's pane the screen sits below the pane's own header.
  const int shift = _state->args().embedded && _services.topInset > 0 ? int(_services.topInset) + 8 : 0;
  // Example: embedded with a topInset of 48, the shift is 56, and a 600 high screen leaves 544 for
  // the scroll area. The maximum keeps the height from going negative while the pane is very
  // small.
  const QRect area(0, shift, width(), std::max(0, height() - shift));
  // The background takes the whole widget, including the strip above the shifted area.
  _background->setGeometry(rect());
  _scroll->setGeometry(area);
  const int barHeight = _appBar->sizeHint().height();
  _appBar->setGeometry(0, shift, width(), barHeight);
  // Content starts 8 below the bar's reported bottom, so 64 gives 72. Until the bar has reported
  // one, 70 is used.
  const int top = _appBarBottom > 0 ? int(_appBarBottom) + 8 : 70;
  _content->layout()->setContentsMargins(0, top, 0, 12);
}

// Takes an int because the screen's header only forward declares ChatInfoHeaderView, and a nested
// enum cannot be named through an incomplete class.
void ChatInfoScreen::_onHeaderAction(int action) {
  switch (ChatInfoHeaderView::Action(action)) {
    case ChatInfoHeaderView::Action::add:
      _state->addMembers();
      break;
    case ChatInfoHeaderView::Action::sound:
      // Unmuting happens at once, while muting first asks which option to use.
      if (_state->isMuted())
        _state->unmute();
      else
        showMuteOptions();
      break;
    case ChatInfoHeaderView::Action::more:
      showMoreMenu();
      break;
  }
}

QCoro::Task<void> ChatInfoScreen::openMemberProfile(int index) {
  QPointer<ChatInfoScreen> self(this);
  if (index < 0 || index >= int(_state->members().size())) co_return;
  // A copy, not a reference: the member list may be replaced while the coroutine waits, and the
  // member is needed again afterwards.
  const Json member = _state->members()[size_t(index)];
  auto preparing = _state->prepareQuickProfile(member);
  const std::optional<ChatInfoScreenState::QuickProfile> quick = co_await preparing;
  if (!self || !quick) co_return;
  ProfileSheetVM vm;
  vm.profile = quick->profile;
  vm.facts.slotId = mapread::textOr(mapread::present(member, "slot_id")).trimmed();
  vm.facts.userId = ChatInfoScreenState::memberUserId(member);
  const QString avatar = mapread::textOr(mapread::present(quick->profile, "avatar_url"));
  // An empty text leaves the fact unset instead of storing an empty URL.
  if (!avatar.isEmpty()) vm.facts.avatarUrl = avatar;
  vm.facts.qrName = quick->name;
  vm.qrKey = quick->qrKey;
  // The quick name fills in only when the profile carries neither name key, so loaded data is
  // never overwritten.
  if (!vm.profile.contains("display_name") && !vm.profile.contains("name")) vm.profile["name"] = toStd(quick->name);
  UserProfileSheet::OpenerActions actions;
  if (quick->canWrite) {
    // The sheet closes itself before it runs this.
    actions.writeMessage = [self, member] {
      if (self) self->_state->openDirectChatForMember(member);
    };
  }
  if (quick->qrKey) {
    const QString name = quick->name;
    const ContactPublicKey key = *quick->qrKey;
    const QString slot = vm.facts.slotId;
    // Holds its own copies, because the coroutine and its locals are gone by the time the button
    // is tapped.
    actions.showQr = [self, name, key, slot] {
      if (self) showAuthorizedContactQrDialog(self->window(), name, key, slot);
    };
  }
  UserProfileSheet::openFromProfile(window(), *_services.avatars, vm, std::move(actions), _services.profileSheet);
}

// Chooses by the item's type: images go to the gallery, videos to the video port, and the rest to
// the external opener. An item without a URL does nothing, and a missing type counts as
// "document".
QCoro::Task<void> ChatInfoScreen::openMediaItem(int index) {
  if (index < 0 || index >= int(_state->mediaItems().size())) co_return;
  const Json item = _state->mediaItems()[size_t(index)];
  const QString url = mapread::textOr(mapread::present(item, "url"));
  if (url.isEmpty()) co_return;
  const QString type =
      mapread::present(item, "type") ? mapread::textOr(mapread::present(item, "type")) : QStringLiteral("document");
  if (type == u"image") {
    if (!_services.presentImages) co_return;
    auto opening = openImageGallery(item);
    co_await opening;
    co_return;
  }
  if (type == u"video") {
    const std::optional<QString> token = _services.token ? _services.token() : std::nullopt;
    if (_services.openVideo) _services.openVideo(item, ChatInfoGallery::tokenFor(url, token));
    co_return;
  }
  const QUrl parsed(url);
  const QString scheme = parsed.scheme().toLower();
  // Only web addresses leave the application from here; a document with another scheme, such as
  // file, is ignored.
  if (parsed.isValid() && (scheme == u"http" || scheme == u"https") && _services.urls)
    _services.urls->openExternal(parsed);
}

// The tapped item is taken by value, since the task waits and may outlast the caller's object. The
// gallery gets all images of the media list, so the tapped one is shown among its neighbours.
QCoro::Task<void> ChatInfoScreen::openImageGallery(Json tapped) {
  QPointer<ChatInfoScreen> self(this);
  if (!_services.presentImages) co_return;
  std::vector<Json> images;
  for (const Json& item : _state->mediaItems()) {
    if (mapread::textOr(mapread::present(item, "type")) == u"image") images.push_back(item);
  }
  if (images.empty()) co_return;
  // Closes a loader left by an earlier tap, so that replacing the pointer does not strand it on
  // the window.
  if (_loader) _loader->close();
  _loader = ChatInfoSheets::openLoader(window());
  QPointer<ChatInfoGallery> gallery(_gallery);
  std::optional<ChatInfoGallery::Presentation> shown;
  std::exception_ptr failure;
  try {
    auto preparing = gallery->prepare(std::move(images), std::move(tapped));
    shown = co_await preparing;
  } catch (...) {
    // The failure is kept and reported further down, so success and error share the same closing
    // of the loader.
    failure = std::current_exception();
  }
  // Nothing to tidy up on this path: the destructor has already closed the loader.
  if (!self) co_return;
  // The loader goes once, whatever the outcome.
  if (self->_loader) self->_loader->close();
  self->_loader = nullptr;
  if (failure) {
    AppNotificationService::error(QStringLiteral("Не удалось открыть изображение: ") + errorText(failure));
    co_return;
  }
  if (!shown || shown->items.empty() || !self->_services.presentImages) {
    // No viewer will open, so the gallery is told at once that it is closed, the same call a real
    // viewer makes on leaving.
    if (gallery) gallery->viewerClosed();
    co_return;
  }
  self->_services.presentImages(std::move(*shown), [gallery] {
    if (gallery) gallery->viewerClosed();
  });
}

// An index outside the current links, a missing opener or an invalid URL makes the tap do nothing.
void ChatInfoScreen::openLink(int index) {
  if (index < 0 || index >= int(_state->links().size()) || !_services.urls) return;
  const QUrl url(_state->links()[size_t(index)]);
  if (url.isValid()) _services.urls->openExternal(url);
}

QCoro::Task<void> ChatInfoScreen::showMuteOptions() {
  QPointer<ChatInfoScreen> self(this);
  auto asking = ChatInfoSheets::askMuteOption(window());
  const std::optional<QString> key = co_await asking;
  // Stops when the screen went away during the question or no option was chosen.
  if (!self || !key) co_return;
  auto muting = self->_state->mute(*key);
  co_await muting;
}

// Dispatches on the returned key: "pin" toggles, "clear" asks a second question, and any other key
// shows the hint. Each wait is followed by a new check of self, because the screen can close while
// a sheet is open.
QCoro::Task<void> ChatInfoScreen::showMoreMenu() {
  QPointer<ChatInfoScreen> self(this);
  auto asking = ChatInfoSheets::askMoreAction(window(), _state->isPinned());
  const std::optional<QString> key = co_await asking;
  if (!self || !key) co_return;
  if (*key == u"pin") {
    auto pinning = self->_state->togglePin();
    co_await pinning;
  } else if (*key == u"clear") {
    auto scoping = ChatInfoSheets::askClearScope(self->window());
    const std::optional<QString> scope = co_await scoping;
    // Leaving the scope question without an answer keeps the history as it is.
    if (!self || !scope) co_return;
    auto clearing = self->_state->clearHistory(*scope);
    co_await clearing;
  } else {
    self->_state->showChatListMenuHint();
  }
}

QCoro::Task<void> ChatInfoScreen::showEditDialog() {
  QPointer<ChatInfoScreen> self(this);
  // Tested here as well as in the button's visibility, because the method is public and can be
  // called without the button.
  if (!_state->canManage() || !_state->isGroup()) co_return;
  auto asking = ChatInfoSheets::askGroupEdit(window(), _state->title(), _state->description());
  const std::optional<ChatInfoScreenState::GroupEdit> edit = co_await asking;
  if (!self || !edit) co_return;
  auto saving = self->_state->saveGroupEdit(*edit);
  co_await saving;
}

QCoro::Task<void> ChatInfoScreen::showGroupAvatarActions() {
  QPointer<ChatInfoScreen> self(this);
  if (!_state->canEditAvatar()) co_return;
  // A missing or blank URL counts as no photo, so "  " gives false; the sheet is told which case
  // it is.
  const bool hasPhoto = !_state->avatarUrl().value_or(QString()).trimmed().isEmpty();
  auto asking = ChatInfoSheets::askPhotoAction(window(), hasPhoto);
  const std::optional<QString> action = co_await asking;
  if (!self || !action) co_return;
  if (*action == u"set") {
    auto changing = self->_state->changeGroupAvatar();
    co_await changing;
  } else if (*action == u"remove") {
    auto removing = self->_state->removeGroupAvatar();
    co_await removing;
  }
}

// The id goes through the copyText port when there is one, otherwise to the application's
// clipboard.
void ChatInfoScreen::copyChatId() {
  const QString id = QString::number(_state->args().chatId);
  if (_services.copyText)
    _services.copyText(id);
  else if (QClipboard* clipboard = QGuiApplication::clipboard())
    clipboard->setText(id);
  AppNotificationService::success(QStringLiteral("ID скопирован"));
}

}  // namespace tamrix

/*
 * Builds the chat list page and keeps its widgets in step with the controller's snapshot. A
 * snapshot change runs _apply(), which sets what is visible and then calls _layout(); that places
 * everything in one column and has _applyRowsWindow() build the rows near the viewport. Scrolling
 * and resizing go straight to _layout(). Taps and menu requests travel the other way, from the
 * child widgets to the controller or to a sheet. The scroll position, the pull past the top and
 * the window of built rows are the state these steps share.
 */
#include "features/chat_list/screens/chat_screen.h"

#include "core/errors/app_exception.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/share_contact_tile.h"
#include "features/chat_creation/widgets/share_contacts_header.h"
#include "features/chat_creation/widgets/share_preview_card.h"
#include "features/chat_list/widgets/add_chat_button.h"
#include "features/chat_list/widgets/add_to_folder_tile.h"
#include "features/chat_list/widgets/folders_bar.h"
#include "features/chat_list/widgets/invites_banner.h"
#include "providers/chat_folder_provider.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/states/chat_tile_skeleton.h"
#include "widgets/glass/states/empty_state.h"

#include <QKeyEvent>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Called from the initialiser list, so a missing avatar service throws before the constructor's
// body makes a widget.
AvatarCacheService& requiredAvatars(AvatarCacheService* avatars) {
  if (!avatars) throw AppException(QStringLiteral("ChatScreen: не передан avatars"));
  return *avatars;
}

constexpr double kChatListSide = 16;
constexpr double kSkeletonHeight = 72;
constexpr double kAddTileHeight = 64;

GlassIcon chipIcon(ChatStatusChipKind kind) {
  // The kit's nearest glyphs for the chips' megaphone, bell, cloud, folder, pin and muted bell.
  switch (kind) {
    case ChatStatusChipKind::channel:
      return GlassIcon::chatBubble;
    case ChatStatusChipKind::notification:
      return GlassIcon::info;
    case ChatStatusChipKind::externalChannel:
      return GlassIcon::cloudDone;
    case ChatStatusChipKind::folder:
      return GlassIcon::stickyNote;
    case ChatStatusChipKind::pinned:
      return GlassIcon::check;
    case ChatStatusChipKind::muted:
      return GlassIcon::cloudOff;
  }
  return GlassIcon::none;
}

}  // namespace

ChatListTileOptions ChatScreen::tileOptions(const ChatListItemVM& row, const QDateTime& now, bool shareMode,
                                            std::optional<int64_t> selectedChatId, std::optional<int64_t> menuChatId) {
  const ChatRowDecision decision = ChatScreenRules::decide(row, now);
  ChatListTileOptions options;
  options.isShareMode = shareMode;
  // An empty optional equals no id, so without a selection or an open menu these two stay false
  // for the row.
  options.isSelected = selectedChatId == row.chatId;
  options.isMenuOpen = menuChatId == row.chatId;
  options.isGroupLike = decision.groupLike;
  options.accentColor = QColor::fromRgba(decision.accent);
  options.badgeGradient = {QColor::fromRgba(decision.badgeGradient.first),
                           QColor::fromRgba(decision.badgeGradient.second)};
  for (const ChatStatusChip& chip : decision.chips) options.statusChips.push_back({chipIcon(chip.kind), chip.label});
  if (decision.pill) options.groupCallPill = ActiveGroupCallPillData{decision.pill->video, decision.pill->label};
  options.showMemberAvatars = decision.memberAvatars;
  return options;
}

ChatScreen::ChatScreen(Config config, QWidget* parent)
    : QWidget(parent),
      _topInset(config.topInset),
      _clock(*config.ports.clock),
      _profileLoading(std::move(config.profileSheet)),
      _avatars(requiredAvatars(config.avatars)) {
  setObjectName(QStringLiteral("ChatScreen"));
  setFocusPolicy(Qt::StrongFocus);
  const bool hosted = config.inputs.hosted;
  // A hosted page gets no background, folders bar or navigation bar of its own. Their pointers
  // stay null, which is why the code below tests them before use.
  if (!hosted) _background = new LiquidGlassBackground(this);
  _content = new QWidget(this);
  _content->setObjectName(QStringLiteral("chat_screen_content"));
  _rows = new ChatListRowsView(_clock, _content);
  _rows->setObjectName(QStringLiteral("chat_rows"));
  _avatarPictures = new AvatarPictures(_avatars, this);
  _rows->setAvatarPictures(_avatarPictures);
  _fade = new QVariantAnimation(this);
  _fade->setObjectName(QStringLiteral("chat_list_fade"));
  _fade->setDuration(kFadeMs);
  _fade->setEasingCurve(QEasingCurve::OutCubic);
  connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    _opacity = value.toDouble();
    _rows->setOpacity(_opacity);
  });
  _banner = new InvitesBanner(0, _content);
  _banner->setObjectName(QStringLiteral("invites_banner"));
  _banner->hide();
  _addTile = new AddToFolderTile(_content);
  _addTile->setObjectName(QStringLiteral("add_to_folder_tile"));
  _addTile->hide();
  // Reads config.ports, so it has to come before the ports are moved into the controller.
  if (!hosted && config.ports.folders) {
    _foldersBar = new FoldersBar(*config.ports.folders, _clock, _content);
    _foldersBar->setObjectName(QStringLiteral("folders_bar"));
    _foldersBar->hide();
  }
  _overscrollReset = _clock.createTimer(this);
  _overscrollReset->setSingleShot(true);
  connect(_overscrollReset, &ClockTimer::timeout, this, [this] {
    _overscroll = 0;
    _layout();
  });

  // From here on config.ports is moved from; what is still needed of the configuration below is
  // held outside it.
  _controller = std::make_unique<ChatScreenController>(std::move(config.ports), config.inputs);
  if (!hosted) {
    ChatScreenController* controller = _controller.get();
    _navBar = new DerureruNavBar(
        0, [controller](int index) { controller->handleNavTap(index); }, config.unread, this);
    _navBar->setObjectName(QStringLiteral("chat_screen_nav"));
    connect(_navBar, &DerureruNavBar::metricsChanged, this, &ChatScreen::_layout);
  }

  connect(_controller.get(), &ChatScreenController::snapshotChanged, this, &ChatScreen::_apply);
  connect(_controller.get(), &ChatScreenController::createFolderRequested, this, [this] { showCreateFolderDialog(); });
  connect(_rows, &ChatListRowsView::chatTapped, this, [this](int64_t id) { _controller->handleChatTileTap(id); });
  connect(_rows, &ChatListRowsView::avatarTapped, this, [this](int64_t id) { showContactProfile(id); });
  connect(_rows, &ChatListRowsView::callPillTapped, this, [this](int64_t id) { _controller->joinActiveCall(id); });
  // Both ways of asking for a menu are passed on through the page's own signal, so other listeners
  // of that signal hear them as well.
  connect(_rows, &ChatListRowsView::contextMenuRequested, this, &ChatScreen::chatMenuRequested);
  connect(_rows, &ChatListRowsView::longPressMenuRequested, this, &ChatScreen::chatMenuRequested);
  // A secondary click and the start of a long press open the row's options menu.
  connect(this, &ChatScreen::chatMenuRequested, this, [this](int64_t chatId, const QPoint& globalPos) {
    showChatOptionsMenu(chatId, resolveChatTileAnchorRect(chatId, globalPos));
  });
  connect(_banner, &InvitesBanner::tapped, this, [this] { showInvitesSheet(); });
  connect(_addTile, &AddToFolderTile::tapped, this, [this] {
    // The folder is read at the moment of the tap, since the selection may have changed after the
    // tile was shown. With no folder selected the tap does nothing.
    if (const std::optional<int64_t> folder = _controller->selectedFolderId()) showAddChatsToFolderSheet(*folder);
  });
  if (_foldersBar) {
    connect(_foldersBar, &FoldersBar::createFolderRequested, this, [this] { showCreateFolderDialog(); });
    connect(_foldersBar, &FoldersBar::folderActionsRequested, this, [this](const Json& f) { showFolderActions(f); });
    connect(_foldersBar, &FoldersBar::folderContextMenuRequested, this,
            [this](const Json& f, const QRect& anchor) { showFolderContextMenu(f, anchor); });
  }
  _fab = new AddChatButton(this);
  connect(_fab, &AddChatButton::clicked, this, [this] { showCreateChatDialog(); });
  connect(&_controller->startup(), &ChatScreenStartup::fabValueChanged, this, &ChatScreen::_applyFab);
  // Started after the connections are made, so a signal sent during the start is not missed. The
  // two calls after it set the first state by hand, whether or not a signal came.
  _controller->start();
  _applyFab();
  _apply();
}

// Runs before the members and child widgets are destroyed, so whatever the release still signals
// finds them in place.
ChatScreen::~ChatScreen() { _controller->release(); }

void ChatScreen::setInputs(const ChatScreenController::Inputs& inputs, double topInset) {
  const bool moved = topInset != _topInset;
  _topInset = topInset;
  // The new inset is stored first, because a snapshot change caused by this call lays the page out
  // with it. The layout below covers an inset that changed without any change in the snapshot.
  _controller->setInputs(inputs);
  if (moved) _layout();
}

void ChatScreen::_apply() {
  const ChatScreenSnapshot& snapshot = _controller->snapshot();
  // Only a refresh the person pulled for dims the list: one the list runs by itself (the server's
  // list after a start, a realtime catch-up) changes the rows it changes and leaves the rest.
  _setRefreshing(snapshot.vm.refreshing && _refreshRunning);
  _banner->setCount(snapshot.vm.pendingRequests);
  // Visibility has to be settled before _layout() at the end, because the header height and the
  // scroll limit count the banner, the folders bar and the add tile by whether they are visible.
  _banner->setVisible(snapshot.showInvitesBanner);
  if (_foldersBar) {
    _foldersBar->setFolders(*snapshot.vm.folders);
    _foldersBar->setHasArchived(ChatScreenRules::hasArchived(*snapshot.vm.entries));
    _foldersBar->setVisible(snapshot.showFoldersBar);
  }
  if (_navBar) _navBar->setCurrentIndex(_controller->navIndex());

  // Skeletons while loading, whatever rows there are.
  const bool loading = snapshot.body == ChatScreenSnapshot::Body::skeletons;
  // Made once on entering the loading state and kept while it lasts, so repeated snapshots do not
  // rebuild them.
  if (loading && _skeletons.empty()) {
    for (int i = 0; i < kSkeletonRows; ++i) {
      auto* skeleton = new ChatTileSkeleton(_content);
      skeleton->setObjectName(QStringLiteral("chat_skeleton_%1").arg(i));
      skeleton->show();
      _skeletons.push_back(skeleton);
    }
  } else if (!loading && !_skeletons.empty()) {
    for (ChatTileSkeleton* skeleton : _skeletons) delete skeleton;
    _skeletons.clear();
  }

  // The empty states, made again only when the kind or the search text changes.
  const bool emptyBody =
      snapshot.body == ChatScreenSnapshot::Body::chatsEmpty || snapshot.body == ChatScreenSnapshot::Body::searchEmpty;
  const QString query = _controller->inputs().searchQuery;
  // The body is recorded even when it is not an empty one. Going from empty to rows and back
  // therefore finds a different kind here and builds the widget again.
  if (!emptyBody || snapshot.body != _emptyBody || query != _emptyQuery) {
    delete _empty;
    _empty = nullptr;
    _emptyBody = snapshot.body;
    _emptyQuery = query;
    if (emptyBody) {
      _empty =
          snapshot.body == ChatScreenSnapshot::Body::chatsEmpty ? EmptyState::chats() : EmptyState::searchEmpty(query);
      _empty->setParent(_content);
      _empty->setObjectName(QStringLiteral("chat_list_empty"));
      _empty->show();
    }
  }

  // The painted rows are made by the layout below, for the window it shows.
  _rowsStale = true;
  _rows->setVisible(snapshot.body == ChatScreenSnapshot::Body::rows);
  // The tile needs both the snapshot's wish and a rows body, so it does not float over skeletons
  // or an empty state.
  _addTile->setVisible(snapshot.body == ChatScreenSnapshot::Body::rows && snapshot.showAddToFolderTile);
  _applyShare();
  _layout();
}

void ChatScreen::_setRefreshing(bool refreshing) {
  if (refreshing == _refreshing) return;
  _refreshing = refreshing;
  _fade->stop();
  // The fade starts from the opacity reached so far, so a refresh that ends halfway through the
  // dimming turns back without a jump.
  _fade->setStartValue(_opacity);
  _fade->setEndValue(refreshing ? kRefreshingOpacity : 1.0);
  _fade->start();
}

// Must add up the same parts and gaps that _layout() places above the rows, or the scroll limit no
// longer fits the column. Hosted with an inset of 40 and just a banner 48 high, it gives 40 + 4 +
// 48 + 12 = 104.
double ChatScreen::_headerHeight() const {
  double top = _controller->inputs().hosted ? _topInset + 4 : kStandaloneTop;
  if (_shareCard) top += _shareCard->sizeHint().height() + 12;
  if (_foldersBar && _foldersBar->isVisibleTo(_content)) top += FoldersBar::kHeight + 8;
  if (_banner->isVisibleTo(_content)) top += _banner->sizeHint().height() + 12;
  if (_shareHeader) top += _shareHeader->sizeHint().height();
  for (ShareContactTile* tile : _shareTiles) top += tile->sizeHint().height();
  return top;
}

int ChatScreen::_shownCount() const {
  // Counts no rows while skeletons or an empty state are shown, so the scroll range and the built
  // window ignore rows the controller may still hold.
  return _controller->snapshot().body == ChatScreenSnapshot::Body::rows ? int(_controller->shownCount()) : 0;
}

// Builds tiles for the rows near the viewport and skips the work while the held window still
// covers what is in view. _apply() marks the window stale, because the content of a row can change
// without the scroll position or the count changing.
void ChatScreen::_applyRowsWindow() {
  const int count = _shownCount();
  const auto [first, last] = laidOutRows();
  if (!_rowsStale && _shownRows) {
    // The rows in view are still within the window held: nothing to build.
    const double offset = _rows->scrollOffset();
    const int from = std::max(0, int(std::floor(offset / ChatListTile::kHeight)));
    const int to = std::min(count, int(std::ceil((offset + _rows->height()) / ChatListTile::kHeight)));
    // With rows 8 to 29 held and rows 12 to 19 in view, from is 12, to is 20 and the end held is
    // 30, so nothing is built. A different total count forces a rebuild even then.
    if (_rows->rowCount() == count && from >= _shownFirst && to <= _shownFirst + int(_shownRows->size())) return;
  }
  _rowsStale = false;
  // A new list whose unchanged rows the view does not repaint.
  auto rows = std::make_shared<std::vector<ChatListRow>>();
  std::vector<int64_t> ids;
  if (count > 0) {
    const QDateTime now = _controller->now();
    const bool share = _controller->isShareMode();
    rows->reserve(size_t(std::max(0, last - first)));
    for (int i = first; i < last; ++i) {
      const ChatListItemVM* item = _controller->shownRow(size_t(i));
      // Stopping, and not skipping, keeps the built rows consecutive; the view is told just the
      // first position, so a gap would shift the rows after it.
      if (!item) break;
      rows->push_back(
          {*item, tileOptions(*item, now, share, _controller->inputs().selectedChatId, _controller->menuChatId())});
      ids.push_back(item->chatId);
    }
  }
  _shownRows = rows;
  _shownFirst = first;
  // The view gets the built rows together with the position of the first one and the full count,
  // since the vector alone does not say how long the list is.
  _rows->setRows(rows, first, count);
  // The rows far from the window need not stay built.
  _controller->retainRows(ids);
}

double ChatScreen::_maxScroll() const {
  const double rows = double(_shownCount()) * ChatListTile::kHeight;
  const double tile = _addTile->isVisibleTo(_content) ? kAddTileHeight : 0;
  // Content shorter than the window gives 0, which means the page does not scroll.
  return std::max(0.0, _headerHeight() + rows + tile + kTailSpace - height());
}

void ChatScreen::setScroll(double scroll) {
  _scroll = std::clamp(scroll, 0.0, _maxScroll());
  _layout();
}

void ChatScreen::_layout() {
  const QRect all = rect();
  if (_background) _background->setGeometry(all);
  _content->setGeometry(all);
  // Clamped again here because rows may have gone or the window may have grown since the position
  // was set.
  _scroll = std::clamp(_scroll, 0.0, _maxScroll());
  const double width = std::max(0, all.width());
  // Pulled past its top the column moves down with the pull.
  double y = (_controller->inputs().hosted ? _topInset + 4 : kStandaloneTop) - _scroll + _overscroll;
  if (_shareCard) {
    const int h = _shareCard->sizeHint().height();
    _shareCard->setGeometry(QRect(int(kChatListSide), int(y), int(std::max(0.0, width - 2 * kChatListSide)), h));
    y += h + 12;
  }
  if (_foldersBar && _foldersBar->isVisibleTo(_content)) {
    _foldersBar->setMaxWidth(std::max(0.0, width - 32));
    _foldersBar->setGeometry(
        QRect(int(kChatListSide), int(y), int(std::max(0.0, width - 2 * kChatListSide)), int(FoldersBar::kHeight)));
    y += FoldersBar::kHeight + 8;
  }
  if (_banner->isVisibleTo(_content)) {
    const int h = _banner->sizeHint().height();
    _banner->setGeometry(QRect(int(kChatListSide), int(y), int(std::max(0.0, width - 2 * kChatListSide)), h));
    y += h + 12;
  }
  // Share mode's contacts lead the rows block.
  if (_shareHeader) {
    const int h = _shareHeader->sizeHint().height();
    _shareHeader->setGeometry(QRect(0, int(y), int(width), h));
    y += h;
  }
  for (ShareContactTile* tile : _shareTiles) {
    const int h = tile->sizeHint().height();
    tile->setGeometry(QRect(0, int(y), int(width), h));
    y += h;
  }
  // Skeletons follow each other at their fixed height of 72, so the third one starts 144 below y.
  for (size_t i = 0; i < _skeletons.size(); ++i)
    _skeletons[i]->setGeometry(QRect(0, int(y + double(i) * kSkeletonHeight), int(width), int(kSkeletonHeight)));
  if (_empty) _empty->setGeometry(QRect(0, int(y), int(width), std::max(0, int(all.height() - y))));
  // The painted list covers the viewport below the part of the column above it.
  const double top = std::max(0.0, y);
  _rows->setGeometry(QRect(0, int(top), int(width), std::max(0, int(all.height() - top))));
  // The list widget stays within the window and scrolls inside itself. With y at 80 it starts at
  // 80 with offset 0; once the header has scrolled away and y is -150, it starts at 0 with offset
  // 150.
  _rows->setScrollOffset(std::max(0.0, top - y));
  // Needs the geometry and the offset set just above, from which the window is computed. It also
  // has to run before the next line, which reads the row count it hands to the view.
  _applyRowsWindow();
  const double rowsEnd = y + double(_rows->rowCount()) * ChatListTile::kHeight;
  // The tile is a separate widget placed after the last row. Its 64 px slot is used as 8 px of
  // space, 48 px of tile and 8 px below.
  _addTile->setGeometry(QRect(int(kChatListSide), int(rowsEnd + 8), int(std::max(0.0, width - 2 * kChatListSide)),
                              int(kAddTileHeight - 16)));
  _addTile->raise();
  if (_fab) {
    // 16 px from the right edge, 98 px above the bottom (the button's shadow room aside).
    const QSize fab = _fab->sizeHint();
    _fab->setGeometry(QRect(QPoint(all.width() - 16 - AddChatButton::kShadow - AddChatButton::kDiameter,
                                   all.height() - 98 - AddChatButton::kShadow - AddChatButton::kDiameter),
                            fab));
    _fab->raise();
  }
  if (_navBar) {
    _navBar->setWindowWidth(width);
    const QSize bar = _navBar->sizeHint();
    // Centred across the page with its lower edge 16 px above the bottom.
    _navBar->setGeometry(QRect(QPoint((all.width() - bar.width()) / 2, all.height() - 16 - bar.height()), bar));
    _navBar->raise();
  }
}

// Turns a key such as "chat-tile-42" into the position of chat 42 among the shown rows. A
// different prefix, an id that is not a number, a chat that is not shown or a body other than rows
// gives nothing.
std::optional<int> ChatScreen::positionOfKey(const QString& key) const {
  static const QString prefix = QStringLiteral("chat-tile-");
  if (!key.startsWith(prefix) || _controller->snapshot().body != ChatScreenSnapshot::Body::rows) return std::nullopt;
  bool ok = false;
  const int64_t id = key.mid(prefix.size()).toLongLong(&ok);
  if (!ok) return std::nullopt;
  for (size_t i = 0; i < _controller->shownCount(); ++i) {
    if (_controller->shownChatId(i) == id) return int(i);
  }
  return std::nullopt;
}

// The range is half open: the second number is one past the last row. It reaches kCacheExtent
// beyond the viewport on both sides, so small scrolls stay within rows already built.
std::pair<int, int> ChatScreen::laidOutRows() const {
  const int count = _shownCount();
  if (count == 0) return {0, 0};
  const double offset = _rows->scrollOffset();
  const int first = std::max(0, int(std::floor((offset - kCacheExtent) / ChatListTile::kHeight)));
  const int last = std::min(count, int(std::ceil((offset + _rows->height() + kCacheExtent) / ChatListTile::kHeight)));
  // An offset past the end of a list that has shrunk would put last before first; this makes the
  // range empty instead.
  return {first, std::max(first, last)};
}

void ChatScreen::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

void ChatScreen::wheelEvent(QWheelEvent* event) {
  // Qt reports 120 for one notch of a common wheel, which moves the list by 48 px; a finer device
  // sends smaller steps in proportion. Positive values move towards the top.
  const double delta = event->angleDelta().y() / 120.0 * 48.0;
  if (delta > 0 && _scroll <= 0) {
    // Dragging past the top: the pull grows until it starts a refresh, then springs back.
    _overscroll = std::min(kPullToRefresh * 1.5, _overscroll + delta);
    // Further wheel events during the pull may come here again; _startRefresh() ignores them while
    // a refresh is running.
    if (_overscroll >= kPullToRefresh) _startRefresh();
    // Set again at each such event, so the column springs back 300 ms after the last one and not
    // in the middle of a pull.
    _overscrollReset->start(std::chrono::milliseconds(300));
    _layout();
  } else {
    _overscroll = 0;
    setScroll(_scroll - delta);
  }
  event->accept();
}

void ChatScreen::_startRefresh() {
  if (_refreshRunning) return;
  // Set before the refresh begins, because _apply() dims the list only while this flag is set and
  // may run during the refresh.
  _refreshRunning = true;
  _setRefreshing(true);
  _refreshRun(QPointer<ChatScreen>(this));
}

// Static and given a guarded pointer, because the coroutine is not awaited and may outlive the
// page.
QCoro::Task<void> ChatScreen::_refreshRun(QPointer<ChatScreen> self) {
  if (!self) co_return;
  auto refresh = self->_controller->refresh();
  co_await std::move(refresh);
  // The page may have been closed during the wait, so the pointer is tested again before any
  // member is touched.
  if (!self) co_return;
  self->_refreshRunning = false;
  self->_setRefreshing(false);
  self->_overscroll = 0;
  self->_layout();
}

void ChatScreen::keyPressEvent(QKeyEvent* event) {
  // A back request on the standalone page, which never pops: the program goes to the background.
  if (!_controller->inputs().hosted && (event->key() == Qt::Key_Back || event->key() == Qt::Key_Escape)) {
    _controller->moveToBackground();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

}  // namespace tamrix

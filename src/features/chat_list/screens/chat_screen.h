#pragma once

#include "design/glass_icons.h"
#include "features/chat_list/controllers/tab/chat_screen_controller.h"
#include "features/chat_list/widgets/add_chat_entry_content.h"
#include "features/chat_list/widgets/chat_list_rows_view.h"
#include "features/chat_list/widgets/external_source_picker_sheet.h"
#include "features/contacts/screens/user_profile_sheet.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QVariantAnimation;

namespace tamrix {

class AddChatButton;
class AddToFolderTile;
class AvatarCacheService;
class AvatarPictures;
class ChatOptionsMenu;
class ShareContactTile;
struct ProfileSheetVM;
class ShareContactsHeader;
class SharePreviewCard;
class ChatTileSkeleton;
class DerureruNavBar;
class FoldersBar;
class GlassOverlay;
class InvitesBanner;
class LiquidGlassBackground;
class UnreadTotalSource;

// The chat list tab: the account's chats as one painted list over the rows that pass the tab's
// filters, with eight skeleton rows while loading, the empty and search-empty states, the invites
// banner, the inline folders bar on the standalone page and the add-to-folder card, pulled past
// its top to refresh. Hosted in the main screen's chats tab and the split view's list pane, or
// standing alone at `/chat/<not a number>` with its glass background and navigation bar. A row's
// secondary click or held press opens its options menu, its avatar the peer's profile; the add
// button opens the add-chat menu; a pending share turns the list into share mode with its card
// and contacts above the rows. The tab's controller owns the list controller; the sheets and
// dialogs live in `chat_screen_sheets.cpp`, the menus in `chat_screen_menus.cpp` and adding
// chats and share mode in `chat_screen_creation.cpp`.
class ChatScreen : public QWidget {
  Q_OBJECT
public:
  static constexpr double kCacheExtent = 800;
  static constexpr int kSkeletonRows = 8;
  static constexpr double kTailSpace = 140;
  static constexpr double kPullToRefresh = 100;
  static constexpr double kRefreshingOpacity = 0.82;
  static constexpr int kFadeMs = 180;
  static constexpr int kStandaloneTop = 64;

  struct Config {
    ChatScreenController::Ports ports;
    ChatScreenController::Inputs inputs;
    double topInset = 68;
    UnreadTotalSource* unread = nullptr;
    // The avatar cache the rows' and the sheets' pictures come through (required).
    AvatarCacheService* avatars = nullptr;
    // A direct row's profile sheet loads the person by itself with it; none: it shows the row's
    // snapshot.
    UserProfileSheet::Loading profileSheet = {};
  };

  explicit ChatScreen(Config config, QWidget* parent = nullptr);
  ~ChatScreen() override;

  void setInputs(const ChatScreenController::Inputs& inputs, double topInset);
  ChatScreenController& controller() const { return *_controller; }
  ChatListRowsView* rowsView() const { return _rows; }
  InvitesBanner* invitesBanner() const { return _banner; }
  FoldersBar* foldersBar() const { return _foldersBar; }
  AddToFolderTile* addToFolderTile() const { return _addTile; }
  QWidget* emptyState() const { return _empty; }
  const std::vector<ChatTileSkeleton*>& skeletons() const { return _skeletons; }
  DerureruNavBar* navBar() const { return _navBar; }
  // The position of the row keyed "chat-tile-<id>", none for a key of no shown row.
  std::optional<int> positionOfKey(const QString& key) const;
  // The rows laid out now: the visible ones and those within 800 px above and below.
  std::pair<int, int> laidOutRows() const;
  double listOpacity() const { return _opacity; }
  double scroll() const { return _scroll; }
  void setScroll(double scroll);
  // How far the list is pulled past its top (a refresh starts at 100 px).
  double overscroll() const { return _overscroll; }
  bool isRefreshRunning() const { return _refreshRunning; }

  // The row decisions the painted list gets, from the controller's rules.
  static ChatListTileOptions tileOptions(const ChatListItemVM& row, const QDateTime& now, bool shareMode,
                                         std::optional<int64_t> selectedChatId, std::optional<int64_t> menuChatId);

  // The sheets and dialogs of the tab (also opened by the chat options menu).
  GlassOverlay* showInvitesSheet();
  GlassOverlay* showCreateFolderDialog(std::function<void(std::optional<Json>)> onCreated = {});
  GlassOverlay* showRenameFolderDialog(const Json& folder);
  GlassOverlay* showDeleteFolderDialog(const Json& folder);
  GlassOverlay* showFolderContextMenu(const Json& folder, const QRect& anchor);
  GlassOverlay* showFolderActions(const Json& folder);
  GlassOverlay* showFolderMuteOptions(const Json& folder);
  GlassOverlay* showAddChatsToFolderSheet(int64_t folderId);
  GlassOverlay* showAddToFolderSheet(const ChatListItemVM& row);
  // The adaptive sheet: a centred box of the height factor and maximum width, holding a glass
  // bottom sheet with the title (or, for `showAdaptiveBox`, the card as it is).
  GlassOverlay* showAdaptiveBottomSheet(GlassIcon icon, const QString& title, double heightFactor, int maxWidth,
                                        QWidget* content);
  GlassOverlay* showAdaptiveBox(double heightFactor, int maxWidth, QWidget* card);
  // What a direct row's profile sheet loads the person with (its ports unset without one).
  const UserProfileSheet::Loading& profileSheetLoading() const { return _profileLoading; }

  // --- the chat options menu (chat_screen_menus.cpp) --------------------------------------------
  // The row's rectangle in window coordinates; a 1 x 1 box at the pointer when it is not laid out.
  QRect resolveChatTileAnchorRect(int64_t chatId, const QPoint& globalPos) const;
  // The row's menu (the notes chat's own for the notes row); nullptr for a row not in the list.
  ChatOptionsMenu* showChatOptionsMenu(int64_t chatId, const QRect& anchor);
  ChatOptionsMenu* showNotesChatOptionsMenu(const ChatListItemVM& row, const QRect& anchor);
  // Unmutes at once while the row is muted (nullptr), else the mute sheet.
  GlassOverlay* showMuteOptions(const ChatListItemVM& row);
  GlassOverlay* showChatPreviewDialog(const ChatListItemVM& row);
  GlassOverlay* showClearHistoryDialog(const ChatListItemVM& row);
  GlassOverlay* showDeleteChatDialog(const ChatListItemVM& row);
  // A tap on a direct row's avatar: the peer's profile sheet; nullptr when there is no peer.
  GlassOverlay* showContactProfile(int64_t chatId);

  // --- adding chats (chat_screen_creation.cpp) --------------------------------------------------
  AddChatButton* addButton() const { return _fab; }
  // The add-chat popover anchored to the add button.
  GlassOverlay* showCreateChatDialog();
  void handleAddChatEntryAction(AddChatEntryAction action);
  GlassOverlay* showExternalSourcesSheet();
  GlassOverlay* showExternalSourcePicker();
  GlassOverlay* showTelegramPublicImportDialog(std::optional<QString> initialQuery = std::nullopt);
  GlassOverlay* showCreateDirectDialog();
  GlassOverlay* showCreateGroupDialog();
  // "Задачи" of the add-chat menu: the task sheet's owner sets it; none: the entry does nothing.
  void setCreateTaskHandler(std::function<void()> handler) { _onCreateTask = std::move(handler); }
  // "MiniApps": the catalog's launcher, given the split view's chosen chat; none: nothing opens.
  void setMiniAppsHandler(std::function<void(std::optional<int64_t> chatId)> handler) {
    _onMiniApps = std::move(handler);
  }

  // --- share mode --------------------------------------------------------------------------------
  SharePreviewCard* shareCard() const { return _shareCard; }
  ShareContactsHeader* shareContactsHeader() const { return _shareHeader; }
  const std::vector<ShareContactTile*>& shareContactTiles() const { return _shareTiles; }

Q_SIGNALS:
  // A secondary click or the start of a long press on a row: the chat options menu's entry.
  void chatMenuRequested(int64_t chatId, const QPoint& globalPos);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void _apply();
  void _layout();
  // Hands the painted list the rows of `laidOutRows()`, built for it, when the rows changed
  // (`_rowsStale`) or the scroll left the window it holds.
  void _applyRowsWindow();
  // How many rows the body shows (none while it shows skeletons or an empty state).
  int _shownCount() const;
  void _setRefreshing(bool refreshing);
  void _startRefresh();
  double _headerHeight() const;
  double _maxScroll() const;
  static QCoro::Task<void> _refreshRun(QPointer<ChatScreen> self);
  void _applyShare();
  void _applyFab();
  ChatOptionsMenu* _openMenu(const ChatListItemVM& row, const QRect& anchor, std::vector<ChatMenuEntry> entries,
                             std::function<void(ChatMenuAction)> run, bool hidesRow);
  void _runMenuAction(const ChatListItemVM& row, const ChatMenuFlags& flags, ChatMenuAction action);
  GlassOverlay* _openContactProfile(const ChatListItemVM& row, const ProfileSheetVM& vm);

  std::unique_ptr<ChatScreenController> _controller;
  double _topInset;
  Clock& _clock;
  LiquidGlassBackground* _background = nullptr;
  QWidget* _content = nullptr;
  ChatListRowsView* _rows = nullptr;
  AvatarPictures* _avatarPictures = nullptr;
  UserProfileSheet::Loading _profileLoading;
  AvatarCacheService& _avatars;
  FoldersBar* _foldersBar = nullptr;
  InvitesBanner* _banner = nullptr;
  AddToFolderTile* _addTile = nullptr;
  QPointer<QWidget> _empty;
  ChatScreenSnapshot::Body _emptyBody = ChatScreenSnapshot::Body::rows;
  QString _emptyQuery;
  std::vector<ChatTileSkeleton*> _skeletons;
  DerureruNavBar* _navBar = nullptr;
  QVariantAnimation* _fade = nullptr;
  double _opacity = 1;
  bool _refreshing = false;
  double _scroll = 0;
  double _overscroll = 0;
  bool _refreshRunning = false;
  ClockTimer* _overscrollReset = nullptr;
  // The window of shown rows the painted list holds, from `_shownFirst` on; the rows outside it
  // are not built.
  ChatListRows _shownRows;
  int _shownFirst = 0;
  bool _rowsStale = true;
  AddChatButton* _fab = nullptr;
  SharePreviewCard* _shareCard = nullptr;
  std::optional<SharePayload> _shareShown;
  ShareContactsHeader* _shareHeader = nullptr;
  std::vector<ShareContactTile*> _shareTiles;
  std::vector<Contact> _shareTilesFor;
  std::function<void()> _onCreateTask;
  std::function<void(std::optional<int64_t>)> _onMiniApps;
};

}  // namespace tamrix

#pragma once

#include "features/chat_info/controllers/chat_info_gallery.h"
#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/contacts/screens/user_profile_sheet.h"
#include "widgets/cached_media_image.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;

namespace tamrix {

class AvatarCacheService;
class ChatInfoHeaderView;
class ChatInfoTabsView;
class GlassAppBar;
class GlassOverlay;
class LiquidGlassBackground;
class UrlOpener;

// What the chat info screen needs besides its state's ports.
struct ChatInfoScreenServices {
  // The REST client's base, for relative avatar paths.
  QString apiBase;
  std::function<std::optional<QString>()> token;
  UrlOpener* urls = nullptr;
  // Plain text to the clipboard; none: the application's clipboard.
  std::function<void(const QString&)> copyText;
  // The image viewer, handed the prepared gallery and told to call `closed` when it goes; none
  // (until the viewer exists) leaves image tiles without a tap.
  std::function<void(ChatInfoGallery::Presentation, std::function<void()> closed)> presentImages;
  // The video viewer for a media item, with the token for its URL when it needs one; none leaves
  // video tiles without a tap.
  std::function<void(Json item, std::optional<QString> token)> openVideo;
  ChatInfoGallery::Ports gallery;
  // The header's and the members' pictures (required).
  AvatarCacheService* avatars = nullptr;
  // The media tab's pictures (required).
  std::optional<MediaImageLoader> media;
  // The split view's pane reserves this much for its own header (embedded only).
  double topInset = 0;
  // A member's profile sheet loads the person by itself with it; none: it shows what the screen knew.
  UserProfileSheet::Loading profileSheet;
};

// The information screen of one chat, as a pushed page or in the split view's detail pane: the
// glass app bar ("Назад", "Информация", "Изм." for managers of groups) over the stale banner, the
// avatar block, the quick actions, the encryption switches and the chat id, then the tabs. It
// shows its arguments at once and loads the rest; every action goes through its state, and the
// sheets and dialogs open over its window.
class ChatInfoScreen : public QWidget {
  Q_OBJECT
public:
  // The ports the screen fills itself when they are not given: the member removal and photo
  // removal questions, and the add sheet.
  ChatInfoScreen(ChatInfoScreenArgs args, ChatInfoScreenState::Ports ports, ChatInfoScreenServices services,
                 QWidget* parent = nullptr);
  ~ChatInfoScreen() override;

  ChatInfoScreenState& state() { return *_state; }
  ChatInfoGallery& gallery() { return *_gallery; }
  ChatInfoHeaderView* header() const { return _header; }
  ChatInfoTabsView* tabs() const { return _tabs; }
  QWidget* editAction() const { return _edit; }
  QWidget* backButton() const { return _back; }
  QScrollArea* scroll() const { return _scroll; }
  int currentTab() const { return _currentTab; }
  // What a member's profile sheet loads the person with (its ports unset without one).
  const UserProfileSheet::Loading& profileSheetLoading() const { return _services.profileSheet; }
  void selectTab(int index);

  // The flows behind the taps, started without waiting (tests call them too).
  QCoro::Task<void> openMemberProfile(int index);
  QCoro::Task<void> openMediaItem(int index);
  QCoro::Task<void> openImageGallery(Json tapped);
  void openLink(int index);
  QCoro::Task<void> showMuteOptions();
  QCoro::Task<void> showMoreMenu();
  QCoro::Task<void> showEditDialog();
  QCoro::Task<void> showGroupAvatarActions();
  void copyChatId();

Q_SIGNALS:
  // The back button: the opener leaves the screen (its pane's `onClose`, or the page is popped).
  void backRequested();

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void _refresh();
  void _layout();
  void _onHeaderAction(int action);
  ChatInfoScreenState::Ports _withScreenPorts(ChatInfoScreenState::Ports ports);

  ChatInfoScreenServices _services;
  ChatInfoScreenState* _state = nullptr;
  ChatInfoGallery* _gallery = nullptr;
  LiquidGlassBackground* _background = nullptr;
  GlassAppBar* _appBar = nullptr;
  QWidget* _back = nullptr;
  QWidget* _edit = nullptr;
  QScrollArea* _scroll = nullptr;
  QWidget* _content = nullptr;
  ChatInfoHeaderView* _header = nullptr;
  ChatInfoTabsView* _tabs = nullptr;
  int _currentTab = 0;
  double _appBarBottom = 0;
  QPointer<GlassOverlay> _loader;
};

}  // namespace tamrix

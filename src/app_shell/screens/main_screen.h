#pragma once

#include "app_shell/screens/contacts_screen_factory.h"
#include "app_shell/screens/desktop_split_view.h"
#include "features/main_screen/controllers/desktop_split_view_controller.h"
#include "features/main_screen/controllers/main_screen_controller.h"
#include "features/settings/widgets/settings_section_registry.h"
#include "navigation/navigation_context.h"
#include "router/widgets/routed_page.h"
#include "screens/settings/settings_screen.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <memory>

class QStackedWidget;

namespace tamrix {

class AvatarCacheService;
class ChatFolderProvider;
class CallScreen;
class ChatScreen;
class Clock;
class DerureruNavBar;
class DesktopSplitView;
class GlassOverlay;
class GlassSearchController;
class HeaderActions;
class HeaderActionsController;
class LiquidGlassBackground;
class Router;
class ParallaxProvider;
class SearchableGlassAppBar;
class ServiceAnnouncementBanner;
class ServiceAnnouncementProvider;
class InterfaceSettingsProvider;
class ThemeProvider;
class RecentSearchHistory;
class UnreadCountService;

// The home of a signed-in user: four tabs under one glass header over the glass background, a
// navigation bar on a narrow window and the desktop split view on a wide one. Its state and
// duties are `MainScreenController`; this draws it and forwards what the user does.
class MainScreen : public QWidget, public RoutedPage {
  Q_OBJECT
public:
  struct Services {
    Router* router = nullptr;
    Clock* clock = nullptr;
    // What the tabs' screens and the split view's panes are built from; none: empty pages.
    PagePorts pages;
    // The split view's conversations (they are built over the window's graph).
    DesktopSplitView::Conversations conversations;
    ThemeProvider* theme = nullptr;
    // The split view's conversations read their effects setting from it; none: the default.
    InterfaceSettingsProvider* interface = nullptr;
    ChatFolderProvider* folders = nullptr;
    UnreadCountService* unread = nullptr;
    // The recent queries the header's search offers and records; none: no history.
    RecentSearchHistory* searchHistory = nullptr;
    // What the controller reaches outside (router, unread refresh, minimise, contacts, updater).
    MainScreenController::Ports ports;
    // Connects `onEvent` to the chat service's contact request stream; empty: none.
    std::function<QMetaObject::Connection(QObject* context, std::function<void(const Json&)> onEvent)>
        subscribeContactRequests;
    // The settings sections the split view can show beside the built-in panes.
    SettingsSectionRegistry sections;
    // Makes the header's account avatar and theme toggle (told whether the screen is split); none
    // leaves the header without them.
    std::function<HeaderActionsController*(std::function<bool()> isSplit)> headerActions;
    // The header avatar's picture (required with `headerActions`).
    AvatarCacheService* avatars = nullptr;
    // The service announcement shown below the header; none: no banner.
    ServiceAnnouncementProvider* announcements = nullptr;
    // Opens the announcement's web link (the desktop's browser when empty).
    std::function<bool(const QUrl&)> openUrl;
    // The pointer-driven parallax the screen feeds and follows; none: no parallax.
    ParallaxProvider* parallax = nullptr;
    // The interface setting `parallax_enabled` (on when not given).
    std::function<bool()> parallaxSetting;
    // The window's navigation context for the split view's conversations; none: the defaults.
    std::function<NavigationContext()> navigation;
    // What the settings tab reads and calls; without a language provider the tab is the empty page.
    SettingsScreen::Services settings;
    // The contact QR scanner the contacts' add surface offers; none: the surface offers no scan.
    ContactsScreenFactory::ScanQr scanContactQr;
  };

  MainScreen(const PageSpec& page, Services services, QWidget* parent = nullptr);
  ~MainScreen() override;

  void setPageSpec(const PageSpec& page) override;

  MainScreenController& controller() const { return *_controller; }
  bool isSplit() const { return _split; }
  double headerHeight() const;
  // The tab's content, nullptr until the tab was first visited (narrow layout).
  QWidget* tabContent(int tab) const { return _tabPages[size_t(tab)]; }
  DerureruNavBar* navBar() const { return _navBar; }
  DesktopSplitView* splitView() const { return _splitView; }
  SearchableGlassAppBar* header() const { return _header; }
  HeaderActions* headerActions() const { return _headerActions; }
  ServiceAnnouncementBanner* announcementBanner() const { return _banner; }
  GlassOverlay* contactSheet() const { return _contactSheet; }
  // The folders menu below the chats title or pill; nullptr when closed.
  QWidget* foldersMenu() const { return _foldersMenu; }
  void openFoldersMenu(QWidget* anchor);

  // Whether the header and the bar follow the pointer now.
  bool parallaxOn() const;

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  void _apply();
  void _applyLayout();
  void _updateHeader();
  void _applyParallax();
  QWidget* _buildPills();
  void _showContactSheet(const ContactRequestRules::Sender& sender);
  double _buttonScale() const;
  DesktopSplitViewController::Inputs _splitInputs() const;
  // The chats tab's list, for the narrow tabs or the split view's list pane.
  ChatScreen* _makeChatScreen(QWidget* parent, bool split);
  void _applyChatInputs();
  // The calls tab's history, for the narrow tabs or the split view's list pane.
  CallScreen* _makeCallsScreen(QWidget* parent, bool split);
  void _applyCallsInputs();
  // The settings tab's list, for the narrow tabs or the split view's list pane.
  SettingsScreen* _makeSettingsScreen(QWidget* parent, bool split);
  void _applySettingsInputs();

  Services _services;
  std::unique_ptr<MainScreenController> _controller;
  LiquidGlassBackground* _background = nullptr;
  QStackedWidget* _tabs = nullptr;
  std::array<QWidget*, 4> _tabPages{};
  std::array<QWidget*, 4> _tabSlots{};
  DesktopSplitView* _splitView = nullptr;
  SearchableGlassAppBar* _header = nullptr;
  GlassSearchController* _search = nullptr;
  HeaderActions* _headerActions = nullptr;
  ServiceAnnouncementBanner* _banner = nullptr;
  QWidget* _pills = nullptr;
  DerureruNavBar* _navBar = nullptr;
  QPointer<GlassOverlay> _contactSheet;
  QPointer<QWidget> _foldersMenu;
  QPointer<QWidget> _callsFilter;
  QPointer<ChatScreen> _chats;
  QPointer<ChatScreen> _splitChats;
  QPointer<CallScreen> _calls;
  QPointer<CallScreen> _splitCalls;
  QPointer<SettingsScreen> _settings;
  QPointer<SettingsScreen> _splitSettings;
  QMetaObject::Connection _contactRequests;
  bool _split = false;
  QPoint _navBarBase;
  bool _firstShown = false;
  quint64 _extraIdentity = 0;
};

}  // namespace tamrix

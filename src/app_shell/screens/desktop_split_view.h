#pragma once

#include "app_shell/open_conversation.h"
#include "app_shell/page_ports.h"
#include "app_shell/screens/conversation_page.h"
#include "features/main_screen/controllers/desktop_split_view_controller.h"
#include "navigation/navigation_context.h"

#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>

class QStackedWidget;

namespace tamrix {

class InterfaceSettingsProvider;
class ThemeProvider;

class OpenConversation;
class SettingsSectionRegistry;

// The body of the main screen in split layout: the list of the active tab in a 340 px master pane
// (all four lists built at once and kept), and a detail pane with the chosen conversation, the
// chat's info, the tab's placeholder, or on the settings tab the chosen settings section.
class DesktopSplitView : public QWidget {
  Q_OBJECT
public:
  // The detail pane's conversation page of a chosen chat, a child of `parent`.
  using Conversations = std::function<ConversationPage*(const ChatOpenRequest& request,
                                                        const ConversationPage::Options& options, QWidget* parent)>;

  // Without live `pages` or `conversations` the detail pane shows empty pages.
  DesktopSplitView(const DesktopSplitViewController::Inputs& inputs, PagePorts pages, Conversations conversations,
                   const SettingsSectionRegistry& sections, double headerHeight, QWidget* parent = nullptr);

  DesktopSplitViewController& controller() { return *_controller; }
  void takeInputs(const DesktopSplitViewController::Inputs& inputs, double headerHeight);

  QWidget* masterPane(int tab) const { return _masters[size_t(tab)]; }
  // Puts the tab's own list in place of its empty page; the view owns it from then on.
  void setMasterPane(int tab, QWidget* pane);
  QWidget* detailContent() const { return _detail; }
  // What the pane's conversations read of the window (its router, size and call service), so that
  // they offer calls as the conversation route does; none: the app's router, no call service.
  void setNavigationContext(std::function<NavigationContext()> context) { _navigation = std::move(context); }
  // The look the pane's conversations take their background and effects from; none: the defaults.
  void setConversationLook(ThemeProvider* theme, InterfaceSettingsProvider* interface) {
    _theme = theme;
    _interface = interface;
  }
  // The conversation shown in the detail pane, if any.
  OpenConversation* conversation() const { return _conversation; }

Q_SIGNALS:
  void selectedChatChanged(int64_t chatId, const std::optional<QString>& title);

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  std::function<NavigationContext()> _navigation;
  ThemeProvider* _theme = nullptr;
  InterfaceSettingsProvider* _interface = nullptr;
  void _rebuildDetail();
  QWidget* _buildSettingsDetail(QWidget* parent);
  QWidget* _buildPlaceholder(QWidget* parent);
  void _layout();

  DesktopSplitViewController* _controller;
  PagePorts _pages;
  Conversations _conversations;
  const SettingsSectionRegistry& _sections;
  double _headerHeight;
  QStackedWidget* _masterStack = nullptr;
  std::array<QWidget*, 4> _masters{};
  QWidget* _detailHost = nullptr;
  QPointer<QWidget> _detail;
  QPointer<OpenConversation> _conversation;
  // What the detail pane shows now, so that a rebuild of the same thing keeps its widgets.
  QString _shownKey;
};

}  // namespace tamrix

#pragma once

#include "features/accounts/header_actions_controller.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

namespace tamrix {

class AvatarCacheService;
class CachedAvatar;
class GlassOverlay;

// The trailing controls of the main headers: the light/dark theme toggle and the user's round
// avatar, whose ring shows the connection status. The avatar opens the user menu; its "Аккаунты"
// opens the account list, from which the user switches to another saved account or adds one.
class HeaderActions : public QWidget {
  Q_OBJECT
public:
  HeaderActions(HeaderActionsController* controller, AvatarCacheService& avatars, QWidget* parent = nullptr);

  HeaderActionsController& controller() const { return *_controller; }
  QAbstractButton* themeToggle() const { return _toggle; }
  QWidget* avatar() const { return _avatar; }
  // The open user menu or account list; nullptr when closed.
  GlassOverlay* userMenu() const;
  GlassOverlay* accountList() const;
  // The ring's colour as drawn now.
  QColor ringColor() const;

  void openUserMenu();
  // Reads the saved accounts and opens the list, unless the view went meanwhile.
  void openAccountList();

  // The theme's icon size (24 unless the theme says otherwise).
  void setIconSize(double size);

private:
  void _refresh();
  static QCoro::Task<void> _openAccountListRun(QPointer<HeaderActions> self);
  void _showAccountList(const HeaderAccountList& list);

  HeaderActionsController* _controller;
  QAbstractButton* _toggle = nullptr;
  QWidget* _avatar = nullptr;
  QPointer<GlassOverlay> _menu;
  QPointer<GlassOverlay> _accounts;
};

}  // namespace tamrix

#pragma once

#include "features/accounts/settings_accounts_controller.h"
#include "features/settings/backup_flow_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tamrix {

class BackupDialogs;
class GlassOverlay;
class SettingsPageFrame;

// The accounts section of the settings: every saved account with its state (tap to switch, a
// menu to rename or remove the local profile), adding an account, the key and security rows and
// signing out. On its own page it has a title bar over the glass background; embedded in the
// settings pane it has none, and its rows replace the pane's section instead of pushing a page.
class SettingsAccountsScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    std::function<void()> onBack;
    // What the backup tools' dialogs call.
    BackupFlowController::Ports backup = {};
  };

  // Takes the controller as its child.
  SettingsAccountsScreen(SettingsAccountsController* controller, Options options, QWidget* parent = nullptr);

  SettingsAccountsController* controller() const { return _controller; }
  SettingsPageFrame* frame() const { return _frame; }
  // The open account menu and rename dialog, none when closed.
  GlassOverlay* accountMenu() const;
  GlassOverlay* renameDialog() const;

  void openAccountMenu(const AccountProfileMeta& account, QWidget* anchor);
  void openRenameDialog(const AccountProfileMeta& account);
  // The sheet of the row "Резервная копия аккаунта" and the dialogs its rows open.
  void openBackupTools();
  GlassOverlay* backupTools() const;
  BackupFlowController* backupFlow() const { return _backupFlow; }
  BackupDialogs* backupDialogs() const { return _backupDialogs; }

  // Puts a question of the controller to the person over the window of `screen`: true only for
  // its confirming button; false when dismissed or when the window went away.
  static QCoro::Task<bool> ask(QPointer<QWidget> screen, SettingsAccountsQuestion question);

private:
  void _rebuild();
  QWidget* _accountTile(const AccountProfileMeta& account, QWidget* parent);
  QWidget* _securityCard(QWidget* parent);

  SettingsAccountsController* _controller;
  Options _options;
  SettingsPageFrame* _frame;
  QWidget* _body = nullptr;
  QPointer<GlassOverlay> _menu;
  QPointer<GlassOverlay> _rename;
  QPointer<GlassOverlay> _backupTools;
  BackupFlowController* _backupFlow = nullptr;
  BackupDialogs* _backupDialogs = nullptr;
};

}  // namespace tamrix

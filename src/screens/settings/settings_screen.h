#pragma once

#include "config/server_host_settings.h"
#include "core/json.h"
#include "design/glass_icons.h"
#include "features/settings/backup_flow_controller.h"
#include "features/settings/notification_diagnostics_controller.h"
#include "features/settings/permissions_audit_controller.h"
#include "features/settings/settings_list_rules.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <array>
#include <functional>
#include <memory>
#include <optional>

class QScrollArea;
class QVBoxLayout;

namespace tamrix {

class AppIconProvider;
class AvatarCacheService;
class BackupDialogs;
class ChatBackgroundPicker;
class Clock;
class GlassCard;
class GlassOverlay;
class GlassText;
class InterfaceSettingsProvider;
class LanguageProvider;
class QuicSettingsProvider;
class ServerProvider;
class SettingsTile;
class SettingsUpdateCard;
class StorageStatsSource;
class ThemeProvider;
class UpdateProvider;

// The settings tab: a scrolling column of glass cards (account, language, theme, interface,
// network, notification diagnostics, permissions, mini apps, updates, storage, about) filtered by
// the host header's search, and the footer with the logo. In the split view every row with a
// section shows it in the detail pane; in the main screen rows open their sheet, dialog or route.
class SettingsScreen : public QWidget {
  Q_OBJECT
public:
  using SectionSelected = std::function<void(const QString& section, const QString& title)>;

  struct Account {
    std::optional<QString> slotId;
    std::optional<Json> user;
    std::optional<QString> avatarUrl;
  };

  struct Services {
    LanguageProvider* language = nullptr;
    ThemeProvider* theme = nullptr;
    ServerProvider* server = nullptr;
    QuicSettingsProvider* quic = nullptr;
    UpdateProvider* updates = nullptr;
    StorageStatsSource* storage = nullptr;
    ServerHostSettings hosts;
    std::function<void(const QString&)> push;
    std::function<void(const QString&)> go;
    // What the account sheet shows, read when it opens, and where its picture comes from (required).
    std::function<Account()> account;
    AvatarCacheService* avatars = nullptr;
    std::function<QCoro::Task<void>()> logout;
    // After the domain switch changed the server: the notification service and the realtime
    // channel follow it.
    std::function<QCoro::Task<void>()> rewireServices;
    NotificationDiagnosticsController::Ports diagnostics;
    PermissionsAuditController::Ports permissions;
    // What the backup sheet's flows call.
    BackupFlowController::Ports backup;
    // The interface sheet: the background picker goes through the interface settings' own path.
    InterfaceSettingsProvider* interfaceSettings = nullptr;
    AppIconProvider* icons = nullptr;
    ChatBackgroundPicker* backgroundPicker = nullptr;  // the file dialog when none
    Clock* clock = nullptr;                            // the system clock when none
  };

  SettingsScreen(Services services, double topInset, SectionSelected onSectionSelected, QWidget* parent = nullptr);
  ~SettingsScreen() override;

  void setSearchQuery(const QString& query);
  QString searchQuery() const { return _query; }
  bool isSplit() const { return bool(_onSectionSelected); }

  // Which cards and gaps are shown now.
  const SettingsListRules::Visibility& visibility() const { return _visibility; }
  QWidget* rowCard(int row) const { return _cards[size_t(row)]; }
  QWidget* gap(int row) const { return _gaps[size_t(row)]; }
  QWidget* footer() const { return _footer; }
  // The row's own control (the tile, or the update card).
  QWidget* rowControl(int row) const { return _controls[size_t(row)]; }
  QScrollArea* scroll() const { return _scroll; }
  // The sheet or dialog open now, if any.
  GlassOverlay* openSurface() const { return _surface; }

  // The row actions, as a tap runs them.
  void tapRow(int row);
  void showAccountSheet();
  void showSecurityAndKeysSheet();
  QCoro::Task<std::optional<bool>> showLogoutConfirmation();
  void showNotificationDiagnosticsSheet();
  void showPermissionsAuditSheet();
  void showBackupSheet();
  void showInterfaceSheet();
  void showLanguageSheet();
  BackupFlowController* backupFlow() const { return _backupFlow; }
  BackupDialogs* backupDialogs() const { return _backupDialogs; }
  void confirmResetUpdateDownload();
  void handleUpdateAction();
  void applyNetworkResolveMode(bool on);

  // The row texts and tones (value types the screen test reads).
  QString networkDomainSubtitle() const;
  QString storageSubtitle() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  GlassCard* _card(QWidget* child, int row);
  QWidget* _buildNetworkCard();
  void _refreshTheme();
  void _refreshLanguage();
  void _refreshNetwork();
  void _refreshStorage();
  void _applyVisibility();
  void _handleSplitSectionTap(const QString& section, const QString& title, std::function<void()> fallback);
  GlassOverlay* _openSheet(QWidget* body, GlassIcon icon, const QString& title, double maxHeight);
  QWidget* _sheetItem(GlassIcon icon, QColor color, const QString& title, std::function<void()> onTap,
                      std::optional<QColor> titleColor = std::nullopt);
  void _push(const QString& route);
  static QCoro::Task<void> _runLogout(QPointer<SettingsScreen> self);
  static QCoro::Task<void> _runUpdateAction(QPointer<SettingsScreen> self);
  static QCoro::Task<void> _runReset(QPointer<SettingsScreen> self);
  static QCoro::Task<void> _runResolveMode(QPointer<SettingsScreen> self, bool on);
  static QCoro::Task<void> _runRemeasure(QPointer<SettingsScreen> self);

  Services _services;
  double _topInset;
  SectionSelected _onSectionSelected;
  QString _query;
  SettingsListRules::Visibility _visibility;
  QScrollArea* _scroll = nullptr;
  QVBoxLayout* _column = nullptr;
  std::array<QWidget*, SettingsListRules::kRowCount> _cards{};
  std::array<QWidget*, SettingsListRules::kRowCount> _controls{};
  std::array<QWidget*, SettingsListRules::kGapCount> _gaps{};
  QWidget* _footer = nullptr;
  SettingsTile* _themeTile = nullptr;
  SettingsTile* _languageTile = nullptr;
  SettingsTile* _storageTile = nullptr;
  GlassText* _networkHeader = nullptr;
  SettingsTile* _domainTile = nullptr;
  SettingsTile* _advancedTile = nullptr;
  SettingsTile* _quicTile = nullptr;
  SettingsTile* _remeasureTile = nullptr;
  SettingsUpdateCard* _updateCard = nullptr;
  QPointer<GlassOverlay> _surface;
  BackupFlowController* _backupFlow = nullptr;
  BackupDialogs* _backupDialogs = nullptr;
  std::unique_ptr<ChatBackgroundPicker> _ownPicker;
};

}  // namespace tamrix

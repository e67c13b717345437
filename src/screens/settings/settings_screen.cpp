/*
 * Builds the settings list as one scrolling column of cards and keeps the tile texts, colours and
 * switches in step with the providers behind them. The constructor creates the rows once;
 * afterwards provider signals lead to the refresh methods, which read a tile's look, change some
 * fields and set it back. A tap goes through tapRow, which either reports a section to the split
 * view's callback or runs a fallback that opens a sheet, pushes a route or starts an action.
 * Search changes the visibility of the existing cards and gaps rather than rebuilding them. Work
 * that waits runs in static coroutines holding a QPointer to the screen, because the screen may be
 * destroyed while they are suspended.
 */
#include "screens/settings/settings_screen.h"

#include "core/errors/app_exception.h"
#include "design/fixed_hues.h"
#include "design/glass_scroll_bar_style.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/chat_background_picker.h"
#include "features/settings/network_card_rules.h"
#include "features/settings/storage_stats_source.h"
#include "features/settings/update_card_rules.h"
#include "features/settings/widgets/changelog_sheet.h"
#include "features/settings/widgets/settings_tile.h"
#include "features/settings/widgets/settings_update_card.h"
#include "logging/logger.h"
#include "models/app_language.h"
#include "providers/language_provider.h"
#include "providers/quic_settings_provider.h"
#include "providers/server_provider.h"
#include "providers/theme_provider.h"
#include "providers/update_provider.h"
#include "screens/settings/backup_dialogs.h"
#include "services/notifications/app_notification_service.h"
#include "strings/tr.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/tamrix_logo.h"

#include <QFrame>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <cmath>

namespace tamrix {

namespace {

// The key goes through fromLatin1, so it has to be plain Latin text. Cyrillic or emoji strings in
// this code are written as QStringLiteral instead.
QString t(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

// The strip is transparent, so it adds one pixel of space between network rows rather than a
// visible line.
QWidget* settingsDivider() {
  auto* line = new QFrame;
  line->setFixedHeight(1);
  line->setStyleSheet(QStringLiteral("background: transparent;"));
  return line;
}

}  // namespace

// The order matters here: the rows come first, then the refresh calls that write into them, and
// the search filter last, because it dereferences every card and gap. Providers may be null, and
// their connections are then skipped; avatars is the exception.
SettingsScreen::SettingsScreen(Services services, double topInset, SectionSelected onSectionSelected, QWidget* parent)
    : QWidget(parent),
      _services(std::move(services)),
      _topInset(topInset),
      _onSectionSelected(std::move(onSectionSelected)) {
  // Checked before anything is built, because showAccountSheet dereferences this pointer without a
  // test of its own.
  if (!_services.avatars) throw AppException(QStringLiteral("SettingsScreen: не передан avatars"));
  setObjectName(QStringLiteral("SettingsScreen"));
  // The flow is created before the dialogs because BackupDialogs takes it as an argument. Both get
  // the screen as their last argument and are kept as plain pointers.
  _backupFlow = new BackupFlowController(BackupFlowController::Wording::settings, _services.backup, this);
  _backupDialogs = new BackupDialogs(_backupFlow, this);
  // The list begins under the host's floating header (its top inset): a row scrolled up goes out
  // of sight at the header's lower edge, not above the header or beside it.
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("settings_list"));
  GlassScrollBarStyle::apply(_scroll->verticalScrollBar());
  auto* content = new QWidget;
  _column = new QVBoxLayout(content);
  _column->setContentsMargins(20, 8, 20, 120);
  _column->setSpacing(0);
  // For callbacks stored as std::function in other objects. Qt drops a connection when its context
  // object dies, but a stored function has no such link and must test the pointer itself.
  const QPointer<SettingsScreen> self(this);

  // 1 Account
  {
    SettingsTile::Look look{t("account_section"), t("account_section_subtitle_manage"), GlassIcon::person,
                            FixedHues::blue400(), FixedHues::blue600()};
    auto* tile = new SettingsTile(look);
    // A long press opens the account sheet in the split view too, where a plain tap would show the
    // account section in the detail pane.
    tile->setOnLongPress([self] {
      if (self) self->showAccountSheet();
    });
    connect(tile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::account); });
    // The slot number is the row index shared by _controls, _cards and the visibility flags.
    // Moving a row means changing its slot and the matching rule together, or the filter hides the
    // wrong card.
    _controls[0] = tile;
  }
  // 2 Language
  {
    // The empty subtitle and the invalid colours are placeholders. _refreshLanguage fills them
    // before the constructor ends, since they depend on the provider and the current style.
    _languageTile = new SettingsTile({t("language"), QString(), GlassIcon::chatBubble, QColor(), QColor()});
    connect(_languageTile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::language); });
    _controls[1] = _languageTile;
  }
  // 3 Theme
  {
    // This dark look is a starting value; _refreshTheme replaces the title, subtitle, icon,
    // colours and switch position before the constructor returns.
    _themeTile = new SettingsTile({t("dark_theme"), QString(), GlassIcon::sparkles, FixedHues::indigo400(),
                                   FixedHues::indigo600(), SettingsTile::Trailing::toggle});
    connect(_themeTile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::theme); });
    _controls[2] = _themeTile;
    // A tap toggles the provider, and its changed signal then updates the tile. The row therefore
    // follows theme changes made elsewhere as well.
    if (_services.theme) connect(_services.theme, &ThemeProvider::changed, this, &SettingsScreen::_refreshTheme);
  }
  // 4 Interface
  {
    // The colours are left invalid here and are set by _refreshLanguage, which finds this tile
    // through slot 3.
    auto* tile =
        new SettingsTile({t("interface_settings"), t("sizes_corners"), GlassIcon::settings, QColor(), QColor()});
    connect(tile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::interface); });
    _controls[3] = tile;
  }
  // 5 Network
  _controls[4] = _buildNetworkCard();
  // 6 Diagnostics
  {
    auto* tile = new SettingsTile({t("notification_diagnostics_title"), t("notification_diagnostics_subtitle"),
                                   GlassIcon::chatBubble, FixedHues::cyan400(), FixedHues::cyan700()});
    connect(tile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::notificationsDiagnostics); });
    _controls[5] = tile;
  }
  // 7 Permissions
  {
    auto* tile = new SettingsTile({t("permissions_check_title"), t("permissions_check_subtitle"), GlassIcon::lock,
                                   FixedHues::teal400(), FixedHues::teal700()});
    connect(tile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::permissions); });
    _controls[6] = tile;
  }
  // 8 Mini apps
  {
    auto* tile =
        new SettingsTile({QStringLiteral("MiniApps"), QStringLiteral("Установленные приложения и отзыв доступа"),
                          GlassIcon::appGrid, FixedHues::indigo400(), FixedHues::purple600()});
    connect(tile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::miniApps); });
    _controls[7] = tile;
  }
  // 9 Update card
  {
    // The card calls these functions directly, with no Qt connection in between, so each tests
    // self before touching the screen.
    SettingsUpdateCard::Actions actions;
    actions.onTap = [self] {
      if (self) self->tapRow(SettingsListRules::update);
    };
    actions.mainAction = [self] {
      if (self) self->handleUpdateAction();
    };
    actions.reset = [self] {
      if (self) self->confirmResetUpdateDownload();
    };
    _updateCard = new SettingsUpdateCard(_services.updates, std::move(actions));
    _controls[8] = _updateCard;
  }
  // 10 Storage
  {
    _storageTile = new SettingsTile(
        {t("storage_section_title"), QString(), GlassIcon::fileOutline, FixedHues::teal400(), FixedHues::teal600()});
    // Named here so that the naming loop below keeps this name instead of giving the tile a
    // numbered one.
    _storageTile->setObjectName(QStringLiteral("storage_tile"));
    connect(_storageTile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::storage); });
    _controls[9] = _storageTile;
    if (_services.storage)
      connect(_services.storage, &StorageStatsSource::changed, this, &SettingsScreen::_refreshStorage);
  }
  // 11 About
  {
    auto* tile = new SettingsTile({t("about_app"), SettingsListRules::aboutVersionSubtitle(), GlassIcon::info,
                                   FixedHues::blueGrey400(), FixedHues::blueGrey600()});
    connect(tile, &QAbstractButton::clicked, this, [this] { tapRow(SettingsListRules::about); });
    _controls[10] = tile;
  }
  // Wraps each control in its card and puts a 12 px gap after it while the index is below
  // kGapCount. Object names count from one: index 0 gives settings_card_1, settings_gap_1 and, for
  // a control without a name, settings_row_1. Names set earlier, such as storage_tile and
  // settings_network, stay.
  for (int i = 0; i < SettingsListRules::kRowCount; ++i) {
    _controls[size_t(i)]->setObjectName(_controls[size_t(i)]->objectName().isEmpty()
                                            ? QStringLiteral("settings_row_%1").arg(i + 1)
                                            : _controls[size_t(i)]->objectName());
    _column->addWidget(_card(_controls[size_t(i)], i));
    if (i < SettingsListRules::kGapCount) {
      auto* gap = new QWidget;
      gap->setObjectName(QStringLiteral("settings_gap_%1").arg(i + 1));
      gap->setFixedHeight(12);
      _gaps[size_t(i)] = gap;
      _column->addWidget(gap);
    }
  }
  // Footer
  _footer = new QWidget;
  _footer->setObjectName(QStringLiteral("settings_footer"));
  auto* footer = new QVBoxLayout(_footer);
  footer->setContentsMargins(0, 40, 0, 0);
  footer->setSpacing(12);
  footer->addWidget(new TamrixLogo(60), 0, Qt::AlignHCenter);
  auto* name = new GlassText(QStringLiteral("Tamrix"), 18, 700, [](const GlassStyle& s) {
    return s.dark ? withAlpha(Qt::white, 0.7) : withAlpha(Qt::black, 0.54);
  });
  name->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  footer->addWidget(name, 0, Qt::AlignHCenter);
  _column->addWidget(_footer);
  // The stretch takes up spare height, so the rows left by a search stay at the top instead of
  // spreading over the viewport.
  _column->addStretch(1);
  // Nothing is painted behind the cards: the host's background shows between them.
  setTransparentScrollContent(_scroll, content);

  if (_services.language)
    connect(_services.language, &LanguageProvider::changed, this, &SettingsScreen::_refreshLanguage);
  // These run once by hand because the providers have not signalled anything yet. _refreshLanguage
  // needs slot 3 to be filled, so it cannot move above the row blocks.
  _refreshTheme();
  _refreshLanguage();
  _refreshNetwork();
  _refreshStorage();
  // An empty query goes through the same path as a typed one, which sets the first visibility and,
  // if the storage row is shown, asks for its figures.
  setSearchQuery(QString());

  // After the first frame: a check when no result is held yet.
  QMetaObject::invokeMethod(
      this,
      [self] {
        if (!self || !self->_services.updates) return;
        // A result already held by the provider is reused, so building the screen again does not
        // start another check. The returned task is not awaited; the tile and card learn of the
        // outcome from the provider.
        if (self->_services.updates->checkResult().is_null()) self->_services.updates->checkForUpdates();
      },
      Qt::QueuedConnection);
}

// Defined here, where ChatBackgroundPicker is a complete type. The header only forward-declares
// it, and the unique_ptr member needs the full type to delete it.
SettingsScreen::~SettingsScreen() = default;

// Records the card under its row index, which _applyVisibility depends on. The card's padding is
// zero so that the tile reaches its edges.
GlassCard* SettingsScreen::_card(QWidget* child, int row) {
  auto* card = new GlassCard;
  card->setObjectName(QStringLiteral("settings_card_%1").arg(row + 1));
  card->setPadding(QMargins());
  card->setChild(child);
  _cards[size_t(row)] = card;
  return card;
}

void SettingsScreen::resizeEvent(QResizeEvent*) {
  // Only the top edge moves; the other three follow the screen. The inset is rounded up, so 55.2
  // becomes 56 and no fraction of a row's pixel lies under the header.
  _scroll->setGeometry(rect().adjusted(0, int(std::ceil(_topInset)), 0, 0));
}

// The flags are stored and applied before storage is asked for its figures, so a query that hides
// the storage row causes no gathering. This also runs on each change of the query, not just when
// the screen is built.
void SettingsScreen::setSearchQuery(const QString& query) {
  _query = query;
  _visibility = SettingsListRules::visibility(query);
  _applyVisibility();
  // The figures come from the last gathering; a folder that changed is gathered again.
  if (_services.storage && _visibility.rows[SettingsListRules::storage]) _services.storage->request();
}

// Gaps have flags of their own because they are separate widgets: hiding a card alone would leave
// its 12 px behind, and several hidden rows would add up to a large hole.
void SettingsScreen::_applyVisibility() {
  for (int i = 0; i < SettingsListRules::kRowCount; ++i) _cards[size_t(i)]->setVisible(_visibility.rows[size_t(i)]);
  for (int i = 0; i < SettingsListRules::kGapCount; ++i) _gaps[size_t(i)]->setVisible(_visibility.gaps[size_t(i)]);
}

// Starts from the tile's current look, so fields not assigned here keep their values. Without a
// theme provider the row reads as light with the switch off.
void SettingsScreen::_refreshTheme() {
  const bool dark = _services.theme && _services.theme->isDark();
  SettingsTile::Look look = _themeTile->look();
  look.title = dark ? t("dark_theme") : t("light_theme");
  look.subtitle = dark ? t("comfortable_dark") : t("classic_interface");
  look.icon = dark ? GlassIcon::sparkles : GlassIcon::info;
  look.from = dark ? FixedHues::indigo400() : FixedHues::amber400();
  look.to = dark ? FixedHues::indigo600() : FixedHues::amber600();
  look.switchOn = dark;
  _themeTile->setLook(look);
}

// Also colours the interface tile, since both rows take their gradient from the current style's
// scheme instead of from fixed hues. With no provider the language shown is Russian.
void SettingsScreen::_refreshLanguage() {
  SettingsTile::Look look = _languageTile->look();
  look.title = t("language");
  const AppLanguage language = _services.language ? _services.language->currentLanguage() : AppLanguage::ru;
  look.subtitle = appLanguageFlag(language) + QStringLiteral("  ") + appLanguageName(language);
  const GlassStyle& s = glassStyleOf(this);
  look.from = s.scheme.primary;
  look.to = withAlpha(s.scheme.primary, 0.7);
  _languageTile->setLook(look);
  // Slot 3 is typed as a plain QWidget and the screen keeps no member for the interface tile,
  // hence the cast; another kind of widget in that slot would be skipped.
  if (auto* interface = qobject_cast<SettingsTile*>(_controls[3])) {
    SettingsTile::Look i = interface->look();
    i.from = s.scheme.secondary;
    i.to = withAlpha(s.scheme.secondary, 0.8);
    interface->setLook(i);
  }
}

// Without a storage source the subtitle is built from default Stats, so the rule still chooses the
// wording instead of this method.
QString SettingsScreen::storageSubtitle() const {
  return StorageStatsSource::subtitle(_services.storage ? _services.storage->stats() : StorageStatsSource::Stats{});
}

void SettingsScreen::_refreshStorage() {
  SettingsTile::Look look = _storageTile->look();
  look.subtitle = storageSubtitle();
  look.subtitlePixelSize = 13;
  look.titlePixelSize = 16;
  look.titleWeight = 600;
  _storageTile->setLook(look);
}

// Creates the header and four rows with empty subtitles and leaves all state to _refreshNetwork.
// It must run before that method, which uses every tile made here. The rows share one card and so
// are filtered together as row 5.
QWidget* SettingsScreen::_buildNetworkCard() {
  auto* box = new QWidget;
  box->setObjectName(QStringLiteral("settings_network"));
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* head = new QWidget;
  auto* headColumn = new QVBoxLayout(head);
  headColumn->setContentsMargins(14 + 40 + 14, 14, 14, 8);
  headColumn->addWidget(
      new GlassText(t("network_section_title"), 16, 600, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  _networkHeader =
      new GlassText(QString(), 12, 400, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
  _networkHeader->setObjectName(QStringLiteral("network_header"));
  headColumn->addWidget(_networkHeader);
  column->addWidget(head);
  _domainTile = new SettingsTile({t("use_domain_tls"), QString(), GlassIcon::lock, FixedHues::teal400(),
                                  FixedHues::teal600(), SettingsTile::Trailing::toggle});
  _domainTile->setObjectName(QStringLiteral("network_domain"));
  // Unlike the other rows, this one does both things in the split view: it selects the network
  // section and then applies the mode. Going through _handleSplitSectionTap would skip the switch
  // whenever a section callback exists.
  connect(_domainTile, &QAbstractButton::clicked, this, [this](bool on) {
    if (_onSectionSelected) _onSectionSelected(QStringLiteral("network"), t("network_section_title"));
    applyNetworkResolveMode(on);
  });
  _advancedTile = new SettingsTile(
      {t("advanced_server_settings"), QString(), GlassIcon::settings, FixedHues::teal400(), FixedHues::teal600()});
  _advancedTile->setObjectName(QStringLiteral("network_advanced"));
  connect(_advancedTile, &QAbstractButton::clicked, this, [this] {
    _handleSplitSectionTap(QStringLiteral("network"), t("network_section_title"),
                           [this] { _push(QStringLiteral("/server")); });
  });
  _quicTile = new SettingsTile(
      {QStringLiteral("QUIC"), QString(), GlassIcon::sparkles, FixedHues::teal400(), FixedHues::teal600()});
  _quicTile->setObjectName(QStringLiteral("network_quic"));
  connect(_quicTile, &QAbstractButton::clicked, this, [this] {
    // QUIC has a section id of its own, separate from the network section that the domain and
    // advanced rows report.
    _handleSplitSectionTap(QStringLiteral("quic"), QStringLiteral("QUIC"),
                           [this] { _push(QStringLiteral("/settings/network/quic")); });
  });
  _remeasureTile = new SettingsTile({QStringLiteral("Перепроверить метрики сейчас"), QString(), GlassIcon::refresh,
                                     FixedHues::teal400(), FixedHues::teal600(), SettingsTile::Trailing::none});
  _remeasureTile->setObjectName(QStringLiteral("network_remeasure"));
  connect(_remeasureTile, &QAbstractButton::clicked, this, [this] { _runRemeasure(QPointer<SettingsScreen>(this)); });
  for (QWidget* w : std::initializer_list<QWidget*>{_domainTile, _advancedTile, _quicTile, _remeasureTile}) {
    column->addWidget(settingsDivider());
    column->addWidget(w);
  }
  // Both providers lead to the same refresh, because the state behind the card's texts is worked
  // out from the server and QUIC settings together.
  if (_services.server) connect(_services.server, &ServerProvider::changed, this, &SettingsScreen::_refreshNetwork);
  if (_services.quic) connect(_services.quic, &QuicSettingsProvider::changed, this, &SettingsScreen::_refreshNetwork);
  return box;
}

// Reads the text back from the tile, so it gives what was set by the last refresh rather than a
// newly computed value.
QString SettingsScreen::networkDomainSubtitle() const { return _domainTile->look().subtitle; }

// One State is taken and used for the header and all four rows, so they cannot show different
// moments of the providers. Without a server provider the method leaves the tiles as they were
// built.
void SettingsScreen::_refreshNetwork() {
  if (!_services.server) return;
  const NetworkCardRules::State state = NetworkCardRules::State::of(*_services.server, _services.quic, _services.hosts);
  _networkHeader->setText(NetworkCardRules::header(state));
  SettingsTile::Look domain = _domainTile->look();
  domain.subtitle = NetworkCardRules::domainSubtitle(state);
  domain.subtitleMaxLines = 2;
  // The switch takes the provider's flag, not the last click. _runResolveMode relies on this to
  // put the switch back after a refused or failed change.
  domain.switchOn = state.resolveDomain;
  _domainTile->setLook(domain);
  SettingsTile::Look advanced = _advancedTile->look();
  advanced.subtitle = NetworkCardRules::advancedSubtitle(state);
  _advancedTile->setLook(advanced);
  SettingsTile::Look quic = _quicTile->look();
  quic.subtitle = NetworkCardRules::quicSubtitle(state);
  _quicTile->setLook(quic);
  SettingsTile::Look remeasure = _remeasureTile->look();
  remeasure.subtitle = NetworkCardRules::remeasureSubtitle(state);
  _remeasureTile->setLook(remeasure);
  _remeasureTile->setVisible(NetworkCardRules::showsRemeasure(state));
}

// Decides by the presence of the callback, which is also what isSplit reports. In the split view
// the fallback is not run at all; otherwise an empty fallback makes the tap do nothing.
void SettingsScreen::_handleSplitSectionTap(const QString& section, const QString& title,
                                            std::function<void()> fallback) {
  if (_onSectionSelected) {
    _onSectionSelected(section, title);
    return;
  }
  if (fallback) fallback();
}

void SettingsScreen::_push(const QString& route) {
  if (!_services.push) return;
  // Queued: the route may replace the page under the tapped row.
  const auto push = _services.push;
  QMetaObject::invokeMethod(
      this, [push, route] { push(route); }, Qt::QueuedConnection);
}

// The single entry for row taps, used by the tiles and the update card and open to callers
// outside. Theme and mini apps act the same in both layouts; the other rows go through the
// split-view choice. An unknown index is ignored.
void SettingsScreen::tapRow(int row) {
  const QString section = SettingsListRules::sectionId(row);
  switch (row) {
    case SettingsListRules::account:
      _handleSplitSectionTap(section, t("account_section"), [this] { _push(QStringLiteral("/settings/accounts")); });
      break;
    case SettingsListRules::language:
      _handleSplitSectionTap(section, t("language"), [this] { showLanguageSheet(); });
      break;
    case SettingsListRules::theme:
      if (_services.theme) _services.theme->toggleTheme();
      break;
    case SettingsListRules::interface:
      _handleSplitSectionTap(section, t("interface_settings"), [this] { showInterfaceSheet(); });
      break;
    case SettingsListRules::notificationsDiagnostics:
      _handleSplitSectionTap(section, t("notification_diagnostics_title"),
                             [this] { showNotificationDiagnosticsSheet(); });
      break;
    case SettingsListRules::permissions:
      _handleSplitSectionTap(section, t("permissions_check_title"), [this] { showPermissionsAuditSheet(); });
      break;
    case SettingsListRules::miniApps:
      _push(QStringLiteral("/settings/mini-apps"));
      break;
    case SettingsListRules::update:
      // Without a detail pane, a tap on the card runs the same action as the card's own main
      // button.
      _handleSplitSectionTap(section, t("check_updates"), [this] { handleUpdateAction(); });
      break;
    case SettingsListRules::storage:
      // The main screen has no storage pane: the tap does nothing there.
      _handleSplitSectionTap(section, t("storage_section_title"), {});
      break;
    case SettingsListRules::about:
      _handleSplitSectionTap(section, t("about_app"), [this] {
        if (window()) _surface = ChangelogSheet::open(window());
      });
      break;
    default:
      break;
  }
}

// The returned task is dropped on purpose: a QCoro coroutine starts at once and carries on without
// its Task object.
void SettingsScreen::handleUpdateAction() { _runUpdateAction(QPointer<SettingsScreen>(this)); }

// Static, with the screen passed as a QPointer, so the coroutine frame holds no raw this. The
// first read of self needs a live screen, which the caller provides. The action is chosen once
// from a snapshot: none, install, download, and otherwise a check for updates.
QCoro::Task<void> SettingsScreen::_runUpdateAction(QPointer<SettingsScreen> self) {
  QPointer<UpdateProvider> updates = self->_services.updates;
  if (!updates) co_return;
  const UpdateCardRules::MainAction action = UpdateCardRules::mainAction(UpdateCardRules::State::of(*updates));
  if (action == UpdateCardRules::MainAction::none) co_return;
  if (action == UpdateCardRules::MainAction::install) {
    updates->install();
    // Failure is read from the provider's error text. Both pointers are tested again because the
    // call just made may have run code that destroyed either object.
    if (self && updates && updates->errorText())
      AppNotificationService::error(
          tamrix::tr(QStringLiteral("install_error_named"), {{QStringLiteral("error"), *updates->errorText()}}));
    co_return;
  }
  if (action == UpdateCardRules::MainAction::download) {
    updates->startDownload();
    if (self && updates && updates->errorText())
      AppNotificationService::error(
          tamrix::tr(QStringLiteral("download_error_named"), {{QStringLiteral("error"), *updates->errorText()}}));
    co_return;
  }
  auto check = updates->checkForUpdates();
  co_await check;
  // Reached after a suspension, so both pointers are tested once more. An available update brings
  // no message here.
  if (self && updates && !updates->isUpdateAvailable())
    AppNotificationService::success(QStringLiteral("✅ ") + t("success"));
}

void SettingsScreen::applyNetworkResolveMode(bool on) { _runResolveMode(QPointer<SettingsScreen>(this), on); }

// Switching on is the only direction that changes the provider. Switching off shows a message and
// refreshes the card, which returns the switch to the provider's flag.
QCoro::Task<void> SettingsScreen::_runResolveMode(QPointer<SettingsScreen> self, bool on) {
  QPointer<ServerProvider> server = self->_services.server;
  if (!server) co_return;
  if (!on) {
    const NetworkCardRules::State state =
        NetworkCardRules::State::of(*server, self->_services.quic, self->_services.hosts);
    AppNotificationService::info(NetworkCardRules::ipModeDisabledToast(state));
    // The switch keeps showing the provider's flag.
    self->_refreshNetwork();
    co_return;
  }
  std::optional<QString> failure;
  bool rewired = false;
  try {
    // Compared with the selection after the call to see whether the server really changed. Going
    // from A to B, or from none to A, runs the rewiring; staying on A skips it and ends with the
    // message that the mode was saved.
    const std::optional<QString> before = server->selectedServer();
    server->setResolveMode();
    if (server && server->selectedServer() != before) {
      rewired = true;
      if (self && self->_services.rewireServices) {
        auto rewire = self->_services.rewireServices();
        co_await rewire;
      }
    }
  } catch (...) {
    // Covers both the mode change and the rewiring. The task is dropped by its caller, so an
    // exception leaving this coroutine would reach nobody.
    failure = exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self) co_return;
  if (failure)
    AppNotificationService::error(
        tamrix::tr(QStringLiteral("network_settings_error_named"), {{QStringLiteral("error"), *failure}}));
  else
    AppNotificationService::info(rewired ? t("domain_resolve_enabled") : t("domain_mode_saved"));
  // Runs after success and failure alike, since the click may have moved the switch to a position
  // the provider did not accept.
  self->_refreshNetwork();
}

// Failure arrives in two ways: a false result keeps the default reason, and an exception replaces
// it with its own text. Either way measured stays false, and one branch below reports it.
QCoro::Task<void> SettingsScreen::_runRemeasure(QPointer<SettingsScreen> self) {
  QPointer<ServerProvider> server = self->_services.server;
  if (!server) co_return;
  bool measured = false;
  QString reason = QStringLiteral("ни один сервер не ответил");
  try {
    auto refresh = server->refreshAutoSelection();
    measured = co_await refresh;
  } catch (const std::exception& e) {
    reason = QString::fromUtf8(e.what());
  }
  // A measurement that found nothing leaves the route as it was: it is told as a failure.
  if (!measured) AppLogger::instance().w(QStringLiteral("⚠️ Auto-маршрут не обновлён: ") + reason);
  // The log entry above is written even when the screen is gone, but the message needs a visible
  // row. isVisible is also false when a parent is hidden, so leaving the settings page silences
  // it.
  if (!self || !self->_remeasureTile->isVisible()) co_return;
  if (measured)
    AppNotificationService::info(QStringLiteral("Auto-маршрут обновлён"));
  else
    AppNotificationService::error(QStringLiteral("Auto-маршрут не обновлён: ") + reason);
}

}  // namespace tamrix

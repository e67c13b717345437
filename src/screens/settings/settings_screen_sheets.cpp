// The sheets and dialogs the settings list opens: account, security and keys, logout, the
// notification diagnostics, the permissions audit and the update reset.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/account_sheet_rules.h"
#include "features/settings/notification_diagnostics_controller.h"
#include "features/settings/permissions_audit_controller.h"
#include "features/settings/update_card_rules.h"
#include "features/settings/widgets/file_dialog_background_picker.h"
#include "features/settings/widgets/settings_tile.h"
#include "logging/logger.h"
#include "models/app_language.h"
#include "providers/language_provider.h"
#include "providers/update_provider.h"
#include "screens/settings/interface_sheet.h"
#include "screens/settings/settings_screen.h"
#include "services/notifications/app_notification_service.h"
#include "strings/tr.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QClipboard>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace tamrix {

namespace {

QString sheetsTr(const char* key) { return tamrix::tr(QString::fromLatin1(key)); }

// Returns a function of the style rather than a colour, so the text works out its colour from the
// style it is handed and not from the one in force when the sheet was built.
GlassText::ColorFn muted() {
  return [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); };
}
GlassText::ColorFn onSurface() {
  return [](const GlassStyle& s) { return s.scheme.onSurface; };
}
// Wraps a colour that ignores the style, for places where the text has to keep one hue in both
// themes. The colour is captured by value, so the function can outlive the caller's variable.
GlassText::ColorFn fixed(QColor c) {
  return [c](const GlassStyle&) { return c; };
}

// red is a fixed hue while error comes from the theme's scheme, so the two may differ on screen.
// plain leaves the switch and takes the ordinary text colour.
QColor diagColor(NotificationDiagnosticsController::Tone tone, const GlassStyle& s) {
  switch (tone) {
    case NotificationDiagnosticsController::Tone::green:
      return FixedHues::green();
    case NotificationDiagnosticsController::Tone::orange:
      return FixedHues::orange();
    case NotificationDiagnosticsController::Tone::red:
      return FixedHues::red();
    case NotificationDiagnosticsController::Tone::error:
      return s.scheme.error;
    case NotificationDiagnosticsController::Tone::plain:
      break;
  }
  return s.scheme.onSurface;
}

// The tones are listed without a default, which lets a compiler warn when a new one is added. The
// final return gives grey to a value outside the list.
QColor auditColor(PermissionsAuditController::Tone tone) {
  switch (tone) {
    case PermissionsAuditController::Tone::grey:
      return FixedHues::grey();
    case PermissionsAuditController::Tone::green:
      return FixedHues::green();
    case PermissionsAuditController::Tone::orange:
      return FixedHues::orange();
    case PermissionsAuditController::Tone::redAccent:
      return FixedHues::redAccent();
  }
  return FixedHues::grey();
}

// Empties a sheet's column before it is rebuilt. It goes one level into nested layouts, which is
// enough for the button rows; a layout nested deeper would keep its widgets on screen. Rows inside
// a section box need no visit, as they go with the box.
void clear(QVBoxLayout* layout) {
  while (QLayoutItem* item = layout->takeAt(0)) {
    if (QWidget* w = item->widget()) {
      // Hidden at once because deleteLater waits for the event loop, and until then the old widget
      // would be drawn together with the new ones. Immediate deletion is not an option: the
      // rebuild can be started by a click on one of these very buttons.
      w->hide();
      w->deleteLater();
    }
    if (QLayout* inner = item->layout()) {
      while (QLayoutItem* sub = inner->takeAt(0)) {
        if (QWidget* w = sub->widget()) {
          w->hide();
          w->deleteLater();
        }
        // takeAt hands ownership of the item to the caller. Deleting a widget's layout item does
        // not delete the widget, which is why the widget is scheduled separately.
        delete sub;
      }
    }
    delete item;
  }
}

// A plain text line rather than an animation. The 40 px margins above and below keep the sheet
// from looking collapsed while data is loading.
QWidget* spinnerBlock() {
  auto* text = new GlassText(sheetsTr("loading"), 14, 400, muted());
  text->setObjectName(QStringLiteral("sheet_loading"));
  text->setAlignment(Qt::AlignCenter);
  text->setContentsMargins(0, 40, 0, 40);
  return text;
}

// A section frame of the diagnostics: the bold title, then label and value rows.
QWidget* diagnosticsSection(const NotificationDiagnosticsController::Section& section) {
  auto* box = new QWidget;
  auto* column = new QVBoxLayout(box);
  column->setContentsMargins(14, 12, 14, 12);
  column->setSpacing(6);
  column->addWidget(new GlassText(section.title, 14, 700, onSurface()));
  if (section.note) {
    // The tone is copied because the colour function stays with the text after the section it came
    // from is gone.
    const NotificationDiagnosticsController::Tone tone = section.noteTone;
    auto* note = new GlassText(*section.note, 12, 400, [tone](const GlassStyle& s) { return diagColor(tone, s); });
    note->setObjectName(QStringLiteral("diag_note"));
    column->addWidget(note);
  }
  for (const auto& row : section.rows) {
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* label = new GlassText(row.label, 12, 400, muted());
    label->setMaxLines(2);
    // Ignored drops the text's own width from the layout, and both halves have stretch 1, so a
    // long value cannot squeeze its label. In 300 px of inner width, 12 go to the spacing and each
    // half gets 144.
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    const NotificationDiagnosticsController::Tone tone = row.tone;
    auto* value = new GlassText(row.value, 12, 500, [tone](const GlassStyle& s) { return diagColor(tone, s); });
    value->setObjectName(QStringLiteral("diag_value"));
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setMaxLines(3);
    value->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    line->addWidget(label, 1);
    line->addWidget(value, 1);
    column->addLayout(line);
  }
  return box;
}

// One language of the language sheet: the flag, the name in itself, bold with a check mark when
// it is the current one.
class LanguageRow : public QAbstractButton {
public:
  // The current mark is fixed at construction, which is enough because choosing a row closes the
  // sheet. The row is not checkable: the mark is just drawn, and a click cannot change it by
  // itself.
  LanguageRow(AppLanguage language, bool current) : _language(language), _current(current) {
    setText(appLanguageName(language));
    setAccessibleName(appLanguageName(language));
    setCheckable(false);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(52);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    GlassKeyActivation::install(this);
  }
  // With a fixed vertical policy this hint sets the height, and it equals the minimum height set
  // in the constructor. The two numbers need to change together.
  QSize sizeHint() const override { return {320, 52}; }
  AppLanguage language() const { return _language; }

protected:
  // Everything is painted by hand, so hover, focus and press all have to be drawn here. The fill
  // is 5 percent of the text colour, or 10 while pressed, and keyboard focus adds an outline.
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || hasFocus() || isDown()) {
      p.setPen(hasFocus() ? QPen(s.accent, 2) : Qt::NoPen);
      p.setBrush(withAlpha(s.scheme.onSurface, isDown() ? 0.10 : 0.05));
      // Inset by one pixel on each side so that the 2 px focus outline, which is centred on the
      // edge, is not cut off by the widget's border.
      p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 12, 12);
    }
    QFont flag = font();
    flag.setPixelSize(24);
    p.setFont(flag);
    // Set again because the highlight may have left the painter with no pen or with the accent
    // pen, and the text would then vanish or take the accent colour.
    p.setPen(s.scheme.onSurface);
    p.drawText(QRectF(12, 0, 36, height()), Qt::AlignVCenter | Qt::AlignLeft, appLanguageFlag(_language));
    QFont name = font();
    name.setPixelSize(15);
    name.setWeight(_current ? QFont::Bold : QFont::Normal);
    p.setFont(name);
    // The name starts after the flag and stops short of the mark. At a width of 320 it runs from
    // 60 to 270, and the mark covers 280 to 304, leaving 16 px at the right edge.
    p.drawText(QRectF(60, 0, width() - 110, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    if (_current)
      paintGlassIcon(p, GlassIcon::checkCircle, QRectF(width() - 40, (height() - 24) / 2.0, 24, 24), s.scheme.primary);
  }

private:
  AppLanguage _language;
  bool _current;
};

// Chosen without waiting: the provider makes it current at once and stores it after.
QCoro::Task<void> chooseLanguage(QPointer<LanguageProvider> provider, AppLanguage language) {
  if (!provider) co_return;
  // The caller drops the task, so a failure has to be handled here; it is logged and not shown to
  // the user. The coroutine touches neither the sheet nor the screen, so both may go while it
  // waits.
  try {
    auto set = provider->setLanguage(language);
    co_await set;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ Не удалось сменить язык"),
                            exceptionMessage(std::current_exception(), QStringLiteral("error")));
  }
}

}  // namespace

// Marks the current language once, when the sheet opens. Without a provider Russian is marked, the
// same default the settings row uses, and a tap then merely closes the sheet.
void SettingsScreen::showLanguageSheet() {
  LanguageProvider* provider = _services.language;
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("language_sheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  const AppLanguage current = provider ? provider->currentLanguage() : AppLanguage::ru;
  const QPointer<SettingsScreen> self(this);
  // A separate guard for the provider, because it is not owned by the screen and may go away while
  // the sheet is open.
  const QPointer<LanguageProvider> guarded(provider);
  for (AppLanguage language : kAppLanguages) {
    auto* row = new LanguageRow(language, language == current);
    row->setObjectName(QStringLiteral("language_") + appLanguageCode(language));
    connect(row, &QAbstractButton::clicked, row, [self, guarded, language] {
      if (!self) return;
      // The current language changes and stores nothing.
      if (guarded && guarded->currentLanguage() != language) chooseLanguage(guarded, language);
      if (self->_surface) self->_surface->close();
      // Refreshes the row directly instead of waiting for the provider's signal. This works after
      // chooseLanguage because the coroutine has already run up to its first suspension. A second
      // refresh from the signal would set the same look again.
      self->_refreshLanguage();
    });
    column->addWidget(row);
  }
  column->addStretch(1);
  _openSheet(body, GlassIcon::chatBubble, sheetsTr("select_language"), 0.75);
}

// Needs both the theme and the interface settings, since the sheet takes them by reference; if
// either is missing, nothing opens.
void SettingsScreen::showInterfaceSheet() {
  ThemeProvider* theme = _services.theme;
  InterfaceSettingsProvider* interface = _services.interfaceSettings;
  if (!theme || !interface) return;
  // The file dialog picker is created on first use, and only when none was supplied. The screen
  // keeps it, so later openings reuse it and the reference handed to the sheet stays valid after
  // this method returns.
  if (!_services.backgroundPicker && !_ownPicker) _ownPicker = std::make_unique<FileDialogBackgroundPicker>(this);
  ChatBackgroundPicker* picker = _services.backgroundPicker ? _services.backgroundPicker : _ownPicker.get();
  const QPointer<SettingsScreen> self(this);
  // A supplied clock and picker win over the defaults. The last member is what the sheet calls to
  // reach the full interface settings: it closes the sheet first and then takes the split view's
  // pane or the route.
  InterfaceSheet::Services services{
      *theme, *interface, _services.clock ? *_services.clock : Clock::system(), *picker, _services.icons, [self] {
        if (!self) return;
        if (self->_surface) self->_surface->close();
        self->_handleSplitSectionTap(QStringLiteral("interface"), sheetsTr("interface_settings"), [self] {
          if (self) self->_push(QStringLiteral("/settings/interface"));
        });
      }};
  auto* body = new InterfaceSheet(std::move(services));
  _openSheet(body, GlassIcon::sparkles, sheetsTr("interface_settings"), 0.85);
}

// The common way to show a sheet. It keeps at most one surface open by closing the one in
// _surface, and it takes over the body: without a host window the body is deleted and null is
// returned. maxHeight is a share of the window, as are the sizes below.
GlassOverlay* SettingsScreen::_openSheet(QWidget* body, GlassIcon icon, const QString& title, double maxHeight) {
  QWidget* host = window();
  if (!host) {
    body->deleteLater();
    return nullptr;
  }
  if (_surface) _surface->close();
  GlassBottomSheet::Options options;
  options.icon = icon;
  options.title = title;
  options.maxSize = maxHeight;
  options.minSize = 0.35;
  // The sheet starts at 0.62 unless its maximum is smaller: 0.75 gives 0.62, while 0.5 would give
  // 0.5. std::clamp requires the lower bound not to exceed the upper, so maxHeight must be at
  // least 0.35.
  options.initialSize = std::clamp(0.62, 0.35, maxHeight);
  options.contentPadding = QMargins(20, 16, 20, 20);
  auto* sheet = new GlassBottomSheet(options, body);
  const bool dark = glassStyleOf(this).dark;
  // The dimming behind the sheet is stronger in the dark theme, 0.55 against 0.25. It is chosen
  // when the sheet opens.
  auto* overlay = new GlassOverlay(host, withAlpha(Qt::black, dark ? 0.55 : 0.25));
  overlay->setCard(sheet, [sheet](const QSize& window, QWidget*) { return sheet->placement(window); });
  overlay->open();
  // Held as a QPointer, which turns null when the overlay is destroyed. That is why the row
  // handlers can test _surface before closing it.
  _surface = overlay;
  return overlay;
}

// Builds a row whose gradient comes from one colour, at 0.85 opacity and then full. The tile
// itself is the connection's context, so the handler goes with the row; an empty onTap gives a row
// that does nothing.
QWidget* SettingsScreen::_sheetItem(GlassIcon icon, QColor color, const QString& title, std::function<void()> onTap,
                                    std::optional<QColor> titleColor) {
  SettingsTile::Look look{title, QString(), icon, withAlpha(color, 0.85), color, SettingsTile::Trailing::none};
  look.titleColor = titleColor;
  auto* tile = new SettingsTile(look);
  connect(tile, &QAbstractButton::clicked, tile, [onTap] {
    if (onTap) onTap();
  });
  return tile;
}

// Reads the account when the sheet opens, so the name and picture belong to that moment and do not
// follow later changes. Without an account callback an empty Account is used, and the rules choose
// the texts for it.
void SettingsScreen::showAccountSheet() {
  const Account account = _services.account ? _services.account() : Account{};
  const QString slot = AccountSheetRules::slotText(account.slotId);
  const QString name = AccountSheetRules::displayName(account.user);
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("account_sheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* card = new QWidget;
  auto* cardRow = new QHBoxLayout(card);
  cardRow->setContentsMargins(12, 12, 12, 12);
  cardRow->setSpacing(14);
  CachedAvatarParams params;
  params.avatarUrl = account.avatarUrl;
  params.name = name;
  params.size = 60;
  // The dereference relies on the constructor, which refuses to build a screen without avatars.
  cardRow->addWidget(new CachedAvatar(params, *_services.avatars));
  auto* texts = new QVBoxLayout;
  // The placeholder for a missing name goes to the label alone; the avatar was given the empty
  // name above.
  auto* nameText = new GlassText(name.isEmpty() ? sheetsTr("no_name") : name, 18, 700, onSurface());
  nameText->setObjectName(QStringLiteral("account_name"));
  texts->addWidget(nameText);
  auto* copy = new QPushButton(QStringLiteral("ID: ") + slot);
  copy->setObjectName(QStringLiteral("account_id"));
  copy->setAccessibleName(QStringLiteral("ID: ") + slot);
  copy->setFlat(true);
  copy->setCursor(Qt::PointingHandCursor);
  copy->setFocusPolicy(Qt::StrongFocus);
  // Installed on this button as on the language rows. With the strong focus policy set just
  // before, the ID can be reached by keyboard as well as by mouse.
  GlassKeyActivation::install(copy);
  QFont mono(QStringLiteral("monospace"));
  mono.setPixelSize(13);
  copy->setFont(mono);
  copy->setStyleSheet(
      QStringLiteral("QPushButton { color: %1; text-align: left; border: none; background: transparent; }")
          .arg(glassStyleOf(this).scheme.primary.name()));
  // Copies the bare slot text, without the ID prefix shown on the button. It is captured by value,
  // because the local is gone by the time of the click.
  connect(copy, &QPushButton::clicked, this, [slot] {
    QGuiApplication::clipboard()->setText(slot);
    AppNotificationService::success(sheetsTr("id_copied"));
  });
  texts->addWidget(copy);
  cardRow->addLayout(texts, 1);
  column->addWidget(card);
  const QPointer<SettingsScreen> self(this);
  // Wraps an action so that the sheet closes before the action runs. The order matters for the
  // rows that open another sheet, which would otherwise be closed in place of this one. self is
  // tested again after the close, since closing may run other code, and the action then gets a
  // pointer that is valid for that call.
  const auto closeThen = [self](std::function<void(SettingsScreen*)> then) {
    return [self, then] {
      if (!self) return;
      if (self->_surface) self->_surface->close();
      if (self && then) then(self);
    };
  };
  column->addWidget(
      _sheetItem(GlassIcon::edit, FixedHues::blue(), sheetsTr("edit_profile"), closeThen([](SettingsScreen* s) {
                   // The inner lambda may hold the raw pointer because _handleSplitSectionTap
                   // either runs it before returning or drops it.
                   s->_handleSplitSectionTap(QStringLiteral("profile"), sheetsTr("edit_profile"),
                                             [s] { s->_push(QStringLiteral("/profile")); });
                 })));
  column->addWidget(_sheetItem(GlassIcon::appGrid, glassStyleOf(this).scheme.primary, sheetsTr("my_qr"),
                               closeThen([](SettingsScreen* s) {
                                 s->_handleSplitSectionTap(QStringLiteral("my_qr"), sheetsTr("my_qr"),
                                                           [s] { s->_push(QStringLiteral("/my-qr")); });
                               })));
  column->addWidget(_sheetItem(GlassIcon::lock, FixedHues::orange(), sheetsTr("security_and_keys"),
                               closeThen([](SettingsScreen* s) { s->showSecurityAndKeysSheet(); })));
  column->addWidget(_sheetItem(GlassIcon::cloudDone, FixedHues::teal600(), sheetsTr("backup_section"),
                               closeThen([](SettingsScreen* s) { s->showBackupSheet(); })));
  // The red passed last colours the title too, setting this row apart from the ones above. The
  // logout task is dropped and continues by itself.
  column->addWidget(_sheetItem(GlassIcon::back, FixedHues::red(), sheetsTr("logout"),
                               closeThen([](SettingsScreen* s) { _runLogout(QPointer<SettingsScreen>(s)); }),
                               FixedHues::red()));
  _openSheet(body, GlassIcon::person, sheetsTr("account_section"), 0.75);
}

// Asks first, then logs out, then goes to the login route. The order has to hold: the route change
// may destroy this screen, so it comes last.
QCoro::Task<void> SettingsScreen::_runLogout(QPointer<SettingsScreen> self) {
  auto ask = self->showLogoutConfirmation();
  const std::optional<bool> confirmed = co_await ask;
  // Only a definite yes continues. Cancel gives false and dismissing the dialog gives no value,
  // and both differ from true. The screen is tested as well, because it may have gone while the
  // dialog was open.
  if (!self || confirmed != true) co_return;
  // The callbacks are copied into the coroutine before the next wait, so logout keeps running on
  // its own copy even if the screen and its _services are destroyed meanwhile.
  auto logout = self->_services.logout;
  auto go = self->_services.go;
  if (logout) {
    auto out = logout();
    co_await out;
  }
  if (self && go) go(QStringLiteral("/login"));
}

// Has three outcomes: true for the confirm button, false for cancel, and no value when the dialog
// is dismissed without either button or cannot be shown.
QCoro::Task<std::optional<bool>> SettingsScreen::showLogoutConfirmation() {
  QPointer<SettingsScreen> self(this);
  QWidget* host = window();
  if (!host) co_return std::nullopt;
  auto* content = new GlassText(sheetsTr("logout_confirm_details"), 14, 400, onSurface());
  // The buttons must exist before the dialog, and the dialog before its overlay, so the handlers
  // cannot capture the overlay directly. They share this holder, which is filled after opening and
  // read at the click. Its QPointer turns null with the overlay, so a late click does nothing.
  auto shown = std::make_shared<QPointer<GlassOverlay>>();
  auto* cancel = new GlassOutlineButton(sheetsTr("cancel"), [shown] {
    if (*shown) (*shown)->close(false);
  });
  cancel->setObjectName(QStringLiteral("logout_cancel"));
  auto* confirm = new GlassGradientButton(GlassIcon::back, sheetsTr("logout"), [shown] {
    if (*shown) (*shown)->close(true);
  });
  confirm->setObjectName(QStringLiteral("logout_confirm"));
  auto* dialog =
      new GlassDialog(GlassIcon::back, FixedHues::redAccent(), sheetsTr("logout_confirm"), content, {cancel, confirm});
  GlassOverlay* overlay = GlassDialog::open(host, dialog);
  *shown = overlay;
  QPointer<GlassOverlay> guard(overlay);
  _surface = overlay;
  // Nothing below this wait touches a member, so the coroutine can finish even if the screen was
  // destroyed in the meantime.
  const std::optional<QVariant> result = co_await GlassOverlay::result(guard);
  // An invalid QVariant means that the overlay closed without an answer. It is kept apart from
  // false, which toBool would otherwise return for it.
  if (!result || !result->isValid()) co_return std::nullopt;
  co_return result->toBool();
}

// Reached from the account sheet and laid out like it: each row closes this sheet before it
// selects a section or pushes a route, so that the new page is not covered.
void SettingsScreen::showSecurityAndKeysSheet() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("security_sheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  const QPointer<SettingsScreen> self(this);
  column->addWidget(_sheetItem(GlassIcon::appGrid, glassStyleOf(this).scheme.primary, sheetsTr("keys_and_qr"), [self] {
    if (!self) return;
    if (self->_surface) self->_surface->close();
    // The pane's title differs from the row's label here: the row is named after keys and QR, the
    // section after end-to-end encryption.
    self->_handleSplitSectionTap(QStringLiteral("e2e"), sheetsTr("e2e_encryption"),
                                 [self] { self->_push(QStringLiteral("/settings/e2e")); });
  }));
  column->addWidget(_sheetItem(GlassIcon::phone, FixedHues::green(), sheetsTr("call_encryption_title"), [self] {
    if (!self) return;
    if (self->_surface) self->_surface->close();
    self->_handleSplitSectionTap(QStringLiteral("call_security"), sheetsTr("call_encryption_title"),
                                 [self] { self->_push(QStringLiteral("/settings/calls-security")); });
  }));
  column->addStretch(1);
  _openSheet(body, GlassIcon::lock, sheetsTr("security_and_keys"), 0.65);
}

// Lists the backup flows and starts them on the shared _backupFlow controller. The sheet holds no
// backup state of its own and is gone by the time a flow asks for anything.
void SettingsScreen::showBackupSheet() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("backup_sheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(8);
  auto* intro = new GlassText(sheetsTr("backup_sheet_description"), 14, 400, muted());
  column->addWidget(intro);
  const QPointer<SettingsScreen> self(this);
  // Each row closes the sheet before its flow opens its first dialog.
  const auto row = [this, self, column](GlassIcon icon, QColor color, const QString& title, const char* name,
                                        void (BackupFlowController::*start)()) {
    QWidget* item = _sheetItem(icon, color, title, [self, start] {
      if (!self) return;
      if (self->_surface) self->_surface->close();
      (self->_backupFlow->*start)();
    });
    item->setObjectName(QString::fromLatin1(name));
    column->addWidget(item);
  };
  row(GlassIcon::cloudDone, FixedHues::green(), sheetsTr("create_backup"), "backup_create",
      &BackupFlowController::startCreate);
  row(GlassIcon::cloudDone, FixedHues::cyan400(), QStringLiteral("Сохранить backup в облако"), "backup_cloud_create",
      &BackupFlowController::startCloudCreate);
  row(GlassIcon::refresh, FixedHues::blue(), sheetsTr("restore_backup_from_copy"), "backup_restore",
      &BackupFlowController::startRestore);
  row(GlassIcon::refresh, FixedHues::purple(), QStringLiteral("Восстановить из облака"), "backup_cloud_restore",
      &BackupFlowController::startCloudRestore);
  auto* divider = new QFrame;
  divider->setFrameShape(QFrame::HLine);
  divider->setFixedHeight(1);
  // HexArgb keeps the alpha in the colour's name. The default name has no alpha, and the 12
  // percent line would come out solid.
  divider->setStyleSheet(QStringLiteral("background: %1; border: none;")
                             .arg(withAlpha(glassStyleOf(this).scheme.onSurface, 0.12).name(QColor::HexArgb)));
  column->addWidget(divider);
  row(GlassIcon::fileOutline, FixedHues::grey(), sheetsTr("manage_backups"), "backup_list",
      &BackupFlowController::startList);
  column->addWidget(new GlassWarningBox(GlassIcon::warning, FixedHues::orange(), sheetsTr("backup_password_warning")));
  _openSheet(body, GlassIcon::cloudDone, sheetsTr("backup_section"), 0.75);
}

// The sheet is drawn from a controller that belongs to the body, so each opening starts with a new
// controller and closing discards its data. Every change rebuilds the whole column instead of
// updating single rows.
void SettingsScreen::showNotificationDiagnosticsSheet() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("diagnostics_sheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* controller = new NotificationDiagnosticsController(_services.diagnostics, body);
  controller->setObjectName(QStringLiteral("diagnostics_controller"));
  // Captures plain pointers, which is fine because both objects belong to the body and the
  // connection below uses the body as its context. Loading and failed return early, so the code
  // after the switch can count on loaded data.
  const auto rebuild = [column, controller] {
    clear(column);
    switch (controller->phase()) {
      case NotificationDiagnosticsController::Phase::loading:
        column->addWidget(spinnerBlock());
        return;
      case NotificationDiagnosticsController::Phase::failed: {
        auto* failed =
            new GlassText(sheetsTr("diag_load_failed"), 14, 500, [](const GlassStyle& s) { return s.scheme.error; });
        failed->setObjectName(QStringLiteral("diag_failed"));
        column->addWidget(failed);
        // The click leads to refresh, whose changed signal can clear this very button during its
        // own handler. clear allows for that by deleting later.
        auto* retry = new GlassOutlineButton(sheetsTr("retry"), [controller] { controller->refresh(); });
        retry->setObjectName(QStringLiteral("diag_retry"));
        column->addWidget(retry);
        return;
      }
      case NotificationDiagnosticsController::Phase::shown:
        break;
    }
    const auto sections = NotificationDiagnosticsController::sections(controller->data());
    for (size_t i = 0; i < sections.size(); ++i) {
      column->addWidget(diagnosticsSection(sections[i]));
      // The reliability switch belongs after the second section. With fewer than two sections it
      // does not appear at all.
      if (i == 1) {
        // A missing key reads as off.
        const bool on = controller->data().value("forceSseForeground", false);
        SettingsTile::Look look{sheetsTr("reliability_mode_sse"),
                                sheetsTr("reliability_mode_sse_hint"),
                                GlassIcon::wifiTethering,
                                FixedHues::cyan400(),
                                FixedHues::cyan700(),
                                SettingsTile::Trailing::toggle,
                                on};
        auto* reliability = new SettingsTile(look);
        reliability->setObjectName(QStringLiteral("diag_reliability"));
        // The switch is not kept as local state: its value goes to the controller, and the next
        // rebuild draws it from the controller's data.
        QObject::connect(reliability, &QAbstractButton::clicked, controller,
                         [controller](bool value) { controller->setReliabilityMode(value); });
        column->addWidget(reliability);
      }
    }
    // The last outcome is kept in the controller, not in a widget, so it survives the rebuilds.
    // Its colour comes from the controller's own test of the line.
    if (controller->result()) {
      const QString line = *controller->result();
      auto* result = new GlassText(
          line, 13, 500,
          fixed(NotificationDiagnosticsController::isSuccessLine(line) ? FixedHues::green() : FixedHues::red()));
      result->setObjectName(QStringLiteral("diag_result"));
      column->addWidget(result);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* refresh = new GlassOutlineButton(sheetsTr("refresh"), [controller] { controller->refresh(); });
    refresh->setObjectName(QStringLiteral("diag_refresh"));
    // While a push is being sent the button gets a different label and an empty handler, so
    // further taps start no second one. The rebuild after sending brings the handler back.
    auto* send = new GlassGradientButton(
        GlassIcon::forward, controller->sending() ? sheetsTr("sending") : sheetsTr("test_push"),
        controller->sending() ? std::function<void()>() : [controller] { controller->sendTestPush(); });
    send->setObjectName(QStringLiteral("diag_test_push"));
    auto* settings = new GlassOutlineButton(sheetsTr("settings"), [controller] { controller->openSettings(); });
    settings->setObjectName(QStringLiteral("diag_settings"));
    // Two lines, as a wrapping row puts them in a sheet of this width.
    buttons->addWidget(refresh, 1);
    buttons->addWidget(settings, 1);
    column->addLayout(buttons);
    column->addWidget(send);
  };
  connect(controller, &NotificationDiagnosticsController::changed, body, rebuild);
  // Draws the controller's present phase straight away; the connection above covers the changes
  // that follow.
  rebuild();
  _openSheet(body, GlassIcon::chatBubble, sheetsTr("notification_diagnostics_title"), 0.85);
}

// Works like the diagnostics sheet: a controller owned by the body, and a full rebuild on each
// change. Loading and failed show their own content and return before the statuses are read.
void SettingsScreen::showPermissionsAuditSheet() {
  auto* body = new QWidget;
  body->setObjectName(QStringLiteral("audit_sheet"));
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  auto* controller = new PermissionsAuditController(_services.permissions, body);
  controller->setObjectName(QStringLiteral("audit_controller"));
  const auto rebuild = [column, controller] {
    clear(column);
    if (controller->phase() == PermissionsAuditController::Phase::loading) {
      column->addWidget(spinnerBlock());
      return;
    }
    if (controller->phase() == PermissionsAuditController::Phase::failed) {
      auto* failed = new GlassText(sheetsTr("permissions_status_fetch_failed"), 14, 500,
                                   [](const GlassStyle& s) { return s.scheme.error; });
      failed->setObjectName(QStringLiteral("audit_failed"));
      column->addWidget(failed);
      column->addWidget(new GlassOutlineButton(sheetsTr("retry"), [controller] { controller->refresh(); }));
      return;
    }
    const PermissionStatuses& statuses = controller->statuses();
    const QColor summaryColor = auditColor(PermissionsAuditController::summaryTone(statuses));
    auto* summary = new GlassText(PermissionsAuditController::summaryText(statuses), 15, 700, fixed(summaryColor));
    summary->setObjectName(QStringLiteral("audit_summary"));
    column->addWidget(summary);
    for (const PermissionsAuditController::Item& item : PermissionsAuditController::items()) {
      // Goes through the fixed list of items rather than the reported statuses, so a permission
      // with no status still gets a row. It is passed on as an empty optional, takes the tone the
      // controller gives for that, and counts as not granted.
      const auto it = statuses.find(item.key);
      const std::optional<PermissionStatus> status =
          it == statuses.end() ? std::nullopt : std::optional<PermissionStatus>(it->second);
      const QColor color = auditColor(PermissionsAuditController::statusTone(status));
      const bool granted = status && PermissionService::isGrantedStatus(*status);
      SettingsTile::Look look{item.label,
                              granted ? sheetsTr("granted") : QStringLiteral("✕"),
                              granted ? GlassIcon::checkCircle : GlassIcon::close,
                              color,
                              color,
                              SettingsTile::Trailing::none};
      auto* row = new SettingsTile(look);
      row->setObjectName(QStringLiteral("audit_") + item.key);
      // These rows report a status and have no click handler, so Tab skips them and moves on to
      // the buttons.
      row->setFocusPolicy(Qt::NoFocus);
      column->addWidget(row);
    }
    // The warning depends on the critical permissions alone; if the missing ones are all optional,
    // the summary and rows above have to tell it.
    if (PermissionsAuditController::criticalMissing(statuses) > 0) {
      auto* warning = new GlassText(QStringLiteral("⚠️ ") + sheetsTr("critical_permissions_warning"), 13, 500,
                                    fixed(FixedHues::orange()));
      warning->setObjectName(QStringLiteral("audit_warning"));
      column->addWidget(warning);
    }
    if (controller->message()) {
      const QString line = *controller->message();
      auto* message = new GlassText(
          line, 13, 500, fixed(line.startsWith(QStringLiteral("✅")) ? FixedHues::green() : FixedHues::redAccent()));
      message->setObjectName(QStringLiteral("audit_message"));
      column->addWidget(message);
    }
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    auto* refresh = new GlassOutlineButton(sheetsTr("refresh"), [controller] { controller->refresh(); });
    // As with the test push, an empty handler during a running request keeps a second one from
    // starting.
    auto* request = new GlassGradientButton(
        GlassIcon::refresh, controller->requesting() ? sheetsTr("requesting") : sheetsTr("request_missing"),
        controller->requesting() ? std::function<void()>() : [controller] { controller->requestMissing(); });
    request->setObjectName(QStringLiteral("audit_request"));
    auto* settings = new GlassOutlineButton(sheetsTr("settings"), [controller] { controller->openSettings(); });
    buttons->addWidget(refresh, 1);
    // The request button gets twice the share of the others. With 424 px, 24 go to spacing and the
    // rest splits into 100, 200 and 100, as long as the labels fit.
    buttons->addWidget(request, 2);
    buttons->addWidget(settings, 1);
    column->addLayout(buttons);
  };
  connect(controller, &PermissionsAuditController::changed, body, rebuild);
  rebuild();
  _openSheet(body, GlassIcon::lock, sheetsTr("permissions_check_title"), 0.85);
}

void SettingsScreen::confirmResetUpdateDownload() { _runReset(QPointer<SettingsScreen>(this)); }

// Shows the confirmation and then resets the download. It does nothing without a provider or a
// window, and the screen has to be alive when it is called.
QCoro::Task<void> SettingsScreen::_runReset(QPointer<SettingsScreen> self) {
  QPointer<UpdateProvider> updates = self->_services.updates;
  QWidget* host = self->window();
  if (!updates || !host) co_return;
  // Taken before the dialog opens, so the size shown stays as it was at that moment even if the
  // download goes on behind it.
  const std::optional<QString> sizeLine = UpdateCardRules::resetSizeLine(UpdateCardRules::State::of(*updates));
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  column->addWidget(new GlassText(sheetsTr("update_reset_description"), 14, 400, onSurface()));
  if (sizeLine) {
    auto* size = new GlassText(*sizeLine, 13, 400, muted());
    size->setObjectName(QStringLiteral("reset_size"));
    column->addWidget(size);
  }
  // Filled after the dialog opens, as in the logout confirmation, because the buttons are made
  // before the overlay exists.
  auto shown = std::make_shared<QPointer<GlassOverlay>>();
  auto* cancel = new GlassOutlineButton(sheetsTr("cancel"), [shown] {
    if (*shown) (*shown)->close(false);
  });
  cancel->setObjectName(QStringLiteral("reset_cancel"));
  auto* confirm = new GlassGradientButton(GlassIcon::deleteBin, sheetsTr("update_reset_action"), [shown] {
    if (*shown) (*shown)->close(true);
  });
  confirm->setObjectName(QStringLiteral("reset_confirm"));
  auto* dialog =
      new GlassDialog(GlassIcon::history, FixedHues::red(), sheetsTr("update_reset_title"), content, {cancel, confirm});
  GlassOverlay* overlay = GlassDialog::open(host, dialog);
  *shown = overlay;
  QPointer<GlassOverlay> guard(overlay);
  self->_surface = overlay;
  const std::optional<QVariant> result = co_await GlassOverlay::result(guard);
  // Cancel and dismissal both end here, since toBool gives false for an invalid QVariant. The
  // provider is tested again because it may have gone while the dialog waited for an answer.
  if (!self || !result || !result->toBool() || !updates) co_return;
  std::optional<QString> failure;
  try {
    auto reset = updates->resetDownloadState();
    co_await reset;
  } catch (...) {
    // The error is kept as text and shown further down, after the check that the screen still
    // exists. If the screen is gone, the reset has still run but no message appears.
    failure = exceptionString(std::current_exception(), QStringLiteral("error"));
  }
  if (!self) co_return;
  if (failure)
    AppNotificationService::error(
        tamrix::tr(QStringLiteral("install_error_named"), {{QStringLiteral("error"), *failure}}));
  else
    AppNotificationService::success(sheetsTr("update_reset_done"));
}

}  // namespace tamrix

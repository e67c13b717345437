/*
 * Draws the account settings page and carries its clicks to the controllers. Each `changed` signal
 * of the accounts controller throws the page body away and builds a new one from the controller's
 * state, so the account tiles and cards keep no state that must be synchronised. Menus, the backup
 * sheet and the dialogs are overlays on the top-level window and therefore outlive a rebuild of
 * the body. Their callbacks hold accounts by value and most reach the screen and controllers
 * through QPointer, because a click can come long after the code that installed it has returned.
 * Answers travel back as the QVariant with which an overlay is closed.
 */
#include "screens/settings/settings_accounts_screen.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/shell_palette.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "screens/settings/backup_dialogs.h"
#include "utils/avatar_utils.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_action_list.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// What the menu button of a tile shows about its account.
enum class TileMark { current, other, loggedOut, revoked };

// The order of the tests decides the mark. The current account gets `current` whatever its stored
// state says, and `revoked` is tested before the general inactive case, which would otherwise
// report it as `loggedOut`.
TileMark markOf(const AccountProfileMeta& account, bool current) {
  if (current) return TileMark::current;
  if (account.state == QLatin1String(AccountProfileState::revoked)) return TileMark::revoked;
  if (!account.isActive()) return TileMark::loggedOut;
  return TileMark::other;
}

// An active account shows its bare `slotId`; an inactive one adds the reason after a bullet. This
// looks only at the stored state, not at which account is current, so the subtitle and the mark of
// a tile are chosen independently.
QString subtitleOf(const AccountProfileMeta& account) {
  if (account.isActive()) return account.slotId;
  const bool revoked = account.state == QLatin1String(AccountProfileState::revoked);
  return account.slotId + QStringLiteral(" • ") +
         (revoked ? QStringLiteral("Отозван") : QStringLiteral("Вышел — нажмите для входа"));
}

// All shapes are scaled from the box, so they keep their proportions at another size. For the 20
// by 20 box at (8, 8) that TileMenuButton passes, the centre is (18, 18) and `r` is 20 / 2 - 1 =
// 9, which leaves a margin of one pixel for the strokes.
void paintMark(QPainter& p, TileMark mark, const QRectF& box, const GlassStyle& style) {
  const ShellPalette& palette = ShellPalette::standard();
  p.setRenderHint(QPainter::Antialiasing);
  const QPointF c = box.center();
  const double r = box.width() / 2 - 1;
  switch (mark) {
    case TileMark::current: {
      paintGlassIcon(p, GlassIcon::check, box, palette.successGreen);
      break;
    }
    case TileMark::other: {
      p.setPen(Qt::NoPen);
      p.setBrush(style.scheme.onSurfaceVariant);
      // Three dots in a column, spaced by 0.6 of `r`: with `r` = 9 they sit at y = 12.6, 18 and
      // 23.4. The dot radius of 1.8 is fixed and does not scale with the box.
      for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(c.x(), c.y() + i * r * 0.6), 1.8, 1.8);
      break;
    }
    case TileMark::loggedOut: {
      // An arrow into a door: sign in again.
      QPen pen(palette.accent, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      const double s = r;
      // The door is an open path, a bracket without its left side, so the arrow can enter through
      // the gap. With `s` = 9 around (18, 18) the door spans x from 18.9 to 25.2, and the shaft
      // runs from 10.8 to 21.6, ending inside it.
      QPainterPath door;
      door.moveTo(c.x() + s * 0.1, c.y() - s * 0.8);
      door.lineTo(c.x() + s * 0.8, c.y() - s * 0.8);
      door.lineTo(c.x() + s * 0.8, c.y() + s * 0.8);
      door.lineTo(c.x() + s * 0.1, c.y() + s * 0.8);
      p.drawPath(door);
      p.drawLine(QPointF(c.x() - s * 0.8, c.y()), QPointF(c.x() + s * 0.4, c.y()));
      p.drawLine(QPointF(c.x() + s * 0.05, c.y() - s * 0.35), QPointF(c.x() + s * 0.4, c.y()));
      p.drawLine(QPointF(c.x() + s * 0.05, c.y() + s * 0.35), QPointF(c.x() + s * 0.4, c.y()));
      break;
    }
    case TileMark::revoked: {
      // A circle struck through: blocked.
      QPen pen(style.destructiveEnd, 2);
      p.setPen(pen);
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(c, r * 0.8, r * 0.8);
      // The factor 0.56 is close to 0.8 / √2, so the diagonal ends practically on the circle. With
      // `r` = 9 the ends lie about 7.13 from the centre and the circle has a radius of 7.2.
      p.drawLine(QPointF(c.x() - r * 0.56, c.y() + r * 0.56), QPointF(c.x() + r * 0.56, c.y() - r * 0.56));
      break;
    }
  }
}

// The trailing menu button of an account tile; its icon tells the account's state.
class TileMenuButton : public QAbstractButton {
public:
  // The mark is fixed for the life of the button. When an account changes state, `_rebuild` makes
  // a new tile with a new button instead of updating this one.
  TileMenuButton(TileMark mark, QWidget* parent) : QAbstractButton(parent), _mark(mark) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(36, 36);
  }
  TileMark mark() const { return _mark; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const GlassStyle& style = glassStyleOf(this);
    // Keyboard focus gets the same disc as the pointer, so a person who moves by Tab sees where
    // they are.
    if (underMouse() || hasFocus()) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      QColor hover = style.scheme.onSurface;
      hover.setAlphaF(0.08f);
      p.setBrush(hover);
      p.drawEllipse(rect().adjusted(2, 2, -2, -2));
    }
    // The 20 pixel icon is centred in the fixed 36 pixel button: 8 + 20 + 8. Changing the fixed
    // size means changing this rectangle too.
    paintMark(p, _mark, QRectF(8, 8, 20, 20), style);
  }

private:
  TileMark _mark;
};

// The initials of an account in the theme's primary colour.
class InitialsCircle : public QWidget {
public:
  InitialsCircle(QString initials, QWidget* parent) : QWidget(parent), _initials(std::move(initials)) {
    setFixedSize(40, 40);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& style = glassStyleOf(this);
    // The disc and the letters share one theme colour; only the alpha of 0.18 on the disc keeps
    // the initials readable on top of it. The colour is read at each paint, so nothing has to be
    // stored here.
    QColor fill = style.scheme.primary;
    fill.setAlphaF(0.18f);
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawEllipse(rect());
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(style.scheme.primary);
    p.drawText(rect(), Qt::AlignCenter, _initials);
  }

private:
  QString _initials;
};

// One row of "Ключи и безопасность": icon, title, subtitle and a chevron.
class LinkRow : public QAbstractButton {
public:
  LinkRow(GlassIcon icon, const QString& title, const QString& subtitle, QWidget* parent)
      : QAbstractButton(parent), _icon(icon), _subtitle(subtitle) {
    // The title is kept as the button's own text, which Qt also uses as the accessible name when
    // none is set. The base class has no place for a second line, so the subtitle needs a field.
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setMinimumHeight(56);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  // The vertical policy is Fixed, so layouts take the row height from this hint. It has to agree
  // with the minimum height set in the constructor.
  QSize sizeHint() const override { return {320, 56}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& style = glassStyleOf(this);
    if (underMouse() || hasFocus() || isDown()) {
      QColor hover = style.scheme.onSurface;
      // Pressed wins over hovered: 0.10 while the button is down, 0.05 for the pointer or focus
      // alone.
      hover.setAlphaF(isDown() ? 0.10f : 0.05f);
      p.setPen(Qt::NoPen);
      p.setBrush(hover);
      p.drawRoundedRect(rect(), 12, 12);
    }
    paintGlassIcon(p, _icon, QRectF(4, (height() - 22) / 2.0, 22, 22), style.scheme.primary);
    // The insets reserve room for the icons: the left one ends at 26 and the chevron starts 26
    // from the right edge. In a row 320 wide the texts get 320 - 40 - 32 = 248 pixels, and the
    // chevron covers x from 294 to 312.
    const QRect texts = rect().adjusted(40, 8, -32, -8);
    QFont title = font();
    title.setPixelSize(15);
    title.setWeight(QFont::DemiBold);
    p.setFont(title);
    p.setPen(style.scheme.onSurface);
    const QFontMetrics tm(title);
    // Both lines are elided to the same width, so a long title or subtitle ends in an ellipsis
    // instead of running under the chevron. The second line starts 2 pixels below the measured
    // height of the title, so it follows the font and not a fixed offset.
    p.drawText(QRect(texts.left(), texts.top(), texts.width(), tm.height()), Qt::AlignLeft | Qt::AlignVCenter,
               tm.elidedText(text(), Qt::ElideRight, texts.width()));
    QFont sub = font();
    sub.setPixelSize(12);
    p.setFont(sub);
    p.setPen(style.scheme.onSurfaceVariant);
    const QFontMetrics sm(sub);
    p.drawText(QRect(texts.left(), texts.top() + tm.height() + 2, texts.width(), sm.height()),
               Qt::AlignLeft | Qt::AlignVCenter, sm.elidedText(_subtitle, Qt::ElideRight, texts.width()));
    paintGlassIcon(p, GlassIcon::chevronRight, QRectF(width() - 26, (height() - 18) / 2.0, 18, 18),
                   style.scheme.onSurfaceVariant);
  }

private:
  GlassIcon _icon;
  QString _subtitle;
};

// The red outlined button of "Сессия".
class DangerOutlineButton : public QAbstractButton {
public:
  DangerOutlineButton(const QString& label, QWidget* parent) : QAbstractButton(parent) {
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {280, 46}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& style = glassStyleOf(this);
    QColor fill = style.destructive;
    // At rest the fill is fully transparent and only the outline and label show. Pressed is tested
    // first because the pointer is normally over the button during a press as well.
    fill.setAlphaF(isDown() ? 0.16f : (underMouse() || hasFocus()) ? 0.10f : 0.0f);
    p.setBrush(fill);
    p.setPen(QPen(style.destructive, 1.5));
    // The outline is centred on its path, so half of the 1.5 pixel pen, 0.75, falls outside it.
    // The inset of 1 keeps that half within the widget, where it would otherwise be clipped.
    p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), style.buttonRadius, style.buttonRadius);
    QFont f = font();
    f.setPixelSize(15);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    p.setPen(style.destructive);
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// Builds on the shared text label and changes only its weight. `font()` gives a read-only
// reference, so the font is copied, altered and set again.
QLabel* sectionTitle(const QString& text, QWidget* parent) {
  QLabel* label = SettingsPageFrame::text(text, 16, parent, true);
  QFont f = label->font();
  f.setWeight(QFont::Bold);
  label->setFont(f);
  return label;
}

QWidget* divider(QWidget* parent) {
  auto* line = new QWidget(parent);
  line->setFixedHeight(1);
  line->setAttribute(Qt::WA_StyledBackground, true);
  QColor c = glassStyleOf(parent).scheme.onSurface;
  c.setAlphaF(0.08f);
  // The colour must be written as HexArgb, because the plain form of `name()` drops the alpha and
  // the line would be opaque. An alpha of 0.08 becomes 20 of 255, so black would be written as
  // `#14000000`.
  line->setStyleSheet(QStringLiteral("background: %1;").arg(c.name(QColor::HexArgb)));
  return line;
}

}  // namespace

// `options` is moved into `_options` in the initialiser list, so the body reads only `_options`.
// The flow is created before the dialogs that take it, and the frame before the first `_rebuild`,
// which puts the body into the frame's column.
SettingsAccountsScreen::SettingsAccountsScreen(SettingsAccountsController* controller, Options options, QWidget* parent)
    : QWidget(parent), _controller(controller), _options(std::move(options)) {
  setObjectName(QStringLiteral("SettingsAccountsScreen"));
  _controller->setParent(this);
  _backupFlow = new BackupFlowController(BackupFlowController::Wording::accounts, _options.backup, this);
  _backupDialogs = new BackupDialogs(_backupFlow, this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _frame = new SettingsPageFrame({_options.embedded, QStringLiteral("Управление аккаунтами"),
                                  QStringLiteral("Добавление, переключение и безопасность"), _options.onBack},
                                 this);
  layout->addWidget(_frame);
  // Connected before the first read is queued, so the change it reports is not missed. From then
  // on this signal is what redraws the page.
  connect(_controller, &SettingsAccountsController::changed, this, &SettingsAccountsScreen::_rebuild);
  _rebuild();
  // The first frame shows the spinner; the list follows once it has been read.
  QPointer<SettingsAccountsController> reading(_controller);
  // Queued, the read starts from the event loop after this constructor has returned. Qt drops the
  // call if the screen is destroyed first, and the QPointer covers a controller that was deleted
  // on its own.
  QMetaObject::invokeMethod(
      this,
      [reading] {
        if (reading) reading->reload();
      },
      Qt::QueuedConnection);
}

void SettingsAccountsScreen::openBackupTools() {
  QWidget* host = window();
  if (!host) return;
  // A sheet that is still open is closed before `_backupTools` is overwritten, because afterwards
  // nothing here would refer to it.
  if (_backupTools) _backupTools->close();
  struct Row {
    const char* name;
    GlassIcon icon;
    const char* title;
    const char* subtitle;
    void (BackupFlowController::*start)();
  };
  // Static, so the builder below can read the table without capturing it, even when it is called
  // after this function has returned. Each entry carries the member function that starts its flow,
  // so a new tool needs only a new entry.
  static const Row rows[] = {
      {"tools_create", GlassIcon::fileOutline, "Создать локальную копию", "Сохранить ключи и профиль в файл .tmxb",
       &BackupFlowController::startCreate},
      {"tools_cloud_create", GlassIcon::cloudDone, "Сохранить в облако",
       "Загрузить encrypted backup в Tamrix Cloud по slot_id", &BackupFlowController::startCloudCreate},
      {"tools_restore", GlassIcon::refresh, "Восстановить из файла",
       "Импортировать ключи и данные из файла резервной копии", &BackupFlowController::startRestore},
      {"tools_cloud_restore", GlassIcon::history, "Восстановить из облака",
       "Войти по slot_id + cloud password и выбрать backup", &BackupFlowController::startCloudRestore},
  };
  QPointer<BackupFlowController> flow(_backupFlow);
  AdaptiveActionSurfaceOptions options;
  options.title = QStringLiteral("Резервная копия аккаунта");
  options.icon = GlassIcon::cloudDone;
  options.contentPadding = QMargins(16, 8, 16, 16);
  options.builder = [flow](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("backup_tools"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    for (const Row& r : rows) {
      auto* row = new LinkRow(r.icon, QString::fromUtf8(r.title), QString::fromUtf8(r.subtitle), body);
      row->setObjectName(QString::fromLatin1(r.name));
      const auto start = r.start;
      // The sheet closes first; the dialog then opens over the screen.
      QObject::connect(row, &QAbstractButton::clicked, body, [flow, close, start] {
        close(QVariant());
        // The `->*` operator needs a plain pointer, hence `data()`. The check comes after `close`
        // and directly before the call, so a flow that has disappeared by then makes the click do
        // nothing but close the sheet.
        if (flow) (flow.data()->*start)();
      });
      SettingsPageFrame::keyboard(row);
      column->addWidget(row);
    }
    auto* note =
        new GlassText(QStringLiteral("Важно: храните пароль от копии отдельно. Без пароля файл восстановить нельзя."),
                      13, 400, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.65); });
    note->setObjectName(QStringLiteral("tools_note"));
    note->setContentsMargins(4, 10, 4, 0);
    column->addWidget(note);
    return body;
  };
  _backupTools = openAdaptiveActionSurface(host, options);
}

// These three need no reset when an overlay goes away: a QPointer becomes null by itself once its
// object is deleted.
GlassOverlay* SettingsAccountsScreen::accountMenu() const { return _menu.data(); }
GlassOverlay* SettingsAccountsScreen::backupTools() const { return _backupTools.data(); }
GlassOverlay* SettingsAccountsScreen::renameDialog() const { return _rename.data(); }

void SettingsAccountsScreen::_rebuild() {
  // The old body may hold the very button whose click led to this rebuild, so it must not be
  // deleted at once: its signal could still be running. Hiding it takes it out of the visible
  // layout immediately, and `deleteLater` frees it when control is back in the event loop.
  if (_body) {
    _body->hide();
    _body->deleteLater();
  }
  const SettingsAccountsViewState& state = _controller->state();
  _body = new QWidget(_frame->content());
  _body->setObjectName(QStringLiteral("accountsBody"));
  auto* column = new QVBoxLayout(_body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  _frame->column()->addWidget(_body);

  // While the list is being read there is only the spinner card, and the early return keeps the
  // account, security and session parts from being built on unread data.
  if (state.loading) {
    QVBoxLayout* inner = nullptr;
    auto* card = SettingsPageFrame::card(_body, &inner);
    auto* spinner = new QProgressBar(card);
    spinner->setObjectName(QStringLiteral("accountsLoading"));
    spinner->setRange(0, 0);  // busy
    spinner->setTextVisible(false);
    spinner->setFixedWidth(96);
    inner->addWidget(spinner, 0, Qt::AlignCenter);
    column->addWidget(card);
    column->addStretch(1);
    _body->show();
    return;
  }

  column->addWidget(sectionTitle(QStringLiteral("Аккаунты на устройстве"), _body));
  // One tile per account, in the order of the controller's list. An empty list leaves only the
  // heading, and the cards below are still built.
  for (const AccountProfileMeta& account : state.accounts) column->addWidget(_accountTile(account, _body));

  QVBoxLayout* inner = nullptr;
  auto* addCard = SettingsPageFrame::card(_body, &inner);
  QPointer<SettingsAccountsController> controller(_controller);
  AppButton* add = AppButton::primary(
      GlassIcon::personAdd,
      [controller] {
        if (controller) controller->addAccount();
      },
      QStringLiteral("Добавить аккаунт"), true);
  // The factory takes no parent, so the button is handed to the card here.
  add->setParent(addCard);
  add->setObjectName(QStringLiteral("addAccount"));
  // Disabled while the controller is busy, so a second addition cannot be started from this
  // button. It becomes usable again through the next rebuild, since no code changes it in place.
  add->setEnabled(!state.busy);
  SettingsPageFrame::keyboard(add);
  inner->addWidget(add);
  column->addWidget(addCard);

  column->addSpacing(8);
  column->addWidget(sectionTitle(QStringLiteral("Ключи и безопасность"), _body));
  column->addWidget(_securityCard(_body));

  column->addSpacing(8);
  column->addWidget(sectionTitle(QStringLiteral("Сессия"), _body));
  // `inner` is reused: the call points it at the layout of the session card, and from here on it
  // no longer means the one of the add card.
  auto* sessionCard = SettingsPageFrame::card(_body, &inner);
  auto* logout = new DangerOutlineButton(QStringLiteral("Выйти из текущего аккаунта"), sessionCard);
  logout->setObjectName(QStringLiteral("logoutCurrent"));
  connect(logout, &QAbstractButton::clicked, this, [controller] {
    if (controller) controller->logoutCurrent();
  });
  SettingsPageFrame::keyboard(logout);
  inner->addWidget(logout);
  column->addWidget(sessionCard);
  column->addStretch(1);
  // A child created under a parent that is already on screen starts hidden, so each rebuilt body
  // has to be shown explicitly.
  _body->show();
}

// The tile has two targets: the card switches to the account, and the button at its end opens the
// menu. `account` is a reference into the controller's state, so both handlers take copies that
// stay valid if the list is replaced before the click.
QWidget* SettingsAccountsScreen::_accountTile(const AccountProfileMeta& account, QWidget* parent) {
  const bool current = _controller->isCurrent(account);
  const TileMark mark = markOf(account, current);
  auto* tile = new GlassCard(parent);
  tile->setObjectName(QStringLiteral("account_") + account.slotId);
  tile->setPadding(QMargins(14, 10, 8, 10));
  tile->setHighlighted(current);
  auto* row = new QWidget(tile);
  auto* line = new QHBoxLayout(row);
  line->setContentsMargins(0, 0, 0, 0);
  line->setSpacing(12);
  line->addWidget(new InitialsCircle(AvatarUtils::initials(account.displayName), row));
  auto* texts = new QVBoxLayout;
  texts->setSpacing(2);
  QLabel* name = SettingsPageFrame::text(account.displayName, 15, row, true);
  name->setObjectName(QStringLiteral("accountName"));
  QLabel* subtitle = SettingsPageFrame::text(subtitleOf(account), 12, row, false, true);
  subtitle->setObjectName(QStringLiteral("accountSubtitle"));
  QFont mono(QStringLiteral("monospace"));
  mono.setStyleHint(QFont::Monospace);
  mono.setPixelSize(12);
  mono.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
  // Replaces the font that the label helper set, so the size of 12 is repeated in `mono`. The
  // style hint lets Qt choose another fixed-width font where no family of that name exists.
  subtitle->setFont(mono);
  texts->addWidget(name);
  texts->addWidget(subtitle);
  line->addLayout(texts, 1);
  auto* menu = new TileMenuButton(mark, row);
  menu->setObjectName(QStringLiteral("accountMenu"));
  menu->setAccessibleName(QStringLiteral("Меню аккаунта ") + account.slotId);
  QPointer<SettingsAccountsScreen> self(this);
  connect(menu, &QAbstractButton::clicked, this, [self, account, menu] {
    if (self) self->openAccountMenu(account, menu);
  });
  line->addWidget(menu, 0, Qt::AlignVCenter);
  tile->setChild(row);
  // Revoked accounts cannot be entered from here; their menu still works.
  if (mark != TileMark::revoked) {
    QPointer<SettingsAccountsController> controller(_controller);
    // The current account keeps its tap as well, since its mark is `current` and never `revoked`;
    // what a switch to itself means is left to the controller.
    tile->setOnTap([controller, account] {
      if (controller) controller->switchAccount(account);
    });
  }
  return tile;
}

// Fills one card from a table of links. The backup row is handled by the screen itself, while the
// others go to the controller's `openLink` with the `embedded` flag.
QWidget* SettingsAccountsScreen::_securityCard(QWidget* parent) {
  struct Row {
    SettingsAccountsLink link;
    const char* name;
    GlassIcon icon;
    const char* title;
    const char* subtitle;
  };
  static const Row rows[] = {
      {SettingsAccountsLink::backup, "backup", GlassIcon::cloudDone, "Резервная копия аккаунта",
       "Создание и восстановление ключей"},
      {SettingsAccountsLink::e2e, "e2e", GlassIcon::lock, "E2E ключи и верификация", "Управление ключами шифрования"},
      {SettingsAccountsLink::callSecurity, "call_security", GlassIcon::phone, "Шифрование звонков",
       "Настройки безопасности звонков"},
      {SettingsAccountsLink::deviceLink, "device_link", GlassIcon::appGrid, "Подключить устройство",
       "Сканировать QR для link"},
      {SettingsAccountsLink::myDevices, "my_devices", GlassIcon::switchAccount, "Мои устройства",
       "Список и отзыв устройств"},
  };
  QVBoxLayout* inner = nullptr;
  auto* card = SettingsPageFrame::card(parent, &inner);
  card->setObjectName(QStringLiteral("securityRows"));
  inner->setSpacing(0);
  QPointer<SettingsAccountsController> controller(_controller);
  const bool embedded = _options.embedded;
  bool first = true;
  for (const Row& r : rows) {
    // The line goes before every row except the first, so the five rows get four lines and none at
    // the bottom edge.
    if (!first) inner->addWidget(divider(card));
    first = false;
    auto* row = new LinkRow(r.icon, QString::fromUtf8(r.title), QString::fromUtf8(r.subtitle), card);
    row->setObjectName(QStringLiteral("link_") + QLatin1String(r.name));
    const SettingsAccountsLink link = r.link;
    if (link == SettingsAccountsLink::backup) {
      // The backup tools open over this screen rather than on a route of their own.
      connect(row, &QAbstractButton::clicked, this, &SettingsAccountsScreen::openBackupTools);
    } else {
      connect(row, &QAbstractButton::clicked, this, [controller, link, embedded] {
        if (controller) controller->openLink(link, embedded);
      });
    }
    SettingsPageFrame::keyboard(row);
    inner->addWidget(row);
  }
  return card;
}

// Shows the menu on a transparent overlay that covers the window without dimming it. The entries
// reach the screen through `self`, and the list closes the overlay through `guard`, so neither
// touches an object that is already gone.
void SettingsAccountsScreen::openAccountMenu(const AccountProfileMeta& account, QWidget* anchor) {
  if (_menu) _menu->close();
  QWidget* host = window();
  auto* overlay = new GlassOverlay(host, QColor(Qt::transparent));
  QPointer<GlassOverlay> guard(overlay);
  QPointer<SettingsAccountsScreen> self(this);
  std::vector<GlassActionItem> items;
  items.push_back({GlassIcon::settings, QStringLiteral("Переименовать"),
                   [self, account] {
                     if (self) self->openRenameDialog(account);
                   },
                   false});
  items.push_back({GlassIcon::deleteBin, QStringLiteral("Удалить локальный профиль"),
                   [self, account] {
                     if (self) self->_controller->removeAccount(account);
                   },
                   true});
  auto* list = new GlassActionList(
      std::move(items),
      [guard] {
        if (guard) guard->close();
      },
      16.0);
  list->setObjectName(QStringLiteral("accountMenuList"));
  // The point 4 pixels below the lower right corner of the anchor, in window coordinates. It is
  // worked out once and captured by value, so the placement callback does not need the anchor,
  // which a rebuild may delete while the menu is open.
  const QPoint below = anchor ? anchor->mapTo(host, QPoint(anchor->width(), anchor->height() + 4)) : QPoint(24, 24);
  overlay->setCard(list, [below](const QSize& window, QWidget* card) {
    const int width = std::max(240, card->sizeHint().width());
    // Right-aligned under the button, kept inside the window.
    const int x = std::clamp(below.x() - width, 8, std::max(8, window.width() - width - 8));
    return QRect(QPoint(x, below.y()), QSize(width, card->sizeHint().height()));
  });
  overlay->open();
  _menu = overlay;
}

void SettingsAccountsScreen::openRenameDialog(const AccountProfileMeta& account) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  GlassTextField::Options field;
  field.hint = QStringLiteral("Новое название");
  field.maxLength = 40;
  field.autofocus = true;
  auto* name = new GlassTextField(field, content);
  name->setObjectName(QStringLiteral("accountNewName"));
  // Starts from the present name, so a small correction does not mean typing it all again.
  name->setText(account.displayName);
  column->addWidget(name);
  QPointer<GlassOverlay>* slot = &_rename;
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [slot] {
    if (*slot) (*slot)->close();
  });
  cancel->setObjectName(QStringLiteral("renameCancel"));
  auto* save = new GlassGradientButton(GlassIcon::check, QStringLiteral("Сохранить"), [slot, name] {
    if (*slot) (*slot)->close(name->text());
  });
  save->setObjectName(QStringLiteral("renameSave"));
  SettingsPageFrame::keyboard(cancel);
  SettingsPageFrame::keyboard(save);
  auto* dialog = new GlassDialog(GlassIcon::settings, std::nullopt, QStringLiteral("Переименовать аккаунт"), content,
                                 {cancel, save});
  _rename = GlassDialog::open(window(), dialog);
  QPointer<SettingsAccountsController> controller(_controller);
  // Only the id is kept for the answer, so the rename names the account by its slot and not by
  // data copied when the dialog opened.
  const QString slotId = account.slotId;
  connect(_rename, &GlassOverlay::closed, this, [controller, slotId](const QVariant& result) {
    // Only "Сохранить" renames; the store refuses a blank name and the controller reports it.
    if (controller && result.isValid()) controller->renameAccount(slotId, result.toString());
  });
}

// Both parameters are taken by value because a coroutine copies them into its frame, where they
// survive the suspension; a reference could dangle by then. Being static, it uses no member of the
// screen, and after the wait it reads only the answer.
QCoro::Task<bool> SettingsAccountsScreen::ask(QPointer<QWidget> screen, SettingsAccountsQuestion question) {
  if (!screen) co_return false;
  QWidget* window = screen->window();
  // Used only before the `co_await`. Reading this reference after the wait would rely on the
  // window and its style still being there.
  const GlassStyle& style = glassStyleOf(window);
  std::optional<QColor> tint;
  GlassIcon icon = GlassIcon::switchAccount;
  std::vector<QColor> confirmColours;
  switch (question.kind) {
    // Keeps the defaults: no tint, the switch icon and an empty colour list. The list is tested
    // further down, so this question leaves the confirming button with its own gradient, while the
    // two destructive ones recolour it.
    case SettingsAccountsQuestion::Kind::signInAgain:
      break;
    case SettingsAccountsQuestion::Kind::removeProfile:
      icon = GlassIcon::deleteBin;
      tint = style.destructive;
      confirmColours = {style.destructive, style.destructiveEnd};
      break;
    case SettingsAccountsQuestion::Kind::signOut:
      icon = GlassIcon::back;
      tint = style.destructiveEnd;
      confirmColours = {style.destructiveEnd, ShellPalette::standard().amber};
      break;
  }
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  QPointer<GlassOverlay> guard(overlay);
  // The guard is captured instead of the raw overlay, so a click that arrives after the overlay
  // has been deleted does nothing. Cancel and confirm differ only in the boolean they close with.
  auto* cancel = new GlassOutlineButton(QStringLiteral("Отмена"), [guard] {
    if (guard) guard->close(false);
  });
  cancel->setObjectName(QStringLiteral("questionCancel"));
  auto* confirm = new GlassGradientButton(icon, question.confirmLabel, [guard] {
    if (guard) guard->close(true);
  });
  confirm->setObjectName(QStringLiteral("questionConfirm"));
  if (!confirmColours.empty()) confirm->setGradientColors(confirmColours);
  SettingsPageFrame::keyboard(cancel);
  SettingsPageFrame::keyboard(confirm);
  QLabel* text = SettingsPageFrame::text(question.text, 14, window);
  text->setObjectName(QStringLiteral("questionText"));
  auto* dialog = new GlassDialog(icon, tint, question.title, text, {cancel, confirm});
  dialog->setObjectName(QStringLiteral("accountsQuestion"));
  overlay->setCard(dialog, [](const QSize& w, QWidget* card) { return GlassDialog::placement(w, card); });
  overlay->setCardShadows(24, GlassDialog::frameShadows(style));
  overlay->open();
  // Suspends until the overlay gives its result. An empty optional counts as no, and so does an
  // invalid QVariant, because `toBool()` gives false for it; only `close(true)` from the
  // confirming button leads to true.
  const std::optional<QVariant> answer = co_await GlassOverlay::result(guard);
  co_return answer && answer->toBool();
}

}  // namespace tamrix

/*
 * Draws the theme button and the round avatar of the header and opens two overlays from there, the
 * user menu and the account list. HeaderActions owns the widgets and hands the person's choices to
 * the controller; the controller's changed signal leads back to _refresh, which sets theme,
 * identity and ring colour on the widgets again. A row in an overlay only closes it with a number,
 * and the handler of closed() turns that number into a controller call; an invalid result means
 * that nothing was chosen. The overlays are held weakly, since they can go away on their own.
 */
#include "features/accounts/widgets/header_actions.h"

#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/layer_cache.h"
#include "utils/avatar_utils.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

namespace tamrix {

namespace {

// Initials in the primary colour on a 15 % tint of it, inside a ring.
void paintInitials(QPainter& p, const QRectF& circle, const QString& initials, const GlassStyle& s) {
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(s.scheme.primary, 0.15));
  p.drawEllipse(circle);
  QFont font = p.font();
  // The text is 38 % of the circle's height, cut to whole pixels: a 32.6 circle gives 12. Below
  // about 24 the minimum of 8 takes over to keep the letters readable.
  font.setPixelSize(std::max(8, int(circle.height() * 0.38)));
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(s.scheme.primary);
  p.drawText(circle, Qt::AlignCenter, initials);
}

// A pen is centred on its path, so the inset of 0.6, half of the 1.2 width, keeps the whole stroke
// inside the circle.
void paintRing(QPainter& p, const QRectF& circle, const QColor& color) {
  p.setBrush(Qt::NoBrush);
  p.setPen(QPen(color, 1.2));
  p.drawEllipse(circle.adjusted(0.6, 0.6, -0.6, -0.6));
}

// A light-mode (sun) or dark-mode (moon) glyph in a square of the icon size plus 12.
class ThemeToggle : public QAbstractButton {
public:
  explicit ThemeToggle(QWidget* parent) : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    // Reached with the Tab key, while a click does not take the focus from where the person was
    // typing.
    setFocusPolicy(Qt::TabFocus);
  }
  // `_iconSize` has to be stored before setFixedSize, because sizeHint() computes the side from
  // it: an icon of 24 makes a button of 36.
  void setState(bool dark, double iconSize) {
    _dark = dark;
    _iconSize = iconSize;
    const QString tip = HeaderActionsController::themeTooltip(dark);
    setToolTip(tip);
    setAccessibleName(tip);
    setFixedSize(sizeHint());
    update();
  }
  QSize sizeHint() const override {
    const int side = int(std::ceil(_iconSize + 12));
    return {side, side};
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const GlassStyle& s = glassStyleOf(this);
    // Kept as a layer: the header lies over lists that repaint it with every frame of their scroll.
    const QString key = layerKey(glassStyleRevisionOf(this), underMouse(), isDown(), _dark, _iconSize, size());
    _layer.paintWidget(p, *this, key, [&](QPainter& layer) {
      layer.setRenderHint(QPainter::Antialiasing);
      // The colour follows the style around the widget, while the choice between sun and moon
      // follows `_dark`.
      const QColor color = s.dark ? withAlpha(QColor(Qt::white), 0.9) : s.scheme.onSurface;
      if (underMouse() || isDown()) {
        layer.setPen(Qt::NoPen);
        layer.setBrush(withAlpha(s.scheme.onSurface, isDown() ? 0.10 : 0.05));
        layer.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
      }
      const QRectF box((width() - _iconSize) / 2, (height() - _iconSize) / 2, _iconSize, _iconSize);
      const QPointF c = box.center();
      if (_dark) {
        // Sun: a disc and eight rays.
        const double r = _iconSize * 0.2;
        layer.setPen(Qt::NoPen);
        layer.setBrush(color);
        layer.drawEllipse(c, r, r);
        layer.setPen(QPen(color, std::max(1.5, _iconSize / 12), Qt::SolidLine, Qt::RoundCap));
        for (int i = 0; i < 8; ++i) {
          // The rays stand 45 degrees apart. For an icon of 24 they run from 7.68 to 10.56 off the
          // centre, clear of the disc of radius 4.8; the round caps of the 2 px pen add 1 at each
          // end, which still fits the half size of 12.
          const double a = i * M_PI / 4;
          const QPointF dir(std::cos(a), std::sin(a));
          layer.drawLine(c + dir * (_iconSize * 0.32), c + dir * (_iconSize * 0.44));
        }
      } else {
        // Moon: a disc with a bite taken out.
        const double r = _iconSize * 0.38;
        QPainterPath disc;
        disc.addEllipse(c, r, r);
        QPainterPath bite;
        // The bite is shifted right and up (y grows downwards), which leaves a crescent open to
        // the upper right. For an icon of 24 the disc has a radius of 9.12 and the bite one of
        // 7.75, about 5.0 right and 4.1 up.
        bite.addEllipse(c + QPointF(r * 0.55, -r * 0.45), r * 0.85, r * 0.85);
        layer.setPen(Qt::NoPen);
        layer.setBrush(color);
        layer.drawPath(disc.subtracted(bite));
      }
    });
  }

private:
  bool _dark = true;
  double _iconSize = 24;
  LayerCache _layer;
};

// The round avatar with its status ring; a primary or secondary click opens the user menu.
class AvatarButton : public QWidget {
public:
  // The avatar service is kept by reference and must outlive the button.
  AvatarButton(std::function<void()> onOpen, AvatarCacheService& avatars, QWidget* parent)
      : QWidget(parent), _onOpen(std::move(onOpen)), _avatars(avatars) {
    setToolTip(QStringLiteral("Меню профиля"));
    setAccessibleName(QStringLiteral("Меню профиля"));
    setCursor(Qt::PointingHandCursor);
  }
  void setState(const HeaderIdentity& id, const QColor& ring) {
    _initials = id.initials;
    _ring = ring;
    // The size follows the button scale of the style: at 1.25 the diameter is 45. It is worked out
    // again on each call, so a changed scale shows after the next refresh.
    const double diameter = 36 * glassStyleOf(this).buttonScale;
    setFixedSize(int(std::ceil(diameter)), int(std::ceil(diameter)));
    if (id.avatarUrl) {
      CachedAvatarParams params;
      params.avatarUrl = id.avatarUrl;
      params.userId = id.slotId;  // the cache key
      params.name = id.name;
      // Leaves 1.2 on each side, the width of the ring, so that the picture does not cover it.
      params.size = diameter - 2.4;
      if (!_picture)
        _picture = new CachedAvatar(params, _avatars, this);
      else
        _picture->setParams(params);
      // Rounded outwards to whole pixels: at a diameter of 36 the picture takes 33.6 from 1.2,
      // which becomes 34 pixels from 1.
      _picture->setGeometry(QRectF(1.2, 1.2, params.size, params.size).toAlignedRect());
      // Without this the picture would take the clicks that are meant for the button under it.
      _picture->setAttribute(Qt::WA_TransparentForMouseEvents);
      // A child created when its parent is already visible stays hidden until it is shown.
      _picture->show();
    } else if (_picture) {
      // Deletion waits for the event loop, in case the picture is still handling an event. The
      // pointer is cleared at once, so the next paint draws the initials.
      _picture->deleteLater();
      _picture = nullptr;
    }
    update();
  }
  QColor ring() const { return _ring; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    // Kept as a layer: the header lies over lists that repaint it with every frame of their scroll.
    const bool initials = !_picture || !_picture->showsPicture();
    // `initials` is in the key so that the layer is drawn anew when the picture appears or fails.
    // The picture itself is a child widget and is painted above this layer.
    const QString key = layerKey(glassStyleRevisionOf(this), initials, _initials, _ring, size());
    _layer.paintWidget(p, *this, key, [&](QPainter& layer) {
      layer.setRenderHint(QPainter::Antialiasing);
      const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
      // The initials while the picture loads or when it failed, and when there is none.
      if (initials) paintInitials(layer, circle.adjusted(1.2, 1.2, -1.2, -1.2), _initials, glassStyleOf(this));
      paintRing(layer, circle, withAlpha(_ring, 0.85));
    });
  }
  // Opens on the press, not on the release. Other buttons go to the base class, which passes them
  // on to the parent.
  void mousePressEvent(QMouseEvent* event) override {
    if (event->button() == Qt::LeftButton || event->button() == Qt::RightButton) {
      event->accept();
      if (_onOpen) _onOpen();
      return;
    }
    QWidget::mousePressEvent(event);
  }

private:
  std::function<void()> _onOpen;
  AvatarCacheService& _avatars;
  QString _initials;
  QColor _ring;
  CachedAvatar* _picture = nullptr;
  LayerCache _layer;
};

// A static avatar of the menus: initials in a ring of the given colour.
class InitialsAvatar : public QWidget {
public:
  // The ring is a function of the style, called at each paint, so it takes the colours of the
  // theme in force. A null function draws no ring.
  InitialsAvatar(QString initials, double radius, std::function<QColor(const GlassStyle&)> ring)
      : _initials(std::move(initials)), _ring(std::move(ring)) {
    setFixedSize(int(radius * 2), int(radius * 2));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    const QRectF circle = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    paintInitials(p, circle.adjusted(1.2, 1.2, -1.2, -1.2), _initials, s);
    if (_ring) paintRing(p, circle, _ring(s));
  }

private:
  QString _initials;
  std::function<QColor(const GlassStyle&)> _ring;
};

// One choice of the user menu: an icon and a label, red for the sign-out.
class MenuRow : public QAbstractButton {
public:
  MenuRow(GlassIcon icon, const QString& label, bool destructive) : _icon(icon), _destructive(destructive) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedHeight(40);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  }
  QSize sizeHint() const override { return {200, 40}; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    if (underMouse() || isDown()) {
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(s.scheme.onSurface, isDown() ? 0.10 : 0.06));
      p.drawRoundedRect(QRectF(rect()).adjusted(4, 2, -4, -2), 10, 10);
    }
    const QColor color = _destructive ? s.destructive : s.scheme.onSurface;
    // The icon spans 14 to 34 and the label starts at 44, a gap of 10. Taking 52 off the width
    // ends the label 8 before the right edge (44 + width - 52).
    paintGlassIcon(p, _icon, QRectF(14, (height() - 20) / 2.0, 20, 20), color);
    QFont font = p.font();
    font.setPixelSize(14);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(44, 0, width() - 52, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
  }

private:
  GlassIcon _icon;
  bool _destructive;
};

// A hairline between groups of a menu.
class Divider : public QWidget {
public:
  // Nine pixels are the line of 1 with 4 above and 4 below it.
  Divider() { setFixedHeight(9); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(QRectF(8, 4, width() - 16, 1), withAlpha(glassStyleOf(this).scheme.onSurface, 0.10));
  }
};

// The trailing mark of an account row: a green check on the current account, else a chevron.
class Glyph : public QWidget {
public:
  Glyph(GlassIcon icon, bool green) : _icon(icon), _green(green) { setFixedSize(20, 20); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const GlassStyle& s = glassStyleOf(this);
    paintGlassIcon(p, _icon, QRectF(rect()), _green ? s.tamrixColors.success : s.scheme.onSurfaceVariant);
  }

private:
  GlassIcon _icon;
  bool _green;
};

// Returned without a parent; the layout it is added to gives it one. The colour is passed as a
// function of the style, not as a fixed value.
GlassText* mutedText(const QString& text, double size) {
  return new GlassText(text, size, 400, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; });
}

}  // namespace

HeaderActions::HeaderActions(HeaderActionsController* controller, AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("header_actions"));
  // The header becomes the controller's parent and so deletes it at its own end; the caller must
  // not delete it or share it with another header.
  _controller->setParent(this);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* toggle = new ThemeToggle(this);
  toggle->setObjectName(QStringLiteral("theme_toggle"));
  connect(toggle, &QAbstractButton::clicked, this, [this] { _controller->toggleTheme(); });
  // Kept under a base type, as the class is known only in this file. The static casts below rely
  // on this member being a ThemeToggle and on `_avatar` being an AvatarButton.
  _toggle = toggle;
  row->addWidget(_toggle, 0, Qt::AlignVCenter);
  row->addSpacing(4);
  _avatar = new AvatarButton([this] { openUserMenu(); }, avatars, this);
  _avatar->setObjectName(QStringLiteral("header_avatar"));
  row->addWidget(_avatar, 0, Qt::AlignVCenter);
  row->addSpacing(6);
  connect(_controller, &HeaderActionsController::changed, this, &HeaderActions::_refresh);
  connect(_controller, &HeaderActionsController::accountListRequested, this, &HeaderActions::openAccountList);
  // Has to come last: it fills both widgets for the first time and so needs `_toggle` and
  // `_avatar` in place.
  setIconSize(24);
}

void HeaderActions::setIconSize(double size) {
  static_cast<ThemeToggle*>(_toggle)->setState(_controller->isDark(), size);
  _refresh();
}

QColor HeaderActions::ringColor() const { return static_cast<AvatarButton*>(_avatar)->ring(); }

void HeaderActions::_refresh() {
  auto* toggle = static_cast<ThemeToggle*>(_toggle);
  // Gets the icon size back by taking off the 12 that sizeHint() added: 24 gives 36, and 36 gives
  // 24 again. A fractional size settles on the next whole one, 22.5 on 23.
  toggle->setState(_controller->isDark(), toggle->sizeHint().width() - 12);
  static_cast<AvatarButton*>(_avatar)->setState(_controller->identity(),
                                                HeaderActionsController::ringColor(_controller->status()));
}

// An overlay that is already closing counts as gone, so a new menu can be opened before the old
// one has disappeared.
GlassOverlay* HeaderActions::userMenu() const { return _menu && !_menu->isClosing() ? _menu.data() : nullptr; }

GlassOverlay* HeaderActions::accountList() const {
  return _accounts && !_accounts->isClosing() ? _accounts.data() : nullptr;
}

void HeaderActions::openUserMenu() {
  QWidget* host = window();
  // A second click while the menu is open does nothing.
  if (!host || userMenu()) return;
  const HeaderIdentity id = _controller->identity();
  auto* overlay = new GlassOverlay(host, QColor(Qt::transparent));
  QPointer<GlassOverlay> guard(overlay);
  auto* card = new GlassContainer;
  card->setObjectName(QStringLiteral("user_menu"));
  card->setCornerRadius(16);
  card->setPadding(QMargins(6, 8, 6, 6));
  auto* body = new QWidget;
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  // The header entry cannot be chosen.
  auto* head = new QWidget;
  head->setObjectName(QStringLiteral("user_menu_header"));
  auto* headRow = new QHBoxLayout(head);
  headRow->setContentsMargins(10, 4, 10, 6);
  headRow->setSpacing(10);
  headRow->addWidget(new InitialsAvatar(
      id.initials, 18, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurfaceVariant, 0.35); }));
  auto* names = new QVBoxLayout;
  names->setSpacing(2);
  // Without a display name a general word for a user stands in, so the line is never blank.
  auto* name = new GlassText(id.displayName.isEmpty() ? QStringLiteral("Пользователь") : id.displayName, 14, 700,
                             [](const GlassStyle& s) { return s.scheme.onSurface; });
  name->setSingleLine(true);
  names->addWidget(name);
  names->addWidget(mutedText(id.slotText, 12));
  headRow->addLayout(names, 1);
  column->addWidget(head);
  column->addWidget(new Divider);
  struct Entry {
    HeaderMenuAction action;
    GlassIcon icon;
    const char* label;
  };
  // The rows appear in this order. The labels are plain UTF-8 bytes, hence fromUtf8 below.
  const Entry entries[] = {{HeaderMenuAction::profile, GlassIcon::person, "Профиль"},
                           {HeaderMenuAction::contacts, GlassIcon::phone, "Контакты"},
                           {HeaderMenuAction::settings, GlassIcon::settings, "Настройки"},
                           {HeaderMenuAction::accounts, GlassIcon::switchAccount, "Аккаунты"},
                           {HeaderMenuAction::logout, GlassIcon::close, "Выйти"}};
  for (const Entry& entry : entries) {
    if (entry.action == HeaderMenuAction::logout) column->addWidget(new Divider);
    auto* item = new MenuRow(entry.icon, QString::fromUtf8(entry.label), entry.action == HeaderMenuAction::logout);
    // The name holds the numeric value of the action, the same number the menu closes with, so
    // reordering HeaderMenuAction changes these names.
    item->setObjectName(QStringLiteral("user_menu_%1").arg(int(entry.action)));
    // Taken by value for the handler, because `entry` refers to an array that is gone once this
    // function returns.
    const HeaderMenuAction action = entry.action;
    connect(item, &QAbstractButton::clicked, overlay, [guard, action] {
      if (guard) guard->close(int(action));
    });
    column->addWidget(item);
  }
  card->setChild(body);
  // 8 below the avatar, aligned with its left edge, kept inside the window.
  const QPoint below = _avatar->mapTo(host, QPoint(0, _avatar->height() + 8));
  // With `below` at 950, a window 1000 wide and a card of 240, x becomes 1000 - 240 - 8 = 752. In
  // a window narrower than the card the outer max wins and x is 8. The anchor is measured once,
  // when the menu opens.
  overlay->setCard(card, [below](const QSize& window, QWidget* c) {
    const QSize hint(std::max(240, c->sizeHint().width()), c->sizeHint().height());
    const int x = std::max(8, std::min(below.x(), window.width() - hint.width() - 8));
    return QRect(QPoint(x, below.y()), hint);
  });
  QPointer<HeaderActions> self(this);
  // The number from the row is turned back into the action it was made from. Closing without a
  // choice gives an invalid result and stops at the check.
  connect(overlay, &GlassOverlay::closed, this, [self](const QVariant& result) {
    // A choice counts only while the avatar is still on screen.
    if (!self || !result.isValid() || !self->_avatar->isVisible()) return;
    self->_controller->choose(HeaderMenuAction(result.toInt()));
  });
  // Stored before open(), so that userMenu() already reports this overlay while it opens.
  _menu = overlay;
  overlay->open();
}

void HeaderActions::openAccountList() { _openAccountListRun(this); }

QCoro::Task<void> HeaderActions::_openAccountListRun(QPointer<HeaderActions> self) {
  // The controller is a child of the header and can go with it during the read, so the loader gets
  // a weak pointer too.
  QPointer<HeaderActionsController> controller(self->_controller);
  const std::optional<HeaderAccountList> list = co_await HeaderActionsController::loadAccountList(controller);
  // The header went (or was hidden with its screen) while the accounts were read: show nothing.
  if (!self || !list || !self->isVisible() || !self->window()) co_return;
  self->_showAccountList(*list);
}

void HeaderActions::_showAccountList(const HeaderAccountList& list) {
  // Row results are indexes from 0 up, so -1 cannot be mistaken for an account.
  constexpr int kAdd = -1;
  AdaptiveActionSurfaceOptions options;
  options.title = QStringLiteral("Аккаунты");
  options.icon = GlassIcon::switchAccount;
  options.desktopWidth = 440;
  options.maxHeightFactor = 0.9;
  options.contentPadding = QMargins(16, 8, 16, 16);
  // The list is captured by value, so the rows do not depend on the caller's object.
  options.builder = [list](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* body = new QWidget;
    body->setObjectName(QStringLiteral("account_list"));
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    if (list.accounts.isEmpty()) {
      auto* none = new GlassText(QStringLiteral("Сохранённых аккаунтов пока нет"), 14, 400,
                                 [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.5); });
      none->setObjectName(QStringLiteral("account_list_empty"));
      column->addWidget(none);
    }
    for (int i = 0; i < list.accounts.size(); ++i) {
      const AccountProfileMeta& account = list.accounts[i];
      // Only the account's side is normalised here; `currentSlot` is expected to be trimmed and in
      // upper case already. A slot "ab12" then matches "AB12".
      const bool current = account.slotId.trimmed().toUpper() == list.currentSlot;
      auto* row = new GlassCard;
      row->setObjectName(QStringLiteral("account_row_") + account.slotId);
      row->setPadding(QMargins(12, 10, 12, 10));
      auto* content = new QWidget;
      auto* line = new QHBoxLayout(content);
      line->setContentsMargins(0, 0, 0, 0);
      line->setSpacing(12);
      line->addWidget(new InitialsAvatar(AvatarUtils::initials(account.displayName), 16, nullptr));
      auto* texts = new QVBoxLayout;
      texts->setSpacing(2);
      auto* name = new GlassText(account.displayName, 14, 600, [](const GlassStyle& s) { return s.scheme.onSurface; });
      name->setSingleLine(true);
      texts->addWidget(name);
      auto* slot = mutedText(account.slotId, 12);
      QFont mono(QStringLiteral("monospace"));
      // The hint lets Qt pick another fixed-width font where no family has this name.
      mono.setStyleHint(QFont::Monospace);
      slot->setFont(mono);
      texts->addWidget(slot);
      line->addLayout(texts, 1);
      auto* mark = new Glyph(current ? GlassIcon::check : GlassIcon::chevronRight, current);
      mark->setObjectName(current ? QStringLiteral("account_current") : QStringLiteral("account_other"));
      line->addWidget(mark);
      row->setChild(content);
      // The index is copied for each row; it is the only thing the row reports back.
      row->setOnTap([close, i] { close(i); });
      column->addWidget(row);
    }
    column->addWidget(new Divider);
    auto* add = new GlassCard;
    add->setObjectName(QStringLiteral("account_add"));
    add->setPadding(QMargins(12, 10, 12, 10));
    auto* addBody = new QWidget;
    auto* addTexts = new QVBoxLayout(addBody);
    addTexts->setContentsMargins(0, 0, 0, 0);
    addTexts->setSpacing(2);
    addTexts->addWidget(new GlassText(QStringLiteral("Добавить аккаунт"), 14, 600,
                                      [](const GlassStyle& s) { return s.scheme.primary; }));
    addTexts->addWidget(mutedText(QStringLiteral("Открыть onboarding и войти в другой аккаунт"), 12));
    add->setChild(addBody);
    add->setOnTap([close] { close(kAdd); });
    column->addWidget(add);
    // Takes up the spare height, so that the rows stay together at the top.
    column->addStretch(1);
    return body;
  };
  GlassOverlay* overlay = openAdaptiveActionSurface(window(), options);
  if (!overlay) return;
  _accounts = overlay;
  QPointer<HeaderActions> self(this);
  // Holds its own copy of the same list the rows were built from, so an index still means the same
  // account if the saved accounts changed while the surface was open.
  connect(overlay, &GlassOverlay::closed, this, [self, list](const QVariant& result) {
    if (!self || !result.isValid()) return;
    const int index = result.toInt();
    if (index == kAdd) {
      // Both calls pass on the slot that was current when the list was read. An index outside the
      // list does nothing.
      self->_controller->addAccount(list.currentSlot);
    } else if (index >= 0 && index < list.accounts.size()) {
      self->_controller->chooseAccount(list.accounts[index], list.currentSlot);
    }
  });
}

}  // namespace tamrix

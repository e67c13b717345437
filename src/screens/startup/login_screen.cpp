/*
 * Draws the sign-in page from the login controller's state and hands every button press back to
 * that controller. The constructor builds the widgets once, in three groups, and connects the
 * signals; after that a change only shows, hides, rewords or moves what is there. A controller or
 * server change runs _update, which sets the widgets and ends in _fit, while a resize of the
 * scroll viewport runs _fit alone. _fit measures the groups and _arrange places them in one column
 * or two. A theme change goes through _restyle, which recolours the labels and asks for a repaint
 * of the background.
 */
#include "screens/startup/login_screen.h"

#include "design/glass_scroll_bar_style.h"
#include "design/shell_palette.h"
#include "features/accounts/login_controller.h"
#include "providers/server_provider.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/states/glass_warning_box.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/qr/qr_code_view.h"
#include "widgets/tamrix_logo.h"
#include "widgets/theme/theme_animator.h"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <tuple>

namespace tamrix {
namespace {

// HexArgb puts the alpha first, so red at alpha 128 becomes #80ff0000; the default name() would
// drop the alpha and the faded label colours would turn solid.
QString css(const QColor& colour) { return colour.name(QColor::HexArgb); }

// Word wrap makes a label's height depend on its width, which is why singleColumnHeight asks the
// groups for a height at a given width and not just for a size hint.
QLabel* loginTextLabel(QWidget* parent, int px, int weight = QFont::Normal) {
  auto* label = new QLabel(parent);
  QFont font = label->font();
  font.setPixelSize(px);
  font.setWeight(QFont::Weight(weight));
  label->setFont(font);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

}  // namespace

LoginScreen::LoginScreen(LoginController* controller, ThemeAnimator& theme, ServerProvider* servers,
                         AppIconProvider* icons, QString versionLine, QWidget* parent)
    : QWidget(parent), _controller(controller), _theme(theme), _servers(servers) {
  setObjectName(QStringLiteral("LoginScreen"));
  setFocusPolicy(Qt::ClickFocus);
  // The screen takes ownership: as its child, the controller is destroyed along with it, so the
  // caller must not delete it or share it with a longer-lived owner.
  _controller->setParent(this);
  const ShellPalette& palette = ShellPalette::standard();

  // The column is centred while the window has room for it. A page too short for it (banners under
  // it at the window's default size) but wide enough puts the code beside the rest, so that the
  // ways in stay in view; only a page too small for either scrolls, every control still where a
  // click reaches it.
  auto* page = new QVBoxLayout(this);
  page->setContentsMargins(0, 0, 0, 0);
  _scroll = new QScrollArea(this);
  _scroll->setObjectName(QStringLiteral("loginScroll"));
  // The content grows to fill the viewport, which gives the two stretches around the column spare
  // height to split evenly. With no spare height they shrink to nothing and the page scrolls.
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  GlassScrollBarStyle::apply(_scroll->verticalScrollBar());
  auto* content = new QWidget;
  setTransparentScrollContent(_scroll, content);
  page->addWidget(_scroll);
  auto* outer = new QVBoxLayout(content);
  outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
  _column = new QWidget(content);
  _column->setObjectName(QStringLiteral("loginColumn"));
  outer->addStretch(1);
  outer->addWidget(_column, 0, Qt::AlignHCenter);
  outer->addStretch(1);
  _grid = new QGridLayout(_column);
  _grid->setContentsMargins(0, 0, 0, 0);
  _grid->setVerticalSpacing(kSpacing);
  _grid->setHorizontalSpacing(kWideGap);

  // Three groups the two arrangements place: the heading, the code with its actions, the other
  // ways in.
  const auto group = [this](const char* name) {
    // A group is only a child of _column at this point; it has no place in the grid until _arrange
    // puts it there.
    auto* widget = new QWidget(_column);
    widget->setObjectName(QString::fromLatin1(name));
    auto* box = new QVBoxLayout(widget);
    box->setContentsMargins(0, 0, 0, 0);
    box->setSpacing(kSpacing);
    return std::pair{widget, box};
  };
  QVBoxLayout* layout = nullptr;
  // Each std::tie points both the member and the shared `layout` at a new group. The widgets added
  // below go to the group made last, so a block moved across one of these lines changes group.
  std::tie(_intro, layout) = group("loginIntro");
  QWidget* column = _intro;
  layout->addWidget(new TamrixLogo(72, std::nullopt, true, icons, column), 0, Qt::AlignHCenter);
  _title = loginTextLabel(column, 24, QFont::Bold);
  _title->setText(tamrix::tr(QStringLiteral("login_title")));
  layout->addWidget(_title);
  _legacy =
      new GlassWarningBox(GlassIcon::info, palette.amber, tamrix::tr(QStringLiteral("login_legacy_backend")), column);
  _legacy->setObjectName(QStringLiteral("legacyBanner"));
  layout->addWidget(_legacy);
  _hint = loginTextLabel(column, 14);
  _hint->setText(tamrix::tr(QStringLiteral("login_hint_scan")));
  layout->addWidget(_hint);

  std::tie(_code, layout) = group("loginCode");
  column = _code;
  // The code sits on a white card whatever the theme: scanners need the contrast.
  _qrCard = new QWidget(column);
  _qrCard->setObjectName(QStringLiteral("qrCard"));
  _qrCard->setAttribute(Qt::WA_StyledBackground, true);
  _qrCard->setStyleSheet(QStringLiteral("#qrCard { background: %1; border-radius: 16px; }").arg(css(palette.white)));
  auto* cardLayout = new QVBoxLayout(_qrCard);
  cardLayout->setContentsMargins(12, 12, 12, 12);
  _qr = new QrCodeView(kQrSide, _qrCard);
  cardLayout->addWidget(_qr);
  layout->addWidget(_qrCard, 0, Qt::AlignHCenter);
  _loading = loginTextLabel(column, 14);
  _loading->setObjectName(QStringLiteral("qrLoading"));
  _loading->setText(QStringLiteral("…"));
  // Keeps the code's side of 240 while the card is hidden, so that the page moves little when the
  // code replaces the dots.
  _loading->setMinimumHeight(kQrSide);
  layout->addWidget(_loading);
  _error = loginTextLabel(column, 14, QFont::DemiBold);
  _error->setObjectName(QStringLiteral("qrError"));
  _error->setMinimumHeight(120);
  layout->addWidget(_error);

  auto* actions = new QHBoxLayout();
  _refresh = new AppButton(
      tamrix::tr(QStringLiteral("login_refresh_qr")), [this] { _controller->createQrSession(); },
      AppButtonType::secondary, AppButtonSize::medium, column);
  _refresh->setIcon(GlassIcon::refresh);
  _copy = new AppButton(
      tamrix::tr(QStringLiteral("login_copy")), [this] { _controller->copyQrPayload(); }, AppButtonType::secondary,
      AppButtonSize::medium, column);
  actions->addWidget(_refresh);
  actions->addWidget(_copy);
  layout->addLayout(actions);

  std::tie(_ways, layout) = group("loginWays");
  column = _ways;
  auto* ways = new QHBoxLayout();
  _create = new AppButton(
      tamrix::tr(QStringLiteral("login_create_account")), [this] { _controller->openOnboarding(); },
      AppButtonType::primary, AppButtonSize::medium, column);
  _create->setIcon(GlassIcon::personAdd);
  _restore = new AppButton(
      tamrix::tr(QStringLiteral("login_restore")), [this] { _controller->openOnboarding(); }, AppButtonType::secondary,
      AppButtonSize::medium, column);
  ways->addWidget(_create);
  ways->addWidget(_restore);
  layout->addLayout(ways);

  // Made without a text: _update writes it with the account count and hides the button when the
  // count is zero. The server button below also gets its text there.
  _saved = new AppButton(
      QString(), [this] { _controller->openSavedAccounts(); }, AppButtonType::tertiary, AppButtonSize::medium, column);
  _saved->setIcon(GlassIcon::switchAccount);
  layout->addWidget(_saved);
  _server = new AppButton(
      QString(), [this] { _controller->openServerChoice(); }, AppButtonType::tertiary, AppButtonSize::medium, column);
  _server->setIcon(GlassIcon::settings);
  layout->addWidget(_server);
  _version = loginTextLabel(column, 12);
  _version->setText(versionLine);
  layout->addWidget(_version);

  for (QAbstractButton* button : {static_cast<QAbstractButton*>(_refresh), static_cast<QAbstractButton*>(_copy),
                                  static_cast<QAbstractButton*>(_create), static_cast<QAbstractButton*>(_restore),
                                  static_cast<QAbstractButton*>(_saved), static_cast<QAbstractButton*>(_server)})
    GlassKeyActivation::install(button);

  // Fills the grid for the first time. It has to come before _update, which ends in _fit and may
  // already want the other arrangement.
  _arrange(false);
  _scroll->viewport()->installEventFilter(this);

  connect(_controller, &LoginController::changed, this, &LoginScreen::_update);
  connect(&_theme, &ThemeAnimator::changed, this, &LoginScreen::_restyle);
  if (_servers) connect(_servers, &ServerProvider::changed, this, &LoginScreen::_update);
  // Both run by hand once, since the signals only report later changes. The controller starts
  // last, so that a change it reports while starting finds the widgets built and the slots
  // connected.
  _restyle();
  _update();
  _controller->start();
}

// Adds up the groups as if stacked, whichever arrangement is in force. A page 400 wide gives them
// 400 - 48 = 352, a page 1000 wide the full 440. A group whose layout has no height for width
// answers -1, and its size hint is used in its place.
int LoginScreen::singleColumnHeight(int pageWidth) const {
  const int width = std::min(kColumnWidth, pageWidth - 2 * kMargin);
  const auto heightOf = [width](QWidget* group) {
    const int h = group->heightForWidth(width);
    return h >= 0 ? h : group->sizeHint().height();
  };
  return 2 * kMargin + heightOf(_intro) + kSpacing + heightOf(_code) + kSpacing + heightOf(_ways);
}

// The margins, the left side and the gap come to 48 + 440 + 40 = 528; a code group that asks for
// 300 makes it 828.
int LoginScreen::besideWidth() const { return 2 * kMargin + kColumnWidth + kWideGap + _code->sizeHint().width(); }

// Both conditions are needed: a wide page that is tall enough keeps the one column, and a short
// page that is too narrow keeps it too and scrolls. The measures come from the groups and not from
// the grid, so the arrangement now in force does not sway the choice.
void LoginScreen::_fit() {
  const QSize page = _scroll->viewport()->size();
  _arrange(page.width() >= besideWidth() && singleColumnHeight(page.width()) > page.height());
}

void LoginScreen::_arrange(bool wide) {
  // Skips needless relayouts on each resize. The count lets the constructor's first call through,
  // when `wide` already equals _wide but the grid is still empty.
  if (_grid->count() > 0 && wide == _wide) return;
  _wide = wide;
  // A group must leave its old cell before it is added to a new one. Removing a group that is not
  // in the grid yet does nothing.
  for (QWidget* group : {_intro, _code, _ways}) _grid->removeWidget(group);
  if (wide) {
    // The heading over the other ways in on the left, the code with its actions on the right,
    // the two sides centred on each other.
    _grid->addWidget(_intro, 0, 0, Qt::AlignBottom);
    _grid->addWidget(_ways, 1, 0, Qt::AlignTop);
    _grid->addWidget(_code, 0, 1, 2, 1, Qt::AlignVCenter);
    // The 440 limit has to go here, because the two sides and the gap together are wider than
    // that.
    _column->setMaximumWidth(QWIDGETSIZE_MAX);
  } else {
    _grid->addWidget(_intro, 0, 0);
    _grid->addWidget(_code, 1, 0);
    _grid->addWidget(_ways, 2, 0);
    _column->setMaximumWidth(kColumnWidth);
  }
  // Beside the code, the heading and the ways in keep the one column's width.
  for (QWidget* side : {_intro, _ways}) {
    side->setMinimumWidth(wide ? kColumnWidth : 0);
    side->setMaximumWidth(wide ? kColumnWidth : QWIDGETSIZE_MAX);
  }
}

// Watches the viewport and not the screen, because _fit measures the viewport. The event is passed
// on, so the scroll area still does its own layout.
bool LoginScreen::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _scroll->viewport() && event->type() == QEvent::Resize) _fit();
  return QWidget::eventFilter(watched, event);
}

// Copies the whole state into the widgets each time, so it can run after any change and in any
// order. Visibility is set before _fit, as hidden widgets take no room in a group's measure.
void LoginScreen::_update() {
  const LoginViewState& state = _controller->state();
  _legacy->setVisible(state.legacyBackend);
  // Loading wins over an error, and an error wins over a payload, so at most one of the dots, the
  // error and the card shows. With none of the three in the state, all are hidden.
  const bool showQr = !state.loading && !state.errorText && state.qrPayload;
  _loading->setVisible(state.loading);
  _qrCard->setVisible(showQr);
  if (showQr) _qr->setText(*state.qrPayload);
  _error->setVisible(!state.loading && state.errorText.has_value());
  _error->setText(state.errorText.value_or(QString()));
  _refresh->setEnabled(!state.loading);
  // Follows the payload alone and not showQr, so the button can be enabled while the card is
  // hidden.
  _copy->setEnabled(state.qrPayload.has_value() && !state.qrPayload->isEmpty());
  _saved->setVisible(state.savedAccountCount > 0);
  _saved->setText(tamrix::tr(QStringLiteral("login_open_saved_account"),
                             {{QStringLiteral("count"), QString::number(state.savedAccountCount)}}));
  // No provider, no selection and an empty name all lead to the same invitation to choose a
  // server.
  const std::optional<QString> server = _servers ? _servers->selectedServer() : std::nullopt;
  _server->setText(server && !server->isEmpty()
                       ? tamrix::tr(QStringLiteral("login_server_label"), {{QStringLiteral("server"), *server}})
                       : tamrix::tr(QStringLiteral("login_select_server")));
  // What is shown changes the column's height.
  _fit();
}

void LoginScreen::_restyle() {
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _theme.theme().isDark();
  const QColor primary = dark ? palette.white : palette.black;
  // Replaces the label's whole style sheet; the transparent background lets the page's gradient
  // show through.
  auto colour = [](QLabel* label, const QColor& c) {
    label->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(css(c)));
  };
  colour(_title, primary);
  colour(_hint, withOpacity(primary, 0.7));
  colour(_loading, withOpacity(primary, 0.6));
  colour(_error, palette.failureRed);
  colour(_version, withOpacity(primary, 0.45));
  // The gradient depends on the theme as well, and changing the labels' style sheets does not
  // repaint it.
  update();
}

// Works out the gradient from the current rect and theme on each paint, so nothing has to be kept
// in step with a resize.
void LoginScreen::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _theme.theme().isDark();
  QPainter painter(this);
  QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
  gradient.setColorAt(0, dark ? palette.darkBackgroundStart : palette.lightBackgroundStart);
  gradient.setColorAt(1, dark ? palette.darkBackgroundEnd : palette.lightBackgroundEnd);
  painter.fillRect(rect(), gradient);
}

}  // namespace tamrix

/*
 * Runs the pages of account creation: language, welcome, then key generation with its result. The
 * controller holds the step and the data. Its `changed` signal, like a theme change, makes
 * _rebuild throw the page away and build a new one, so no page widget has to be updated in place.
 * _rebuild calls _build, which picks the page for the step, and then _place, which sets the
 * scrolling content and the fixed actions by hand. The entrance progress, the close button and the
 * id view belong to the screen and carry over from one page to the next.
 */
#include "screens/startup/onboarding_wizard_screen.h"

#include "core/frame_scheduler.h"
#include "design/design_tokens.h"
#include "design/glass_scroll_bar_style.h"
#include "design/shell_palette.h"
#include "features/onboarding/onboarding_wizard_controller.h"
#include "features/onboarding/widgets/slot_machine_id.h"
#include "models/app_language.h"
#include "providers/language_provider.h"
#include "strings/app_strings.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/controls/painted_control_host.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/tamrix_logo.h"
#include "widgets/theme/theme_animator.h"

#include <QApplication>
#include <QEasingCurve>
#include <QGraphicsOpacityEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace tamrix {

namespace {

constexpr int kColumnWidth = 420;
// Above and below the step, inside the page.
constexpr int kPageMargin = 12;

QString onboardingWizardCss(const QColor& c) { return c.name(QColor::HexArgb); }

// Three bars for the wizard's step n of 3 and the caption below them; read as the caption.
class WizardProgress : public QWidget, public PaintedControlHost {
public:
  // The step, the caption and the theme are fixed at construction; a change of any of them comes
  // with a new page and a new widget.
  WizardProgress(int n, QString caption, bool dark, QWidget* parent)
      : QWidget(parent), _n(n), _caption(std::move(caption)), _dark(dark) {
    installGlassAccessibility();
    // Bars 8 high, a gap of 10 and a caption 16 high make 34. The caption is drawn at y = 18, so
    // these numbers must change together with paintEvent.
    setFixedHeight(8 + 10 + 16);
    setAccessibleName(_caption);
  }

  // With no painted controls to offer, the widget is presented as one static text, whose name is
  // the caption.
  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::StaticText; }

protected:
  void paintEvent(QPaintEvent*) override {
    const ShellPalette& palette = ShellPalette::standard();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // One long bar, two short ones and two gaps: 54 in all. At a width of 420 the row starts at
    // 183; for step 2 the bars lie at 183 (8 wide), 199 (22 wide) and 229 (8 wide), ending at 237.
    const double total = 22 + 8 + 8 + 2 * 8;
    double x = (width() - total) / 2;
    for (int i = 1; i <= 3; ++i) {
      const double w = i == _n ? 22 : 8;
      // The current step is in full accent, passed steps are fainter, and steps to come are a
      // faint neutral.
      QColor c = i == _n  ? palette.accent
                 : i < _n ? withOpacity(palette.accent, 0.55)
                          : withOpacity(_dark ? palette.white : palette.black, 0.18);
      p.setPen(Qt::NoPen);
      p.setBrush(c);
      p.drawRoundedRect(QRectF(x, 0, w, 8), 4, 4);
      x += w + 8;
    }
    QFont f = font();
    f.setPixelSize(11);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 1.2);
    p.setFont(f);
    p.setPen(withOpacity(_dark ? palette.white : palette.black, 0.6));
    p.drawText(QRect(0, 18, width(), 16), Qt::AlignCenter, _caption);
  }

private:
  int _n;
  QString _caption;
  bool _dark;
};

// Three stage dots of the key generation.
class StageDots : public QWidget {
public:
  StageDots(int stage, bool dark, QWidget* parent) : QWidget(parent), _stage(stage), _dark(dark) { setFixedHeight(12); }

protected:
  void paintEvent(QPaintEvent*) override {
    const ShellPalette& palette = ShellPalette::standard();
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Three dots of 10 and two gaps of 10 make 50, so at a width of 420 they start at 185, 205 and
    // 225. Dividing by 2.0 keeps the half pixel of an odd width.
    double x = (width() - (3 * 10 + 2 * 10)) / 2.0;
    for (int i = 1; i <= 3; ++i) {
      p.setPen(Qt::NoPen);
      // Stages reached, the current one included, share one colour: stage 2 fills two dots.
      p.setBrush(_stage >= i ? palette.accent : withOpacity(_dark ? palette.white : palette.black, 0.18));
      p.drawEllipse(QRectF(x, 1, 10, 10));
      x += 20;
    }
  }

private:
  int _stage;
  bool _dark;
};

// The colour lives in the label's style sheet. A caller that wants more styling must append to
// that sheet, as the language pill does, or repeat the colour.
QLabel* label(const QString& text, int px, const QColor& colour, QWidget* parent, int weight = QFont::Normal,
              Qt::Alignment align = Qt::AlignCenter) {
  auto* l = new QLabel(text, parent);
  QFont f = l->font();
  f.setPixelSize(px);
  f.setWeight(QFont::Weight(weight));
  l->setFont(f);
  l->setAlignment(align);
  l->setWordWrap(true);
  l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(onboardingWizardCss(colour)));
  return l;
}

}  // namespace

OnboardingWizardScreen::OnboardingWizardScreen(OnboardingWizardController* controller, ThemeAnimator& theme,
                                               Clock& clock, AppIconProvider* icons, QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _theme(theme),
      _clock(clock),
      _icons(icons),
      _entrance(new QVariantAnimation(this)) {
  setObjectName(QStringLiteral("OnboardingWizardScreen"));
  // Not a Tab stop of its own: Tab goes straight to the page's controls, and Escape reaches the
  // screen from whichever of them has the focus.
  setFocusPolicy(Qt::ClickFocus);
  // The controller becomes a child of the screen and dies with it. It is still alive in the
  // destructor's body, which uses it.
  _controller->setParent(this);
  _entrance->setDuration(kEntranceMs);
  _entrance->setStartValue(0.0);
  _entrance->setEndValue(1.0);
  // The stored progress is linear and the curves are applied where it is used, so a page built
  // halfway through can continue from the same point. The elastic curve passes 1 before it
  // settles, so the logo, which starts at 0.8, briefly grows beyond its full size.
  connect(_entrance, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _entranceValue = v.toDouble();
    if (_fade) _fade->setOpacity(QEasingCurve(QEasingCurve::OutCubic).valueForProgress(_entranceValue));
    if (_scaledLogo)
      _scaledLogo->setScale(0.8 + 0.2 * QEasingCurve(QEasingCurve::OutElastic).valueForProgress(_entranceValue));
  });
  // A child of the screen and not of the page, so it outlives rebuilds and needs its connection
  // only once. Its text is a bare symbol, hence the accessible name taken from the tooltip.
  _close = new QPushButton(QStringLiteral("✕"), this);
  _close->setToolTip(QStringLiteral("Отменить добавление аккаунта"));
  _close->setFixedSize(36, 36);
  _close->setCursor(Qt::PointingHandCursor);
  _close->setAccessibleName(_close->toolTip());
  GlassKeyActivation::install(_close);
  connect(_close, &QPushButton::clicked, _controller, &OnboardingWizardController::cancelAdding);
  connect(_controller, &OnboardingWizardController::changed, this, &OnboardingWizardScreen::_rebuild);
  connect(_controller, &OnboardingWizardController::stepEntered, this, &OnboardingWizardScreen::_restartEntrance);
  connect(&_theme, &ThemeAnimator::changed, this, &OnboardingWizardScreen::_rebuild);
  _rebuild();
  _entrance->start();  // the first step fades in at once
}

// Child objects are destroyed after this body, so the controller can still be told to close here.
OnboardingWizardScreen::~OnboardingWizardScreen() {
  _entrance->stop();
  _controller->close();
}

QString OnboardingWizardScreen::_text(const QString& key) const { return _controller->text(key); }

bool OnboardingWizardScreen::_dark() const { return _theme.theme().isDark(); }

// The name by which _refocus finds a control again on a new page. The accessible name comes first
// because a button's text may change between builds: a language row gains a tick when it is
// chosen, but its accessible name stays the same.
QString OnboardingWizardScreen::_controlName(const QWidget* control) {
  if (!control->accessibleName().isEmpty()) return control->accessibleName();
  const auto* button = qobject_cast<const QAbstractButton*>(control);
  return button ? button->text() : QString();
}

// Walks the window's focus chain, which is a ring, once round from the page and skips what is
// outside it or cannot take Tab. If no control has the name, the first usable one gets the focus.
// The page must be shown beforehand, or isVisibleTo would reject every control.
void OnboardingWizardScreen::_refocus(const QString& name) {
  QWidget* first = nullptr;
  for (QWidget* w = _page->nextInFocusChain(); w && w != _page; w = w->nextInFocusChain()) {
    if (!_page->isAncestorOf(w) || !(w->focusPolicy() & Qt::TabFocus) || !w->isVisibleTo(this) || !w->isEnabled())
      continue;
    if (!first) first = w;
    if (!name.isEmpty() && _controlName(w) == name) {
      w->setFocus(Qt::TabFocusReason);
      return;
    }
  }
  if (first) first->setFocus(Qt::TabFocusReason);
}

// Starts with a space because it is appended to a button's own sheet. It reads the theme at the
// time of the call, so each build has to add it afresh.
QString OnboardingWizardScreen::_focusRule() const {
  // The kit's focus ring for the page's plain buttons: the theme's accent around the control.
  const FocusRingTokens ring;
  return QStringLiteral(" QPushButton:focus { border: %1px solid %2; }")
      .arg(int(ring.width))
      .arg(onboardingWizardCss(_theme.tokens().colors.accent));
}

void OnboardingWizardScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Later shows, such as after a hide, do not report a first frame again.
  if (_firstFrameSeen) return;
  _firstFrameSeen = true;
  // The callback runs after the frame, when the screen may already be gone; the QPointer turns
  // that case into a no-op.
  QPointer<OnboardingWizardScreen> self(this);
  FrameScheduler::instance().addPostFrameCallback([self] {
    if (self) self->_controller->onFirstFrame();
  });
}

// Keys that a focused child leaves unhandled arrive here. Escape and Back end here and do not
// travel on to the parent.
void OnboardingWizardScreen::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape || event->key() == Qt::Key_Back) {
    _controller->handleBackRequest();
    return;
  }
  QWidget::keyPressEvent(event);
}

// The opacity is set to zero at once, so the page does not flash before the first tick. Clearing
// the stored progress also covers a page that is built after this call, since _build reads it.
void OnboardingWizardScreen::_restartEntrance() {
  _entrance->stop();
  _entranceValue = 0;
  if (_fade) _fade->setOpacity(0);
  _entrance->start();
}

// Stopping the animation leaves the values where they were, so the final ones are set by hand.
void OnboardingWizardScreen::finishAnimations() {
  _entrance->stop();
  _entranceValue = 1;
  if (_fade) _fade->setOpacity(1);
  if (_scaledLogo) _scaledLogo->setScale(1);
  if (_idView) _idView->settleForSnapshot();
}

// Matches on part of the text and returns the first hit. The visibility test leaves out buttons of
// the previous page, which is hidden but exists until its deferred deletion.
QAbstractButton* OnboardingWizardScreen::findButton(const QString& text) const {
  for (QAbstractButton* b : findChildren<QAbstractButton*>())
    if (b->text().contains(text) && b->isVisibleTo(this)) return b;
  return nullptr;
}

// The button comes without a parent; the layout that the caller adds it to gives it one.
QAbstractButton* OnboardingWizardScreen::_primaryButton(const QString& text, GlassIcon icon,
                                                        std::function<void()> onPressed) {
  return AppButton::primary(icon, std::move(onPressed), text, /*isFullWidth=*/true, false, AppButtonSize::large);
}

QAbstractButton* OnboardingWizardScreen::_outlinedButton(const QString& text, std::function<void()> onPressed) {
  auto* b = AppButton::secondary(std::move(onPressed), text);
  b->setFullWidth(true);
  return b;
}

// With entranceScale the logo is registered for the animation and starts at the scale of the
// current progress. The key page passes false, so its logo stands at full size.
TamrixLogo* OnboardingWizardScreen::_addLogo(QVBoxLayout* column, double size, bool entranceScale) {
  auto* logo = new TamrixLogo(size, std::nullopt, false, _icons.data());
  column->addWidget(logo, 0, Qt::AlignHCenter);
  if (entranceScale) {
    _scaledLogo = logo;
    logo->setScale(0.8 + 0.2 * QEasingCurve(QEasingCurve::OutElastic).valueForProgress(_entranceValue));
  }
  return logo;
}

// The roomy values are the defaults of Metrics; only the compact ones are listed here.
OnboardingWizardScreen::Metrics OnboardingWizardScreen::metricsFor(bool compact) {
  Metrics m;
  if (!compact) return m;
  m.compact = true;
  m.spacing = 8;
  m.languageLogo = 64;
  m.welcomeLogo = 64;
  m.keyLogo = 48;
  m.languageRow = 42;
  m.featureTile = 36;
  return m;
}

// Leaves 24 on each side, within 240 and 420: a page 400 wide gives 352, one 1000 wide gives 420,
// and one 200 wide still gives 240.
int OnboardingWizardScreen::_columnWidth() const { return std::min(kColumnWidth, std::max(240, width() - 48)); }

// Wrapped labels make the height depend on the width, so the plain size hint is used only when the
// layout has no such dependence.
int OnboardingWizardScreen::_contentHeight() const {
  if (!_column) return 0;
  const int w = _columnWidth();
  return _column->hasHeightForWidth() ? _column->heightForWidth(w) : _column->sizeHint().height();
}

// Zero when the step has no actions, as during key generation; _place then leaves out the gap too.
int OnboardingWizardScreen::_actionsHeight() const {
  if (!_actions || !_actions->layout() || _actions->layout()->isEmpty()) return 0;
  const int w = _columnWidth();
  return _actions->hasHeightForWidth() ? _actions->heightForWidth(w) : _actions->sizeHint().height();
}

void OnboardingWizardScreen::_rebuild() {
  // The roomy arrangement while the page has the height for it; it is measured as built.
  _build(false);
  // The height the roomy page needs. With 500 of content, a spacing of 16 and 100 of actions it is
  // 500 + 16 + 100 + 24 = 640: a page 640 high stays roomy, one 639 high is built again as
  // compact. The value is kept so that resizeEvent can tell when to go back.
  _roomyHeight = _contentHeight() + _metrics.spacing + _actionsHeight() + 2 * kPageMargin;
  if (height() > 0 && _roomyHeight > height()) _build(true);
  _place();
}

// Replaces the page with one for the current step. What must survive is saved first: the id view
// is taken out of the old page, and the focused control's name is noted before hiding the page
// moves the focus.
void OnboardingWizardScreen::_build(bool compact) {
  _metrics = metricsFor(compact);
  // The id view lives on across rebuilds: it must keep spinning and stopping as one view.
  if (_idView) _idView->setParent(this);
  if (_idView) _idView->hide();
  // A page built anew keeps the keyboard's place: the control of the same name, else the first.
  QWidget* focus = QApplication::focusWidget();
  const bool hadFocus = _page && focus && _page->isAncestorOf(focus);
  const QString focusedName = hadFocus ? _controlName(focus) : QString();
  if (_page) {
    // Hidden at once but deleted later, because a rebuild can start from the click of a button on
    // this very page, and that button must outlive its own signal.
    _page->hide();
    _page->deleteLater();
  }
  // The old logo exists until the deferred deletion, and a page without a scaled logo would leave
  // the animation driving it.
  _scaledLogo.clear();
  _page = new QWidget(this);
  _page->setObjectName(QStringLiteral("onboardingPage"));
  _page->setAttribute(Qt::WA_TranslucentBackground);
  _fade = new QGraphicsOpacityEffect(_page);
  // Takes up the entrance where it stands, so a rebuild for a new theme or language does not fade
  // the page in again. The page owns the effect, so each page needs a new one.
  _fade->setOpacity(QEasingCurve(QEasingCurve::OutCubic).valueForProgress(_entranceValue));
  _page->setGraphicsEffect(_fade);

  // The step's content scrolls when the page is too short for it; its actions never do.
  _scroll = new QScrollArea(_page);
  _scroll->setObjectName(QStringLiteral("onboardingScroll"));
  GlassScrollBarStyle::apply(_scroll->verticalScrollBar());
  auto* content = new QWidget;
  auto* centre = new QHBoxLayout(content);
  centre->setContentsMargins(0, 0, 0, 0);
  _column = new QWidget(content);
  _column->setObjectName(QStringLiteral("onboardingColumn"));
  _column->setFixedWidth(_columnWidth());
  centre->addStretch(1);
  centre->addWidget(_column);
  centre->addStretch(1);
  auto* column = new QVBoxLayout(_column);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(_metrics.spacing);
  setTransparentScrollContent(_scroll, content);
  _actions = new QWidget(_page);
  _actions->setObjectName(QStringLiteral("onboardingActions"));
  auto* actions = new QVBoxLayout(_actions);
  actions->setContentsMargins(0, 0, 0, 0);
  actions->setSpacing(_metrics.spacing);

  switch (_controller->step()) {
    case OnboardingWizardController::languageStep:
      _buildLanguagePage(column, actions);
      break;
    case OnboardingWizardController::keyGenerationStep:
      _buildKeyPage(column, actions);
      break;
    default:
      _buildWelcomePage(column, actions);
      break;
  }
  // An empty actions widget is hidden; the page builders decide this simply by adding buttons or
  // not.
  _actions->setVisible(!actions->isEmpty());

  _page->setGeometry(rect());
  _page->show();
  // Only when the old page held the focus, so that a rebuild never takes it from another part of
  // the window.
  if (hadFocus) _refocus(focusedName);
  const ShellPalette& palette = ShellPalette::standard();
  const QColor fg = _dark() ? palette.white : palette.black;
  // The button outlives the page, but its colours come from the theme, so they are set again with
  // each build.
  _close->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border-radius: 18px; border: none; "
                                       "font-size: 15px; }")
                            .arg(onboardingWizardCss(withOpacity(fg, 0.1)), onboardingWizardCss(fg)) +
                        _focusRule());
  _close->setVisible(_controller->showsCancelButton());
  // The page was created after the button and would otherwise lie on top of it and take its
  // clicks.
  _close->raise();
  _close->move(width() - 12 - _close->width(), 8);
  update();
}

// Sets the geometry by hand, as no layout manages the page. It only measures and moves, so it is
// enough for a resize that keeps the arrangement.
void OnboardingWizardScreen::_place() {
  if (!_page) return;
  _page->setGeometry(rect());
  const int columnWidth = _columnWidth();
  if (_column) _column->setFixedWidth(columnWidth);
  const int content = _contentHeight();
  const int actions = _actionsHeight();
  const int gap = actions > 0 ? _metrics.spacing : 0;
  const int room = std::max(0, height() - 2 * kPageMargin);
  const int left = (width() - columnWidth) / 2;
  // For a height of 700, with 500 of content, a gap of 16 and 100 of actions: the room is 676, of
  // which 60 are spare, so the content starts at 12 + 30 = 42 and the actions at 558, leaving 42
  // below.
  if (content + gap + actions <= room) {
    // Both fit: one column, centred.
    const int top = kPageMargin + (room - content - gap - actions) / 2;
    // The scroll area spans the whole page width, which keeps its scroll bar away from the column;
    // the actions lie outside it and are centred by `left`.
    _scroll->setGeometry(0, top, width(), content);
    if (_actions) _actions->setGeometry(left, top + content + gap, columnWidth, actions);
  } else {
    // The content scrolls in what the actions leave, which stay at the page's foot.
    const int scrollHeight = std::max(0, room - gap - actions);
    _scroll->setGeometry(0, kPageMargin, width(), scrollHeight);
    if (_actions) _actions->setGeometry(left, kPageMargin + scrollHeight + gap, columnWidth, actions);
  }
}

void OnboardingWizardScreen::resizeEvent(QResizeEvent*) {
  if (_page) {
    // The arrangement follows the page's height: compact below the roomy one's, roomy again above.
    const bool compact = _roomyHeight > height();
    // Builds a new page only when the height crosses the limit that the last _rebuild measured;
    // other resizes keep the widgets and just move them.
    if (compact != _metrics.compact)
      _rebuild();
    else
      _place();
  }
  _close->move(width() - 12 - _close->width(), 8);
}

void OnboardingWizardScreen::_buildLanguagePage(QVBoxLayout* column, QVBoxLayout* actions) {
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _dark();
  const QColor fg = dark ? palette.white : palette.black;
  column->addWidget(new WizardProgress(
      1,
      AppStrings::fill(_text(QStringLiteral("onb_wizard_step")),
                       {{QStringLiteral("n"), QStringLiteral("1")}, {QStringLiteral("total"), QStringLiteral("3")}}),
      dark, _page));
  _addLogo(column, _metrics.languageLogo, true);
  auto* pill = label(QStringLiteral("🌐  Select Language / Выберите язык"), 14, fg, _page);
  // One line: a wrapping label sizes itself narrower than its text, and the pill's padding then
  // cuts the second line in half.
  pill->setWordWrap(false);
  pill->setObjectName(QStringLiteral("onboarding_language_pill"));
  // Appended, so that the text colour set by label() stays.
  pill->setStyleSheet(pill->styleSheet() + QStringLiteral("background: %1; border-radius: 14px; padding: 6px 14px;")
                                               .arg(onboardingWizardCss(withOpacity(fg, 0.08))));
  column->addWidget(pill, 0, Qt::AlignHCenter);
  const AppLanguage current = _controller->language().currentLanguage();
  // Compact: the languages in two columns, in order down the first and then the second, so that
  // Tab still walks them as they are listed.
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setSpacing(_metrics.spacing);
  // Rounded up, so an odd count puts the extra row in the first column. Five languages give three
  // rows: indexes 0 to 2 fill the first column, and index 4 lands in row 1 of the second.
  const int rows = _metrics.compact ? (int(std::size(kAppLanguages)) + 1) / 2 : int(std::size(kAppLanguages));
  int index = 0;
  for (AppLanguage language : kAppLanguages) {
    const bool marked = language == current;
    auto* row = new QPushButton(appLanguageFlag(language) + QStringLiteral("   ") + appLanguageName(language) +
                                (marked ? QStringLiteral("   ✓") : QString()));
    row->setCursor(Qt::PointingHandCursor);
    row->setMinimumHeight(_metrics.languageRow);
    row->setStyleSheet(QStringLiteral("QPushButton { text-align: left; padding: 0 16px; color: %1; font-size: 15px; %2 "
                                      "background: %3; border: %4px solid %5; border-radius: 14px; }")
                           .arg(onboardingWizardCss(fg), marked ? QStringLiteral("font-weight: 600;") : QString(),
                                onboardingWizardCss(marked ? withOpacity(palette.accent, 0.15) : withOpacity(fg, 0.04)),
                                marked ? "2" : "1",
                                onboardingWizardCss(marked ? palette.accent : withOpacity(fg, 0.12))));
    row->setStyleSheet(row->styleSheet() + _focusRule());
    // Leaves out the flag and the tick, so the name is read plainly and stays the same when the
    // choice changes, which _refocus relies on.
    row->setAccessibleName(appLanguageName(language));
    row->setCheckable(true);
    row->setChecked(marked);
    GlassKeyActivation::install(row);
    connect(row, &QPushButton::clicked, _controller, [this, language] { _controller->chooseLanguage(language); });
    grid->addWidget(row, index % rows, index / rows);
    ++index;
  }
  // The rows were made without a parent; they get one here, when the grid joins the column's
  // layout.
  column->addLayout(grid);
  QPointer<OnboardingWizardController> controller(_controller);
  actions->addWidget(_primaryButton(_text(QStringLiteral("next")), GlassIcon::chevronRight, [controller] {
    if (controller) controller->confirmLanguage();
  }));
}

// Shows three feature cards and two ways on: creating an account goes to the controller, while
// linking an existing one leaves the wizard through the screen's own signal.
void OnboardingWizardScreen::_buildWelcomePage(QVBoxLayout* column, QVBoxLayout* actions) {
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _dark();
  const QColor fg = dark ? palette.white : palette.black;
  column->addWidget(new WizardProgress(
      2,
      AppStrings::fill(_text(QStringLiteral("onb_wizard_step")),
                       {{QStringLiteral("n"), QStringLiteral("2")}, {QStringLiteral("total"), QStringLiteral("3")}}),
      dark, _page));
  _addLogo(column, _metrics.welcomeLogo, true);
  column->addWidget(label(_text(QStringLiteral("secure_messenger")), 22, fg, _page, QFont::DemiBold));
  // Each entry holds an icon and two string keys, not finished texts. They are looked up while the
  // card is built, so a rebuild after a language change shows the new language.
  const std::tuple<QString, QString, QString> features[] = {
      {QStringLiteral("🚫"), QStringLiteral("no_registration"), QStringLiteral("no_passwords")},
      {QStringLiteral("🔑"), QStringLiteral("your_key_identity"), QStringLiteral("crypto_identity")},
      {QStringLiteral("🔐"), QStringLiteral("e2e_encryption"), QStringLiteral("only_you_see")},
  };
  for (const auto& [icon, titleKey, subtitleKey] : features) {
    auto* card = new QWidget(_page);
    card->setObjectName(QStringLiteral("featureCard"));
    // The id selector keeps the border and background on the card itself; a bare rule would also
    // apply to the labels inside it.
    card->setStyleSheet(
        QStringLiteral("#featureCard { background: %1; border: 1px solid %2; border-radius: 16px; }")
            .arg(onboardingWizardCss(withOpacity(fg, 0.05)), onboardingWizardCss(withOpacity(fg, 0.1))));
    auto* row = new QHBoxLayout(card);
    if (_metrics.compact) row->setContentsMargins(8, 6, 8, 6);
    auto* tile = label(icon, _metrics.compact ? 16 : 20, palette.accent, card);
    tile->setFixedSize(_metrics.featureTile, _metrics.featureTile);
    tile->setStyleSheet(QStringLiteral("background: %1; border-radius: 12px;")
                            .arg(onboardingWizardCss(withOpacity(palette.accent, 0.15))));
    row->addWidget(tile);
    auto* texts = new QVBoxLayout();
    texts->addWidget(label(_text(titleKey), 15, fg, card, QFont::DemiBold, Qt::AlignLeft));
    texts->addWidget(label(_text(subtitleKey), 13, withOpacity(fg, 0.55), card, QFont::Normal, Qt::AlignLeft));
    row->addLayout(texts, 1);
    column->addWidget(card);
  }
  QPointer<OnboardingWizardController> controller(_controller);
  actions->addWidget(_primaryButton(_text(QStringLiteral("create_account")), GlassIcon::none, [controller] {
    if (controller) controller->startKeyGeneration();
  }));
  QPointer<OnboardingWizardScreen> self(this);
  actions->addWidget(_outlinedButton(_text(QStringLiteral("link_existing_account")), [self] {
    if (self) Q_EMIT self->existingAccountRequested();
  }));
}

void OnboardingWizardScreen::_buildKeyPage(QVBoxLayout* column, QVBoxLayout* actions) {
  const ShellPalette& palette = ShellPalette::standard();
  const bool dark = _dark();
  const QColor fg = dark ? palette.white : palette.black;
  const OnboardingWizardController& w = *_controller;
  // An id outranks an error text: with both present and generation over, the page counts as
  // finished. When neither flag holds, the page shows the waiting view, with stage dots only while
  // a stage is reported.
  const bool failed = !w.isGenerating() && !w.slotId() && w.errorText();
  const bool finished = !w.isGenerating() && w.slotId();

  if (failed) {
    auto* badge = label(QStringLiteral("⊘"), 40, palette.failureRed, _page, QFont::Bold);
    badge->setFixedSize(88, 88);
    badge->setStyleSheet(
        QStringLiteral("color: %1; background: %2; border-radius: 44px;")
            .arg(onboardingWizardCss(palette.failureRed), onboardingWizardCss(withOpacity(palette.failureRed, 0.15))));
    column->addWidget(badge, 0, Qt::AlignHCenter);
    column->addWidget(label(QStringLiteral("Сервер недоступен"), 22, fg, _page, QFont::Bold));
    column->addWidget(label(*w.errorText(), 14, withOpacity(fg, 0.7), _page));
    QPointer<OnboardingWizardController> controller(_controller);
    actions->addWidget(_primaryButton(_text(QStringLiteral("retry")), GlassIcon::refresh, [controller] {
      if (controller) controller->startKeyGeneration();
    }));
    // Leaves before the id view is touched, so it stays hidden as a child of the screen and is
    // there again after a retry.
    return;
  }

  if (finished)
    column->addWidget(new WizardProgress(
        3,
        AppStrings::fill(_text(QStringLiteral("onb_wizard_step")),
                         {{QStringLiteral("n"), QStringLiteral("3")}, {QStringLiteral("total"), QStringLiteral("3")}}),
        dark, _page));
  _addLogo(column, _metrics.keyLogo, false);
  if (!w.slotId()) {
    column->addWidget(label(_text(QStringLiteral("generating_keys")), 24, fg, _page, QFont::DemiBold));
    column->addWidget(label(_text(QStringLiteral("creating_identity")), 14, withOpacity(fg, 0.55), _page));
  } else {
    column->addWidget(label(_text(QStringLiteral("your_id")), 24, fg, _page, QFont::DemiBold));
  }

  // Created only once and moved from page to page, so its motion carries on when a new stage
  // rebuilds everything around it.
  if (!_idView) _idView = new IdGenerationAnimation(_clock, w.slotId(), _text(QStringLiteral("generating_keys")));
  _idView->setSlotId(w.slotId());
  _idView->setWaitingText(_text(QStringLiteral("generating_keys")));
  _idView->setParent(_page);
  _idView->setMinimumHeight(_idView->sizeHint().height());
  column->addWidget(_idView);
  // _build hid the view before the old page went, and changing a widget's parent hides it as well,
  // so it has to be shown explicitly.
  _idView->show();

  // The range check also guards the key table below, which is indexed by stage - 1: stage 3 reads
  // the last entry, index 2.
  if (w.isGenerating() && !w.slotId() && w.stage() >= 1 && w.stage() <= 3) {
    column->addWidget(new StageDots(w.stage(), dark, _page));
    column->addWidget(label(
        AppStrings::fill(_text(QStringLiteral("gen_step_label")), {{QStringLiteral("n"), QString::number(w.stage())}}),
        12, withOpacity(fg, 0.55), _page));
    static const char* const kStageKeys[] = {"gen_stage_keys", "gen_stage_secure", "gen_stage_register"};
    column->addWidget(label(_text(QString::fromLatin1(kStageKeys[w.stage() - 1])), 15, fg, _page, QFont::DemiBold));
    column->addWidget(label(_text(QStringLiteral("gen_explainer_offline")), 12, withOpacity(fg, 0.55), _page));
  }

  if (finished) {
    // The controller keeps the copied mark, so the button needs no state of its own and takes its
    // new text and colours from the next rebuild.
    const bool copied = w.isCopied();
    auto* copy = new QPushButton(copied ? QStringLiteral("✓  ") + _text(QStringLiteral("id_copied"))
                                        : QStringLiteral("❐  ") + _text(QStringLiteral("tap_to_copy")));
    copy->setCursor(Qt::PointingHandCursor);
    copy->setMinimumHeight(40);
    copy->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; "
                       "border-radius: 12px; font-size: 14px; }")
            .arg(onboardingWizardCss(copied ? palette.successGreen : withOpacity(fg, 0.6)),
                 onboardingWizardCss(copied ? withOpacity(palette.successGreen, 0.12) : withOpacity(fg, 0.04)),
                 onboardingWizardCss(copied ? palette.successGreen : withOpacity(fg, 0.1))));
    copy->setStyleSheet(copy->styleSheet() + _focusRule());
    GlassKeyActivation::install(copy);
    connect(copy, &QPushButton::clicked, _controller, &OnboardingWizardController::copySlotId);
    column->addWidget(copy);
    auto* notice = new QWidget(_page);
    notice->setObjectName(QStringLiteral("saveNotice"));
    notice->setStyleSheet(QStringLiteral("#saveNotice { background: %1; border-radius: 14px; }")
                              .arg(onboardingWizardCss(withOpacity(palette.amber, 0.1))));
    auto* row = new QHBoxLayout(notice);
    row->addWidget(label(QStringLiteral("ℹ"), 20, palette.amber, notice));
    auto* texts = new QVBoxLayout();
    texts->addWidget(
        label(_text(QStringLiteral("save_this_id")), 14, palette.amber, notice, QFont::DemiBold, Qt::AlignLeft));
    texts->addWidget(label(_text(QStringLiteral("id_needed_for_contacts")), 13, withOpacity(fg, 0.7), notice,
                           QFont::Normal, Qt::AlignLeft));
    row->addLayout(texts, 1);
    column->addWidget(notice);
    QPointer<OnboardingWizardController> controller(_controller);
    // This action is added only once an id exists and generation is over, so the wizard offers no
    // way on to the home page before that.
    actions->addWidget(_primaryButton(_text(QStringLiteral("start_chatting")), GlassIcon::none, [controller] {
      if (controller) controller->navigateToHome();
    }));
  }
}

// Paints under the page, whose background is translucent, so the entrance fades the controls in
// over a gradient that stays still.
void OnboardingWizardScreen::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  QPainter p(this);
  QLinearGradient bg(0, 0, width(), height());
  bg.setColorAt(0, _dark() ? palette.darkBackgroundStart : palette.lightBackgroundStart);
  bg.setColorAt(1, _dark() ? palette.darkBackgroundEnd : palette.lightBackgroundEnd);
  p.fillRect(rect(), bg);
}

}  // namespace tamrix

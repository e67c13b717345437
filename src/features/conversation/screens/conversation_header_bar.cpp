/*
 * Builds the conversation's title bar as one GlassAppBar filled from the model, and turns clicks
 * on its parts into signals. A new model or a theme change goes through _build, which throws the
 * whole bar away and makes another, while a new AppBarVM only rewrites the typing line in place.
 * The newest model and AppBarVM are both kept, so a rebuild can restore everything shown. Nothing
 * exists inside the widget until the first setModel, so the getters and sizeHint have to cope with
 * null pointers.
 */
#include "features/conversation/screens/conversation_header_bar.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/app_bar/header_connection_line.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace tamrix {

namespace {

GlassIcon headerBarIconOf(HeaderAction action) {
  switch (action) {
    case HeaderAction::search:
      return GlassIcon::search;
    case HeaderAction::tasksCalendar:
      return GlassIcon::calendar;
    case HeaderAction::audioCall:
      return GlassIcon::phone;
    case HeaderAction::videoCall:
      return GlassIcon::videocam;
    case HeaderAction::groupMenu:
      return GlassIcon::moreVert;
  }
  // Reached only by a value outside the enumerators. The switch has no default, so a compiler that
  // warns about unhandled enumerators can point here when an action is added; tooltipOf is laid
  // out the same way.
  return GlassIcon::none;
}

}  // namespace

QString ConversationHeaderBar::tooltipOf(HeaderAction action) {
  switch (action) {
    case HeaderAction::search:
      return QStringLiteral("Поиск");
    case HeaderAction::tasksCalendar:
      return QStringLiteral("Календарь задач");
    case HeaderAction::audioCall:
      return QStringLiteral("Аудио");
    case HeaderAction::videoCall:
      return QStringLiteral("Видео");
    case HeaderAction::groupMenu:
      return QStringLiteral("Меню группы");
  }
  return {};
}

ConversationHeaderBar::ConversationHeaderBar(AvatarCacheService& avatars, QWidget* parent)
    : QWidget(parent), _avatars(avatars) {
  setObjectName(QStringLiteral("conversation_header"));
  setAttribute(Qt::WA_TranslucentBackground);
}

void ConversationHeaderBar::setModel(const Model& model) {
  // A first model equal to the default one must still build the bar, hence the test of _built
  // beside the comparison.
  if (_built && model == _model) return;
  _model = model;
  _build();
}

void ConversationHeaderBar::setAppBarVM(const AppBarVM& vm) {
  // An empty optional equals no AppBarVM, so the first one always passes, even one with default
  // values.
  if (_appBar == vm) return;
  _appBar = vm;
  _applyAppBarVM();
}

QString ConversationHeaderBar::typingText() const {
  // Asks isHidden, not isVisible: isVisible is also false while a parent window is not shown,
  // which would make a set typing line read as empty.
  return _typing && !_typing->isHidden() ? _typing->text() : QString();
}

QString ConversationHeaderBar::titleText() const { return _title ? _title->text() : QString(); }

// Null when the model doesn't offer the action. The pointer is good only until the next _build,
// which replaces the buttons.
HeaderIconAction* ConversationHeaderBar::actionButton(HeaderAction action) const {
  for (const auto& [a, button] : _buttons)
    if (a == action) return button;
  return nullptr;
}

QSize ConversationHeaderBar::sizeHint() const {
  // Before the first build there is no bar to ask, so the model's style decides: 78 when floating,
  // 76 when anchored.
  const int height = _bar ? _bar->sizeHint().height() : int(_model.floating ? kFloatingHeight : kAnchoredHeight);
  return QSize(400, height);
}

void ConversationHeaderBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (_bar) _bar->setGeometry(rect());
}

bool ConversationHeaderBar::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _avatar && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    // Qt sends the release to the widget that took the press, even if the pointer has since left
    // it. Testing the rect lets the user cancel a tap by dragging away before letting go.
    if (mouse->button() == Qt::LeftButton && _avatar->rect().contains(mouse->position().toPoint())) {
      Q_EMIT avatarTapped();
      return true;
    }
  }
  if (watched == _title && _title && event->type() == QEvent::MouseButtonRelease) {
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() == Qt::LeftButton && _title->rect().contains(mouse->position().toPoint())) {
      Q_EMIT titleTapped();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ConversationHeaderBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The bar's glass is made of the theme's colours: another theme builds it again.
  // After the change has reached every view: the old bar's views may still be on its list.
  if (event->type() == QEvent::StyleChange && _built && !_rebuildPending) {
    // Several style changes may arrive before the queued call runs; the flag folds them into one
    // rebuild. The call goes straight to _build because setModel would return early on an
    // unchanged model.
    _rebuildPending = true;
    QPointer<ConversationHeaderBar> self(this);
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (!self) return;
          self->_rebuildPending = false;
          self->_build();
        },
        Qt::QueuedConnection);
  }
}

void ConversationHeaderBar::_build() {
  _built = true;
  ++_barBuilds;
  delete _bar;
  // These pointers belong to the bar just deleted. The avatar, title and typing pointers are
  // likewise replaced below, before anything reads them.
  _buttons.clear();
  // Two thresholds, read at build time only: at width 430 the icons shrink to 20 but the avatar
  // stays 36, at 410 the avatar drops to 32 and the spacing to 6 as well. A width of 0 counts as
  // wide. A later resize stretches the bar without choosing these sizes again.
  const bool narrow = width() > 0 && width() < 440;
  const bool compact = width() > 0 && width() < 420;

  auto* titleRow = new QWidget;
  auto* row = new QHBoxLayout(titleRow);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(compact ? 6 : 8);
  CachedAvatarParams avatar = _model.avatar;
  avatar.size = compact ? 32 : 36;
  _avatar = new CachedAvatar(avatar, _avatars);
  _avatar->setObjectName(QStringLiteral("conversation_header_avatar"));
  _avatar->setCursor(Qt::PointingHandCursor);
  // Taps are read from outside through eventFilter, which compares the watched object with _avatar
  // and _title; a new tappable part needs both the filter and a branch there.
  _avatar->installEventFilter(this);
  row->addWidget(_avatar, 0, Qt::AlignVCenter);
  auto* column = new QVBoxLayout;
  column->setContentsMargins(0, 1, 0, 0);
  column->setSpacing(0);
  _title = new GlassText(_model.title, 16, 600, [](const GlassStyle& s) { return s.scheme.onSurface; });
  _title->setSingleLine(true);
  _title->setObjectName(QStringLiteral("conversation_title"));
  _title->installEventFilter(this);
  column->addWidget(_title);
  _typing = new GlassText(QString(), 11, 400, [](const GlassStyle& s) { return s.scheme.primary; });
  _typing->setItalic(true);
  _typing->setSingleLine(true);
  _typing->setObjectName(QStringLiteral("conversation_typing"));
  column->addWidget(_typing);
  column->addWidget(new HeaderConnectionLine(true));
  row->addLayout(column, 1);

  GlassAppBar::Options options;
  if (!_model.floating) {
    auto* back = new GlassBackButton([this] { Q_EMIT backRequested(); });
    back->setToolTip(QStringLiteral("Назад"));
    back->setAccessibleName(QStringLiteral("Назад"));
    options.leading = back;
  }
  options.title = titleRow;
  for (HeaderAction action : _model.actions) {
    auto* button = new HeaderIconAction(
        headerBarIconOf(action), tooltipOf(action), [this, action] { Q_EMIT actionTriggered(action); },
        narrow ? 20 : 24);
    button->setOnSurfaceColor(true);
    _buttons.emplace_back(action, button);
    options.actions.push_back(button);
  }
  options.barHeight = _model.floating ? kFloatingHeight : kAnchoredHeight;
  // Always on, and unrelated to the local `compact` above, which depends on the width.
  options.compact = true;
  options.cornerRadius = 16;
  const GlassStyle& style = glassStyleOf(this);
  QColor top = style.scheme.surface, bottom = style.scheme.surfaceVariant;
  top.setAlphaF(style.dark ? 0.88f : 0.96f);
  bottom.setAlphaF(style.dark ? 0.54f : 0.72f);
  options.gradient = std::make_pair(top, bottom);
  options.borderColor = withAlpha(FixedColors::accentCyan(), 0.22);
  options.shadows = std::vector<GlassShadow>{{withAlpha(Qt::black, style.dark ? 0.28 : 0.10), {0, 8}, 22},
                                             {withAlpha(FixedColors::accentCyan(), 0.08), {0, 2}, 12}};
  // The bar keeps this callback, so it holds a guarded pointer and stays silent once the header is
  // gone.
  QPointer<ConversationHeaderBar> self(this);
  options.onBottom = [self](double bottom) {
    if (self) Q_EMIT self->bottomChanged(bottom);
  };
  _bar = new GlassAppBar(std::move(options), this);
  // A rebuild brings no resize event, so the new bar is given its size here. It must also be shown
  // explicitly, since Qt leaves a child hidden when it is added to a parent already on screen.
  _bar->setGeometry(rect());
  _bar->show();
  // The new typing line starts out empty; this puts back the state from the last AppBarVM.
  _applyAppBarVM();
  updateGeometry();
}

void ConversationHeaderBar::_applyAppBarVM() {
  // An AppBarVM set before the first build is only stored; _build applies it later.
  if (!_typing) return;
  ++_titleBlockBuilds;
  // A peer's name is plain text: whatever it holds is shown as characters.
  const std::optional<QString> line = ConversationHeaderRules::typingLine(_appBar ? _appBar->typingName : std::nullopt);
  _typing->setText(line.value_or(QString()));
  _typing->setVisible(line.has_value());
}

}  // namespace tamrix

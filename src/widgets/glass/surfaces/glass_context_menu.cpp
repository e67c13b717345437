#include "widgets/glass/surfaces/glass_context_menu.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "layout/glass_context_menu_geometry.h"
#include "platform/desktop/haptic_feedback.h"
#include "widgets/glass/controls/pressable_long_press.h"
#include "widgets/glass/controls/tap_target.h"
#include "widgets/glass/glass_container.h"
#include "widgets/glass/transparent_scroll.h"

#include <QAccessible>
#include <QApplication>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

using G = GlassContextMenuGeometry;

namespace {

QHash<const QWidget*, QPointer<GlassContextMenu>>& shownMenus() {
  static QHash<const QWidget*, QPointer<GlassContextMenu>> menus;
  return menus;
}

// A square button of the icon-only menu: the icon at 22 px, the label as its tooltip; dimmed and
// inert without an action (a press then reaches the layer, which closes).
class IconButton : public TapTarget {
public:
  IconButton(const GlassMenuItem& item, std::function<void()> onTap) : TapTarget(std::move(onTap)), _item(item) {
    setFixedSize(48, 48);
    setToolTip(item.label);
    setAccessibleName(item.label);
    setEnabled(bool(item.action));
    setCursor(item.action ? Qt::PointingHandCursor : Qt::ArrowCursor);
  }
  // The button the arrow keys are on: a faint square under its icon.
  void setCurrent(bool current) {
    if (_current == current) return;
    _current = current;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const GlassStyle& style = glassStyleOf(this);
    if (_current) {
      p.setRenderHint(QPainter::Antialiasing);
      p.setPen(Qt::NoPen);
      p.setBrush(withAlpha(style.scheme.onSurface, 0.08));
      p.drawRoundedRect(QRectF(rect()), 12, 12);
    }
    QColor color = _item.destructive ? style.destructive : style.scheme.onSurface;
    if (!_item.action) color.setAlphaF(color.alphaF() * 0.4);
    paintGlassIcon(p, _item.icon, QRectF(13, 13, 22, 22), color);
  }

private:
  GlassMenuItem _item;
  bool _current = false;
};

// One quick reaction: the emoji as text at 28 px, or the add icon for "➕".
class ReactionChip : public TapTarget {
public:
  ReactionChip(QString emoji, std::function<void()> onTap) : TapTarget(std::move(onTap)), _emoji(std::move(emoji)) {
    setFixedSize(38, 40);
    setAccessibleName(_emoji);
    setCursor(Qt::PointingHandCursor);
  }
  QString emoji() const { return _emoji; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const GlassStyle& style = glassStyleOf(this);
    const QRectF box(5, 6, 28, 28);
    if (_emoji == QStringLiteral("➕")) {
      paintGlassIcon(p, GlassIcon::add, box, style.dark ? QColor(255, 255, 255, 179) : QColor(0, 0, 0, 138));
      return;
    }
    p.setFont(glassFont(style, 28));
    p.setPen(style.scheme.onSurface);
    p.drawText(QRectF(0, 0, width(), height()), Qt::AlignCenter, _emoji);
  }

private:
  QString _emoji;
};

// What the parts stand on: the provider of their backdrop, the window as it was at opening under
// the parts' area alone, so that the one blur at opening covers that area and not the window.
class MenuStage : public QWidget, public GlassBackdropProvider {
public:
  explicit MenuStage(GlassContextMenu* menu) : QWidget(menu), _menu(menu) {}
  QImage renderBackdrop(const QRect& rect, qreal scale) const override {
    return _menu->backdropUnder(rect.translated(pos()), scale);
  }
  uint64_t backdropRevision() const override { return _menu->backdropRevision(); }

private:
  GlassContextMenu* _menu;
};

// The pressed thing's preview in the column: a 12 px rounded box whose shadow grows with the
// menu's progress. Where the window is too low for the whole column it shows only the top of the
// pressed thing, so that the menu below keeps every action in view.
class PreviewFrame : public QWidget {
public:
  static constexpr int kPad = 16;
  static constexpr int kGap = 10;
  PreviewFrame(QWidget* child, double maxWidth) : _clip(new QWidget(this)), _child(child) {
    _clip->setAttribute(Qt::WA_TransparentForMouseEvents);
    child->setParent(_clip);
    child->setAttribute(Qt::WA_TransparentForMouseEvents);
    const QSize hint = child->sizeHint().isValid() ? child->sizeHint() : child->size();
    const int w = int(std::min<double>(std::max(hint.width(), 1), maxWidth));
    const int h = child->hasHeightForWidth() ? child->heightForWidth(w) : std::max(hint.height(), 1);
    child->setGeometry(0, 0, w, h);
    _fullHeight = h;
    showHeight(h + kGap);
  }
  // The preview's height with the 10 px below it, uncut.
  int fullHeight() const { return _fullHeight + kGap; }
  // Shows `height` of the preview and its 10 px (the preview's top part when less than whole).
  void showHeight(int height) {
    const int shown = std::clamp(height - kGap, 0, _fullHeight);
    _clip->setGeometry(kPad, kPad / 2, _child->width(), shown);
    _clip->setVisible(shown > 0);
    // Less than the 10 px: only that much of the gap, so that the menu below keeps its rows whole.
    setFixedSize(_child->width() + 2 * kPad, kPad / 2 + std::clamp(height, 0, _fullHeight + kGap));
  }
  QRect shownBox() const { return _clip->isVisible() ? _clip->geometry() : QRect(); }
  void setProgress(double t) {
    _t = t;
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    if (_t <= 0 || !_clip->isVisible()) return;
    QPainter p(this);
    paintShadows(p, QRectF(_clip->geometry()), 12,
                 {GlassShadow{QColor::fromRgbF(0, 0, 0, 0.2 * _t), QPointF(0, 4 * _t), 12 * _t}});
  }

private:
  QWidget* _clip;
  QWidget* _child;
  int _fullHeight = 0;
  double _t = 0;
};

}  // namespace

QCoro::Task<void> GlassContextMenu::show(QRectF anchor, QWidget* view, std::vector<GlassMenuItem> items,
                                         Options options) {
  QWidget* window = view ? view->window() : nullptr;
  if (!window) {
    delete options.previewWidget;
    co_return;
  }
  platform::HapticFeedback::mediumImpact();
  auto* menu = new GlassContextMenu(anchor, window, std::move(items), std::move(options));
  // Opening arms the latch that the closing releases; the wait starts after it.
  menu->_state->open();
  QCoro::Task<void> closing = menu->_state->untilClosing();
  co_await std::move(closing);
}

GlassContextMenu* GlassContextMenu::shownOver(QWidget* window) { return shownMenus().value(window).data(); }

GlassContextMenu::GlassContextMenu(QRectF anchor, QWidget* window, std::vector<GlassMenuItem> items, Options options)
    : QWidget(window), _anchor(anchor), _window(window), _items(std::move(items)), _options(std::move(options)) {
  hide();
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_NoSystemBackground);
  // What lies behind, copied once: the panels' blur is cut from this copy in every frame.
  // At half size: the blur works on a reduced copy anyway (half, a quarter at low quality).
  _snapshot = QImage((window->size() / 2).expandedTo(QSize(1, 1)), QImage::Format_ARGB32_Premultiplied);
  _snapshot.fill(Qt::transparent);
  {
    QPainter painter(&_snapshot);
    painter.scale(0.5, 0.5);
    window->render(&painter, QPoint(), QRegion(), QWidget::DrawWindowBackground | QWidget::DrawChildren);
  }
  static uint64_t revisions = 0;
  _revision = ++revisions;
  _state = new GlassContextMenuState(_options.clock ? *_options.clock : Clock::system(), this);
  connect(_state, &GlassContextMenuState::progressChanged, this, &GlassContextMenu::_applyProgress);
  connect(_state, &GlassContextMenuState::closed, this, [this] {
    if (_window && shownMenus().value(_window) == this) shownMenus().remove(_window);
    hide();
    deleteLater();
  });
  _build();
  setGeometry(window->rect());
  _relayout();
  window->installEventFilter(this);
  qApp->installEventFilter(this);
  shownMenus().insert(window, this);
  QWidget::show();
  raise();
  _applyProgress();
  // The copy is blurred now, at opening, so that no frame of the animation waits for it.
  const GlassStyle& style = glassStyleOf(this);
  const std::vector<QWidget*> panels = _glassPanels();
  _blurs.resize(panels.size());
  for (size_t i = 0; i < panels.size(); ++i) _blurs[i].prepare(panels[i], kBlurSigma, style, devicePixelRatioF());
}

std::vector<QWidget*> GlassContextMenu::_glassPanels() const {
  std::vector<QWidget*> panels{_menu};
  if (_reactions) panels.push_back(_reactions);
  return panels;
}

GlassContextMenu::~GlassContextMenu() {
  if (qApp) qApp->removeEventFilter(this);
  if (_window && shownMenus().value(_window) == this) shownMenus().remove(_window);
  // Whoever waits for the closing is never left hanging when the window goes first.
  _state->dismiss();
}

void GlassContextMenu::_choose(std::function<void()> action) {
  if (_state->phase() != GlassContextMenuState::Phase::opening && _state->phase() != GlassContextMenuState::Phase::open)
    return;
  if (action) platform::HapticFeedback::selectionClick();
  // While it fades out the page below (or what the action opened) takes the pointer again.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  _state->choose(std::move(action));
}

QWidget* GlassContextMenu::_buildMenuPanel() {
  const int n = int(_items.size());
  const double width = G::menuWidth(_options.iconOnly, n, _window->width());
  QPointer<GlassContextMenu> self(this);
  if (_options.iconOnly) {
    auto* panel = new GlassContainer;
    panel->setFillOpacity(0.85);
    panel->setCornerRadius(16);
    panel->setPadding(QMargins(6, 6, 6, 6));
    QColor border = glassStyleOf(_window).scheme.outline;
    border.setAlphaF(0.25);
    panel->setBorder(GlassBorder{border, 1});
    auto* row = new QWidget;
    auto* h = new QHBoxLayout(row);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(6);
    for (const GlassMenuItem& item : _items) {
      auto* button = new IconButton(item, [self, action = item.action] {
        if (self) self->_choose(action);
      });
      _itemWidgets.push_back(button);
      h->addWidget(button);
    }
    h->addStretch();
    panel->setChild(row);
    panel->setFixedWidth(int(width));
    return panel;
  }
  std::vector<GlassActionItem> actions;
  for (const GlassMenuItem& item : _items) {
    GlassActionItem a = item.toActionItem();
    // The list's row runs this; the menu starts closing and then runs the item's own action.
    if (item.action) {
      a.action = [self, action = item.action] {
        if (self) self->_choose(action);
      };
    }
    actions.push_back(std::move(a));
  }
  // In the column the list takes the height the window has for it; the preview gives way first.
  const bool reactions = !_options.quickReactions.isEmpty();
  _listLimit = _options.previewWidget ? G::columnListHeightLimit(n, _window->height(), reactions)
                                      : G::standardListHeightLimit(n, _window->height(), reactions);
  _list = new GlassActionList(std::move(actions), nullptr, 16.0, _listLimit);
  for (int i = 0; i < _list->rowCount(); ++i) {
    _itemWidgets.push_back(_list->row(i));
    // A dimmed row swallows its press like any disabled button; here it counts as a tap outside.
    if (!_items[size_t(i)].action) {
      _list->row(i)->installEventFilter(this);
      _dimmedRows.push_back(_list->row(i));
    }
  }
  _list->setFixedWidth(int(width));
  return _list;
}

QWidget* GlassContextMenu::_buildReactionBar() {
  auto* panel = new GlassContainer;
  panel->setFillOpacity(0.85);
  panel->setCornerRadius(22);
  panel->setPadding(QMargins(10, 6, 10, 6));
  auto* row = new QWidget;
  auto* h = new QHBoxLayout(row);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  QPointer<GlassContextMenu> self(this);
  for (const QString& emoji : _options.quickReactions) {
    auto* chip = new ReactionChip(emoji, [self, emoji] {
      if (!self) return;
      std::function<void(const QString&)> handler = self->_options.onReactionSelected;
      self->_choose(handler ? std::function<void()>([handler, emoji] { handler(emoji); }) : std::function<void()>());
    });
    _reactionWidgets.push_back(chip);
    h->addWidget(chip);
  }
  const int maxWidth = std::max(60, _window->width() - 40);
  const int natural = row->sizeHint().width();
  if (natural > maxWidth - 20) {
    // Too wide for the window: the row scrolls sideways.
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    setTransparentScrollContent(scroll, row);
    scroll->setFixedSize(maxWidth - 20, row->sizeHint().height());
    panel->setChild(scroll);
  } else {
    panel->setChild(row);
  }
  return panel;
}

void GlassContextMenu::_build() {
  _stage = new MenuStage(this);
  _menu = _buildMenuPanel();
  if (!_options.quickReactions.isEmpty()) _reactions = _buildReactionBar();
  if (_options.previewWidget) {
    // The column: reactions, preview and menu, scrolling when taller than the room below its top.
    const G::Column c = G::column(_window->size(), _anchor, int(_items.size()), _reactions != nullptr,
                                  G::menuWidth(_options.iconOnly, int(_items.size()), _window->width()));
    _column = new QWidget;
    auto* v = new QVBoxLayout(_column);
    v->setContentsMargins(0, 0, 0, 0);
    v->setSpacing(0);
    auto* frame = new PreviewFrame(_options.previewWidget, c.previewMaxWidth);
    _preview = frame;
    _options.previewWidget = nullptr;
    v->addWidget(frame, 0, Qt::AlignLeft);
    auto* menuRow = new QWidget;
    auto* h = new QHBoxLayout(menuRow);
    h->setContentsMargins(PreviewFrame::kPad, 0, 0, 0);
    // The list at its own height: a scroll area's size hint would cut it short of its rows.
    _menu->setFixedHeight(_menuHeight());
    h->addWidget(_menu);
    h->addStretch();
    v->addWidget(menuRow, 0, Qt::AlignLeft);
    _columnScroll = new QScrollArea(_stage);
    _columnScroll->setFrameShape(QFrame::NoFrame);
    _columnScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A long column scrolls by the wheel; no bar is drawn over the glass.
    _columnScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    _columnScroll->setWidgetResizable(true);
    // The reaction bar stays over the column, centred on it, and may be wider than it.
    if (_reactions) _reactions->setParent(_stage);
    setTransparentScrollContent(_columnScroll, _column);
  } else {
    _menu->setParent(_stage);
    if (_reactions) _reactions->setParent(_stage);
  }
  const auto children = findChildren<QWidget*>();
  for (QWidget* w : children) w->setFocusPolicy(Qt::NoFocus);
  auto fade = [this](QWidget* w) {
    auto* effect = new QGraphicsOpacityEffect(w);
    w->setGraphicsEffect(effect);
    _fades.push_back(effect);
  };
  if (_columnScroll) {
    fade(_columnScroll);
    if (_reactions) fade(_reactions);
  } else {
    fade(_menu);
    if (_reactions) fade(_reactions);
  }
}

void GlassContextMenu::_relayout() {
  if (!_window) return;
  const QSizeF window = size();
  const int n = int(_items.size());
  _rest.clear();
  if (_columnScroll) {
    const double menuWidth = G::menuWidth(_options.iconOnly, n, window.width());
    const G::Column c = G::column(window, _anchor, n, _reactions != nullptr, menuWidth);
    // The preview frame's padding holds its shadow; the column's content starts at its left.
    const int pad = PreviewFrame::kPad;
    auto* frame = static_cast<PreviewFrame*>(_preview);
    // Placed by what the parts measure, not by the estimates: every action inside the window.
    const int menuH = _menuHeight();
    const G::ColumnFit fit = G::fitColumn(window, _anchor, c.reactionSpace, frame->fullHeight(), menuH);
    frame->showHeight(int(std::floor(fit.previewHeight)));
    _column->adjustSize();
    const int contentH = _column->sizeHint().height();
    const int w = int(c.width) + 2 * pad;
    // The reaction bar and its 10 px sit above the scrolling part, inside the reaction space.
    const double below = fit.top + c.reactionSpace;
    const int h = std::min(contentH, int(std::floor(fit.height)) + pad / 2);
    _columnScroll->resize(w, h);
    _rest.push_back({_columnScroll, QPoint(int(c.left) - pad, int(below) - pad / 2)});
    if (_reactions) {
      _reactions->adjustSize();
      const int barW = std::min(_reactions->sizeHint().width(), int(window.width()) - 40);
      _reactions->resize(barW, _reactions->sizeHint().height());
      const double centred = c.left + c.width / 2 - barW / 2.0;
      const int left = int(std::clamp(centred, 20.0, std::max(20.0, window.width() - 20 - barW)));
      _rest.push_back({_reactions, QPoint(left, int(fit.top))});
    }
  } else {
    std::optional<double> barHeight;
    if (_reactions) {
      _reactions->adjustSize();
      const int barW = std::min(_reactions->sizeHint().width(), int(window.width()) - 40);
      _reactions->resize(barW, _reactions->sizeHint().height());
      barHeight = _reactions->height();
    }
    // Placed at the height the menu measures, so that a long one stays inside the window too.
    const int menuH = _menuHeight();
    const G::Standard s = G::fitStandard(window, _anchor, n, menuH, barHeight);
    _menu->resize(int(s.menu.width()), menuH);
    _rest.push_back({_menu, s.menu.topLeft().toPoint()});
    if (_reactions && s.reactionsTop) {
      const int left = 20 + (int(window.width()) - 40 - _reactions->width()) / 2;
      _rest.push_back({_reactions, QPoint(left, int(*s.reactionsTop))});
    }
  }
  // The stage holds the parts at rest and slid down by up to 12 px, and nothing more.
  QRect area;
  for (const auto& [w, at] : _rest) area |= QRect(at, w->size());
  area.adjust(0, 0, 0, int(G::kSlide) + 1);
  _stage->setGeometry(area & rect());
  _applyProgress();
}

void GlassContextMenu::_applyProgress() {
  const double t = _state->progress();
  const int slide = int(std::lround((1 - t) * G::kSlide));
  for (const auto& [w, at] : _rest) w->move(at - _stage->pos() + QPoint(0, slide));
  for (QGraphicsOpacityEffect* e : _fades) {
    e->setOpacity(t);
    // At rest the parts are drawn straight, without the effect's offscreen pass.
    e->setEnabled(t < 1);
  }
  if (auto* frame = dynamic_cast<PreviewFrame*>(_preview)) frame->setProgress(t);
  update();
}

QRect GlassContextMenu::menuBox() const {
  return QRect(_menu->mapTo(const_cast<GlassContextMenu*>(this), QPoint(0, 0)), _menu->size());
}

QRect GlassContextMenu::reactionBarBox() const {
  if (!_reactions) return {};
  return QRect(_reactions->mapTo(const_cast<GlassContextMenu*>(this), QPoint(0, 0)), _reactions->size());
}

QRect GlassContextMenu::previewBox() const {
  if (!_preview) return {};
  const QRect inner = static_cast<PreviewFrame*>(_preview)->shownBox();
  return inner.translated(_preview->mapTo(const_cast<GlassContextMenu*>(this), QPoint(0, 0)));
}

int GlassContextMenu::_menuHeight() const {
  if (!_list) return _menu->sizeHint().height();
  int rows = 0;
  for (int i = 0; i < _list->rowCount(); ++i) rows += _list->row(i)->height();
  return std::max(_menu->sizeHint().height(), _listLimit ? std::min(rows, int(*_listLimit)) : rows);
}

bool GlassContextMenu::menuScrolls() const { return _list && _list->scrolls(); }

QImage GlassContextMenu::backdropUnder(const QRect& rect, qreal scale) const {
  if (_snapshot.isNull()) return QImage();
  // The copy is at half the window's size.
  const QRect source(rect.topLeft() / 2, rect.size() / 2);
  const QImage part = _snapshot.copy(source);
  const QSize target(std::max(1, int(rect.width() * scale)), std::max(1, int(rect.height() * scale)));
  return part.size() == target ? part : part.scaled(target, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

void GlassContextMenu::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const double t = _state->progress();
  p.fillRect(rect(), QColor::fromRgbF(0, 0, 0, 0.5 * t));
  // The blurred backdrop under each glass panel, from the one copy taken at opening.
  std::vector<std::pair<QWidget*, double>> panels;
  for (QWidget* panel : _glassPanels()) panels.push_back({panel, panel == _reactions ? 22.0 : 16.0});
  if (_blurs.size() < panels.size()) _blurs.resize(panels.size());
  const GlassStyle& style = glassStyleOf(this);
  p.setOpacity(t);
  // A panel in the column shows only where the column does.
  const QRect visible = _columnScroll ? QRect(_columnScroll->mapTo(this, QPoint(0, 0)), _columnScroll->size()) : rect();
  for (size_t i = 0; i < panels.size(); ++i) {
    QWidget* panel = panels[i].first;
    if (!panel->isVisible()) continue;
    const QPoint at = panel->mapTo(this, QPoint(0, 0));
    p.save();
    p.setClipRect(visible);
    p.translate(at);
    _blurs[i].paint(p, panel, roundedPath(QRectF(panel->rect()), panels[i].second), kBlurSigma, style);
    p.restore();
  }
}

void GlassContextMenu::mousePressEvent(QMouseEvent* event) {
  // The dim layer, a gap, a dimmed item, a preview: the menu closes and nothing runs.
  event->accept();
  _choose(nullptr);
}

bool GlassContextMenu::eventFilter(QObject* watched, QEvent* event) {
  if (watched == _window && event->type() == QEvent::Resize) {
    setGeometry(_window->rect());
    _relayout();
  }
  if (event->type() == QEvent::MouseButtonPress) {
    for (const QPointer<QWidget>& row : _dimmedRows) {
      if (row == watched) {
        _choose(nullptr);
        return true;
      }
    }
  }
  if (event->type() == QEvent::KeyPress && isVisible()) {
    auto* key = static_cast<QKeyEvent*>(event);
    QWidget* target = qobject_cast<QWidget*>(watched);
    const bool choosing = _state->phase() == GlassContextMenuState::Phase::opening ||
                          _state->phase() == GlassContextMenuState::Phase::open;
    // Esc during the fade belongs to whatever the chosen action opened.
    if (choosing && key->key() == Qt::Key_Escape && target && target->window() == _window) {
      _choose(nullptr);
      return true;
    }
    if (choosing && target && target->window() == _window) {
      if (const std::optional<int> next = _keyTarget(key->key())) {
        _setCurrent(*next);
        return true;
      }
      const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
      if (enter && _current >= 0) {
        // A dimmed item takes the key and does nothing, as it takes a press.
        if (std::function<void()> action = _items[size_t(_current)].action) _choose(std::move(action));
        return true;
      }
    }
  }
  return QWidget::eventFilter(watched, event);
}

std::optional<int> GlassContextMenu::_keyTarget(int key) const {
  const int n = int(_itemWidgets.size());
  if (n == 0) return std::nullopt;
  const int next = _options.iconOnly ? Qt::Key_Right : Qt::Key_Down;
  const int previous = _options.iconOnly ? Qt::Key_Left : Qt::Key_Up;
  // The first step lands on the end it comes from; past an end it goes round.
  if (key == next) return _current < 0 ? 0 : (_current + 1) % n;
  if (key == previous) return _current < 0 ? n - 1 : (_current + n - 1) % n;
  if (key == Qt::Key_Home) return 0;
  if (key == Qt::Key_End) return n - 1;
  return std::nullopt;
}

void GlassContextMenu::_setCurrent(int index) {
  _current = index;
  if (_list) {
    _list->setCurrentRow(index);
  } else {
    for (int i = 0; i < int(_itemWidgets.size()); ++i)
      static_cast<IconButton*>(_itemWidgets[size_t(i)])->setCurrent(i == index);
  }
  QWidget* item = _itemWidgets[size_t(index)];
  // A column too tall for the window scrolls as a whole; the item comes into its view as well.
  if (_columnScroll) _columnScroll->ensureWidgetVisible(item, 0, 0);
  // Assistive tools follow the keys to the item, though the focus stays where it was.
  QAccessibleEvent moved(item, QAccessible::Focus);
  QAccessible::updateAccessibility(&moved);
}

GlassContextMenuWrapper::GlassContextMenuWrapper(QWidget* child, std::vector<GlassMenuItem> items, QWidget* parent,
                                                 Clock& clock)
    : QWidget(parent), _child(child), _items(std::move(items)), _clock(clock) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  QPointer<GlassContextMenuWrapper> self(this);
  v->addWidget(new PressableLongPress(
      child,
      [self] {
        if (self) self->openMenu();
      },
      nullptr, clock));
}

namespace {

// The wrapped child as it looks at the press.
class ChildPicture : public QWidget {
public:
  explicit ChildPicture(QPixmap pixmap) : _pixmap(std::move(pixmap)) {
    setFixedSize(_pixmap.deviceIndependentSize().toSize());
  }
  QSize sizeHint() const override { return _pixmap.deviceIndependentSize().toSize(); }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.drawPixmap(0, 0, _pixmap);
  }

private:
  QPixmap _pixmap;
};

}  // namespace

bool GlassContextMenuWrapper::openMenu() {
  if (_items.empty() || !_child->isVisible() || _child->size().isEmpty() || !window()) return false;
  const QRectF anchor(QRectF(_child->mapTo(window(), QPoint(0, 0)), QSizeF(_child->size())));
  GlassContextMenu::Options options;
  options.previewWidget = new ChildPicture(_child->grab());
  options.iconOnly = true;
  options.clock = &_clock;
  // Nobody waits for it: the menu owns its life.
  GlassContextMenu::show(anchor, this, _items, std::move(options));
  return true;
}

}  // namespace tamrix

/*
 * Shows a title, a search field or a compact inline row by deleting `_body` and building it anew
 * in `_rebuild`; the line edit and the owner's views are carried across. `_searching` and the
 * config choose the form, and `_fade` drives its transition. Typing enters through
 * `_onTextChanged` and goes out to the owner's callbacks, while the owner's changes enter through
 * `setConfig`, where `_syncExternal` decides whether they may touch the field. `_settingText`
 * marks text set by code so that it is not reported as typing, and `_localEdit` keeps the owner's
 * echo from overwriting what was just typed.
 */
#include "widgets/app_bar/searchable_glass_app_bar.h"

#include "core/frame_scheduler.h"
#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "logging/logger.h"
#include "strings/tr.h"
#include "widgets/app_bar/calendar_date_range_popover.h"
#include "widgets/app_bar/glass_search_controller.h"
#include "widgets/app_bar/header_connection_line.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass/controls/painted_control_host.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/surfaces/glass_overlay.h"
#include "widgets/glass/transition_effect.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tamrix {

namespace {

const QColor kAccent = FixedColors::accentCyan();

// The rounded box around a search field; `compact` fills it a little lighter.
class SearchFieldFrame : public QWidget {
public:
  explicit SearchFieldFrame(bool compact) : _compact(compact) { setFixedHeight(40); }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedPath(r, 12), withAlpha(s.scheme.surfaceVariant, _compact ? 0.28 : 0.30));
    p.setPen(QPen(withAlpha(kAccent, 0.3), 1));
    p.drawPath(roundedPath(r, 12));
    // The icon covers x 10 to 30, inside the 36-pixel left margin that `_rebuild` gives the field
    // in this form.
    if (!_compact) paintGlassIcon(p, GlassIcon::search, QRectF(10, 10, 20, 20), s.scheme.onSurfaceVariant);
  }

private:
  bool _compact;
};

// The recent-queries panel: a bold title and one row per entry.
// The recent queries: a painted title and one row per query, each row an accessible list item
// and a Tab stop inside the panel.
class HistoryPanel : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  HistoryPanel(QStringList entries, std::function<void(const QString&)> choose)
      : _entries(std::move(entries)), _choose(std::move(choose)) {
    // A 56-pixel head, 40 per row and 12 below: three entries give 56 + 120 + 12 = 188. Painting,
    // hit testing and `paintedControl` use the same 56 and 40, so they must change together.
    setFixedHeight(56 + 40 * int(_entries.size()) + 12);
    setCursor(Qt::PointingHandCursor);
    _keys = new PaintedControlFocus(this, this);
  }

  int paintedControlCount() const override { return 1 + int(_entries.size()); }
  // Index 0 is the title, so entry i is control i + 1. The index must be below
  // `paintedControlCount`; it is not checked here.
  PaintedControl paintedControl(int index) const override {
    PaintedControl c;
    if (index == 0) {
      c.role = QAccessible::StaticText;
      c.name = tamrix::tr("header_search_recent_queries_title");
      c.rect = QRectF(20, 12, width() - 40, 32);
      c.pressable = false;
      return c;
    }
    c.role = QAccessible::ListItem;
    c.name = _entries[index - 1];
    c.rect = QRectF(8, 56 + 40 * (index - 1), width() - 16, 40);
    c.radius = 12;
    return c;
  }
  void activatePaintedControl(int index) override {
    // The title and indexes out of range do nothing.
    if (index >= 1 && index <= _entries.size()) _choose(_entries[index - 1]);
  }
  int focusedPaintedControl() const override { return _keys->current(); }
  QAccessible::Role paintedHostRole() const override { return QAccessible::List; }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedPath(r, 22), withAlpha(s.scheme.surface, 0.96));
    p.setPen(QPen(withAlpha(kAccent, 0.18), 1));
    p.drawPath(roundedPath(r, 22));
    p.setFont(glassFont(s, 16, 700));
    p.setPen(s.scheme.onSurface);
    p.drawText(QRectF(20, 12, width() - 40, 32), Qt::AlignVCenter | Qt::AlignLeft,
               tamrix::tr("header_search_recent_queries_title"));
    p.setFont(glassFont(s, 14));
    for (int i = 0; i < _entries.size(); ++i) {
      const double y = 56 + 40 * i;
      paintGlassIcon(p, GlassIcon::history, QRectF(20, y + 10, 20, 20), s.scheme.primary);
      p.setPen(s.scheme.onSurface);
      p.drawText(QRectF(52, y, width() - 72, 40), Qt::AlignVCenter | Qt::AlignLeft,
                 QFontMetricsF(p.font()).elidedText(_entries[i], Qt::ElideRight, width() - 72));
    }
    _keys->paintRing(p, s.tokens, s.dark);
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    // At y = 100 this gives int(44 / 40) = row 1. The separate test for y >= 56 is needed because
    // the conversion truncates towards zero: y = 50 would otherwise count as row 0.
    const int i = int((event->position().y() - 56) / 40);
    if (event->position().y() >= 56 && i >= 0 && i < _entries.size()) _choose(_entries[i]);
  }

private:
  QStringList _entries;
  std::function<void(const QString&)> _choose;
  PaintedControlFocus* _keys;
};

HeaderIconAction* sizedButton(GlassIcon icon, const QString& tooltip, std::function<void()> tap, double iconSize,
                              QSize target, std::optional<QColor> color = std::nullopt) {
  auto* b = new HeaderIconAction(icon, tooltip, std::move(tap), iconSize, std::move(color));
  b->setFixedSize(target);
  return b;
}

}  // namespace

SearchableGlassAppBar::SearchableGlassAppBar(Config config, RecentSearchHistory* history, Clock& clock, QWidget* parent)
    : QWidget(parent),
      _config(std::move(config)),
      _history(history),
      _clock(clock),
      _field(new QLineEdit(this)),
      _anim(new QVariantAnimation(this)) {
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(12, int(_config.verticalPadding), 12, int(_config.verticalPadding));
  _field->setFrame(false);
  _field->setAttribute(Qt::WA_TranslucentBackground);
  // Set before `textChanged` is connected, so the initial query is not reported back to the owner.
  // A non-empty one starts the bar in search, fully faded in.
  _field->setText(_config.searchQuery.value_or(QString()));
  _searching = !_field->text().isEmpty();
  _fade = _searching ? 1 : 0;
  connect(_field, &QLineEdit::textChanged, this, &SearchableGlassAppBar::_onTextChanged);
  connect(_field, &QLineEdit::returnPressed, this, &SearchableGlassAppBar::submit);
  connect(_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _fade = v.toDouble();
    if (_body && form() == 1) TransitionEffect::apply(_body, _fade, 1, {0.5, 0.5}, 0);
  });
  connect(_anim, &QVariantAnimation::finished, this, [this] {
    // Moved to a local and cleared first, so the completion runs once and may itself start a fade
    // without its new `_fadeDone` being wiped.
    auto done = std::move(_fadeDone);
    _fadeDone = nullptr;
    if (done) done();
  });
  _controller = _config.searchController;
  if (_controller) _controller->_attach(this);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(int(_config.height - 16 + 2 * _config.verticalPadding));
  _rebuild();
}

SearchableGlassAppBar::~SearchableGlassAppBar() {
  // `_detach` compares the bar first, so a controller that has since been linked to another bar
  // keeps that link.
  if (_controller) _controller->_detach(this);
  // The config's views are the bar's. Placed, they go with it as its children; the search form
  // places no leading view, actions or title accessory, and one never placed has no parent.
  for (QWidget* action : _config.actions) {
    if (action && !action->parent()) delete action;
  }
  for (QWidget* view : {_config.leading, _config.titleAccessory}) {
    if (view && !view->parent()) delete view;
  }
}

QSize SearchableGlassAppBar::sizeHint() const {
  return QSize(480, int(_config.height - 16 + 2 * _config.verticalPadding));
}

QString SearchableGlassAppBar::text() const { return _field->text(); }

// 0 is the title row, 1 the search row, 2 the compact inline row. Compact wins over `_searching`,
// which then only changes what the inline row contains.
int SearchableGlassAppBar::form() const { return _config.compactInline ? 2 : (_searching ? 1 : 0); }

// With a change handler the owner holds the range and passes it in the config; without one the bar
// keeps its own in `_ownRange`.
std::optional<DateRange> SearchableGlassAppBar::effectiveDateRange() const {
  return _config.onDateRangeChanged ? _config.dateRange : _ownRange;
}

// `locating` records the button as the anchor for the date popover. The compact row passes false
// while searching, so the picker then opens without an anchor.
HeaderIconAction* SearchableGlassAppBar::_calendarButton(bool locating) {
  QPointer<SearchableGlassAppBar> guard(this);
  const double scale = glassStyleOf(this).buttonScale;
  auto* b = sizedButton(
      GlassIcon::calendar, tamrix::tr("header_search_period_tooltip"),
      [guard] {
        if (guard) guard->pickDateRange();
      },
      20 * scale, QSize(40, 40));
  // The colour is fixed when the button is built, so a changed range shows up after the next
  // `_rebuild`.
  b->setColor(effectiveDateRange() ? std::optional<QColor>(kAccent) : std::nullopt);
  if (locating) _locatingCalendar = b;
  return b;
}

void SearchableGlassAppBar::_rebuild() {
  // The field sits inside the old row, so it must be moved out before that row is deleted, as a
  // parent deletes its children.
  _field->setParent(this);
  _field->hide();
  if (_body) {
    // The old row goes; the field and the owner's views survive it.
    for (QWidget* w : _config.actions) {
      if (w) w->setParent(this);
    }
    if (_config.leading) _config.leading->setParent(this);
    if (_config.titleAccessory) _config.titleAccessory->setParent(this);
    // Only views named in the current config were moved out above. A view that `setConfig` has
    // just dropped and that still sits in this row is deleted with it.
    delete _body;
  }
  _body = new QWidget(this);
  // Both belonged to the deleted row. The title form creates neither, so users of these pointers
  // test for null.
  _clearButton = nullptr;
  _locatingCalendar = nullptr;
  _body->setFixedHeight(int(_config.height - 16));
  layout()->addWidget(_body);
  auto* row = new QHBoxLayout(_body);
  row->setContentsMargins(12, 0, 12, 0);
  row->setSpacing(0);
  const GlassStyle& s = glassStyleOf(this);
  const double scale = s.buttonScale;
  QPointer<SearchableGlassAppBar> guard(this);
  // Wraps a member function for a button, so that a tap arriving after the bar is gone does
  // nothing.
  auto call = [guard](void (SearchableGlassAppBar::*fn)()) {
    return [guard, fn] {
      if (guard) (guard.data()->*fn)();
    };
  };
  const QString clearTooltip = tamrix::tr("header_search_clear_tooltip");
  auto addClear = [&](bool compact) {
    _clearButton =
        compact ? sizedButton(GlassIcon::close, QString(), call(&SearchableGlassAppBar::clearField), 20 * scale,
                              QSize(36, 40))
                : new HeaderIconAction(GlassIcon::close, clearTooltip, call(&SearchableGlassAppBar::clearField), 22);
    // Sets the state for the text as it is now; `_onTextChanged` keeps it up to date afterwards.
    _clearButton->setVisible(!_field->text().isEmpty());
    if (!compact) row->addSpacing(8);
    row->addWidget(_clearButton);
  };
  _field->setPlaceholderText(_config.searchHint);
  _field->setAccessibleName(_config.searchHint);
  _applyFieldStyle();
  auto fieldIn = [&](bool compact) {
    auto* frame = new SearchFieldFrame(compact);
    auto* fr = new QHBoxLayout(frame);
    fr->setContentsMargins(compact ? 10 : 36, 0, 4, 0);
    fr->setSpacing(0);
    // Changing the parent hides a widget, hence the explicit `show`.
    _field->setParent(frame);
    _field->show();
    _field->setCursorMoveStyle(Qt::LogicalMoveStyle);
    if (compact && _config.hideCompactCursor) {
      _field->setStyleSheet(QStringLiteral("QLineEdit { caret-color: transparent; }"));
    } else {
      _field->setStyleSheet(QString());
    }
    fr->addWidget(_field, 1);
    // The compact row places its history button beside the frame instead, further below.
    if (!compact && historyEnabled()) {
      fr->addWidget(sizedButton(GlassIcon::history, tamrix::tr("header_search_history_tooltip"),
                                call(&SearchableGlassAppBar::showSearchHistory), 20, QSize(32, 32)));
    }
    return frame;
  };

  // The search form leaves the leading view out; it stays a hidden child of the bar until a later
  // form places it again.
  if (_config.leading && form() != 1) {
    _config.leading->setParent(_body);
    row->addWidget(_config.leading, 0, Qt::AlignVCenter);
    row->addSpacing(8);
  }
  if (form() == 0) {
    // The title follows 60% of the button scale's growth: a scale of 1.5 gives 18 * 1.3 = 23.4.
    const double titleSize = 18 * (1 + 0.6 * (scale - 1));
    auto* title =
        new GlassText(_config.title, titleSize, 700, [](const GlassStyle& st) { return st.scheme.onSurface; });
    title->setSingleLine(true);
    // Without an accessory the title takes the spare width and has the connection line under it.
    // With one, the title gets a fixed width, 140 by default, and the accessory stretches.
    if (!_config.titleAccessory) {
      auto* block = new QWidget;
      auto* col = new QVBoxLayout(block);
      col->setContentsMargins(0, 0, 0, 0);
      col->setSpacing(0);
      col->addStretch(1);
      col->addWidget(title);
      col->addWidget(new HeaderConnectionLine(false));
      col->addStretch(1);
      row->addWidget(block, 1);
    } else {
      title->setFixedWidth(int(_config.titleWidth.value_or(140)));
      row->addWidget(title);
      row->addSpacing(12);
      _config.titleAccessory->setParent(_body);
      row->addWidget(_config.titleAccessory, 1);
      row->addSpacing(8);
    }
    row->addSpacing(8);
    row->addWidget(
        new HeaderIconAction(GlassIcon::search, _config.searchHint, call(&SearchableGlassAppBar::openSearch), 24));
  } else if (form() == 1) {
    auto* back =
        new HeaderIconAction(GlassIcon::back, QStringLiteral("Назад"), call(&SearchableGlassAppBar::closeSearch), 24);
    back->setOnSurfaceColor(true);
    row->addWidget(back);
    row->addSpacing(8);
    row->addWidget(fieldIn(false), 1);
    if (_config.showDateRangeButton) row->addWidget(_calendarButton(true));
    addClear(false);
    // The new row must take over the current fade value: 0 right after `openSearch`, or somewhere
    // in between when `setConfig` rebuilds during a fade.
    TransitionEffect::apply(_body, _fade, 1, {0.5, 0.5}, 0);
  } else {
    // While idle, the left group stretches over the space the field would take, which keeps the
    // buttons after it at the right edge.
    if (!_searching) {
      auto* left = new QHBoxLayout;
      left->setSpacing(0);
      left->addWidget(sizedButton(GlassIcon::search, _config.searchHint, call(&SearchableGlassAppBar::openSearch),
                                  22 * scale, QSize(40, 40)));
      if (_config.showDateRangeButton) {
        left->addSpacing(2);
        left->addWidget(_calendarButton(true));
      }
      left->addStretch(1);
      row->addLayout(left, 1);
    } else {
      auto* back =
          sizedButton(GlassIcon::back, QString(), call(&SearchableGlassAppBar::closeSearch), 22 * scale, QSize(40, 40));
      back->setOnSurfaceColor(true);
      row->addWidget(back);
      row->addWidget(fieldIn(true), 1);
      if (_config.showDateRangeButton) row->addWidget(_calendarButton(false));
      if (historyEnabled()) {
        row->addWidget(sizedButton(GlassIcon::history, tamrix::tr("header_search_history_tooltip"),
                                   call(&SearchableGlassAppBar::showSearchHistory), 20 * scale, QSize(36, 40)));
      }
      addClear(true);
    }
    if (_config.filtersActive) {
      row->addSpacing(2);
      row->addWidget(sizedButton(GlassIcon::filterOff, tamrix::tr("header_search_clear_filters_tooltip"),
                                 call(&SearchableGlassAppBar::clearAllFilters), 20 * scale, QSize(36, 40)));
    }
  }
  if (form() != 1 && !_config.actions.empty()) {
    row->addSpacing(8);
    for (QWidget* a : _config.actions) {
      a->setParent(_body);
      row->addWidget(a, 0, Qt::AlignVCenter);
    }
  }
  _body->show();
  update();
}

void SearchableGlassAppBar::_applyFieldStyle() {
  const GlassStyle& s = glassStyleOf(this);
  QPalette pal = _field->palette();
  pal.setColor(QPalette::Text, s.scheme.onSurface);
  pal.setColor(QPalette::PlaceholderText, withAlpha(s.scheme.onSurfaceVariant, 0.7));
  // A transparent base lets the fill painted by the frame show through the field.
  pal.setColor(QPalette::Base, Qt::transparent);
  _field->setPalette(pal);
  _field->setFont(glassFont(s, 15));
}

void SearchableGlassAppBar::showEvent(QShowEvent* event) {
  _applyFieldStyle();
  QWidget::showEvent(event);
}

// The field holds copies of the style's colours and font, so they are taken again when the style
// or the parent changes, and on show.
void SearchableGlassAppBar::changeEvent(QEvent* event) {
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _applyFieldStyle();
  QWidget::changeEvent(event);
}

void SearchableGlassAppBar::setConfig(Config config) {
  // The old config is kept for comparison. The sync must come before `_rebuild`, because it may
  // change `_searching` and so the form to build.
  const Config previous = _config;
  _config = std::move(config);
  if (previous.searchController != _config.searchController) {
    if (_controller) _controller->_detach(this);
    _controller = _config.searchController;
    if (_controller) _controller->_attach(this);
  }
  _syncExternal(previous);
  _rebuild();
}

// Applies a query or scope change from the owner to the field. Nothing happens during a local
// edit, when the owner is usually echoing text just typed, or when the scope is unchanged and the
// query is absent or already shown.
void SearchableGlassAppBar::_syncExternal(const Config& previous) {
  const bool scopeChanged = _config.searchScopeKey != previous.searchScopeKey;
  const bool queryChanged = _config.searchQuery != previous.searchQuery;
  if ((!scopeChanged && !queryChanged) || _localEdit) return;
  if (!scopeChanged && !_config.searchQuery) return;
  const QString q = _config.searchQuery.value_or(QString());
  if (!scopeChanged && _field->text() == q) return;
  // A scope switch with no query closes an open search unless it was opened less than 1500 ms ago:
  // opened at 10000, it survives a switch at 10900 and closes at 11500.
  if (scopeChanged && _searching && q.isEmpty()) {
    // A search the user just opened survives a scope switch that lands in the same moment.
    if (_openedAtMs && _clock.nowMs() - *_openedAtMs < 1500) return;
    _quietClose();
    return;
  }
  if (!_config.searchQuery) return;
  if (!_localEdit && _field->text() != q) {
    _settingText = true;
    _field->setText(q);
    _field->setCursorPosition(int(q.size()));
    _settingText = false;
  }
  // A query from outside opens the search at full fade, without animation. The reverse does not
  // hold: an empty query in the same scope clears the text but leaves the search open.
  if (!q.isEmpty() && !_searching) {
    _searching = true;
    _anim->stop();
    _fadeDone = nullptr;
    _fade = 1;
    _scheduleFocus();
  }
}

// Closes without callbacks, history or animation, since the change came from the owner. It does
// not rebuild; `setConfig` does that right after.
void SearchableGlassAppBar::_quietClose() {
  _settingText = true;
  _field->clear();
  _settingText = false;
  _field->clearFocus();
  _anim->stop();
  _fadeDone = nullptr;
  _fade = 0;
  _searching = false;
  _openedAtMs.reset();
}

// Focus waits for the end of the frame, when the new row is in place. The search may have closed
// by then, so `_searching` is checked again.
void SearchableGlassAppBar::_scheduleFocus() {
  QPointer<SearchableGlassAppBar> guard(this);
  FrameScheduler::instance().addPostFrameCallback([guard] {
    if (guard && guard->_searching) guard->_field->setFocus();
  });
}

// Fades to the open or closed end and then runs `done`. With a zero duration `done` runs before
// this returns, so callers must expect the row to be rebuilt already.
void SearchableGlassAppBar::_runFade(bool forward, std::function<void()> done) {
  _anim->stop();
  // An animation stopped midway emits no `finished`, so its completion is dropped by hand; the
  // zero-duration path below never stores a new one.
  _fadeDone = nullptr;
  const double target = forward ? 1 : 0;
  const int duration = glassStyleOf(this).duration(glassStyleOf(this).searchFadeMs);
  if (duration <= 0) {
    _fade = target;
    if (_body && form() == 1) TransitionEffect::apply(_body, _fade, 1, {0.5, 0.5}, 0);
    if (done) done();
    return;
  }
  // A fade that is cut short by the next one hands its completion over: only the last runs.
  _fadeDone = std::move(done);
  // Starting from the current value makes a fade reversed at 0.4 go back from 0.4 instead of
  // jumping.
  _anim->setStartValue(_fade);
  _anim->setEndValue(target);
  _anim->setDuration(duration);
  _anim->setEasingCurve(QEasingCurve::InOutQuad);
  _anim->start();
}

// `_fade` is set to 0 before the rebuild so that the new row does not flash at full strength. When
// a search is already open, this just asks for focus again.
void SearchableGlassAppBar::openSearch() {
  if (!_searching) {
    _openedAtMs = _clock.nowMs();
    _searching = true;
    _fade = 0;
    _rebuild();
    _runFade(true, {});
  }
  _scheduleFocus();
}

// The query is remembered before the field is cleared, as it is read from there. `_searching`
// stays true until the fade completes, so the search row remains in place during it. The compact
// row shows no fade but still waits out its duration.
void SearchableGlassAppBar::closeSearch() {
  _rememberCurrentSearch();
  _openedAtMs.reset();
  _settingText = true;
  _field->clear();
  _settingText = false;
  _field->clearFocus();
  QPointer<SearchableGlassAppBar> guard(this);
  _runFade(false, [guard] {
    if (!guard) return;
    guard->_searching = false;
    guard->_rebuild();
  });
  // Null when the fade had no duration, because the row was then already rebuilt without this
  // button.
  if (_clearButton) _clearButton->hide();
  if (_config.onSearchChanged) _config.onSearchChanged(QString());
  if (_config.onSearchClosed) _config.onSearchClosed();
}

// Key and query are trimmed first; a blank one, or no history object, stores nothing.
void SearchableGlassAppBar::_rememberCurrentSearch() {
  const QString key = _config.historyKey.trimmed();
  const QString query = _field->text().trimmed();
  if (key.isEmpty() || query.isEmpty() || !_history) return;
  try {
    _history->remember(key, query);
  } catch (const std::exception& e) {
    // History is best effort; closing never waits for it or fails on it.
    AppLogger::instance().w(QStringLiteral("⚠️ search history: ") + QString::fromUtf8(e.what()));
  }
}

// The clear button is updated before the `_settingText` check, so it also follows text set by
// code.
void SearchableGlassAppBar::_onTextChanged(const QString& text) {
  if (_clearButton) _clearButton->setVisible(!text.isEmpty());
  if (_settingText) return;
  // Set before the callback, because the owner may call `setConfig` from inside it. The flag lasts
  // until the end of the frame, which also covers an answer that comes slightly later.
  _localEdit = true;
  if (_config.onSearchChanged) _config.onSearchChanged(text);
  QPointer<SearchableGlassAppBar> guard(this);
  FrameScheduler::instance().addPostFrameCallback([guard] {
    if (guard) guard->_localEdit = false;
  });
}

// Goes through `textChanged`, so the owner hears of it as typing; setting the same text again
// signals nothing.
void SearchableGlassAppBar::typeText(const QString& text) { _field->setText(text); }

void SearchableGlassAppBar::submit() { _rememberCurrentSearch(); }

// Clears silently and then runs the text-change step by hand, so the owner gets exactly one
// notice, even if the field was already empty.
void SearchableGlassAppBar::clearField() {
  _settingText = true;
  _field->clear();
  _settingText = false;
  _onTextChanged(QString());
}

void SearchableGlassAppBar::clearAllFilters() {
  // The owner's handler replaces the whole default reset, so the text, the range and the open
  // search are then left to it.
  if (_config.onClearAllFilters) {
    _config.onClearAllFilters();
    return;
  }
  _rememberCurrentSearch();
  // If the bar holds the range itself, this rebuilds the row at once in its present form; the end
  // of the fade rebuilds it again as closed.
  _commitDateRange(std::nullopt);
  _openedAtMs.reset();
  _settingText = true;
  _field->clear();
  _settingText = false;
  _field->clearFocus();
  if (_config.onSearchChanged) _config.onSearchChanged(QString());
  if (_config.onSearchClosed) _config.onSearchClosed();
  QPointer<SearchableGlassAppBar> guard(this);
  _runFade(false, [guard] {
    if (!guard) return;
    guard->_searching = false;
    guard->_rebuild();
  });
}

// With a handler, nothing changes here until the owner passes a new config; the bar's own range
// needs the rebuild to recolour the calendar button.
void SearchableGlassAppBar::_commitDateRange(const std::optional<DateRange>& range) {
  if (_config.onDateRangeChanged) {
    _config.onDateRangeChanged(range);
  } else {
    _ownRange = range;
    _rebuild();
  }
}

// The bar may be destroyed while the picker is open, so after the wait its members are reached
// only through the guard. With no range set, the picker starts from the last seven days.
QCoro::Task<void> SearchableGlassAppBar::pickDateRange() {
  QPointer<SearchableGlassAppBar> guard(this);
  const DateRange initial = effectiveDateRange().value_or(lastSevenDays(QDateTime::currentDateTime()));
  std::optional<QRect> anchor;
  QWidget* window = this->window();
  // A hidden button or one not yet laid out gives no useful position, so the anchor stays empty.
  if (_locatingCalendar && _locatingCalendar->isVisible() && _locatingCalendar->width() > 0) {
    anchor = QRect(_locatingCalendar->mapTo(window, QPoint(0, 0)), _locatingCalendar->size());
  }
  // Keeps the part before the underscore: "de_DE" gives "de".
  const QString language = QLocale().name().section(QLatin1Char('_'), 0, 0);
  const auto result = co_await showCompactDateRangePicker(window, anchor, initial, language);
  if (!guard) co_return;
  guard->_commitDateRange(result);
}

void SearchableGlassAppBar::showSearchHistory() {
  const QString key = _config.historyKey.trimmed();
  if (key.isEmpty() || !_history) return;
  const QStringList entries = _history->entries(key);
  if (entries.isEmpty()) return;
  QWidget* window = this->window();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.3f));
  QPointer<GlassOverlay> overlayGuard(overlay);
  QPointer<SearchableGlassAppBar> guard(this);
  // The bar and the overlay are guarded separately, so choosing an entry still closes the panel
  // when the bar has gone.
  auto* panel = new HistoryPanel(entries, [guard, overlayGuard](const QString& text) {
    if (guard) {
      guard->_field->setText(text);  // runs the text-change step
      guard->_field->setCursorPosition(int(text.size()));
    }
    if (overlayGuard) overlayGuard->close();
  });
  panel->setObjectName(QStringLiteral("search_history_panel"));
  overlay->setCard(panel, [](const QSize& w, QWidget* card) {
    // Leaves 12 pixels at each side up to a width of 520, then centres: a window of 400 gives 376
    // at x = 12, one of 1000 gives 520 at x = 240.
    const int width = int(std::min(w.width() - 24.0, 520.0));
    return QRect((w.width() - width) / 2, w.height() - card->height() - 12, width, card->height());
  });
  overlay->open();
}

void SearchableGlassAppBar::paintEvent(QPaintEvent*) {
  if (_config.plain || !_body) return;
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(_body->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QColor shadow = withAlpha(Qt::black, s.dark ? 0.18 : 0.08);
  const QColor top = withAlpha(s.scheme.surface, 0.85), bottom = withAlpha(s.scheme.surface, 0.80);
  // Holds every value in the drawing below that can vary; radius, offsets and border are
  // constants. Anything new that varies must be added, or the cached layer would go on showing the
  // old look.
  const QString key = QStringLiteral("%1,%2,%3x%4/%5/%6,%7")
                          .arg(frame.x())
                          .arg(frame.y())
                          .arg(frame.width())
                          .arg(frame.height())
                          .arg(shadow.rgba(), 0, 16)
                          .arg(top.rgba(), 0, 16)
                          .arg(bottom.rgba(), 0, 16);
  _frameLayer.paint(p, rect(), key, [&](QPainter& lp) {
    paintShadows(lp, frame, 18, {{shadow, {0, 4}, 12}});
    const QPainterPath path = roundedPath(frame, 18);
    lp.fillPath(path, verticalGradient(frame, top, bottom));
    lp.setPen(QPen(withAlpha(Qt::white, 0.10), 1));
    lp.drawPath(path);
  });
}

}  // namespace tamrix

#include "searchable_glass_app_bar.moc"
#include "design/glass_style.h"

/*
 * Draws the settings row for app updates and turns taps on it into provider calls or the caller's
 * callbacks. Each `changed` signal of the provider runs `_refresh`, which asks `UpdateCardRules`
 * for a subtitle and an action row and rebuilds only the half that differs from what is shown. A
 * chip's click goes through `_runChip`: pausing and the three ways of going on act on the
 * provider, while install, download and check all end in the one `mainAction` callback. The frame
 * of the card is built once in the constructor; the contents of the chip row are replaced as a
 * whole.
 */
#include "features/settings/widgets/settings_update_card.h"

#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_tile.h"
#include "providers/update_provider.h"
#include "strings/tr.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/glass_text.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The four hues ignore the theme; only `plain` reads the style, as the surface's text colour at 60
// %. It breaks out to the last return, which also gives a colour for a value outside the enum.
QColor toneColor(UpdateCardRules::Tone tone, const GlassStyle& s) {
  switch (tone) {
    case UpdateCardRules::Tone::error: return FixedHues::red();
    case UpdateCardRules::Tone::orange: return FixedHues::orange();
    case UpdateCardRules::Tone::green: return FixedHues::green();
    case UpdateCardRules::Tone::grey: return FixedHues::grey();
    case UpdateCardRules::Tone::plain: break;
  }
  return withAlpha(s.scheme.onSurface, 0.6);
}

// Two pairs of actions share a glyph (resume and continue, forced resume and check), so there the
// label tells them apart. The switch has no default case, which lets a compiler warn here when an
// action is added; until it is handled, the new one gets no glyph.
GlassIcon chipIcon(UpdateCardRules::ChipAction action) {
  switch (action) {
    case UpdateCardRules::ChipAction::pause: return GlassIcon::moreVert;
    case UpdateCardRules::ChipAction::forceResume: return GlassIcon::refresh;
    case UpdateCardRules::ChipAction::resume:
    case UpdateCardRules::ChipAction::continueDownload: return GlassIcon::chevronRight;
    case UpdateCardRules::ChipAction::install: return GlassIcon::check;
    case UpdateCardRules::ChipAction::download: return GlassIcon::add;
    case UpdateCardRules::ChipAction::check: return GlassIcon::refresh;
  }
  return GlassIcon::none;
}

// A 36 × 32 chip: the glyph only; its text is the tooltip and the accessible name.
class Chip : public QAbstractButton {
public:
  // Built without a parent: the layout that takes the chip puts it into the card. `paintEvent`
  // does not draw the button's text.
  Chip(GlassIcon icon, QColor color, const QString& label) : _icon(icon), _color(color) {
    setFixedSize(36, 32);
    setToolTip(label);
    setAccessibleName(label);
    setText(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    GlassKeyActivation::install(this);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset puts the 1 px pen on pixel centres: 36 × 32 becomes 35 × 31 from (0.5,
    // 0.5), so the border is neither blurred along its straight edges nor cut off.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(withAlpha(_color, 0.4), 1));
    p.setBrush(withAlpha(_color, isDown() ? 0.3 : 0.15));
    p.drawRoundedRect(r, 16, 16);
    // 24 * 0.72 is 17.28 px, centred at (36 - 17.28) / 2 = 9.36 from the left and (32 - 17.28) / 2
    // = 7.36 from the top.
    const double icon = 24 * 0.72;
    paintGlassIcon(p, _icon, QRectF((width() - icon) / 2, (height() - icon) / 2, icon, icon), _color);
    if (GlassFocusRing::isShown(this)) GlassFocusRing::paintFor(p, this, r, 16);
  }

private:
  GlassIcon _icon;
  QColor _color;
};

// Lives only while the action row asks for its indicator. The timer is a child of the widget, so
// the animation ends when `_refresh` removes the spinner.
class UpdateCardSpinner : public QWidget {
public:
  UpdateCardSpinner() {
    setFixedSize(20, 20);
    auto* timer = new QTimer(this);
    timer->setInterval(50);
    connect(timer, &QTimer::timeout, this, [this] {
      // 20 ticks of 0.05 at 50 ms make about one turn a second; `fmod` keeps the phase below 1.
      _phase = std::fmod(_phase + 0.05, 1.0);
      update();
    });
    timer->start();
    setAccessibleName(QStringLiteral("Загрузка..."));
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassSpinner(p, QRectF(rect()).adjusted(1, 1, -1, -1), FixedHues::orange(), 2, _phase);
  }

private:
  double _phase = 0;
};

class Bar : public QWidget {
public:
  Bar() { setFixedHeight(2); }
  // No fill hides the bar, and a hidden widget takes no room in the column. Call this only once
  // the bar is in the card: `setVisible(true)` on a widget without a parent would open it as a
  // window.
  void set(std::optional<double> fill, QColor color) {
    _fill = fill;
    _color = color;
    setVisible(fill.has_value());
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(FixedHues::grey(), 0.2));
    p.drawRoundedRect(QRectF(rect()), 2, 2);
    p.setBrush(_color);
    // The fill is a share of the width, clamped to 0..1: 0.25 of a 200 px bar paints 50 px, and
    // 1.2 paints the whole bar.
    p.drawRoundedRect(QRectF(0, 0, width() * std::clamp(_fill.value_or(0), 0.0, 1.0), height()), 2, 2);
  }

private:
  std::optional<double> _fill;
  QColor _color;
};

}  // namespace

SettingsUpdateCard::SettingsUpdateCard(UpdateProvider* provider, Actions actions, QWidget* parent)
    : QWidget(parent), _provider(provider), _callbacks(std::move(actions)) {
  setObjectName(QStringLiteral("settings_update_card"));
  setCursor(Qt::PointingHandCursor);
  // The card itself is a Tab stop: Enter or Space does what a tap on it does.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(tamrix::tr(QStringLiteral("check_updates")));
  GlassKeyActivation::install(this, [this] {
    if (_callbacks.onTap) _callbacks.onTap();
  });
  auto* column = new QVBoxLayout(this);
  // The left margin keeps the texts clear of the icon box that `paintEvent` draws at x = 14 with a
  // width of 40: 14 + 40 + 14 = 68 px. Change the two together.
  column->setContentsMargins(14 + 40 + 14, 14, 14, 14);
  column->setSpacing(4);
  auto* title = new GlassText(tamrix::tr(QStringLiteral("check_updates")), 15, 600,
                              [](const GlassStyle& s) { return s.scheme.onSurface; });
  title->setObjectName(QStringLiteral("update_title"));
  column->addWidget(title);
  _subtitleText = new GlassText(QString(), 13, 400, [](const GlassStyle& s) { return withAlpha(s.scheme.onSurface, 0.6); });
  _subtitleText->setObjectName(QStringLiteral("update_subtitle"));
  column->addWidget(_subtitleText);
  _bar = new Bar;
  _bar->setObjectName(QStringLiteral("update_bar"));
  column->addWidget(_bar);
  column->addSpacing(10);
  _row = new QHBoxLayout;
  _row->setContentsMargins(0, 0, 0, 0);
  _row->setSpacing(8);
  column->addLayout(_row);
  if (_provider) connect(_provider, &UpdateProvider::changed, this, &SettingsUpdateCard::_refresh);
  _refresh();
}

// Works from a fresh state, not from what changed, so it may run at any time. The comparisons also
// protect the user's input: replacing the chips on every progress signal would take away the one
// being pressed or holding the focus.
void SettingsUpdateCard::_refresh() {
  const UpdateCardRules::State state =
      _provider ? UpdateCardRules::State::of(*_provider) : UpdateCardRules::State{};
  const UpdateCardRules::Subtitle subtitle = UpdateCardRules::subtitle(state);
  const UpdateCardRules::ActionRow actions = UpdateCardRules::actionRow(state);
  const GlassStyle& s = glassStyleOf(this);
  // On the first run the stored values are still the defaults. A result equal to them would
  // otherwise leave the bar and the row as the constructor made them.
  if (_first || !(subtitle == _subtitle)) {
    _subtitle = subtitle;
    const UpdateCardRules::Tone tone = subtitle.tone;
    _subtitleText->setColor([tone](const GlassStyle& st) { return toneColor(tone, st); });
    _subtitleText->setText(subtitle.text);
    _subtitleText->setMaxLines(subtitle.maxLines);
    _subtitleText->setWeight(subtitle.weight);
    setAccessibleDescription(subtitle.text);
    static_cast<Bar*>(_bar)->set(subtitle.bar, toneColor(subtitle.barTone, s));
  }
  if (_first || !(actions == _actions)) {
    _actions = actions;
    // `takeAt` hands the item to the caller, so it is deleted here, while its widget only goes
    // later: a refresh may be set off by a chip's own click, and that button must outlive its
    // signal. The stretch has no widget.
    while (QLayoutItem* item = _row->takeAt(0)) {
      if (QWidget* w = item->widget()) {
        w->hide();
        w->deleteLater();
      }
      delete item;
    }
    if (actions.indicator) _row->addWidget(new UpdateCardSpinner);
    for (size_t i = 0; i < actions.chips.size(); ++i) {
      const UpdateCardRules::Chip& chip = actions.chips[i];
      auto* button = new Chip(chipIcon(chip.action), toneColor(chip.tone, s), chip.label);
      button->setObjectName(QStringLiteral("update_chip_%1").arg(int(i)));
      // Copied for the lambda, because `chip` refers to the local `actions`, which is gone by the
      // time of a click.
      const UpdateCardRules::ChipAction action = chip.action;
      connect(button, &QAbstractButton::clicked, this, [this, action] { _runChip(action); });
      _row->addWidget(button);
    }
    // The stretch holds the chips at the left and pushes the reset button to the right edge.
    _row->addStretch(1);
    if (actions.reset) {
      auto* reset = new Chip(GlassIcon::history, FixedHues::red(), tamrix::tr(QStringLiteral("tooltip_reset_update")));
      reset->setObjectName(QStringLiteral("update_reset"));
      connect(reset, &QAbstractButton::clicked, this, [this] {
        if (_callbacks.reset) _callbacks.reset();
      });
      _row->addWidget(reset);
    }
  }
  _first = false;
  // Counts each refresh, including one that found nothing to replace.
  ++_rebuilds;
  update();
}

void SettingsUpdateCard::_runChip(UpdateCardRules::ChipAction action) {
  // The guarded pointer turns null when the provider is destroyed. From then on a chip does
  // nothing, not even `mainAction`.
  if (!_provider) return;
  switch (action) {
    case UpdateCardRules::ChipAction::pause: _provider->pauseDownload(); break;
    case UpdateCardRules::ChipAction::forceResume: _provider->forceResumeDownload(); break;
    case UpdateCardRules::ChipAction::resume: _provider->resumeDownload(); break;
    case UpdateCardRules::ChipAction::continueDownload: _provider->startDownload(); break;
    case UpdateCardRules::ChipAction::install:
    case UpdateCardRules::ChipAction::download:
    case UpdateCardRules::ChipAction::check:
      if (_callbacks.mainAction) _callbacks.mainAction();
      break;
  }
}

void SettingsUpdateCard::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  SettingsTile::paintIconBox(p, QRectF(14, 14, 40, 40), GlassIcon::refresh, FixedHues::orange400(),
                             FixedHues::orangeDeep());
  if (GlassFocusRing::isShown(this)) GlassFocusRing::paintFor(p, this, QRectF(rect()).adjusted(1, 1, -1, -1), 12);
}

void SettingsUpdateCard::mouseReleaseEvent(QMouseEvent* event) {
  // Qt sends the release to the widget that got the press, even when the pointer has left it. The
  // `contains` test therefore lets the user cancel a tap by dragging off the card.
  if (rect().contains(event->position().toPoint()) && _callbacks.onTap) _callbacks.onTap();
  QWidget::mouseReleaseEvent(event);
}

}  // namespace tamrix

/*
 * Lays out and paints the call's name, status line, connection dot and badge chips, in one
 * arrangement for video and another for voice. setState is the way in for data: it drops an equal
 * state, otherwise stores it, moves the mini avatar and schedules a paint. The text is painted
 * while the minimise button and the avatar are child widgets, so the placing methods and
 * paintEvent must agree on the same offsets. Chip painting, tooltips and accessible controls share
 * _chipRect for the same reason.
 */
#include "features/calls/screens/active_call/call_status_header.h"

#include "design/call_icons.h"
#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/call_mini_avatar.h"
#include "widgets/glass/call_control_button.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QToolTip>

namespace tamrix {

namespace {

// Several model icons share one picture: all five encryption and verification kinds become the
// same shield, so their chips differ just by tint and text.
CallIcon chipIcon(CallBadgesModel::Icon icon) {
  using I = CallBadgesModel::Icon;
  switch (icon) {
    case I::gppBad:
    case I::shield:
    case I::verifiedUser:
    case I::enhancedEncryption:
    case I::noEncryption:
      return CallIcon::shield;
    case I::warning:
    case I::problem:
      return CallIcon::warning;
    case I::hourglass:
      return CallIcon::hourglass;
    case I::lock:
    case I::lockOutline:
      return CallIcon::lock;
    case I::bolt:
      return CallIcon::bolt;
    case I::equalizer:
      return CallIcon::equalizer;
    case I::speaker:
      break;
  }
  return CallIcon::volumeUp;
}

constexpr double kChip = 28;
// The video header's scrim: its opacity at the top edge and behind the text, which it keeps down
// to this share of the header's height before it fades out.
constexpr double kScrimTop = 0.6;
constexpr double kScrimBehindText = 0.55;
// On a header 64 high the scrim goes from 0.6 at the top to 0.55 at y 38.4, below the text's
// middle line at 32, and then fades to nothing.
constexpr double kScrimHeld = 0.6;

}  // namespace

CallStatusHeader::CallStatusHeader(std::function<void()> onMinimize, QWidget* parent) : QWidget(parent) {
  _minimize = new CallControlButton(CallControlButton::Look::glass, CallIcon::arrowDown,
                                    QStringLiteral("Свернуть звонок"), this);
  CallControlButton::Sizes sizes;
  sizes.size = 40;
  sizes.iconSize = 20;
  sizes.labelFontSize = 0;
  _minimize->setSizes(sizes);
  _minimize->setToolTip(QStringLiteral("Свернуть звонок"));
  _minimize->setObjectName(QStringLiteral("call_minimize"));
  connect(_minimize, &QAbstractButton::clicked, this, [onMinimize = std::move(onMinimize)] {
    if (onMinimize) onMinimize();
  });
}

QColor CallStatusHeader::phaseColor(CallPhase phase) {
  switch (phase) {
    case CallPhase::connected:
      return FixedHues::green();
    case CallPhase::connecting:
    case CallPhase::reconnecting:
    case CallPhase::preparing:
      return FixedHues::amber();
    case CallPhase::ringingIn:
    case CallPhase::ringingOut:
      return FixedColors::accentCyan();
    case CallPhase::failed:
    case CallPhase::ended:
      return FixedHues::red();
    case CallPhase::idle:
      break;
  }
  return FixedHues::grey();
}

QColor CallStatusHeader::tintColor(CallBadgesModel::Tint tint) {
  using T = CallBadgesModel::Tint;
  switch (tint) {
    case T::red:
      return FixedHues::redAccent();
    case T::orange:
      return FixedHues::orangeAccent();
    case T::cyan:
      return FixedColors::accentCyan();
    case T::amber:
    case T::warning:
      return FixedHues::amber();
    case T::green:
      return FixedHues::greenAccent();
    case T::lightGreen:
      return FixedHues::green();
    case T::deepOrange:
      return FixedHues::deepOrange();
    case T::info:
      break;
  }
  return FixedHues::blue();
}

void CallStatusHeader::attachAvatars(AvatarCacheService& avatars) {
  // The first cache wins; later calls change nothing.
  if (_mini) return;
  _mini = new CallMiniAvatar(avatars, this);
  // A state may have been set before the avatar existed, and a child added to a shown parent stays
  // hidden until it is made visible, so it is placed at once.
  _placeMiniAvatar();
}

bool CallStatusHeader::setState(const State& state) {
  if (state == _state) return false;
  // The parent is asked for a new layout just when the video mode or the number of chips changes,
  // so a running duration text repaints the header without laying out the view every second.
  const bool layout = state.video != _state.video || state.chips.size() != _state.chips.size();
  _state = state;
  if (layout) updateGeometry();
  _placeMiniAvatar();
  update();
  return true;
}

// Must use the same font, weight and elision limits as the status line in paintEvent; otherwise
// the avatar would drift over the status or the name.
double CallStatusHeader::_videoStatusWidth() const {
  QFont font = this->font();
  font.setPixelSize(isCompact() ? 13 : 15);
  font.setWeight(QFont::Medium);
  const QFontMetricsF status(font);
  return status.horizontalAdvance(status.elidedText(statusLine(), Qt::ElideRight, isCompact() ? 140 : 200));
}

void CallStatusHeader::_placeMiniAvatar() {
  if (!_mini) return;
  _mini->setVisible(_state.video);
  if (!_state.video) return;
  // With a status 50 px wide and a 36 px avatar the circle spans x 78 to 114, and paintEvent
  // starts the name 10 px later at 124.
  const double size = _miniSize();
  _mini->setPeer(_state.avatarUrl, _state.title, size);
  // The avatar keeps its glow's margin around the circle: the circle is centred on its place
  // between the status and the name, on the line's middle.
  const QPointF centre(16 + _videoStatusWidth() + 12 + size / 2, 12 + 40 / 2.0);
  const QSize box = _mini->sizeHint();
  _mini->setGeometry(int(std::lround(centre.x() - box.width() / 2.0)),
                     int(std::lround(centre.y() - box.height() / 2.0)), box.width(), box.height());
}

QString CallStatusHeader::statusLine() const {
  return _state.phase == CallPhase::connected ? _state.durationText : _state.statusText;
}

// A video header is short of width, a voice block short of height. A compact video header moves
// its chips to a second row, hence 96 high in sizeHint instead of 64.
bool CallStatusHeader::isCompact() const { return _state.video ? width() < 430 : height() < 300; }

QSize CallStatusHeader::sizeHint() const {
  if (_state.video) return {600, isCompact() ? 96 : 64};
  return {600, 300};
}

QRectF CallStatusHeader::_chipRect(int index) const {
  const int count = int(_state.chips.size());
  if (_state.video) {
    // Chips are packed to the left of the minimise button. At a width of 600 the limit is 600 - 16
    // - 40 - 10 = 534, so three chips start at 438, 470 and 502. With no chips, index 0 yields 534
    // itself, which paintEvent uses as the limit for the name.
    const double right = width() - 16 - 40 - 10;
    return QRectF(right - (count - index) * (kChip + 4), isCompact() ? 58 : 18, kChip, kChip);
  }
  // The row is centred with a gap of 4 between chips: three take 3 * 28 + 2 * 4 = 92, so at a
  // width of 600 the first starts at 254.
  const double total = count * kChip + (count - 1) * 4;
  const double top = height() / 2.0 + (isCompact() ? 34 : 44);
  return QRectF(width() / 2.0 - total / 2 + index * (kChip + 4), top, kChip, kChip);
}

// The index must be below paintedControlCount. A chip is read out as its label and text, or the
// text alone when it has no label.
PaintedControl CallStatusHeader::paintedControl(int index) const {
  PaintedControl control;
  control.role = QAccessible::StaticText;
  control.name = _state.chips[size_t(index)].label.isEmpty()
                     ? _state.chips[size_t(index)].text
                     : _state.chips[size_t(index)].label + QStringLiteral(". ") + _state.chips[size_t(index)].text;
  control.rect = _chipRect(index);
  control.pressable = false;
  return control;
}

bool CallStatusHeader::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    for (int i = 0; i < int(_state.chips.size()); ++i) {
      if (_chipRect(i).contains(help->pos())) {
        QToolTip::showText(help->globalPos(), _state.chips[size_t(i)].text, this);
        return true;
      }
    }
    // The event is consumed between the chips too, so the tip of the last chip goes away and
    // QWidget's own handling is skipped.
    QToolTip::hideText();
    return true;
  }
  return QWidget::event(event);
}

void CallStatusHeader::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _placeMinimize();
  _placeMiniAvatar();
}

void CallStatusHeader::_placeMinimize() {
  const QSize hint = _minimize->sizeHint();
  _minimize->setGeometry(width() - 16 - hint.width(), _state.video ? 12 : 12, hint.width(), hint.height());
}

void CallStatusHeader::paintEvent(QPaintEvent*) {
  ++_paints;
  // Setting an unchanged geometry does nothing, so placing the button on each paint does not cause
  // another one.
  _placeMinimize();
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // Over the video or the call's dark backdrop in both themes.
  const QColor fg = Qt::white;
  const QColor dot = phaseColor(_state.phase);
  const bool compact = isCompact();
  QFont font = this->font();
  if (_state.video) {
    // A bright camera picture would swallow the white text: the scheme's scrim lies under the
    // header as under the media viewer's top bar, held behind the text and faded out by the
    // bottom edge.
    QLinearGradient shade(0, 0, 0, height());
    shade.setColorAt(0, withAlpha(style.scheme.scrim, kScrimTop));
    shade.setColorAt(kScrimHeld, withAlpha(style.scheme.scrim, kScrimBehindText));
    shade.setColorAt(1, withAlpha(style.scheme.scrim, 0));
    p.fillRect(rect(), shade);
    font.setPixelSize(compact ? 13 : 15);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    const QFontMetricsF status(font);
    const QString line = status.elidedText(statusLine(), Qt::ElideRight, compact ? 140 : 200);
    double x = 16;
    p.setPen(withAlpha(fg, 0.9));
    // The text is clipped to its rectangle, so 2 px are spare for rounding.
    p.drawText(QRectF(x, 12, status.horizontalAdvance(line) + 2, 40), Qt::AlignVCenter, line);
    x += status.horizontalAdvance(line) + 12;
    // The peer's `CallMiniAvatar` stands between the status and the name.
    if (_mini && _mini->isVisible()) x += _miniSize() + 10;
    font.setPixelSize(compact ? 15 : 17);
    font.setWeight(QFont::DemiBold);
    p.setFont(font);
    const QFontMetricsF name(font);
    // A compact name may run up to the minimise button, since the chips are in the row below.
    // Otherwise it ends 24 px before the first chip, which holds the 8 px dot with 8 px on each
    // side. The floor of 40 keeps the width positive when the status and avatar have used up the
    // row.
    const double nameRoom = std::max(40.0, (compact ? width() - 16 - 40 - 6 : _chipRect(0).left() - 24) - x);
    const QString title = name.elidedText(_state.title, Qt::ElideRight, nameRoom);
    p.setPen(fg);
    p.drawText(QRectF(x, 12, nameRoom, 40), Qt::AlignVCenter, title);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    // The compact dot leads the chip row; the wide one follows the name as drawn, after elision.
    // Both are centred on the chips' height, at y 72 and 32.
    const double dotX = compact ? _chipRect(0).left() - 14 : x + name.horizontalAdvance(title) + 8;
    p.drawEllipse(QRectF(dotX, (compact ? 58 : 18) + kChip / 2 - 4, 8, 8));
  } else {
    font.setPixelSize(compact ? 22 : 28);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(fg);
    const QRectF nameBox(16, height() / 2.0 - (compact ? 40 : 48), width() - 32, compact ? 56 : 40);
    p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignBottom,
               QFontMetricsF(font).elidedText(_state.title, Qt::ElideRight, nameBox.width()));
    font.setPixelSize(_state.phase == CallPhase::connected ? (compact ? 16 : 18) : 16);
    font.setWeight(QFont::Medium);
    p.setFont(font);
    const QFontMetricsF metrics(font);
    const QString line = statusLine();
    // The extra 16 is the 8 px dot and its gap, so dot and text are centred as one: a 60 px text
    // at a width of 600 puts the dot at 262 and the text at 278.
    const double lineWidth = metrics.horizontalAdvance(line) + 16;
    const double top = height() / 2.0 + (compact ? 6 : 8);
    const double left = width() / 2.0 - lineWidth / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(dot, 0.5));
    // The 14 px halo starts 3 px up and left of the 8 px dot, so both share a centre.
    p.drawEllipse(QRectF(left - 3, top + 9 - 3, 14, 14));
    p.setBrush(dot);
    p.drawEllipse(QRectF(left, top + 9, 8, 8));
    p.setPen(_state.phase == CallPhase::connected ? withAlpha(fg, 0.7) : dot);
    p.drawText(QRectF(left + 16, top, lineWidth, 26), Qt::AlignVCenter | Qt::AlignLeft, line);
  }
  for (int i = 0; i < int(_state.chips.size()); ++i) {
    const QRectF box = _chipRect(i);
    const QColor tint = tintColor(_state.chips[size_t(i)].tint);
    p.setPen(QPen(withAlpha(tint, 0.55), 1));
    p.setBrush(withAlpha(tint, 0.14));
    p.drawRoundedRect(box, 8, 8);
    // The inset of 6.5 leaves a 15 px icon in the 28 px chip.
    paintCallIcon(p, chipIcon(_state.chips[size_t(i)].icon), box.adjusted(6.5, 6.5, -6.5, -6.5), tint);
  }
}

}  // namespace tamrix

/*
 * Draws the selection bar by hand and turns clicks into button signals, with no child widgets.
 * Painting and hit testing both take their geometry from buttonRect and their enabled state from
 * isEnabled, so a button is clickable where it is drawn. The stored model feeds both, and setModel
 * schedules the repaint that shows a new one.
 */
#include "features/conversation/screens/selection_toolbar.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screens/conversation_action_tile.h"

#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

namespace {
constexpr double kPad = 12;
constexpr double kGap = 8;
constexpr double kPillWidth = 124;
const QString kForwardLabel = QStringLiteral("Переслать");
}  // namespace

SelectionToolbar::SelectionToolbar(QWidget* parent) : QWidget(parent) {
  setFixedHeight(kHeight);
  setAccessibleName(ConversationSelection::countText(0));
}

void SelectionToolbar::setModel(const ConversationSelection::ToolbarVM& vm) {
  // An equal model stops here, so repeated updates cost neither a repaint nor a new accessible
  // name.
  if (vm == _vm) return;
  _vm = vm;
  setAccessibleName(ConversationSelection::countText(vm.count));
  update();
}

bool SelectionToolbar::isEnabled(Button button) const {
  switch (button) {
    case Button::close:
      return true;
    case Button::more:
      return _vm.moreEnabled;
    case Button::forward:
      return _vm.forwardEnabled;
    case Button::copy:
      return _vm.copyEnabled;
    case Button::remove:
      return _vm.deleteEnabled;
  }
  return false;
}

// The close and more buttons are laid out from the left edge, the other three from the right. In a
// bar 420 wide, delete starts at 420 - 12 - 36 = 372, copy at 372 - 8 - 36 = 328 and the pill at
// 328 - 8 - 124 = 196.
QRectF SelectionToolbar::buttonRect(Button button) const {
  const double top = (height() - kCircle) / 2.0;
  const double w = width();
  const double removeLeft = w - kPad - kCircle;
  const double copyLeft = removeLeft - kGap - kCircle;
  const double pillLeft = copyLeft - kGap - kPillWidth;
  switch (button) {
    case Button::close:
      return {kPad, top, kCircle, kCircle};
    case Button::more: {
      // After the count: its width is that of the widest count the bar shows.
      const double countWidth = fontMetrics().horizontalAdvance(ConversationSelection::countText(_vm.count)) + 4;
      // The more button moves with the measured text: with a countWidth of 94 it starts at 12 + 36
      // + 8 + 94 + 8 = 158.
      return {kPad + kCircle + kGap + countWidth + kGap, top, kCircle, kCircle};
    }
    case Button::forward:
      return {pillLeft, top, kPillWidth, kCircle};
    case Button::copy:
      return {copyLeft, top, kCircle, kCircle};
    case Button::remove:
      return {removeLeft, top, kCircle, kCircle};
  }
  return {};
}

void SelectionToolbar::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half pixel inset centres the one pixel border on whole pixels, which keeps it sharp and
  // inside the widget.
  const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(s.tokens.glassBorder, 1));
  // Its content is white in both themes: on a light theme the bar is the dark surface.
  p.setBrush(s.dark ? s.tokens.glassFill : withAlpha(FixedColors::darkSurface(), 0.86));
  p.drawRoundedRect(bar, s.barRadius, s.barRadius);

  const QColor white = Qt::white;
  auto dim = [&](Button b) { return isEnabled(b) ? 1.0 : 0.35; };
  // Paints a button's disc and returns the square for its icon: 36 less 9 on each side leaves 18.
  // It leaves the painter without a pen and with the disc's brush, so whatever is drawn next has
  // to set its own.
  auto circle = [&](Button b, const QColor& fill) {
    const QRectF r = buttonRect(b);
    p.setPen(Qt::NoPen);
    p.setBrush(isEnabled(b) ? fill : withAlpha(white, 0.1));
    p.drawEllipse(r);
    return r.adjusted(9, 9, -9, -9);
  };
  // The disc is an argument of the icon call, so it is painted before the icon and ends up beneath
  // it.
  paintGlassIcon(p, GlassIcon::close, circle(Button::close, withAlpha(white, 0.14)), white);

  QFont f = font();
  f.setWeight(QFont::DemiBold);
  p.setFont(f);
  p.setPen(white);
  const QRectF closeRect = buttonRect(Button::close);
  p.drawText(QRectF(closeRect.right() + kGap, 0, buttonRect(Button::more).left() - closeRect.right() - kGap, height()),
             Qt::AlignVCenter | Qt::AlignLeft, ConversationSelection::countText(_vm.count));

  // The more button's three dots.
  const QRectF more = circle(Button::more, withAlpha(white, 0.14));
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(white, dim(Button::more)));
  for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(more.center().x() + i * 6, more.center().y()), 1.8, 1.8);

  const QRectF pill = buttonRect(Button::forward);
  if (isEnabled(Button::forward)) {
    QLinearGradient accent(pill.topLeft(), pill.topRight());
    accent.setColorAt(0, s.accent);
    accent.setColorAt(1, s.accentViolet);
    p.setBrush(accent);
  } else {
    p.setBrush(withAlpha(white, 0.1));
  }
  // No pen is set since the dots, so the pill has no outline; half its height as radius makes the
  // ends full semicircles.
  p.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
  const QColor pillContent = withAlpha(white, dim(Button::forward));
  ConversationActionTile::paintIcon(p, ConversationActionTile::Icon::forward,
                                    QRectF(pill.left() + 12, pill.center().y() - 9, 18, 18), pillContent);
  p.setPen(pillContent);
  // The icon covers 12 to 30 from the pill's left edge, so a label starting at 36 leaves a gap of
  // 6.
  p.drawText(pill.adjusted(36, 0, -8, 0), Qt::AlignVCenter | Qt::AlignLeft, kForwardLabel);

  ConversationActionTile::paintIcon(p, ConversationActionTile::Icon::copy, circle(Button::copy, withAlpha(white, 0.14)),
                                    withAlpha(white, dim(Button::copy)));
  const QColor red = s.destructive;
  paintGlassIcon(p, GlassIcon::deleteBin, circle(Button::remove, withAlpha(red, 0.16)),
                 isEnabled(Button::remove) ? red : withAlpha(white, 0.35));
}

void SelectionToolbar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  for (Button b : {Button::close, Button::more, Button::forward, Button::copy, Button::remove}) {
    // The whole square around a disc counts as a hit, corners included. A disabled button fails
    // the test and the click ends without a signal.
    if (buttonRect(b).contains(event->position()) && isEnabled(b)) {
      Q_EMIT pressed(b);
      return;
    }
  }
}

}  // namespace tamrix

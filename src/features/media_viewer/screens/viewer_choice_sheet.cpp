/*
 * Paints a rounded dark panel of rows and reports which one was picked, by mouse or through the
 * painted-control interface. Painting and hit testing both take their rectangles from rowRect and
 * cancelRect, which stack below _rowsTop, so a layout change belongs there and in contentHeight. A
 * pick travels through choose to the chosen signal, where open turns it into the value its overlay
 * closes with. show waits for that value and hands back the row's index, or nothing.
 */
#include "features/media_viewer/screens/viewer_choice_sheet.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QFontMetrics>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

// Pixels. The handle area is reserved even without a title, so it is the least offset of the first
// row.
constexpr int kPadding = 16;
constexpr int kHandleArea = 24;
constexpr int kTitleHeight = 36;
constexpr int kCancelHeight = 44;

}  // namespace

// The message is a real child widget because painted text could not be selected. Its geometry here
// is provisional: the card callback in open sets it once the box's width is known.
ViewerChoiceSheet::ViewerChoiceSheet(Choices choices, QWidget* parent) : QWidget(parent), _choices(std::move(choices)) {
  setAttribute(Qt::WA_OpaquePaintEvent, false);
  _focus = new PaintedControlFocus(this, this);
  if (!_choices.message.isEmpty()) {
    auto* label = new QLabel(_choices.message, this);
    label->setObjectName(QStringLiteral("viewerChoiceMessage"));
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setStyleSheet(QStringLiteral("color: white;"));
    label->setGeometry(kPadding, kHandleArea + kTitleHeight, 300, 60);
  }
  _focus->refreshFocusPolicy();
}

// The 72 reserved for a message is the label's height of 68 set in open, plus a gap of 4. With
// title and message the rows start at 24 + 36 + 72 = 132, with neither at 24.
double ViewerChoiceSheet::_rowsTop() const {
  double top = kHandleArea;
  if (!_choices.title.isEmpty()) top += kTitleHeight;
  if (!_choices.message.isEmpty()) top += 72;
  return top;
}

// Must grow with whatever rowRect and cancelRect lay out. A title, three options and a cancel
// label give 60 + 180 + 16 + 52 = 308.
int ViewerChoiceSheet::contentHeight() const {
  double h = _rowsTop() + double(_choices.options.size()) * kRowHeight + kPadding;
  if (!_choices.cancelLabel.isEmpty()) h += kCancelHeight + 8;
  return int(h);
}

// The content height caps the result, so a short list gets a short panel: a 1280 × 800 window with
// factor 0.78, max width 520 and content 308 gives clamp(1248, 340, 520) = 520 wide and min(624,
// 308) = 308 high.
QSize ViewerChoiceSheet::boxFor(const QSize& window, double heightFactor, double maxWidth, int contentHeight) {
  // The inner max keeps the upper bound at 340 or more, since std::clamp is undefined when its
  // bounds cross.
  const double width = std::clamp(double(window.width()) - 32, 340.0, std::max(340.0, maxWidth));
  // A window under 284 high crosses the bounds: the window less the margins wins.
  const double upper = std::max(120.0, double(window.height()) - 24);
  const double height = std::min(std::clamp(heightFactor * window.height(), std::min(260.0, upper), upper),
                                 double(std::max(contentHeight, 120)));
  // The minimum of 340 can exceed the window: one 300 wide gets a box of 300.
  return QSize(int(std::min(width, double(window.width()))), int(height));
}

// Rows step by kRowHeight but are 4 pixels shorter, which leaves a gap belonging to no row. An
// index out of range gives an empty rectangle, which contains no point.
QRectF ViewerChoiceSheet::rowRect(int index) const {
  if (index < 0 || index >= int(_choices.options.size())) return {};
  return QRectF(8, _rowsTop() + index * kRowHeight, width() - 16, kRowHeight - 4);
}

QRectF ViewerChoiceSheet::cancelRect() const {
  if (_choices.cancelLabel.isEmpty()) return {};
  const double top = _rowsTop() + double(_choices.options.size()) * kRowHeight + 4;
  return QRectF(kPadding, top, width() - 2 * kPadding, kCancelHeight);
}

// Emits the index unchecked; a negative one means cancelled.
void ViewerChoiceSheet::choose(int index) { Q_EMIT chosen(index); }

// The cancel button, when present, takes the last index, right after the options. paintedControl
// and activatePaintedControl rely on that order.
int ViewerChoiceSheet::paintedControlCount() const {
  return int(_choices.options.size()) + (_choices.cancelLabel.isEmpty() ? 0 : 1);
}

// An index at or past the option count is taken for the cancel button, so callers must stay below
// paintedControlCount.
PaintedControl ViewerChoiceSheet::paintedControl(int index) const {
  PaintedControl control;
  if (index < int(_choices.options.size())) {
    const Option& option = _choices.options[size_t(index)];
    control.name = option.title;
    control.description = option.subtitle;
    control.rect = rowRect(index);
    control.radius = 14;
  } else {
    control.name = _choices.cancelLabel;
    control.rect = cancelRect();
    control.radius = 12;
  }
  return control;
}

void ViewerChoiceSheet::activatePaintedControl(int index) { choose(index < int(_choices.options.size()) ? index : -1); }

int ViewerChoiceSheet::focusedPaintedControl() const { return _focus->current(); }

void ViewerChoiceSheet::mouseReleaseEvent(QMouseEvent* event) {
  const QPointF p = event->position();
  for (int k = 0; k < paintedControlCount(); ++k) {
    // Stops at the first hit, so one release makes one choice and the event goes no further.
    if (paintedControl(k).rect.contains(p)) return activatePaintedControl(k);
  }
  QWidget::mouseReleaseEvent(event);
}

void ViewerChoiceSheet::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath panel;
  panel.addRoundedRect(QRectF(rect()), 24, 24);
  painter.fillPath(panel, MediaViewerColors::viewerDialog());
  painter.setPen(QPen(withAlpha(Qt::white, 30 / 255.0), 1));
  painter.drawPath(panel);
  // The drag handle.
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::white, 70 / 255.0));
  painter.drawRoundedRect(QRectF(width() / 2.0 - 20, 10, 40, 4), 2, 2);
  QFont font = painter.font();
  if (!_choices.title.isEmpty()) {
    QFont bold = font;
    bold.setBold(true);
    bold.setPixelSize(17);
    painter.setFont(bold);
    painter.setPen(Qt::white);
    painter.drawText(QRectF(kPadding, kHandleArea, width() - 2 * kPadding, kTitleHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, _choices.title);
  }
  for (int k = 0; k < int(_choices.options.size()); ++k) {
    const Option& option = _choices.options[size_t(k)];
    const QRectF row = rowRect(k);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::white, 10 / 255.0));
    painter.drawRoundedRect(row, 14, 14);
    // A disc of 36 pixels in the faint tint; the inset of 13 on each side leaves a dot of 10 in
    // the full colour.
    const QRectF badge(row.left() + 10, row.center().y() - 18, 36, 36);
    QColor tint = option.color;
    tint.setAlphaF(0.22f);
    painter.setBrush(tint);
    painter.drawEllipse(badge);
    painter.setBrush(option.color);
    painter.drawEllipse(badge.adjusted(13, 13, -13, -13));
    // The 20 taken off is the gap of 12 after the disc plus 8 before the row's right edge.
    const QRectF text(badge.right() + 12, row.top(), row.right() - badge.right() - 20, row.height());
    QFont title = font;
    title.setPixelSize(15);
    painter.setFont(title);
    painter.setPen(Qt::white);
    if (option.subtitle.isEmpty()) {
      painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, option.title);
    } else {
      // In a row 56 high the title gets 8 to 28 and the subtitle 28 to 50, measured from the row's
      // top.
      painter.drawText(text.adjusted(0, 8, 0, -row.height() / 2), Qt::AlignLeft | Qt::AlignVCenter, option.title);
      QFont sub = font;
      sub.setPixelSize(12);
      painter.setFont(sub);
      painter.setPen(withAlpha(Qt::white, 150 / 255.0));
      const QString elided = QFontMetrics(sub).elidedText(option.subtitle, Qt::ElideRight, int(text.width()));
      painter.drawText(text.adjusted(0, row.height() / 2, 0, -6), Qt::AlignLeft | Qt::AlignVCenter, elided);
    }
  }
  if (!_choices.cancelLabel.isEmpty()) {
    const QRectF cancel = cancelRect();
    painter.setPen(QPen(withAlpha(Qt::white, 60 / 255.0), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(cancel, 12, 12);
    QFont label = font;
    label.setPixelSize(15);
    painter.setFont(label);
    painter.setPen(Qt::white);
    painter.drawText(cancel, Qt::AlignCenter, _choices.cancelLabel);
  }
  // Painted last so that no row or button covers the ring.
  _focus->paintRing(painter, glassStyleOf(this).tokens, true);
}

GlassOverlay* ViewerChoiceSheet::open(QWidget* window, Choices choices) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.35f));
  auto* sheet = new ViewerChoiceSheet(std::move(choices), overlay);
  QPointer<GlassOverlay> guard(overlay);
  connect(sheet, &ViewerChoiceSheet::chosen, overlay, [guard](int index) {
    // An invalid QVariant stands for cancel, because row 0 is itself a valid value.
    if (guard) guard->close(index < 0 ? QVariant() : QVariant(index));
  });
  // Read from the sheet, as the parameter has been moved from. The callback below captures copies.
  const double factor = sheet->choices().heightFactor;
  const double maxWidth = sheet->choices().maxWidth;
  overlay->setCard(sheet, [factor, maxWidth](const QSize& size, QWidget* card) {
    auto* choice = static_cast<ViewerChoiceSheet*>(card);
    const QSize box = boxFor(size, factor, maxWidth, choice->contentHeight());
    // The label follows the box's width at each layout; its top must match the offset _rowsTop
    // assumes, with or without a title.
    if (auto* label = choice->findChild<QLabel*>(QStringLiteral("viewerChoiceMessage")))
      label->setGeometry(kPadding, kHandleArea + (choice->choices().title.isEmpty() ? 0 : kTitleHeight),
                         box.width() - 2 * kPadding, 68);
    return QRect((size.width() - box.width()) / 2, (size.height() - box.height()) / 2, box.width(), box.height());
  });
  overlay->open();
  return overlay;
}

QCoro::Task<std::optional<int>> ViewerChoiceSheet::show(QWidget* window, Choices choices) {
  QPointer<GlassOverlay> overlay(open(window, std::move(choices)));
  auto waiting = GlassOverlay::result(overlay);
  const std::optional<QVariant> result = co_await std::move(waiting);
  // Tests validity and not the number, so that picking row 0 is not mistaken for a dismissal.
  if (!result || !result->isValid()) co_return std::nullopt;
  const int index = result->toInt();
  co_return index;
}

}  // namespace tamrix

/*
 * Paints the reels of a new account's id and, below them, a status line that fades from a waiting
 * text to a finished one. The reels model drives the painting: each change it signals asks for a
 * repaint, and its completion travels through SlotMachineId to IdGenerationAnimation, which starts
 * a short delay and then the cross-fade. Painting reads the state on hand and changes none of the
 * reels. The view is placed by hand at the height its size hint gives, so the status line, its
 * partial repaints and the outer size hint all count from that same height.
 */
#include "features/onboarding/widgets/slot_machine_id.h"

#include "core/clock.h"
#include "design/glass_theme_host.h"
#include "design/shell_palette.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QAccessible>
#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Space between the frame's edge and the row of slots. sizeHint and paintEvent both count with it,
// so the hint follows when it changes.
constexpr double kFramePadX = 16;
constexpr double kFramePadY = 20;

// A pixel size must be above zero, hence the floor of 1: a reel still spinning passes its size
// less 3, so 3 would come out as 0. Otherwise the size is rounded, 9.5 becoming 10.
QFont monospaceFont(double pixelSize) {
  QFont f(QStringLiteral("monospace"));
  f.setStyleHint(QFont::Monospace);
  f.setFixedPitch(true);
  f.setWeight(QFont::Bold);
  f.setPixelSize(std::max(1, int(std::round(pixelSize))));
  return f;
}

// Imitates a blurred shadow with eight stacked rounded boxes, the largest first, so their thin
// alphas add up towards the box. With blur 20 and spread 2 the rings grow from 3.5 px (t = 0.125)
// to 14 px (t = 1). The largest has alpha 0, which lets the glow run out without an edge.
void softGlow(QPainter& p, const QRectF& box, double radius, const QColor& color, double blur, double spread) {
  if (color.alphaF() <= 0) return;
  p.save();
  p.setPen(Qt::NoPen);
  const int rings = 8;
  for (int i = rings; i >= 1; --i) {
    const double t = double(i) / rings;
    const double grow = spread + blur * t * 0.6;
    QColor c = color;
    c.setAlphaF(float(color.alphaF() * (1.0 - t) * 0.4));
    p.setBrush(c);
    p.drawRoundedRect(box.adjusted(-grow, -grow, grow, grow), radius + grow, radius + grow);
  }
  // Brings back the caller's pen and brush, which the rings replaced.
  p.restore();
}

}  // namespace

// The reels already spin when their own constructor returns. Connecting afterwards loses nothing,
// because the first paint reads their current state.
SlotMachineId::SlotMachineId(Clock& clock, std::optional<QString> id, SlotMachineReels::RandomDraw random,
                             QWidget* parent)
    : QWidget(parent), _reels(clock, std::move(id), std::move(random)) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(&_reels, &SlotMachineReels::changed, this, qOverload<>(&QWidget::update));
  connect(&_reels, &SlotMachineReels::completed, this, &SlotMachineId::completed);
}

// Runs while the widget part still exists: the reels are a member and outlive this body, so their
// timers are cancelled before anything is torn down.
SlotMachineId::~SlotMachineId() { _reels.close(); }

// Worked out for a fixed width of 360, not the current one, so the height stays the same at any
// width. IdGenerationAnimation relies on that to place its status line.
QSize SlotMachineId::sizeHint() const {
  const SlotVisualMetrics m = SlotMachineReels::resolveSlotMetrics(360);
  return QSize(int(6 * (m.slotWidth + 2 * m.horizontalMargin) + 2 * kFramePadX) + 2,
               int(m.slotHeight + 2 * kFramePadY) + 24);
}

QSize SlotMachineId::minimumSizeHint() const { return QSize(120, sizeHint().height()); }

void SlotMachineId::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const SlotVisualMetrics m = SlotMachineReels::resolveSlotMetrics(width());
  const double rowWidth = 6 * (m.slotWidth + 2 * m.horizontalMargin);
  // 24 px stay outside the frame, 12 on each side, and the padding comes off as well. A width of
  // 360 leaves 304, so a row of 320 is scaled by 0.95 and the frame becomes 336 wide. Below 57 px
  // the difference would drop under 1 and finally turn negative; the floor keeps the scale
  // positive.
  const double innerWidth = std::max(1.0, width() - 24.0 - 2 * kFramePadX);
  const double scale = std::min(1.0, innerWidth / rowWidth);  // the whole row shrinks when it does not fit
  const double frameW = rowWidth * scale + 2 * kFramePadX;
  const double frameH = m.slotHeight * scale + 2 * kFramePadY;
  const QRectF frame((width() - frameW) / 2, (height() - frameH) / 2, frameW, frameH);

  // Part of the cache key below, since it changes the frame's glow and border. Anything else that
  // alters what the lambda draws has to enter the key too, or the old picture stays.
  const bool lit = _reels.allStopped();
  // The frame and its glow stay as they are while the reels spin: painted once per size and state.
  _frame.paint(p, rect(), QStringLiteral("%1,%2/%3").arg(frameW).arg(frameH).arg(lit ? 1 : 0), [&](QPainter& lp) {
    softGlow(lp, frame, 20, withOpacity(palette.accent, lit ? 0.3 : 0.1), lit ? 20 : 10, lit ? 2 : 0);
    QLinearGradient g(frame.topLeft(), frame.bottomRight());
    g.setColorAt(0, palette.reelFrameStart);
    g.setColorAt(1, palette.reelFrameEnd);
    lp.setBrush(g);
    lp.setPen(lit ? QPen(palette.accent, 2) : QPen(withOpacity(palette.white, 0.1), 1));
    lp.drawRoundedRect(frame, 20, 20);
  });

  p.save();
  // Moves the origin to the row's top left before scaling, so the padding keeps its full size and
  // only the slots shrink.
  p.translate(frame.left() + kFramePadX, frame.top() + kFramePadY);
  p.scale(scale, scale);
  for (int i = 0; i < SlotMachineReels::kReelCount; ++i) {
    // Each slot has its margin on both sides. With a slot width of 40 and a margin of 4 the slots
    // start at 4, 52, 100 and so on, and the row is 288 wide.
    const double x = i * (m.slotWidth + 2 * m.horizontalMargin) + m.horizontalMargin;
    _buildSlot(p, i, QRectF(x, 0, m.slotWidth, m.slotHeight), m);
  }
  p.restore();
}

// Draws one reel in unscaled row coordinates; the painter's scale is set by paintEvent. The glow
// comes first because the slot's fill has to cover its middle.
void SlotMachineId::_buildSlot(QPainter& p, int reel, const QRectF& box, const SlotVisualMetrics& m) const {
  const ShellPalette& palette = ShellPalette::standard();
  const bool locked = _reels.isLocked(reel);
  if (locked) softGlow(p, box, 10, withOpacity(palette.accent, 0.3), 8, 1);
  QLinearGradient g(box.topLeft(), box.bottomLeft());
  g.setColorAt(0, locked ? withOpacity(palette.accent, 0.2) : withOpacity(palette.black, 0.5));
  g.setColorAt(1, locked ? withOpacity(palette.accent, 0.1) : withOpacity(palette.black, 0.3));
  p.setBrush(g);
  p.setPen(locked ? QPen(withOpacity(palette.accent, 0.5), 2) : QPen(withOpacity(palette.white, 0.1), 1));
  p.drawRoundedRect(box, 10, 10);

  const QString text(_reels.character(reel));
  // A spinning character is 3 px smaller, so it jumps to full size when its reel stops.
  p.setFont(monospaceFont(locked ? m.fontSize : m.fontSize - 3));
  if (locked) {
    p.setPen(withOpacity(palette.accent, 0.25));  // the text glow
    // Four faint copies, each one pixel off, form a halo around the sharp character drawn last.
    for (const QPointF d : {QPointF(-1, 0), QPointF(1, 0), QPointF(0, -1), QPointF(0, 1)})
      p.drawText(box.translated(d), Qt::AlignCenter, text);
  }
  p.setPen(locked ? palette.accent : withOpacity(palette.white, 0.54));
  p.drawText(box, Qt::AlignCenter, text);
}

// ---- IdGenerationAnimation ----

IdGenerationAnimation::IdGenerationAnimation(Clock& clock, std::optional<QString> slotId, QString waitingText,
                                             SlotMachineReels::RandomDraw random, QWidget* parent)
    : QWidget(parent),
      _clock(clock),
      _slotId(slotId),
      _waitingText(std::move(waitingText)),
      _view(new SlotMachineId(clock, std::move(slotId), std::move(random), this)),
      _fade(new QVariantAnimation(this)),
      _spinner(new QTimer(this)) {
  // The initialiser list copies slotId into _slotId and only then moves it into the view. That
  // holds because _slotId is declared before _view; swapping the two members would leave _slotId
  // with a moved-from value.
  installGlassAccessibility();
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(_view, &SlotMachineId::completed, this, &IdGenerationAnimation::_onSlotComplete);
  _fade->setDuration(kCrossFadeMs);
  _fade->setStartValue(0.0);
  _fade->setEndValue(1.0);
  connect(_fade, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
    _fadeValue = v.toDouble();
    update();
  });
  _spinner->setInterval(16);
  connect(_spinner, &QTimer::timeout, this, [this] {
    // 12 degrees every 16 ms make a full turn in 30 ticks, about half a second.
    _spinnerAngle = (_spinnerAngle + 12) % 360;
    // Only the status line turns: the reels above it are not painted again for the spinner.
    update(QRect(0, _view->sizeHint().height() + 24, width(), 28));
  });
  _spinner->start();
}

IdGenerationAnimation::~IdGenerationAnimation() {
  if (_completionTimer) _completionTimer->stop();
}

void IdGenerationAnimation::setSlotId(const std::optional<QString>& slotId) {
  // Compared before the new value is stored. The event goes out after storing, so a screen reader
  // that asks for the name in response gets the new id.
  const bool changed = slotId != _slotId;
  _slotId = slotId;
  if (changed) {
    QAccessibleEvent named(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&named);
  }
  _view->setId(slotId);
  update();
}

void IdGenerationAnimation::setWaitingText(const QString& text) {
  _waitingText = text;
  update();
}

// The timer doubles as the mark that completion was already handled: once it exists, a further
// signal does not restart the delay.
void IdGenerationAnimation::_onSlotComplete() {
  if (_completionTimer) return;
  _completionTimer = _clock.createTimer(this);
  _completionTimer->setSingleShot(true);
  connect(_completionTimer, &ClockTimer::timeout, this, [this] {
    // Set before the check, because isComplete reads it along with the presence of the id.
    _complete = true;
    _spinner->stop();
    if (isComplete()) _fade->start();
    update();
  });
  _completionTimer->start(std::chrono::milliseconds(kCompletionDelayMs));
}

// Fixes the spinner at 45 degrees so that repeated pictures agree. If the completion delay has not
// passed yet, the waiting line stays as it is.
void IdGenerationAnimation::settleForSnapshot() {
  _spinner->stop();
  _spinnerAngle = 45;
  if (isComplete()) {
    _fade->stop();
    _fadeValue = 1;
  }
  update();
}

QSize IdGenerationAnimation::sizeHint() const {
  const QSize reels = _view->sizeHint();
  // A gap of 24 and a line of 28 below the reels; the same numbers stand in paintEvent and in the
  // spinner's repaint area and must change together.
  return QSize(reels.width(), reels.height() + 24 + 28);
}

void IdGenerationAnimation::resizeEvent(QResizeEvent* event) {
  _view->setGeometry(0, 0, event->size().width(), _view->sizeHint().height());
}

void IdGenerationAnimation::paintEvent(QPaintEvent*) {
  const ShellPalette& palette = ShellPalette::standard();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const double top = _view->sizeHint().height() + 24;
  const QRectF line(0, top, width(), 28);
  // Without an id the line falls back to the waiting text, whatever the fade reached. During the
  // fade both texts are drawn: at 0.25 the waiting one has opacity 0.75 and the finished one 0.25.
  const double completeness = isComplete() ? _fadeValue : 0.0;

  if (completeness < 1.0) {
    p.setOpacity(1.0 - completeness);
    QFont f = font();
    f.setPixelSize(14);
    p.setFont(f);
    const double textW = QFontMetricsF(f).horizontalAdvance(_waitingText);
    // Spinner, gap and text are centred as one group; the text therefore starts at x + 30, which
    // is 18 + 12.
    const double total = 18 + 12 + textW;
    const double x = (width() - total) / 2;
    const QRectF spin(x, line.center().y() - 9, 18, 18);
    // The page's foreground: white on the dark page, black on the light one, where white vanished.
    const QColor ink = withOpacity(glassStyleOf(this).dark ? palette.white : palette.black, 0.7);
    p.setPen(QPen(ink, 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise. The minus sign makes the
    // spinner turn clockwise, and 270 degrees leave a quarter open. The inset of 1 keeps the 2 px
    // pen inside the box.
    p.drawArc(spin.adjusted(1, 1, -1, -1), -_spinnerAngle * 16, 270 * 16);
    p.setPen(ink);
    p.drawText(QRectF(x + 30, line.top(), textW + 2, line.height()), Qt::AlignVCenter | Qt::AlignLeft, _waitingText);
  }
  if (completeness > 0.0) {
    p.setOpacity(completeness);
    const QString done = QStringLiteral("ID сгенерирован!");
    QFont f = font();
    f.setPixelSize(16);
    f.setWeight(QFont::DemiBold);
    p.setFont(f);
    const double textW = QFontMetricsF(f).horizontalAdvance(done);
    // Same centring as above, with a dot of 22 and a gap of 10, hence x + 32 for the text.
    const double total = 22 + 10 + textW;
    const double x = (width() - total) / 2;
    const QRectF dot(x, line.center().y() - 11, 22, 22);
    p.setPen(Qt::NoPen);
    p.setBrush(palette.successGreen);
    p.drawEllipse(dot);
    QPainterPath check;
    check.moveTo(dot.left() + 6, dot.center().y());
    check.lineTo(dot.left() + 10, dot.center().y() + 4);
    check.lineTo(dot.right() - 5, dot.top() + 7);
    p.setPen(QPen(palette.white, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
    p.setPen(palette.successGreen);
    p.drawText(QRectF(x + 32, line.top(), textW + 2, line.height()), Qt::AlignVCenter | Qt::AlignLeft, done);
  }
}

}  // namespace tamrix

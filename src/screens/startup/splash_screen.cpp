/*
 * Paints a start-up check as it runs and turns the controller's state into layout, pixels and
 * accessible text. Nothing about the check is stored here: each change signal leads to `_sync`,
 * which lays out again, repaints as little as it can and reports changed text, and `paintEvent`
 * then reads the controller afresh. The logo's geometry is the anchor, since the title and status
 * are placed from it, so `_layout` has to run before their rectangles are used. The gradient and
 * title are painted by one routine for both the screen and the logo's backdrop, which keeps the
 * two matching.
 */
#include "screens/startup/splash_screen.h"

#include "design/design_tokens.h"
#include "design/shell_palette.h"
#include "features/splash/splash_check_controller.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/tamrix_logo.h"
#include "widgets/theme/theme_animator.h"

#include <QAccessible>
#include <QPainter>

#include <algorithm>

namespace tamrix {

namespace {

// Layout, painting and the accessible rectangles share these sizes. The title's 44 and the status
// line's 24 are literals repeated in `_sync`, `_layout`, `paintedControl` and `paintEvent`, so a
// change to either has to be made in all of them.
constexpr int kBottomLineHeight = 28;
constexpr int kRetryHeight = 48;
constexpr int kSideMargin = 24;
constexpr int kBottomMargin = 24;

}  // namespace

SplashScreen::SplashScreen(SplashCheckController* controller, ThemeAnimator& theme, AppIconProvider* icons,
                           QWidget* parent)
    : QWidget(parent),
      _controller(controller),
      _theme(theme),
      _logo(new TamrixLogoAnimated(icons, this)),
      _retry(AppButton::primary(
          GlassIcon::refresh,
          [guard = QPointer<SplashCheckController>(controller)] {
            // The guard turns a press into nothing once the controller is gone, as the button
            // holds no ownership of it.
            if (guard) guard->retry();
          },
          tamrix::tr(QStringLiteral("splash_retry")), true)) {
  installGlassAccessibility();
  setObjectName(QStringLiteral("SplashScreen"));
  _controller->setParent(this);
  _retry->setParent(this);
  _retry->hide();
  connect(_controller, &SplashCheckController::changed, this, &SplashScreen::_sync);
  // `_sync` alone may repaint just the status and bottom bands, but new colours also change the
  // gradient and title, hence the full update.
  connect(&_theme, &ThemeAnimator::changed, this, [this] {
    _sync();
    update();
  });
  _logo->setBackdrop([this](qreal dpr) { return _logoBackdrop(dpr); });
  _sync();
}

// The body runs before the base destructor deletes child objects, so a signal raised by `close()`
// still finds the screen's members alive.
SplashScreen::~SplashScreen() { _controller->close(); }

void SplashScreen::start() {
  if (_started) return;
  // Set before `open()`, so that a call coming back here from within it cannot open the check
  // twice. Later shows of the widget stop at the test above.
  _started = true;
  _controller->open();
}

void SplashScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  start();
}

void SplashScreen::_sync() {
  const QPoint logoBefore = _logo->pos();
  // `isHidden` reports the button's own flag. `isVisible` would also be false while the screen
  // itself is not shown, and would misreport an earlier failure.
  const bool failedBefore = !_retry->isHidden();
  _retry->setVisible(_controller->isFailed());
  _layout();
  // The failure state is compared as well as the position: on a very short screen the logo stays
  // at the top, yet the bottom line and dots still move to make room for the button.
  if (_logo->pos() != logoBefore || failedBefore != _controller->isFailed()) {
    update();
  } else {
    // What a step of the check changes lies under the title: the status, the dot row and the
    // bottom line. The gradient, the logo and the title stay as they are.
    const int bottomBand = _bottomLineTop() - 24;
    update(QRegion(0, _titleRect().top() + 44, width(), 24) | QRegion(0, bottomBand, width(), height() - bottomBand));
  }
  // A new status or log line is read out as the painted one changes.
  const QString status = _statusText(), bottom = _bottomText();
  if (status != _spokenStatus || bottom != _spokenBottom) {
    // One event is sent per change, and the status wins when both texts differ. Without a log
    // entry the bottom line repeats the status, so announcing both would read the same text twice.
    // Children 1 and 2 follow the index order of `paintedControl`.
    const bool statusChanged = status != _spokenStatus;
    _spokenStatus = status;
    _spokenBottom = bottom;
    if (QAccessibleInterface* self = QAccessible::queryAccessibleInterface(this)) {
      if (QAccessibleInterface* line = self->child(statusChanged ? 1 : 2)) {
        QAccessibleEvent changed(line, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
      }
    }
  }
}

int SplashScreen::_titleTop() const { return _titleRect().top(); }

int SplashScreen::_bottomLineTop() const {
  // At height 800 the line starts at 748, or at 688 after a failure, which leaves 12 pixels
  // between its lower edge and the button at 728.
  return height() - kBottomMargin - (_controller->isFailed() ? kRetryHeight + 12 : 0) - kBottomLineHeight;
}

QString SplashScreen::_statusText() const { return tamrix::tr(_controller->statusKey()); }

QString SplashScreen::_bottomText() const {
  const std::optional<SplashLogEntry> latest = _controller->latestEntry();
  return latest ? latest->text : _statusText();
}

PaintedControl SplashScreen::paintedControl(int index) const {
  PaintedControl c;
  c.role = QAccessible::StaticText;
  c.pressable = false;
  switch (index) {
    case 0:
      c.name = QStringLiteral("Tamrix");
      c.rect = QRectF(0, _titleTop(), width(), 44);
      break;
    case 1:
      c.name = _statusText();
      c.rect = QRectF(kSideMargin, _titleTop() + 44, width() - 2 * kSideMargin, 24);
      break;
    default:
      c.name = _bottomText();
      c.rect = QRectF(kSideMargin, _bottomLineTop(), width() - 2 * kSideMargin, kBottomLineHeight);
      break;
  }
  return c;
}

void SplashScreen::resizeEvent(QResizeEvent*) { _layout(); }

void SplashScreen::_layout() {
  // A flexible space of 3 parts above the logo block and 4 below it.
  const int block = _logo->height() + 44 + 24;
  // The extra 24 is the dot row's band. With height 800 and a logo 200 high, 76 is reserved and
  // the block takes 268, leaving 456 free and the logo at 195. A failure reserves 60 more and
  // lifts it to 169.
  const int reserved = kBottomMargin + kBottomLineHeight + 24 + (_controller->isFailed() ? kRetryHeight + 12 : 0);
  const int free = std::max(0, height() - reserved - block);
  const int top = free * 3 / 7;
  _logo->move((width() - _logo->width()) / 2, top);
  _retry->setGeometry(kSideMargin, height() - kBottomMargin - kRetryHeight, width() - 2 * kSideMargin, kRetryHeight);
}

void SplashScreen::_paintUnderLogo(QPainter& p) {
  const ColorTokens& c = _theme.tokens().colors;
  // The gradient is painted once per size and theme: a frame of the logo's pulse repaints its
  // square of the screen with a copy of it.
  const QString key = QStringLiteral("%1/%2/%3")
                          .arg(c.backgroundStart.rgba(), 0, 16)
                          .arg(c.backgroundMid.rgba(), 0, 16)
                          .arg(c.backgroundEnd.rgba(), 0, 16);
  // The title is drawn outside this cached layer, so its colour and font need no place in the key.
  _background.paint(p, rect(), key, [this, &c](QPainter& lp) {
    QLinearGradient bg(0, 0, width(), height());
    bg.setColorAt(0, c.backgroundStart);
    bg.setColorAt(0.5, c.backgroundMid);
    bg.setColorAt(1, c.backgroundEnd);
    lp.fillRect(rect(), bg);
  });

  // The title, under the logo's lower edge.
  p.setFont(_titleFont());
  p.setPen(c.foreground);
  p.drawText(_titleRect(), Qt::AlignCenter, QStringLiteral("Tamrix"));
}

QFont SplashScreen::_titleFont() const {
  QFont title = font();
  title.setPixelSize(34);
  title.setBold(true);
  return title;
}

// The title starts inside the logo's square, overlapping its lower edge, which is why the logo's
// backdrop has to contain the title too.
QRect SplashScreen::_titleRect() const { return QRect(0, _logo->geometry().bottom() - 30, width(), 44); }

QPixmap SplashScreen::_logoBackdrop(qreal dpr) {
  // What the screen paints in the logo's square, kept as one copy per look: each step of the
  // pulse draws it under the logo instead of repainting the screen there.
  const ColorTokens& c = _theme.tokens().colors;
  const QRect square = _logo->geometry();
  // The position and the full screen size count because the square shows a slice of a gradient
  // spanning the screen. The foreground and font count because the title is part of the copy.
  const QString key = QStringLiteral("%1,%2 %3x%4@%5/%6/%7/%8/%9/%10")
                          .arg(square.x())
                          .arg(square.y())
                          .arg(width())
                          .arg(height())
                          .arg(dpr)
                          .arg(c.backgroundStart.rgba(), 0, 16)
                          .arg(c.backgroundMid.rgba(), 0, 16)
                          .arg(c.backgroundEnd.rgba(), 0, 16)
                          .arg(c.foreground.rgba(), 0, 16)
                          .arg(_titleFont().key());
  if (key != _logoBackdropKey || _logoBackdropPixmap.isNull()) {
    // Allocated in device pixels, so 200 logical pixels at a ratio of 1.5 become 300. With the
    // ratio set, painting continues in logical units, and the translation below lets screen
    // coordinates land in the square.
    QPixmap backdrop((QSizeF(square.size()) * dpr).toSize());
    backdrop.setDevicePixelRatio(dpr);
    backdrop.fill(Qt::transparent);
    QPainter p(&backdrop);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-square.topLeft());
    _paintUnderLogo(p);
    p.end();
    _logoBackdropKey = key;
    _logoBackdropPixmap = backdrop;
  }
  return _logoBackdropPixmap;
}

void SplashScreen::paintEvent(QPaintEvent*) {
  const ColorTokens& c = _theme.tokens().colors;
  const bool dark = _theme.theme().isDark();
  const ShellPalette& palette = ShellPalette::standard();
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  _paintUnderLogo(p);

  // The status under the title.
  const int titleTop = _titleRect().top();
  QFont status = font();
  status.setPixelSize(15);
  p.setFont(status);
  p.setPen(_controller->isFailed() ? palette.failureRed : withOpacity(c.foreground, 0.5));
  const QString statusText = _statusText();
  p.drawText(QRect(kSideMargin, titleTop + 44, width() - 2 * kSideMargin, 24), Qt::AlignCenter,
             QFontMetrics(status).elidedText(statusText, Qt::ElideRight, width() - 2 * kSideMargin));

  // The dot row, one per shown line (the row scrolls: the newest dots stay in view).
  int y = _bottomLineTop();
  const auto& shown = _controller->shownLog();
  if (!shown.empty()) {
    const double step = 7 + 6;
    const double rowWidth = shown.size() * step;
    // At width 400, 27 dots take 351 of the 352 pixels available and start at 24. With 28 the row
    // needs 364 and starts at 12, so older dots slide out on the left.
    double x = std::min<double>(kSideMargin, width() - kSideMargin - rowWidth);
    const double dotY = y - 16;
    for (const SplashLogEntry& entry : shown) {
      const QColor colour = palette.logLevel(entry.type, dark);
      p.setPen(Qt::NoPen);
      p.setBrush(withOpacity(colour, 0.28 * 0.5));
      p.drawEllipse(QPointF(x + 3.5, dotY), 6.5, 6.5);  // the soft glow
      p.setBrush(withOpacity(colour, 0.9));
      p.drawEllipse(QPointF(x + 3.5, dotY), 3.5, 3.5);
      x += step;
    }
  }

  // The bottom line: the latest entry (or the status) in its level's colour, and the spinner.
  const std::optional<SplashLogEntry> latest = _controller->latestEntry();
  const QColor colour = palette.logLevel(latest ? latest->type : LogType::info, dark);
  const QString bottom = latest ? latest->text : statusText;
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QPointF(kSideMargin + 4, y + kBottomLineHeight / 2.0), 4, 4);
  QFont small = font();
  small.setPixelSize(13);
  p.setFont(small);
  p.setPen(colour);
  const int textLeft = kSideMargin + 16;
  // The 24 kept free while busy holds the 14 pixel arc and a gap of 10 before it.
  const int textWidth = width() - textLeft - kSideMargin - (_controller->isBusy() ? 24 : 0);
  p.drawText(QRect(textLeft, y, textWidth, kBottomLineHeight), Qt::AlignVCenter | Qt::AlignLeft,
             QFontMetrics(small).elidedText(bottom, Qt::ElideRight, textWidth));
  if (_controller->isBusy()) {
    p.setPen(QPen(withOpacity(c.foreground, 0.7), 2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree: this one starts at twelve o'clock and runs
    // three quarters of the circle anticlockwise.
    p.drawArc(QRectF(width() - kSideMargin - 14, y + (kBottomLineHeight - 14) / 2.0, 14, 14), 90 * 16, 270 * 16);
  }
}

}  // namespace tamrix

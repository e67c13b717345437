/*
 * Paints a status as a small icon with text and collapses to zero height when there is no text.
 * `setStatus` stores the value and `_refresh` derives the accessible name, height and visibility
 * from it. A tap changes nothing here: it emits `dismissRequested`, and the line hides once a new
 * status is set.
 */
#include "widgets/app_bar/header_connection_line.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "services/connectivity/connection_status_line_controller.h"
#include "strings/tr.h"
#include "widgets/app_bar/header_connection_line_binding.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>

namespace tamrix {

namespace {
// The guarded pointer turns null when the controller is destroyed, so lines built later bind to
// nothing instead of a dead object.
QPointer<ConnectionStatusLineController>& defaultLineController() {
  static QPointer<ConnectionStatusLineController> controller;
  return controller;
}
constexpr int kTop = 4;
constexpr int kIcon = 11;
}  // namespace

void HeaderConnectionLine::setDefaultController(ConnectionStatusLineController* controller) {
  defaultLineController() = controller;
}

ConnectionStatusLineController* HeaderConnectionLine::defaultController() { return defaultLineController(); }

// The default controller is read once, here. `_refresh` runs before binding, so the line starts
// hidden, and `bind` may then set a status at once.
HeaderConnectionLine::HeaderConnectionLine(bool alignStart, ConnectionStatusLineController* controller, QWidget* parent)
    : QWidget(parent), _alignStart(alignStart) {
  installGlassAccessibility();
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setAccessibleDescription(tamrix::tr("connectivity_dismiss_hint"));
  _refresh();
  HeaderConnectionLineBinding::bind(this, controller ? controller : defaultController());
}

void HeaderConnectionLine::setStatus(const std::optional<ConnectionStatusSpec>& status) {
  if (status == _status) return;
  _status = status;
  _refresh();
}

QString HeaderConnectionLine::shownText() const { return _status ? _status->text : QString(); }

QSize HeaderConnectionLine::sizeHint() const {
  if (shownText().isEmpty()) return QSize(0, 0);
  const QFontMetricsF fm(glassFont(glassStyleOf(this), 10, 500, true));
  // The sum is truncated before 2 is added, so a fraction of the text width is not lost: an
  // advance of 60.4 gives int(75.4) + 2 = 77.
  return QSize(int(kIcon + 4 + fm.horizontalAdvance(shownText())) + 2,
               kTop + int(std::ceil(std::max(10.0, fm.height()))));
}

void HeaderConnectionLine::_refresh() {
  const QString text = shownText();
  setAccessibleName(text);
  // The height must be fixed by hand at each change, since the vertical policy is Fixed and the
  // hint drops to 0 without text.
  setFixedHeight(sizeHint().height());
  setVisible(!text.isEmpty());
  updateGeometry();
  update();
}

void HeaderConnectionLine::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  // A press that is dragged off the line before release does not dismiss.
  if (_status && rect().contains(event->position().toPoint())) Q_EMIT dismissRequested();
}

void HeaderConnectionLine::paintEvent(QPaintEvent*) {
  if (!_status) return;
  const ConnectionStatusSpec& shown = *_status;
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QFont font = glassFont(s, 10, 500, true);
  const QFontMetricsF fm(font);
  const double textWidth = std::min(fm.horizontalAdvance(shown.text), double(width()) - kIcon - 4);
  const double total = kIcon + 4 + std::max(0.0, textWidth);
  // Centres icon and text as one block: at width 200 with 60 of text the block is 75 and starts at
  // 62.5. Text too long for the line starts at 0 and is elided.
  const double x = _alignStart ? 0 : std::max(0.0, (width() - total) / 2);
  const double rowTop = kTop;
  const double rowH = height() - kTop;
  paintGlassIcon(p, glassIconNamed(shown.icon), QRectF(x, rowTop + (rowH - kIcon) / 2, kIcon, kIcon), shown.color);
  p.setFont(font);
  p.setPen(shown.color);
  const QString elided = fm.elidedText(shown.text, Qt::ElideRight, int(std::max(0.0, width() - x - kIcon - 4)));
  p.drawText(QRectF(x + kIcon + 4, rowTop, width() - x - kIcon - 4, rowH), Qt::AlignVCenter | Qt::AlignLeft, elided);
}

}  // namespace tamrix

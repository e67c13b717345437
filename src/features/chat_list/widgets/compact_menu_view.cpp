/*
 * One widget paints a whole sectioned menu with a wrapped note beneath it; the rows are not child
 * widgets. `rowRects` computes the geometry afresh for painting, hit tests and the painted-control
 * interface, so these agree as long as they walk sections and rows in the same order. That walk
 * gives each row a flat index across sections, which is also what `_pressed` holds. Mouse taps and
 * painted-control activation both end in `activatePaintedControl`, which emits the row's action if
 * the row is enabled.
 */
#include "features/chat_list/widgets/compact_menu_view.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_row_icons.h"
#include "widgets/desktop_affordance.h"
#include "widgets/glass/controls/glass_accessibility.h"

#include <QFontMetricsF>
#include <QMouseEvent>
#include <QPainter>
#include <QResizeEvent>

namespace tamrix {

namespace {

const QColor kMenuViewCyan = FixedColors::accentCyan();
constexpr double kSectionGap = 16;

// The hands point to twelve and three o'clock. It takes the place of the arrow on disabled rows.
void paintClock(QPainter& p, const QRectF& b, const QColor& c) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF r = b.adjusted(2, 2, -2, -2);
  p.drawEllipse(r);
  p.drawLine(r.center(), r.center() - QPointF(0, r.height() * 0.3));
  p.drawLine(r.center(), r.center() + QPointF(r.width() * 0.22, 0));
  p.restore();
}

}  // namespace

CompactMenuView::CompactMenuView(std::vector<CompactMenuSection> sections, QString note, double gapBeforeNote,
                                 double noteAlpha, QWidget* parent)
    : QWidget(parent),
      _sections(std::move(sections)),
      _note(std::move(note)),
      _gapBeforeNote(gapBeforeNote),
      _noteAlpha(noteAlpha) {
  installGlassAccessibility();
  // Without tracking, move events come only while a button is held, and the cursor could not
  // follow a plain hover.
  setMouseTracking(true);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // The note wraps, so the height depends on the width and layouts have to ask `heightForWidth`.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

// The extra 8 px is the gap between title and panel, which painting subtracts again. An untitled
// section takes no height here.
double CompactMenuView::_sectionTitleHeight(const CompactMenuSection& section) const {
  if (section.title.isEmpty()) return 0;
  return std::ceil(QFontMetricsF(glassFont(glassStyleOf(this), 11, 700)).height()) + 8;
}

// Rectangles come in flat index order. With row height H and untitled sections of two rows and one
// row, the tops are 0, H + 1 and 2H + 17: a 1 px gap inside the section, 16 px between sections.
std::vector<QRectF> CompactMenuView::rowRects() const {
  std::vector<QRectF> out;
  double y = 0;
  for (size_t i = 0; i < _sections.size(); ++i) {
    if (i > 0) y += kSectionGap;
    y += _sectionTitleHeight(_sections[i]);
    for (size_t r = 0; r < _sections[i].rows.size(); ++r) {
      out.push_back(QRectF(0, y, width(), kRowHeight));
      y += kRowHeight + (r + 1 < _sections[i].rows.size() ? 1 : 0);
    }
  }
  return out;
}

QRectF CompactMenuView::noteRect() const { return _noteRectFor(width()); }

// Can measure a width other than the current one: of the rows only the last bottom edge is used,
// and that does not depend on the width.
QRectF CompactMenuView::_noteRectFor(int w) const {
  const std::vector<QRectF> rows = rowRects();
  const double top = (rows.empty() ? 0 : rows.back().bottom()) + _gapBeforeNote;
  const QFontMetricsF fm(glassFont(glassStyleOf(this), 12));
  // The 1000 px height is just room for wrapping; the measured bounds give the real height. At
  // least 1 px of width is kept for very narrow widgets.
  const QRectF bounds = fm.boundingRect(QRectF(4, 0, std::max(1, w - 8), 1000), Qt::TextWordWrap, _note);
  return QRectF(4, top, w - 8, std::ceil(bounds.height()));
}

int CompactMenuView::heightForWidth(int w) const { return int(std::ceil(_noteRectFor(w).bottom())) + 2; }

// Before the first layout the width may be zero, so 360 is assumed for measuring the note.
QSize CompactMenuView::sizeHint() const { return QSize(360, heightForWidth(width() > 0 ? width() : 360)); }

void CompactMenuView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The note wraps by the width: a new width may ask for a new height.
  if (event->oldSize().width() != event->size().width()) updateGeometry();
}

void CompactMenuView::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const std::vector<QRectF> rects = rowRects();
  const QColor secondary = s.scheme.onSurfaceVariant;
  size_t index = 0;
  for (const CompactMenuSection& section : _sections) {
    // An empty section has no entry in `rects`; without this skip, `index + 0 - 1` would address
    // the row before it, or wrap around at index 0.
    if (section.rows.empty()) continue;
    const QRectF first = rects[index];
    const QRectF last = rects[index + section.rows.size() - 1];
    if (!section.title.isEmpty()) {
      QFont f = glassFont(s, 11, 700);
      f.setLetterSpacing(QFont::AbsoluteSpacing, 0.9);
      p.setFont(f);
      p.setPen(withAlpha(secondary, 0.72));
      // The title sits in the band reserved above the first row, less the 8 px gap.
      p.drawText(QRectF(4, first.top() - _sectionTitleHeight(section), width() - 4, _sectionTitleHeight(section) - 8),
                 Qt::AlignLeft | Qt::AlignVCenter, section.title.toUpper());
    }
    paintListGlassPanel(p, QRectF(0, first.top(), width(), last.bottom() - first.top()), 16, 0.15, s);
    for (size_t r = 0; r < section.rows.size(); ++r, ++index) {
      const CompactMenuRow& row = section.rows[r];
      const QRectF rect = rects[index];
      if (r + 1 < section.rows.size()) paintMenuDivider(p, rect);
      // A press on a disabled row is recorded too but shows no highlight.
      if (int(index) == _pressed && row.enabled) {
        p.setPen(Qt::NoPen);
        p.setBrush(withAlpha(kMenuViewCyan, 0.10));
        p.drawRoundedRect(rect, 16, 16);
      }
      const QRectF inner = rect.adjusted(14, 0, -14, 0);
      paintGlassIcon(p, row.icon, QRectF(inner.left(), inner.center().y() - 9.5, 19, 19),
                     row.enabled ? kMenuViewCyan : withAlpha(kMenuViewCyan, 0.45));
      // `right` moves leftwards as trailing parts are placed, and the label gets the remainder. At
      // 360 px the trailing icon covers 326 to 346 and `right` becomes 318; a 50 px value moves it
      // to 260, leaving the label 260 - 47 = 213 px.
      double right = inner.right();
      const QRectF trailing(right - 20, inner.center().y() - 10, 20, 20);
      if (row.enabled)
        paintGlassIcon(p, GlassIcon::chevronRight, trailing, withAlpha(secondary, 0.78));
      else
        paintClock(p, trailing, withAlpha(secondary, 0.78));
      right = trailing.left() - 8;
      auto trailingText = [&](const QString& text, const QFont& font, const QColor& color) {
        p.setFont(font);
        const double w = QFontMetricsF(font).horizontalAdvance(text);
        p.setPen(color);
        p.drawText(QRectF(right - w, rect.top(), w, rect.height()), Qt::AlignRight | Qt::AlignVCenter, text);
        right -= w + 8;
      };
      // The order matters: the value is placed first and so stands right of the caption.
      if (row.value) trailingText(*row.value, glassFont(s, 13, 600), withAlpha(secondary, 0.90));
      if (row.caption) trailingText(*row.caption, glassFont(s, 12), withAlpha(secondary, 0.80));
      const QFont labelFont = glassFont(s, 15, 600);
      p.setFont(labelFont);
      p.setPen(row.enabled ? s.scheme.onSurface : withAlpha(secondary, 0.55));
      const double labelLeft = inner.left() + 19 + 14;
      // Wide trailing texts can use up the row; the clamp keeps the label's width from going
      // negative.
      const double room = std::max(0.0, right - labelLeft);
      p.drawText(QRectF(labelLeft, rect.top(), room, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 QFontMetricsF(labelFont).elidedText(row.label, Qt::ElideRight, room));
    }
  }
  p.setFont(glassFont(s, 12));
  p.setPen(withAlpha(secondary, _noteAlpha));
  p.drawText(noteRect(), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, _note);
}

// Null means the point is on a title, a gap or the note. The returned pointer refers into
// `_sections`, and `rect` is filled only on a hit.
const CompactMenuRow* CompactMenuView::_rowAt(const QPointF& point, QRectF* rect) const {
  const std::vector<QRectF> rects = rowRects();
  size_t index = 0;
  for (const CompactMenuSection& section : _sections)
    for (const CompactMenuRow& row : section.rows) {
      if (rects[index].contains(point)) {
        if (rect) *rect = rects[index];
        return &row;
      }
      ++index;
    }
  return nullptr;
}

void CompactMenuView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const std::vector<QRectF> rects = rowRects();
  // Reset first, so a press outside the rows leaves -1 and the release does nothing.
  _pressed = -1;
  for (size_t i = 0; i < rects.size(); ++i)
    if (rects[i].contains(event->position())) _pressed = int(i);
  update();
}

void CompactMenuView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // The press is copied and cleared before the action runs, so the highlight is gone whatever the
  // receiver does.
  const int pressed = _pressed;
  _pressed = -1;
  update();
  // The release must land in the row that was pressed. Testing for -1 first keeps it from being
  // used as an index.
  if (pressed < 0 || !rowRects()[pressed].contains(event->position())) return;
  activatePaintedControl(pressed);
}

void CompactMenuView::mouseMoveEvent(QMouseEvent* event) {
  const CompactMenuRow* row = _rowAt(event->position());
  const bool desktop = DesktopAffordance::isDesktop(DesktopAffordance::currentPlatform());
  setCursor(desktop && row && row->enabled ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Disabled rows count too; leaving them out would shift the flat indices.
int CompactMenuView::paintedControlCount() const { return int(rowRects().size()); }

// An index outside the rows yields a default `PaintedControl`. When a row has both a value and a
// caption, the value becomes the description.
PaintedControl CompactMenuView::paintedControl(int index) const {
  PaintedControl c;
  int i = 0;
  for (const CompactMenuSection& section : _sections)
    for (const CompactMenuRow& row : section.rows) {
      // Compares, then counts: with sections of two rows and one row, index 2 passes over 0 and 1
      // and stops at the first row of the second section.
      if (i++ != index) continue;
      c.name = row.label;
      c.description = row.value ? *row.value : row.caption.value_or(QString());
      c.enabled = row.enabled;
      c.rect = rowRects()[index];
      c.radius = 16;
      return c;
    }
  return c;
}

// An unknown index does nothing. The loop is left right after the emit, so the sections are not
// walked further once a receiver has reacted.
void CompactMenuView::activatePaintedControl(int index) {
  int i = 0;
  for (const CompactMenuSection& section : _sections)
    for (const CompactMenuRow& row : section.rows) {
      if (i++ != index) continue;
      // A planned source is shown but not offered: its row takes no taps.
      if (row.enabled) Q_EMIT actionChosen(row.action);
      return;
    }
}

}  // namespace tamrix

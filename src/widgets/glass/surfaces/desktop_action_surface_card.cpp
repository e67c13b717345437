/*
 * Lays out a header, a scrolling body and an optional footer row, and paints the card's
 * background, dividers and icon around them. The layout leaves 1 px gaps that paintEvent fills
 * with dividers, located from the header's and footer row's geometry. The height calculation adds
 * up the same parts, so a part added to the layout must be added there too.
 */
#include "widgets/glass/surfaces/desktop_action_surface_card.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_scroll_bar_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_accessibility.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/transparent_scroll.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tamrix {

DesktopActionSurfaceCard::DesktopActionSurfaceCard(GlassIcon icon, const QString& title, QWidget* content,
                                                   QWidget* footer, const QMargins& contentPadding,
                                                   std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _icon(icon), _header(new QWidget(this)), _footer(footer), _body(new QWidget) {
  setAccessibleName(title);
  setFocusPolicy(Qt::StrongFocus);
  installGlassAccessibility();
  setAccessibleName(title);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  auto* headerRow = new QHBoxLayout(_header);
  // Leaves 52 px on the left for the painted icon: 16 px margin, 24 px icon and 12 px gap.
  headerRow->setContentsMargins(16 + 24 + 12, 6, 6, 6);
  auto* titleText = new GlassText(title, 17, 800, [](const GlassStyle& s) { return s.scheme.onSurface; });
  titleText->setSingleLine(true);
  headerRow->addWidget(titleText, 1);
  headerRow->addWidget(new HeaderIconAction(GlassIcon::close, QStringLiteral("Закрыть"), std::move(onClose), 22));
  column->addWidget(_header);
  // Room for the divider that paintEvent draws under the header.
  column->addSpacing(1);
  auto* scroll = new QScrollArea(this);
  GlassScrollBarStyle::apply(scroll->verticalScrollBar());
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->viewport()->setAutoFillBackground(false);
  auto* bodyLayout = new QVBoxLayout(_body);
  bodyLayout->setContentsMargins(contentPadding);
  if (content) bodyLayout->addWidget(content);
  // Takes up spare height, so short content stays at the top.
  bodyLayout->addStretch(1);
  setTransparentScrollContent(scroll, _body);
  // Only the scroll area stretches, so a card that is too short shrinks the body and not the
  // header or footer.
  column->addWidget(scroll, 1);
  if (footer) {
    column->addSpacing(1);
    // The actions at the row's end, clear of the card's edges and rounded corners.
    _footerRow = new QWidget(this);
    auto* row = new QHBoxLayout(_footerRow);
    row->setContentsMargins(16, 12, 16, 14);
    row->addStretch(1);
    row->addWidget(footer);
    column->addWidget(_footerRow);
  }
}

// Sums the parts as laid out: a header of 48, a body of 200 and a footer row of 60 give 48 + 1 +
// 200 + 1 + 60 = 310.
int DesktopActionSurfaceCard::heightForWidth(int width) const {
  // Wrapped text grows taller as the card narrows, so the body is asked at this width when it
  // supports that.
  const int body = _body->hasHeightForWidth() ? _body->heightForWidth(width) : _body->sizeHint().height();
  int h = _header->sizeHint().height() + 1 + body;
  if (_footerRow) h += 1 + _footerRow->sizeHint().height();
  return h;
}

QSize DesktopActionSurfaceCard::sizeHint() const { return QSize(380, heightForWidth(380)); }

void DesktopActionSurfaceCard::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath path = roundedPath(frame, 18);
  fillSurfaceBase(p, path, s);
  if (s.dark) {
    p.fillPath(path,
               diagonalGradient(frame, withAlpha(s.scheme.surface, 0.96), withAlpha(FixedColors::darkSurface(), 0.92)));
  } else {
    p.fillPath(path, diagonalGradient(frame, withAlpha(s.scheme.surface, 0.99), withAlpha(s.scheme.surface, 0.97)));
  }
  p.setPen(QPen(withAlpha(s.scheme.outlineVariant, s.dark ? 0.28 : 0.22), 1));
  p.drawPath(path);
  const QColor divider = withAlpha(s.scheme.outlineVariant, s.dark ? 0.24 : 0.18);
  // QRect's bottom() is the last row inside: for a header 48 px high at the top it is 47, so the
  // divider fills row 48, the gap left for it.
  p.fillRect(QRectF(0, _header->geometry().bottom() + 1, width(), 1), divider);
  if (_footerRow) p.fillRect(QRectF(0, _footerRow->y() - 1, width(), 1), divider);
  paintGlassIcon(p, _icon, QRectF(16, _header->geometry().center().y() - 12, 24, 24), s.accent);
}

}  // namespace tamrix

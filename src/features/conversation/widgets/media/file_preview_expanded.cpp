/*
 * Lays out and paints a fixed-size preview: a body, the file name under it and an optional size
 * line. One order of tests, text first, then PDF, then card, is repeated in bodyKind, _bodySize
 * and paintEvent and has to stay the same in all three. sizeHint and paintEvent also repeat the
 * same name measurement and gaps, so a change in one belongs in the other.
 */
#include "features/conversation/widgets/media/file_preview_expanded.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "features/conversation/widgets/media/file_row_view.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

QFont nameFont() { return MessageBubbleLayout::font(GlassStyle::darkStyle(), 15, QFont::DemiBold); }
QFont sizeFont() { return MessageBubbleLayout::font(GlassStyle::darkStyle(), 13); }

}  // namespace

// _text reads _inputs, not the moved-from parameter, which works because _inputs is declared first
// in the class. Without a text URL the given view is dropped and the body becomes a PDF or a card.
FilePreviewExpanded::FilePreviewExpanded(Inputs inputs, std::unique_ptr<RowMediaView> text, QWidget* parent)
    : QWidget(parent), _inputs(std::move(inputs)), _text(_inputs.textPreviewUrl ? std::move(text) : nullptr) {
  setObjectName(QStringLiteral("file_preview_expanded"));
  if (_text) connect(_text.get(), &RowMediaView::changed, this, qOverload<>(&QWidget::update));
}

// The page may arrive after the widget is shown. The body size does not depend on it, so a repaint
// is enough.
void FilePreviewExpanded::setPdfPage(const QImage& page) {
  _pdfPage = page;
  update();
}

QString FilePreviewExpanded::bodyKind() const {
  if (_text) return QStringLiteral("text");
  if (_inputs.pdfUrl) return QStringLiteral("pdf");
  return QStringLiteral("card");
}

QSizeF FilePreviewExpanded::_bodySize() const {
  if (_text) return QSizeF(300, 360);
  if (_inputs.pdfUrl) return QSizeF(300, 400);
  return QSizeF(280, 360);
}

QSize FilePreviewExpanded::sizeHint() const {
  const QSizeF body = _bodySize();
  const QFontMetricsF name(nameFont());
  const QRectF nameBounds =
      name.boundingRect(QRectF(0, 0, body.width(), 1e4), Qt::TextWordWrap | Qt::AlignHCenter, _inputs.fileName);
  // The 1e4 height above leaves room for any wrapping, and the name is then capped at two lines. A
  // card with a 20 px name and no size text comes to 20 + 360 + 18 + 20 + 20 = 438 px high and 280
  // + 40 = 320 px wide.
  double h = kPad + body.height() + 18 + std::min(nameBounds.height(), 2 * name.lineSpacing());
  if (!_inputs.sizeText.isEmpty()) h += 6 + QFontMetricsF(sizeFont()).height();
  return QSize(int(body.width()) + 2 * kPad, int(std::ceil(h + kPad)));
}

void FilePreviewExpanded::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(rect(), FixedHues::fileBackdrop());
  const QSizeF bodySize = _bodySize();
  const QRectF body(QPointF((width() - bodySize.width()) / 2, kPad), bodySize);
  if (_text) {
    _text->paint(p, body);
  } else if (_inputs.pdfUrl) {
    p.save();
    // The clip rounds the corners of the white sheet and of the page drawn over it.
    QPainterPath clip;
    clip.addRoundedRect(body, 12, 12);
    p.setClipPath(clip);
    p.fillRect(body, Qt::white);
    // Until setPdfPage brings a page, the large chip fills the sheet.
    if (_pdfPage.isNull()) {
      FileRowView::paintBigChip(p, body, _inputs.extension);
    } else {
      const QSizeF fitted = QSizeF(_pdfPage.size()).scaled(body.size(), Qt::KeepAspectRatio);
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawImage(QRectF(body.center() - QPointF(fitted.width() / 2, fitted.height() / 2), fitted), _pdfPage);
    }
    p.restore();
  } else {
    FileRowView::paintBigChip(p, body, _inputs.extension);
  }
  const QFontMetricsF name(nameFont());
  // The same two-line cap as in sizeHint; the size line is placed from this box's bottom.
  const double nameH =
      std::min(name.boundingRect(QRectF(0, 0, body.width(), 1e4), Qt::TextWordWrap | Qt::AlignHCenter, _inputs.fileName)
                   .height(),
               2 * name.lineSpacing());
  const QRectF nameBox(body.left(), body.bottom() + 18, body.width(), nameH);
  p.setFont(nameFont());
  p.setPen(Qt::white);
  p.drawText(nameBox, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, _inputs.fileName);
  if (!_inputs.sizeText.isEmpty()) {
    p.setFont(sizeFont());
    p.setPen(withAlpha(Qt::white, int(255 * 0.6) / 255.0));
    p.drawText(QRectF(body.left(), nameBox.bottom() + 6, body.width(), QFontMetricsF(sizeFont()).height()),
               Qt::AlignHCenter | Qt::AlignTop, _inputs.sizeText);
  }
}

}  // namespace tamrix

/*
 * Shows the staged attachments in one of two layouts, chosen by allImages: a picture area with
 * caption and footer, or a list of rows. setAttachments copies the list and decodes one picture
 * per entry, and painting then works from these two parallel containers. The height follows from
 * the list alone, so a new list also asks for a new geometry, while a new caption needs only a
 * repaint. closeRect places the close controls for painting and for mouse releases, and a hit is
 * reported by index; the owner removes the entry and sets the new list.
 */
#include "features/composer/widgets/chat_attachment_preview.h"

#include "core/scaled_image_decoder.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/composer/widgets/composer_icon_button.h"
#include "strings/tr.h"
#include "utils/display_file_name.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {
namespace {

constexpr double kImagesRadius = 16;
constexpr double kListRadius = 12;
// In the image layout the three bands add up to 180 + 40 + 30 = 250 px.
constexpr int kCaptionHeight = 40;
constexpr int kFooterHeight = 30;
constexpr int kAttachmentPreviewGap = 8;
constexpr double kClose = 24;

void paintCard(QPainter& painter, const QRectF& box, double radius, const GlassStyle& style) {
  painter.setPen(QPen(style.dark ? withAlpha(Qt::white, 30 / 255.0) : withAlpha(Qt::black, 20 / 255.0), 1));
  painter.setBrush(withAlpha(style.scheme.surface, style.dark ? 0.55 : 0.82));
  painter.drawRoundedRect(box, radius, radius);
}

// Over a picture the disc is dark and the glyph white, whatever the theme, since the colours
// beneath are unknown. In the list both come from the theme. The inset of 6 leaves a 12 px glyph
// in the 24 px disc.
void paintClose(QPainter& painter, const QRectF& box, const GlassStyle& style, bool onPicture) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(onPicture ? withAlpha(Qt::black, 140 / 255.0) : withAlpha(style.scheme.onSurface, 0.08));
  painter.drawEllipse(box);
  ComposerIconButton::paintGlyph(painter, ComposerIconButton::Glyph::close, box.adjusted(6, 6, -6, -6),
                                 onPicture ? QColor(Qt::white) : style.scheme.onSurfaceVariant);
}

}  // namespace

ChatAttachmentPreview::ChatAttachmentPreview(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("composer_attachment_preview"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Keeps _pictures the same length as _attachments: a null image stands for a file that is no image
// or could not be decoded. The paint methods index _pictures by attachment without a range check,
// so skipping an entry here would shift or overrun them.
void ChatAttachmentPreview::setAttachments(const QList<PendingAttachment>& attachments) {
  _attachments = attachments;
  _pictures.clear();
  const bool strip = attachments.size() > 1;
  const QSize target = strip ? QSize(kStripWidth, kStripHeight) : QSize(480, kImageAreaHeight);
  for (const PendingAttachment& a : _attachments) {
    QImage picture;
    if (a.isImage) {
      // allImages reads _attachments, so the list has to be stored before this loop. In a mixed
      // list an image is shown only in a 40 px tile and is decoded for that size.
      const std::optional<QImage> decoded = ScaledImageDecoder::decode(a.path, allImages() ? target : QSize(40, 40));
      if (decoded) picture = *decoded;
    }
    _pictures.push_back(picture);
  }
  updateGeometry();
  update();
}

void ChatAttachmentPreview::setCaption(const QString& caption) {
  // The input bar passes the caption on every sync, so an unchanged one must not cause a repaint.
  if (_caption == caption) return;
  _caption = caption;
  update();
}

// An empty list counts as not all images. The answer selects the layout for height, close controls
// and painting, which must agree.
bool ChatAttachmentPreview::allImages() const {
  if (_attachments.isEmpty()) return false;
  for (const PendingAttachment& a : _attachments) {
    if (!a.isImage) return false;
  }
  return true;
}

// The width plays no part. Three rows of a mixed list give 3 × 56 + 8 = 176 px, and an empty list
// gives 0.
int ChatAttachmentPreview::heightForWidth(int) const {
  if (_attachments.isEmpty()) return 0;
  if (allImages()) return kImageAreaHeight + kCaptionHeight + kFooterHeight;
  return static_cast<int>(_attachments.size()) * kRowHeight + 8;
}

QSize ChatAttachmentPreview::sizeHint() const { return QSize(320, heightForWidth(320)); }

// A single picture takes the full width. In a strip the top margin is (180 - 164) / 2 = 8, and
// picture 1 starts at x = 8 + 148 = 156.
QRectF ChatAttachmentPreview::_imageRect(int index) const {
  if (_attachments.size() == 1) return QRectF(0, 0, width(), kImageAreaHeight);
  const double top = (kImageAreaHeight - kStripHeight) / 2.0;
  return QRectF(kAttachmentPreviewGap + index * (kStripWidth + kAttachmentPreviewGap), top, kStripWidth, kStripHeight);
}

// In a strip, picture 0 ends at x = 148, so its control starts at 148 - 24 - 8 = 116, 8 px below
// the picture's top. In the list, row 1 has its control at y = 4 + 56 + 16 = 76, centred in the
// row.
QRectF ChatAttachmentPreview::closeRect(int index) const {
  if (index < 0 || index >= _attachments.size()) return {};
  if (allImages()) {
    const QRectF picture = _imageRect(index);
    return QRectF(picture.right() - kClose - 8, picture.top() + 8, kClose, kClose);
  }
  const double top = 4 + index * kRowHeight + (kRowHeight - kClose) / 2.0;
  return QRectF(width() - kClose - 12, top, kClose, kClose);
}

void ChatAttachmentPreview::mouseReleaseEvent(QMouseEvent* event) {
  for (int i = 0; i < _attachments.size(); ++i) {
    // The margin of 4 px turns the 24 px disc into a 32 px target. The loop ends at the first hit,
    // as the slot may replace the list while the signal is being emitted.
    if (closeRect(i).adjusted(-4, -4, 4, 4).contains(event->position())) {
      Q_EMIT removeRequested(i);
      return;
    }
  }
  QWidget::mouseReleaseEvent(event);
}

void ChatAttachmentPreview::paintEvent(QPaintEvent*) {
  if (_attachments.isEmpty()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (allImages()) {
    _paintImages(painter);
  } else {
    _paintList(painter);
  }
}

void ChatAttachmentPreview::_paintImages(QPainter& painter) {
  const GlassStyle& style = glassStyleOf(this);
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  paintCard(painter, card, kImagesRadius, style);
  QPainterPath clip;
  clip.addRoundedRect(card, kImagesRadius, kImagesRadius);
  painter.save();
  painter.setClipPath(clip);
  for (int i = 0; i < _attachments.size(); ++i) {
    const QRectF box = _imageRect(i);
    QPainterPath tile;
    // A lone picture needs no corners of its own, because the card's clip already rounds it.
    tile.addRoundedRect(box, _attachments.size() > 1 ? 12 : 0, _attachments.size() > 1 ? 12 : 0);
    painter.save();
    // IntersectClip keeps the card's rounded outline in force; the default operation would replace
    // it with the tile's path.
    painter.setClipPath(tile, Qt::IntersectClip);
    const QImage& picture = _pictures[static_cast<size_t>(i)];
    if (picture.isNull()) {
      painter.fillRect(box, withAlpha(style.scheme.onSurface, 0.08));
    } else {
      // Cropped to cover the box.
      const QSizeF scaled = QSizeF(picture.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
      // Centres the enlarged picture so that both sides lose the same amount. A 300 × 300 picture
      // in a 140 × 164 box is scaled to 164 × 164 and loses 12 px left and right.
      const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                          scaled.height());
      painter.drawImage(target, picture);
    }
    painter.restore();
    paintClose(painter, closeRect(i), style, true);
  }
  painter.restore();

  QFont font = painter.font();
  font.setPixelSize(14);
  painter.setFont(font);
  const QRectF caption(14, kImageAreaHeight, width() - 28, kCaptionHeight);
  const bool hint = _caption.trimmed().isEmpty();
  painter.setPen(hint ? style.scheme.onSurfaceVariant : style.scheme.onSurface);
  // simplified turns line breaks and runs of spaces into single spaces, so a message of several
  // lines fits this one. Text of blanks alone shows the hint.
  const QString text = hint ? tamrix::tr(QStringLiteral("attachment_caption_hint")) : _caption.simplified();
  painter.drawText(caption, Qt::AlignVCenter | Qt::AlignLeft,
                   painter.fontMetrics().elidedText(text, Qt::ElideRight, static_cast<int>(caption.width())));
  const QRectF footer(14, kImageAreaHeight + kCaptionHeight, width() - 28, kFooterHeight - 6);
  font.setPixelSize(12);
  painter.setFont(font);
  painter.setPen(style.scheme.onSurfaceVariant);
  painter.drawText(footer, Qt::AlignVCenter | Qt::AlignLeft, ChatAttachmentRules::imagesFooterText(_attachments));
  painter.setPen(style.accent);
  painter.drawText(footer, Qt::AlignVCenter | Qt::AlignRight, tamrix::tr(QStringLiteral("attachment_ready_to_send")));
}

void ChatAttachmentPreview::_paintList(QPainter& painter) {
  const GlassStyle& style = glassStyleOf(this);
  paintCard(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kListRadius, style);
  QFont font = painter.font();
  for (int i = 0; i < _attachments.size(); ++i) {
    const PendingAttachment& a = _attachments[i];
    const double top = 4 + i * kRowHeight;
    // The separator starts at x = 64, where the text column begins: 12 margin, 40 tile, 12 gap.
    if (i > 0) {
      painter.setPen(QPen(withAlpha(style.scheme.onSurface, 0.08), 1));
      painter.drawLine(QPointF(64, top), QPointF(width() - 12, top));
    }
    const QRectF tile(12, top + (kRowHeight - 40) / 2.0, 40, 40);
    const QImage& picture = _pictures[static_cast<size_t>(i)];
    // An image that could not be decoded is null too and falls to the sheet icon below.
    if (!picture.isNull()) {
      QPainterPath clip;
      clip.addRoundedRect(tile, 8, 8);
      painter.save();
      painter.setClipPath(clip);
      const QSizeF scaled = QSizeF(picture.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
      painter.drawImage(QRectF(tile.center().x() - scaled.width() / 2, tile.center().y() - scaled.height() / 2,
                               scaled.width(), scaled.height()),
                        picture);
      painter.restore();
    } else {
      painter.setPen(Qt::NoPen);
      painter.setBrush(withAlpha(style.scheme.primary, 0.14));
      painter.drawRoundedRect(tile, 8, 8);
      // A sheet with a folded corner.
      QPainterPath sheet;
      // The page is 16 × 22 px inside the 40 px tile, and the outline cuts 5 px off its upper
      // right corner.
      const QRectF page = tile.adjusted(12, 9, -12, -9);
      sheet.moveTo(page.topLeft());
      sheet.lineTo(page.right() - 5, page.top());
      sheet.lineTo(page.right(), page.top() + 5);
      sheet.lineTo(page.bottomRight());
      sheet.lineTo(page.bottomLeft());
      sheet.closeSubpath();
      painter.setPen(QPen(style.scheme.primary, 1.6));
      painter.setBrush(Qt::NoBrush);
      painter.drawPath(sheet);
    }
    const double textLeft = tile.right() + 12;
    // The text ends 8 px before the close control: at width 320 that is 284 - 8 - 64 = 212 px.
    const double textWidth = closeRect(i).left() - 8 - textLeft;
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    // The font must be set before the name is elided, because the painter's font metrics measure
    // the text.
    painter.setFont(font);
    painter.setPen(style.scheme.onSurface);
    painter.drawText(
        QRectF(textLeft, top + 8, textWidth, 22), Qt::AlignLeft | Qt::AlignVCenter,
        painter.fontMetrics().elidedText(compactDisplayFileName(a.name), Qt::ElideRight, static_cast<int>(textWidth)));
    font.setPixelSize(12);
    font.setWeight(QFont::Normal);
    painter.setFont(font);
    painter.setPen(style.scheme.onSurfaceVariant);
    painter.drawText(QRectF(textLeft, top + 30, textWidth, 18), Qt::AlignLeft | Qt::AlignVCenter,
                     ChatAttachmentRules::formatAttachmentSize(a.size));
    paintClose(painter, closeRect(i), style, false);
  }
}

}  // namespace tamrix

/*
 * Paints the scanner's latest frame, or a text when there is no camera, inside a dark rounded box,
 * with an optional aiming square on top. Nothing is cached for painting: the scanner's signals and
 * setHandled() only request a repaint, and paintEvent() reads the current frame and placeholder
 * anew.
 */
#include "features/devices/screens/camera_preview_view.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "features/devices/controllers/camera_qr_scanner.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

CameraPreviewView::CameraPreviewView(CameraQrScanner* scanner, bool targetFrame, QWidget* parent)
    : QWidget(parent), _scanner(scanner), _targetFrame(targetFrame) {
  setObjectName(QStringLiteral("CameraPreviewView"));
  setAccessibleName(QStringLiteral("Камера"));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  setMinimumSize(200, 200);
  if (_scanner) {
    connect(_scanner, &CameraQrScanner::previewChanged, this, qOverload<>(&QWidget::update));
    connect(_scanner, &CameraQrScanner::availabilityChanged, this, [this] {
      setAccessibleDescription(placeholderText());
      update();
    });
    // Set once by hand, since the signal reports only later changes.
    setAccessibleDescription(placeholderText());
  }
}

void CameraPreviewView::setHandled(bool handled) {
  if (_handled == handled) return;
  _handled = handled;
  update();
}

// A scanner that is absent or already destroyed gives the general no-camera text, an unavailable
// one gives its own reason.
QString CameraPreviewView::placeholderText() const {
  if (!_scanner || _scanner->unavailable())
    return _scanner ? *_scanner->unavailable() : QString::fromUtf8(CameraQrScanner::kNoCamera);
  return {};
}

void CameraPreviewView::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
  QPainterPath clip;
  clip.addRoundedRect(box, style.cardRadius, style.cardRadius);
  // This fill is all the box shows while the camera works but no frame has arrived, as neither
  // branch below runs then.
  painter.fillPath(clip, withAlpha(Qt::black, 0.85f));
  const QImage frame = _scanner ? _scanner->preview() : QImage();
  const QString placeholder = placeholderText();
  if (!frame.isNull() && placeholder.isEmpty()) {
    // Cover: the frame scaled to fill, the overflow cut off.
    const QSizeF scaled = QSizeF(frame.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
    const QRectF target(box.center().x() - scaled.width() / 2, box.center().y() - scaled.height() / 2, scaled.width(),
                        scaled.height());
    painter.save();
    painter.setClipPath(clip);
    painter.drawImage(target, frame);
    painter.restore();
  } else if (!placeholder.isEmpty()) {
    painter.setPen(withAlpha(Qt::white, 0.85f));
    QFont font = painter.font();
    font.setPixelSize(14);
    painter.setFont(font);
    const QRectF iconBox(box.center().x() - 18, box.center().y() - 48, 36, 36);
    paintGlassIcon(painter, GlassIcon::videocam, iconBox, withAlpha(Qt::white, 0.7f));
    painter.drawText(box.adjusted(24, 0, -24, 0).translated(0, 28), Qt::AlignCenter | Qt::TextWordWrap, placeholder);
  }
  if (_targetFrame) {
    const QColor colour = _handled ? FixedColors::systemGreen(style.dark) : FixedColors::accentCyan();
    // The aim shrinks in small views: a 360 × 280 widget has a 358 × 278 box, so the side is
    // min(220, 334, 198) = 198.
    const double side = std::min({220.0, box.width() - 24, box.height() - 80});
    const QRectF aim(box.center().x() - side / 2, box.center().y() - side / 2 - 20, side, side);
    painter.setPen(QPen(colour, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(aim, 16, 16);
    if (_handled)
      paintGlassIcon(painter, GlassIcon::checkCircle, aim.adjusted(side / 3, side / 3, -side / 3, -side / 3), colour);
  }
}

}  // namespace tamrix

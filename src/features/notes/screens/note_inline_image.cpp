/*
 * Shows one picture in one of two ways, chosen once in the constructor: a remote path gets a child
 * view that loads and paints it, a local path is decoded right there into an image painted here.
 * Whether the child exists is what height, resize and painting go by. A left click and the key
 * activation emit the same preview request, with the resolved path and the file's name.
 */
#include "features/notes/screens/note_inline_image.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/notes/controllers/note_file_rules.h"
#include "widgets/cached_media_image.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_spinner.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

// The spinner gets a constant 0.25, so nothing here turns it. Save and restore leave the caller's
// painter as it was.
void paintPlaceholder(QPainter& p, const QRectF& box, bool broken, const GlassStyle& s) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.fillPath(roundedPath(box, NoteInlineImage::kRadius), withAlpha(Qt::white, 0.06));
  if (broken) {
    paintGlassIcon(p, GlassIcon::errorOutline, QRectF(box.center().x() - 16, box.center().y() - 16, 32, 32),
                   s.scheme.onSurfaceVariant);
  } else {
    paintGlassSpinner(p, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24), s.accent, 2, 0.25);
  }
  p.restore();
}

}  // namespace

NoteInlineImage::NoteInlineImage(NoteEntryFile file, QString resolved, std::optional<QMap<QString, QString>> headers,
                                 QWidget* parent)
    : QWidget(parent), _file(std::move(file)), _resolved(std::move(resolved)) {
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(_file.name.isEmpty() ? QStringLiteral("Изображение") : _file.name);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  GlassKeyActivation::install(this, [this] { Q_EMIT previewRequested(_resolved, _file.name); });
  if (NoteFileRules::isRemote(_resolved)) {
    CachedMediaImage::Params params;
    params.url = _resolved;
    params.headers = std::move(headers);
    params.borderRadius = kRadius;
    params.placeholder = [this](QPainter& p, const QRectF& box, const QString&) {
      paintPlaceholder(p, box, false, glassStyleOf(this));
    };
    params.errorPainter = [this](QPainter& p, const QRectF& box, const QString&, const QString&) {
      paintPlaceholder(p, box, true, glassStyleOf(this));
    };
    _remote = new CachedMediaImage(params, this);
    // The child covers the whole widget, so the mouse has to pass through it to reach
    // mouseReleaseEvent() here.
    _remote->setAttribute(Qt::WA_TransparentForMouseEvents);
    return;
  }
  QImageReader reader(_resolved);
  reader.setAutoTransform(true);
  // Decoded once, at most 1024 on its long side: the bubble never shows more.
  const QSize size = reader.size();
  // 4000 by 3000 is decoded as 1024 by 768. A smaller picture keeps its size, and one whose size
  // cannot be read beforehand is decoded unscaled.
  if (size.isValid() && std::max(size.width(), size.height()) > 1024)
    reader.setScaledSize(size.scaled(1024, 1024, Qt::KeepAspectRatio));
  // A failed read leaves a null image, which isBroken() reports and paintEvent() shows as the
  // broken placeholder.
  _image = reader.read();
}

int NoteInlineImage::heightForWidth(int width) const {
  // Goes by the width alone, so the height does not jump when the picture arrives: 240 gives 180,
  // 100 gives 75 raised to 120, 400 gives 300 cut to 260.
  if (_remote) return std::min(kMaxHeight, std::max(kPlaceholderHeight, width * 3 / 4));
  if (_image.isNull() || _image.width() <= 0) return kPlaceholderHeight;
  return std::min(kMaxHeight, int(double(width) * _image.height() / _image.width()));
}

void NoteInlineImage::resizeEvent(QResizeEvent*) {
  if (_remote) _remote->setGeometry(rect());
}

void NoteInlineImage::mouseReleaseEvent(QMouseEvent* event) {
  // The release must fall inside the widget: a press dragged off the picture opens nothing.
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
    Q_EMIT previewRequested(_resolved, _file.name);
}

void NoteInlineImage::paintEvent(QPaintEvent*) {
  if (_remote) return;
  QPainter p(this);
  const QRectF box(rect());
  if (_image.isNull()) {
    paintPlaceholder(p, box, true, glassStyleOf(this));
    return;
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setClipPath(roundedPath(box, kRadius));
  // Cover: the picture fills the box and its middle is kept.
  QSizeF size = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
  // A 768 by 1024 picture in a box of 240 by 260 is scaled to 240 by 320; the clip cuts 30 off the
  // top and 30 off the bottom.
  p.drawImage(
      QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(), size.height()),
      _image);
}

}  // namespace tamrix

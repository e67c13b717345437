/*
 * Paints the notebook picture centred in a box, with an optional halo under it. The widget's
 * paintEvent only forwards its size and glow to the static paint, so rows that paint themselves
 * get the same drawing through the same shared renderer.
 */
#include "widgets/avatars/notes_avatar.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_painter.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tamrix {

namespace {

QSvgRenderer& notebook() {
  // Parsed once for every avatar of the process; rendering stays vector at any size.
  static QSvgRenderer renderer{QString::fromLatin1(NotesAvatar::kAsset)};
  return renderer;
}

}  // namespace

NotesAvatar::NotesAvatar(double size, bool glow, QWidget* parent) : QWidget(parent), _size(size), _glow(glow) {
  setFixedSize(sizeHint());
  // Clicks go to the widget underneath, so the avatar never takes a press from its header.
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Rounds up so that a fractional size is not cut off: 43.5 gives a 44 pixel widget, still painted
// at 43.5.
QSize NotesAvatar::sizeHint() const { return QSize(int(std::ceil(_size)), int(std::ceil(_size))); }

void NotesAvatar::paint(QPainter& p, const QRectF& box, bool glow) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  if (glow) {
    const double radius = box.width() * 0.24;
    paintShadows(p, box, radius,
                 {{withAlpha(FixedHues::warmYellow(), 0.20), {0, 4}, 12},
                  {withAlpha(FixedColors::accentCyan(), 0.08), {0, 6}, 14}});
    p.fillPath(roundedPath(box, radius), withAlpha(FixedHues::warmYellow(), 0.08));
  }
  QSvgRenderer& svg = notebook();
  if (svg.isValid()) {
    QSizeF size = svg.defaultSize();
    // Keeps the picture's proportions: a 100 by 200 picture in a 44 box becomes 22 by 44, with 11
    // free on each side.
    size.scale(box.size(), Qt::KeepAspectRatio);
    svg.render(&p, QRectF(box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
                          size.height()));
  }
  p.restore();
}

void NotesAvatar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paint(p, QRectF(0, 0, _size, _size), _glow);
}

}  // namespace tamrix

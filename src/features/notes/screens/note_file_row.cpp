/*
 * Paints one file of a note as a flat button with a kind icon, a shortened name and an open mark.
 * The constructor stores the file and fixes the height. Presses reach the owner through
 * QAbstractButton's own signals, and file() tells which file was meant.
 */
#include "features/notes/screens/note_file_row.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/notes/controllers/note_file_rules.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QFontMetricsF>
#include <QPainter>

namespace tamrix {

namespace {

GlassIcon kindIcon(NoteFileRules::Kind kind) {
  switch (kind) {
    case NoteFileRules::Kind::audio:
      return GlassIcon::equalizer;
    case NoteFileRules::Kind::pdf:
      return GlassIcon::pdfPage;
    case NoteFileRules::Kind::image:
    case NoteFileRules::Kind::file:
      break;
  }
  return GlassIcon::fileOutline;
}

}  // namespace

NoteFileRow::NoteFileRow(NoteEntryFile file, QWidget* parent) : QAbstractButton(parent), _file(std::move(file)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  // Reads _file, because the parameter has already been moved from.
  setAccessibleName(_file.name.isEmpty() ? QStringLiteral("Файл") : _file.name);
  GlassKeyActivation::install(this);
}

void NoteFileRow::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The top 4 of the 34 pixels stay unpainted, so stacked rows show a gap while the full height
  // takes presses.
  const QRectF box = QRectF(rect()).adjusted(0, 4, 0, 0);
  p.fillPath(roundedPath(box, 10), withAlpha(s.scheme.onSurface, underMouse() ? 0.1 : 0.06));
  const double y = box.center().y();
  paintGlassIcon(p, kindIcon(NoteFileRules::rowKind(_file)), QRectF(box.left() + 8, y - 9, 18, 18), s.accent);
  paintGlassIcon(p, GlassIcon::openInNew, QRectF(box.right() - 22, y - 7, 14, 14), s.scheme.onSurfaceVariant);
  const QFont font = glassFont(s, 13, 500);
  p.setFont(font);
  p.setPen(s.scheme.onSurface);
  // 32 clears the left icon (8 + 18, then 6 free) and 30 the mark, which starts 22 from the right
  // edge. A row 200 wide leaves 138.
  const QRectF text(box.left() + 32, box.top(), box.width() - 32 - 30, box.height());
  p.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(font).elidedText(_file.name, Qt::ElideRight, text.width()));
  GlassFocusRing::paintFor(p, this, box, 10);
}

}  // namespace tamrix

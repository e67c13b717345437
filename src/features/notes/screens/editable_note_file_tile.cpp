/*
 * Shows one attachment as a row of fixed height, whose thumbnail source is settled in the
 * constructor: a child view for a remote picture, an image decoded on the spot for a local one, a
 * painted icon for the rest. paintEvent draws the row around the child widgets from the same
 * offsets by which resizeEvent places them, so the two must change together. Presses are only
 * reported, through openRequested and removeRequested; the owner acts on them.
 */
#include "features/notes/screens/editable_note_file_tile.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/notes/controllers/note_edit_state.h"
#include "features/notes/controllers/note_file_rules.h"
#include "features/notes/screens/note_mini_action.h"
#include "widgets/cached_media_image.h"

#include <QFontMetricsF>
#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>

namespace tamrix {

namespace {

// The side padding shared by placing, painting and the press test.
constexpr int kPad = 10;

// There is no default label, so a compiler can warn of a kind left out; the plain file icon after
// the switch serves the `file` kind.
GlassIcon kindIcon(NoteFileRules::Kind kind) {
  switch (kind) {
    case NoteFileRules::Kind::audio:
      return GlassIcon::equalizer;
    case NoteFileRules::Kind::pdf:
      return GlassIcon::pdfPage;
    case NoteFileRules::Kind::image:
      return GlassIcon::image;
    case NoteFileRules::Kind::file:
      break;
  }
  return GlassIcon::fileOutline;
}

}  // namespace

// _image is worked out from the member _file, since the argument has been moved from by then;
// _file must stay declared before it.
EditableNoteFileTile::EditableNoteFileTile(NoteEntryFile file, QString resolved,
                                           std::optional<QMap<QString, QString>> headers, MediaImageLoader pictures,
                                           QWidget* parent)
    : QWidget(parent), _file(std::move(file)), _resolved(std::move(resolved)), _image(NoteFileRules::isImage(_file)) {
  setFixedHeight(kHeight);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setCursor(Qt::PointingHandCursor);
  setAccessibleName(_file.name);
  _remove = new NoteMiniAction(GlassIcon::deleteBin, QStringLiteral("Удалить"), this);
  _remove->setFixedSize(34, 34);
  connect(_remove, &QAbstractButton::clicked, this, &EditableNoteFileTile::removeRequested);
  // Other files leave _remote and _thumb empty, and paintEvent falls back to the kind icon.
  if (!_image) return;
  if (NoteFileRules::isRemote(_resolved)) {
    CachedMediaImage::Params params;
    params.url = _resolved;
    params.width = kThumb;
    params.height = kThumb;
    params.headers = std::move(headers);
    params.borderRadius = 12;
    _remote = new CachedMediaImage(params, pictures, this);
    // Mouse events pass through to the tile, so a press on the picture opens the file as well.
    _remote->setAttribute(Qt::WA_TransparentForMouseEvents);
    return;
  }
  // Decoded at about twice the shown side, so a large photo is not kept whole: 4000 by 3000 is
  // read as 138 by 104. The size is the stored one, before the orientation turn, but both sides
  // reach 104 either way round. A format that cannot tell its size beforehand is read unscaled,
  // and a failed read leaves _thumb null.
  QImageReader reader(_resolved);
  reader.setAutoTransform(true);
  const QSize size = reader.size();
  if (size.isValid()) reader.setScaledSize(size.scaled(kThumb * 2, kThumb * 2, Qt::KeepAspectRatioByExpanding));
  _thumb = reader.read();
}

QAbstractButton* EditableNoteFileTile::removeButton() const { return _remove; }

// Judges local pictures only; for a remote one it stays false whatever becomes of the load.
bool EditableNoteFileTile::isBrokenThumb() const { return _image && !_remote && _thumb.isNull(); }

// At the fixed height of 72 the thumbnail sits at y 10 and the button at y 19.
void EditableNoteFileTile::resizeEvent(QResizeEvent*) {
  const int y = (height() - kThumb) / 2;
  if (_remote) _remote->setGeometry(kPad, y, kThumb, kThumb);
  _remove->move(width() - kPad - 34, (height() - 34) / 2);
}

// The strip at the right does not open the file: at width 360 the button starts at 316 and only
// releases left of 310 count, so a near miss of the delete button does nothing.
void EditableNoteFileTile::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && event->position().x() < width() - kPad - 40) Q_EMIT openRequested();
}

void EditableNoteFileTile::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  p.fillPath(roundedPath(box, 16), withAlpha(s.scheme.onSurface, 0.05));
  p.setPen(QPen(withAlpha(s.scheme.onSurface, 0.12), 1));
  p.drawPath(roundedPath(box, 16));
  const QRectF thumb(kPad, (height() - kThumb) / 2.0, kThumb, kThumb);
  if (_image && !_remote && !_thumb.isNull()) {
    p.save();
    p.setClipPath(roundedPath(thumb, 12));
    // Scaled to cover the square and centred, the clip cutting the rest: 138 by 104 is drawn as 69
    // by 52, losing 8.5 on each side.
    const QSizeF size = QSizeF(_thumb.size()).scaled(thumb.size(), Qt::KeepAspectRatioByExpanding);
    p.drawImage(QRectF(thumb.center().x() - size.width() / 2, thumb.center().y() - size.height() / 2, size.width(),
                       size.height()),
                _thumb);
    p.restore();
  } else if (!_remote) {
    // Reached by files of other kinds and by local pictures that did not decode, which get the
    // error icon. A remote picture's place is left to its child view.
    p.fillPath(roundedPath(thumb, 12), withAlpha(Qt::white, 0.06));
    const double icon = _image ? 20 : 24;
    paintGlassIcon(p, _image ? GlassIcon::errorOutline : kindIcon(NoteFileRules::kind(_file)),
                   QRectF(thumb.center().x() - icon / 2, thumb.center().y() - icon / 2, icon, icon), s.accent);
  }
  // The name on two lines at most, the details under it.
  const double left = thumb.right() + 12;
  // What remains between the thumbnail and the button: 360 - 74 - 10 - 34 - 10 = 232 at width 360.
  const double w = width() - left - kPad - 34 - 10;
  const QFont nameFont = glassFont(s, 13, 600);
  const QFontMetricsF nm(nameFont);
  QTextLayout layout(_file.name, nameFont);
  layout.beginLayout();
  QStringList lines;
  // Stops after two lines. The second is given all the text from its start, not just what fitted,
  // so that elidedText can mark the cut; lines.size() is still 1 while it is being added.
  for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < 2; line = layout.createLine()) {
    line.setLineWidth(w);
    lines << (lines.size() == 1 ? nm.elidedText(_file.name.mid(line.textStart()), Qt::ElideRight, w)
                                : _file.name.mid(line.textStart(), line.textLength()));
  }
  layout.endLayout();
  const QString detail = NoteEditState::detailText(_file);
  const QFont detailFont = glassFont(s, 11, 500);
  // The name and the details are centred as one block; without details no gap is kept for them.
  const double total = lines.size() * nm.height() + (detail.isEmpty() ? 0 : QFontMetricsF(detailFont).height() + 2);
  double y = (height() - total) / 2;
  p.setFont(nameFont);
  p.setPen(s.scheme.onSurface);
  for (const QString& line : lines) {
    p.drawText(QRectF(left, y, w, nm.height()), Qt::AlignLeft | Qt::AlignVCenter, line.trimmed());
    y += nm.height();
  }
  if (!detail.isEmpty()) {
    p.setFont(detailFont);
    p.setPen(s.scheme.onSurfaceVariant);
    p.drawText(QRectF(left, y + 2, w, QFontMetricsF(detailFont).height()), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(detailFont).elidedText(detail, Qt::ElideRight, w));
  }
  // The delete button's red tint.
  const QRectF remove(_remove->geometry());
  // A parent paints before its children, so the tint lies beneath the button's icon.
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(s.destructive, 0.16));
  p.drawRoundedRect(remove, 10, 10);
}

}  // namespace tamrix

/*
 * Computes the whole geometry of a note bubble in the constructor, then paints and hit-tests from
 * the stored result. The constructor picks a width and moves a running y down through text,
 * pictures, file rows and footer, saving pressable rectangles as parts in bubble coordinates.
 * paint draws the header and source line from the same constants and the rest from the stored text
 * layout and parts. The index partAt returns is the one paint takes as hovered. Nothing is laid
 * out again later, so a changed note, width or font needs a new object.
 */
#include "features/notes/screens/note_bubble_layout.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "features/notes/controllers/note_file_rules.h"
#include "features/notes/controllers/note_text_links.h"
#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/note_tile_pictures.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <cmath>

namespace tamrix {

namespace {

constexpr int kHeaderHeight = 18;
constexpr int kSourceHeight = 18;
// Equal to kMiniSide, so the footer buttons fill the row from top to bottom; change the two
// together.
constexpr int kFooterHeight = 22;
constexpr int kGap = 6;
// The text's lines are 124% of the font's height apart.
constexpr double kLineHeight = 1.24;

// With no default label, a compiler that checks enum switches can point out a kind added later.
GlassIcon bubbleLayoutKindIcon(NoteFileRules::Kind kind) {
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

// Members initialise in declaration order: _compact reads the entry already moved into _params,
// and padding() and textSize() in the body rely on _compact. Raising _maxWidth to at least
// kMinWidth keeps the std::clamp below valid, as its low bound must not exceed the high one.
NoteBubbleLayout::NoteBubbleLayout(Params params, int maxWidth, const GlassStyle& style, NoteTilePictures& pictures)
    : _params(std::move(params)),
      _maxWidth(std::max(kMinWidth, maxWidth)),
      _compact(NotesTimelineRules::isCompact(_params.entry)) {
  const QMargins pad = padding();
  const NoteEntry& e = _params.entry;
  const QString shown = text();
  std::vector<NoteEntryFile> images;
  std::vector<NoteEntryFile> files;
  for (const NoteEntryFile& f : e.files) (NoteFileRules::isImage(f) ? images : files).push_back(f);

  const QFont font = glassFont(style, textSize(), 400);
  int width = _maxWidth;
  if (images.empty() && files.empty() && !shown.isEmpty()) {
    // A text alone hugs its longest line.
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& line : shown.split(QLatin1Char('\n')))
      widest = std::max(widest, metrics.horizontalAdvance(line));
    // The 4 is spare room beside the padding. In a regular note with _maxWidth 520, a longest line
    // of 200.2 gives 201 + 12 + 12 + 4 = 229, while one of 60 gives 88 and is raised to 132.
    width = std::clamp(int(std::ceil(widest)) + pad.left() + pad.right() + 4, kMinWidth, _maxWidth);
  }
  const int inner = width - pad.left() - pad.right();

  int y = pad.top() + _topBlock();
  bool any = false;
  // Reserves a block of height h and returns its top. The gap is added from the second block on,
  // so an absent block leaves no hole. Call it in top-to-bottom order.
  auto next = [&](int h) {
    if (any) y += kGap;
    const int top = y;
    y += h;
    any = true;
    return top;
  };

  if (!shown.isEmpty()) {
    // The text with its links, one layout per change of the note or the width.
    QString plain;
    QList<QTextLayout::FormatRange> formats;
    std::vector<std::pair<int, int>> linkRanges;
    std::vector<NoteTextLinks::Segment> segments = NoteTextLinks::segments(shown);
    for (const NoteTextLinks::Segment& s : segments) {
      const int start = int(plain.size());
      plain += s.text;
      if (s.url.isEmpty()) continue;
      QTextLayout::FormatRange range;
      range.start = start;
      range.length = int(s.text.size());
      range.format.setFontUnderline(true);
      formats.push_back(range);
      linkRanges.emplace_back(start, range.length);
    }
    // QTextLayout breaks a line at LineSeparator but not at a plain newline. The swap is one
    // character for one, so the link ranges recorded above still fit.
    plain.replace(QLatin1Char('\n'), QChar::LineSeparator);
    // Copies of this object share the one QTextLayout, so it has to stay unchanged after the
    // constructor; paint recolours a copy of the formats.
    _text = std::make_shared<QTextLayout>(plain, font);
    _text->setFormats(formats);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    _text->setTextOption(option);
    const double lineHeight = std::ceil(QFontMetricsF(font).height() * kLineHeight);
    double lineY = 0;
    _text->beginLayout();
    // createLine returns an invalid line once the text is used up. The width has to be set before
    // the next call, as it decides where the next line starts.
    for (QTextLine line = _text->createLine(); line.isValid(); line = _text->createLine()) {
      line.setLineWidth(inner);
      line.setPosition(QPointF(0, lineY + (lineHeight - line.height()) / 2));
      lineY += lineHeight;
    }
    _text->endLayout();
    const int top = next(int(std::ceil(lineY)));
    _textRect = QRectF(pad.left(), top, inner, lineY);
    // Each link's boxes, line by line.
    int segment = 0;
    for (const NoteTextLinks::Segment& s : segments) {
      if (s.url.isEmpty()) continue;
      // linkRanges has entries for linked segments alone, so its index advances only past the
      // check above.
      const auto [start, length] = linkRanges[segment++];
      for (int i = 0; i < _text->lineCount(); ++i) {
        const QTextLine line = _text->lineAt(i);
        const int from = std::max(start, line.textStart());
        const int to = std::min(start + length, line.textStart() + line.textLength());
        if (from >= to) continue;
        const double x1 = line.cursorToX(from);
        const double x2 = line.cursorToX(to);
        Part link;
        link.kind = Part::Kind::link;
        link.name = s.text;
        link.url = s.url;
        // In right-to-left text the end lies left of the start, hence min and abs. Line positions
        // are relative to the text block, so padding and top are added.
        link.rect = QRectF(pad.left() + std::min(x1, x2), top + line.y(), std::abs(x2 - x1), line.height());
        _parts.push_back(std::move(link));
      }
    }
  }

  if (!images.empty()) {
    // One picture alone at full width, more in rows of two sharing the width, an odd last one on a
    // row of its own at full width.
    std::vector<QString> resolved;
    for (const NoteEntryFile& f : images) {
      resolved.push_back(pictures.resolve(f.path));
      pictures.want(resolved.back());
    }
    std::vector<QRectF> rects(images.size());
    int gridY = 0;
    // Rows hold indices into images. A row not of size one is read at both [0] and [1], so
    // imageGrid must not return an empty one.
    for (const std::vector<int>& row : NotesTimelineRules::imageGrid(int(images.size()))) {
      if (gridY > 0) gridY += kImageGap;
      if (row.size() == 1) {
        const int h = pictures.heightForWidth(resolved[row[0]], inner);
        rects[row[0]] = QRectF(0, gridY, inner, h);
        gridY += h;
        continue;
      }
      // Half is rounded down and the right tile is aligned to the inner edge, so an odd pixel
      // widens the gap: inner 301 gives half 148, the right tile at 153 and 5 pixels between.
      const int half = (inner - kImageGap) / 2;
      const int h =
          std::max(pictures.heightForWidth(resolved[row[0]], half), pictures.heightForWidth(resolved[row[1]], half));
      rects[row[0]] = QRectF(0, gridY, half, h);
      rects[row[1]] = QRectF(inner - half, gridY, half, h);
      gridY += h;
    }
    // The grid counts as one block, so tiles are placed from 0 first and shifted once its top is
    // known.
    const int top = next(gridY);
    for (size_t i = 0; i < images.size(); ++i) {
      Part tile;
      tile.kind = Part::Kind::image;
      tile.rect = rects[i].translated(pad.left(), top);
      tile.name = images[i].name.isEmpty() ? QStringLiteral("Изображение") : images[i].name;
      tile.file = images[i];
      tile.resolved = resolved[i];
      _parts.push_back(std::move(tile));
    }
  }
  for (const NoteEntryFile& f : files) {
    Part row;
    row.kind = Part::Kind::file;
    row.rect = QRectF(pad.left(), next(kFileRowHeight), inner, kFileRowHeight);
    row.name = f.name.isEmpty() ? QStringLiteral("Файл") : f.name;
    row.file = f;
    _parts.push_back(std::move(row));
  }
  next(kFooterHeight);
  _size = QSize(width, y + pad.bottom());

  // Gives the same spot the last next call reserved. For a regular note with one file and no
  // header, the row spans 10 to 44, the footer 50 to 72 and the height is 82; 82 - 10 - 22 is 50.
  const double footer = _size.height() - pad.bottom() - kFooterHeight;
  const double x = width - pad.right() - kMiniSide;
  if (_params.canOpenSource) {
    Part open;
    open.kind = Part::Kind::openSource;
    open.rect = QRectF(x - 2 - kMiniSide, footer, kMiniSide, kMiniSide);
    open.name = QStringLiteral("К источнику");
    _parts.push_back(std::move(open));
  }
  Part actions;
  actions.kind = Part::Kind::actions;
  actions.rect = QRectF(x, footer, kMiniSide, kMiniSide);
  actions.name = QStringLiteral("Действия");
  _parts.push_back(std::move(actions));
}

QMargins NoteBubbleLayout::padding() const { return _compact ? QMargins(10, 8, 10, 8) : QMargins(12, 10, 12, 10); }

QString NoteBubbleLayout::text() const { return _params.entry.text.trimmed(); }

// The source link wins over the pin: a pinned note from a chat shows the chat's title, and paint
// still adds the pin icon. A blank title gets a fixed label, so a linked note always has a header.
QString NoteBubbleLayout::headerText() const {
  const NoteEntry& e = _params.entry;
  if (e.hasSourceLink()) {
    const QString title = e.sourceChatTitle.value_or(QString()).trimmed();
    return title.isEmpty() ? QStringLiteral("Из чата") : title;
  }
  return e.isPinned ? QStringLiteral("Закреплено") : QString();
}

QString NoteBubbleLayout::sourceText() const {
  const NoteEntry& e = _params.entry;
  if (!e.hasSourceLink()) return {};
  const QString preview = e.sourcePreview.value_or(QString()).trimmed();
  return preview.isEmpty() ? QStringLiteral("Источник сообщения") : preview;
}

QString NoteBubbleLayout::accessibleName() const {
  QStringList name{text().left(80)};
  name << NotesTimelineRules::formatTime(_params.entry);
  return name.join(QStringLiteral(", "));
}

// Has to add up the same steps paint takes for these two lines, or the text would overlap them.
// With both it is 22 + 22 = 44.
int NoteBubbleLayout::_topBlock() const {
  int h = 0;
  if (!headerText().isEmpty()) h += kHeaderHeight + 4;
  if (!sourceText().isEmpty()) h += kSourceHeight + 4;
  return h;
}

std::vector<NoteBubbleLayout::Part> NoteBubbleLayout::partsOf(Part::Kind kind) const {
  std::vector<Part> out;
  for (const Part& part : _parts) {
    if (part.kind == kind) out.push_back(part);
  }
  return out;
}

// The first hit in the order of parts() wins. A wrapped link has a part per line, so different
// indices can carry the same url.
int NoteBubbleLayout::partAt(const QPointF& point) const {
  for (int i = 0; i < int(_parts.size()); ++i) {
    if (_parts[i].rect.contains(point)) return i;
  }
  return -1;
}

void NoteBubbleLayout::paint(QPainter& p, const GlassStyle& s, const NoteTilePictures& pictures, const QColor& accent,
                             int hovered) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(QPointF(0, 0), QSizeF(_size)).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = _compact ? 16 : 18;
  const double corner = _compact ? 6 : 8;
  QPainterPath shape;
  shape.moveTo(box.left() + r, box.top());
  // Negative sweeps run clockwise in Qt. The bottom right corner takes the smaller radius, the
  // other three take r.
  shape.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
  shape.arcTo(QRectF(box.right() - 2 * corner, box.bottom() - 2 * corner, 2 * corner, 2 * corner), 0, -90);
  shape.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
  shape.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
  shape.closeSubpath();
  paintShadows(p, box, r, {{withAlpha(accent, 0.12), {0, 6}, 12}});
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, withAlpha(accent, 0.20));
  fill.setColorAt(1, withAlpha(Qt::black, 0.16));
  p.fillPath(shape, s.scheme.surface);
  p.fillPath(shape, fill);
  p.setPen(QPen(withAlpha(accent, 0.26), 1));
  p.drawPath(shape);

  const QMargins pad = padding();
  const double inner = _size.width() - pad.left() - pad.right();
  double y = pad.top();
  const QString header = headerText();
  if (!header.isEmpty()) {
    double x = pad.left();
    if (_params.entry.isPinned) {
      paintGlassIcon(p, GlassIcon::pushPin, QRectF(x, y + 2, 14, 14), s.scheme.primary);
      x += 18;
    }
    const QFont font = glassFont(s, 12, 600);
    p.setFont(font);
    p.setPen(s.scheme.onSurfaceVariant);
    p.drawText(QRectF(x, y, pad.left() + inner - x, kHeaderHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(header, Qt::ElideRight, pad.left() + inner - x));
    y += kHeaderHeight + 4;
  }
  const QString source = sourceText();
  if (!source.isEmpty()) {
    p.setPen(Qt::NoPen);
    p.setBrush(accent);
    p.drawRoundedRect(QRectF(pad.left(), y + 3, 2.5, 12), 1.25, 1.25);
    const QFont font = glassFont(s, 12, 400, true);
    p.setFont(font);
    p.setPen(withAlpha(s.scheme.onSurface, 0.78));
    p.drawText(QRectF(pad.left() + 8, y, inner - 8, kSourceHeight), Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(font).elidedText(source, Qt::ElideRight, inner - 8));
  }
  if (_text) {
    p.setPen(s.scheme.onSurface);
    // The links take the theme's colour at paint time, so a theme change lays nothing out again.
    QList<QTextLayout::FormatRange> links = _text->formats();
    for (QTextLayout::FormatRange& link : links) link.format.setForeground(s.scheme.primary);
    _text->draw(&p, _textRect.topLeft(), links);
  }
  for (int i = 0; i < int(_parts.size()); ++i) {
    const Part& part = _parts[i];
    switch (part.kind) {
      // Already drawn with the text above; the part is there for hit-testing.
      case Part::Kind::link:
        break;
      case Part::Kind::image:
        pictures.paint(p, part.resolved, part.rect, s);
        break;
      case Part::Kind::file: {
        // The drawn box leaves out the top 4 pixels, yet partAt still answers for the full 34.
        const QRectF row = part.rect.adjusted(0, 4, 0, 0);
        p.fillPath(roundedPath(row, 10), withAlpha(s.scheme.onSurface, i == hovered ? 0.1 : 0.06));
        const double cy = row.center().y();
        paintGlassIcon(p, bubbleLayoutKindIcon(NoteFileRules::rowKind(part.file)),
                       QRectF(row.left() + 8, cy - 9, 18, 18), s.accent);
        paintGlassIcon(p, GlassIcon::openInNew, QRectF(row.right() - 22, cy - 7, 14, 14), s.scheme.onSurfaceVariant);
        const QFont font = glassFont(s, 13, 500);
        p.setFont(font);
        p.setPen(s.scheme.onSurface);
        const QRectF name(row.left() + 32, row.top(), row.width() - 32 - 30, row.height());
        p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                   QFontMetricsF(font).elidedText(part.file.name, Qt::ElideRight, name.width()));
        break;
      }
      case Part::Kind::openSource:
      case Part::Kind::actions: {
        if (i == hovered) {
          p.setPen(Qt::NoPen);
          p.setBrush(withAlpha(s.scheme.onSurface, 0.08));
          p.drawEllipse(part.rect);
        }
        const double icon = 15;
        const QRectF mark(part.rect.center().x() - icon / 2, part.rect.center().y() - icon / 2, icon, icon);
        paintGlassIcon(p, part.kind == Part::Kind::actions ? GlassIcon::moreHoriz : GlassIcon::openInNew, mark,
                       s.scheme.onSurfaceVariant);
        break;
      }
    }
  }
  // The footer: the time and, while forwarded, "пересылка...".
  const QRectF footer(pad.left(), _size.height() - pad.bottom() - kFooterHeight, inner, kFooterHeight);
  const QFont timeFont = glassFont(s, 11, 500);
  p.setFont(timeFont);
  p.setPen(s.scheme.onSurfaceVariant);
  const QString time = NotesTimelineRules::formatTime(_params.entry);
  p.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, time);
  if (_params.isForwarding) {
    p.setPen(s.scheme.primary);
    // Starts 8 pixels after the time, measured with the font that draws both.
    p.drawText(footer.adjusted(QFontMetricsF(timeFont).horizontalAdvance(time) + 8, 0, 0, 0),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("пересылка..."));
  }
  p.restore();
}

}  // namespace tamrix

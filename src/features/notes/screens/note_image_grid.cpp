/*
 * Places a note's pictures in rows of one or two and reports the height they need. layoutFor does
 * the arithmetic for both heightForWidth and resizeEvent, so the reported height and the real
 * placement agree. The image widgets are children of the grid, kept in the order of the files.
 */
#include "features/notes/screens/note_image_grid.h"

#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/note_inline_image.h"

namespace tamrix {

NoteImageGrid::NoteImageGrid(std::vector<NoteEntryFile> images, Resolve resolve, HeadersFor headers, QWidget* parent)
    : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  for (NoteEntryFile& file : images) {
    // Resolved before the file is moved into the widget below, which would leave its path unusable
    // here.
    const QString resolved = resolve ? resolve(file.path) : file.path.trimmed();
    auto* image = new NoteInlineImage(std::move(file), resolved, headers ? headers(resolved) : std::nullopt, this);
    connect(image, &NoteInlineImage::previewRequested, this, &NoteImageGrid::previewRequested);
    _images.push_back(image);
  }
}

std::vector<QRect> NoteImageGrid::layoutFor(int width) const {
  std::vector<QRect> out(_images.size());
  int y = 0;
  for (const std::vector<int>& row : NotesTimelineRules::imageGrid(int(_images.size()))) {
    if (y > 0) y += kGap;
    if (row.size() == 1) {
      const int h = _images[row[0]]->heightForWidth(width);
      out[row[0]] = QRect(0, y, width, h);
      y += h;
      continue;
    }
    const int half = (width - kGap) / 2;
    const int h = std::max(_images[row[0]]->heightForWidth(half), _images[row[1]]->heightForWidth(half));
    out[row[0]] = QRect(0, y, half, h);
    out[row[1]] = QRect(width - half, y, half, h);
    y += h;
  }
  return out;
}

int NoteImageGrid::heightForWidth(int width) const {
  int bottom = 0;
  // QRect::bottom() is top + height - 1, hence the + 1: a picture 100 high at 0 gives 99 + 1 =
  // 100. With no pictures the result stays 0.
  for (const QRect& r : layoutFor(width)) bottom = std::max(bottom, r.bottom() + 1);
  return bottom;
}

void NoteImageGrid::resizeEvent(QResizeEvent*) {
  const std::vector<QRect> rects = layoutFor(width());
  for (size_t i = 0; i < _images.size(); ++i) _images[i]->setGeometry(rects[i]);
}

}  // namespace tamrix

#pragma once

#include <QColor>
#include <QRectF>

class QPainter;

namespace tamrix {

// The glyphs of the avatar viewer and the gallery sheet that the glass kit has no icon for,
// drawn with the painter in any colour and size.
enum class MediaGlyph { edit, star, starOutline, addPhoto, photoLibrary };

void paintMediaGlyph(QPainter& painter, MediaGlyph glyph, const QRectF& box, const QColor& color);

}  // namespace tamrix

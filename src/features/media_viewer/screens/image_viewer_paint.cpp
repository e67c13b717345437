// The image viewer's drawing and the places of its controls: pages, chrome, the edit mode's bar
// and the busy layer.
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/media_viewer_colors.h"
#include "features/conversation/widgets/media/video_thumbnail_preview.h"
#include "features/media_viewer/screens/image_viewer.h"
#include "features/media_viewer/screens/viewer_page_images.h"
#include "utils/display_file_name.h"
#include "widgets/glass/controls/painted_control_focus.h"
#include "widgets/glass/glass_spinner.h"

#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// Distances here are in the widget's own logical units. The margin and gap sizes are read both
// where the bottom bar's height is computed and where its buttons are placed, so a new row or gap
// has to be added in _bottomBarRect and in _slots together, or the buttons drift out of the shaded
// bar.
constexpr double kMargin = 16;
constexpr double kGap = 12;
constexpr double kCaptionHeight = 60;
constexpr double kEditFieldHeight = 56;
constexpr double kOutcomeGap = 10;

// Takes alpha on the 0 to 255 scale and turns it into the fraction withAlpha expects, so white(20)
// is about 8 percent opaque.
QColor white(int alpha) { return withAlpha(Qt::white, alpha / 255.0); }

// The download arrow over a tray.
void paintSaveGlyph(QPainter& p, const QRectF& box, const QColor& color) {
  // Every coordinate and the pen width are fractions of the box, so the glyph keeps its
  // proportions at any size. The save and restore pair keeps the round-capped pen from leaking
  // into whatever the caller draws next.
  p.save();
  p.setPen(QPen(color, box.width() * 0.1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  const double cx = box.center().x();
  p.drawLine(QPointF(cx, box.top() + box.height() * 0.15), QPointF(cx, box.top() + box.height() * 0.62));
  p.drawLine(QPointF(cx - box.width() * 0.22, box.top() + box.height() * 0.42),
             QPointF(cx, box.top() + box.height() * 0.64));
  p.drawLine(QPointF(cx + box.width() * 0.22, box.top() + box.height() * 0.42),
             QPointF(cx, box.top() + box.height() * 0.64));
  p.drawLine(QPointF(box.left() + box.width() * 0.2, box.bottom() - box.height() * 0.15),
             QPointF(box.right() - box.width() * 0.2, box.bottom() - box.height() * 0.15));
  p.restore();
}

// Three finder squares of a code and a dot.
void paintQrGlyph(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  const QRectF b = box.adjusted(box.width() * 0.18, box.height() * 0.18, -box.width() * 0.18, -box.height() * 0.18);
  // With a box 100 wide, the inner square is 64 wide and each finder square is about 24, which
  // leaves roughly 15 between neighbours.
  const double s = b.width() * 0.38;
  // The floor of 1.5 keeps the outlines visible in small buttons, where 7 percent of the box would
  // be thinner than that.
  p.setPen(QPen(color, std::max(1.5, box.width() * 0.07)));
  p.setBrush(Qt::NoBrush);
  p.drawRect(QRectF(b.left(), b.top(), s, s));
  p.drawRect(QRectF(b.right() - s, b.top(), s, s));
  p.drawRect(QRectF(b.left(), b.bottom() - s, s, s));
  // The pen is switched off before the dot is drawn; otherwise its outline would enlarge the
  // filled square beyond its corner.
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRect(QRectF(b.right() - s * 0.6, b.bottom() - s * 0.6, s * 0.6, s * 0.6));
  p.restore();
}

void paintMinusGlyph(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, box.width() * 0.1, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(box.left() + box.width() * 0.25, box.center().y()),
             QPointF(box.right() - box.width() * 0.25, box.center().y()));
  p.restore();
}

// A quarter-turn arrow; `clockwise` picks its direction.
void paintTurnGlyph(QPainter& p, const QRectF& box, const QColor& color, bool clockwise) {
  p.save();
  const QRectF arc = box.adjusted(box.width() * 0.2, box.height() * 0.2, -box.width() * 0.2, -box.height() * 0.2);
  p.setPen(QPen(color, box.width() * 0.09, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree from three o'clock, positive being
  // counter-clockwise. The clockwise glyph starts at the top and sweeps 270 degrees to the left
  // side; the other starts at the right and sweeps over the top down to the bottom. Both arcs
  // touch the top centre, which is where the arrowhead goes.
  p.drawArc(arc, clockwise ? 90 * 16 : 0, clockwise ? -270 * 16 : 270 * 16);
  const QPointF tip(arc.center().x(), arc.top());
  const double d = box.width() * 0.14;
  // The barbs trail behind the direction of travel: for a clockwise turn they lie left of the tip,
  // so the head points right, and for the other turn they are mirrored.
  const double dir = clockwise ? 1 : -1;
  p.drawLine(tip, tip + QPointF(-dir * d, -d));
  p.drawLine(tip, tip + QPointF(-dir * d, d));
  p.restore();
}

// Picks the drawing for a control. The edit flag matters only for close, which becomes a back
// arrow in edit mode. Controls that have no glyph here, such as the play button, the thumbnails
// and the zoom chip, fall to the default and draw nothing, because other methods paint them whole.
void paintGlyphFor(QPainter& p, ImageViewer::Control control, const QRectF& box, const QColor& color, bool edit) {
  using C = ImageViewer::Control;
  switch (control) {
    case C::close:
      return paintGlassIcon(p, edit ? GlassIcon::back : GlassIcon::close, box, color);
    case C::done:
      return paintGlassIcon(p, GlassIcon::check, box, color);
    case C::previous:
      return paintGlassIcon(p, GlassIcon::chevronLeft, box, color);
    case C::next:
      return paintGlassIcon(p, GlassIcon::chevronRight, box, color);
    case C::zoomIn:
      return paintGlassIcon(p, GlassIcon::add, box, color);
    case C::zoomOut:
      return paintMinusGlyph(p, box, color);
    case C::save:
    case C::editSave:
      return paintSaveGlyph(p, box, color);
    case C::qr:
      return paintQrGlyph(p, box, color);
    case C::forward:
    case C::editSendOther:
      return paintGlassIcon(p, GlassIcon::forward, box, color);
    case C::more:
      return paintGlassIcon(p, GlassIcon::moreHoriz, box, color);
    case C::turnLeft:
      return paintTurnGlyph(p, box, color, false);
    case C::turnRight:
      return paintTurnGlyph(p, box, color, true);
    case C::editSendHere:
      return paintGlassIcon(p, GlassIcon::chatBubble, box, color);
    case C::editShare:
      return paintGlassIcon(p, GlassIcon::openInNew, box, color);
    default:
      return;
  }
}

// Works on a copy of the base font, so the widget's own font stays as it was. Callers set the
// result on the painter before measuring, since QFontMetrics must see the same font that draws the
// text.
QFont pixelFont(const QFont& base, int pixels, bool bold = false) {
  QFont font = base;
  font.setPixelSize(pixels);
  font.setBold(bold);
  return font;
}

}  // namespace

// --- Places ---------------------------------------------------------------------------------

QRectF ImageViewer::_bottomBarRect() const {
  // Computes the height by adding up the rows that will be shown, then anchors the bar to the
  // bottom edge. Outside edit mode the strip and the caption each add their height plus one gap
  // only when present, so the button row stays at the same distance from the window's bottom.
  double h = kMargin * 2 + kIconButton;
  if (_state->isEditMode()) {
    const double outcomeWidth = (width() - 2 * kMargin - 3 * kOutcomeGap) / 4;
    // The four outcome buttons fold into two rows when each would be narrower than 120. At width
    // 500 the share is (500 - 32 - 30) / 4 = 109.5, giving two rows; at width 800 it is 184.5,
    // giving one. _slots repeats this sum and threshold, and the two must agree.
    const double outcomeRows = outcomeWidth < 120 ? 2 : 1;
    h = kMargin * 2 + kIconButton + kGap + kEditFieldHeight + kGap + outcomeRows * kIconButton +
        (outcomeRows - 1) * kOutcomeGap;
  } else {
    if (_state->showsStrip()) h += kStripHeight + kGap;
    if (!_state->currentCaption().isEmpty()) h += kCaptionHeight + kGap;
  }
  return QRectF(0, height() - h, width(), h);
}

QRectF ImageViewer::_stripRect() const {
  // An empty rectangle means no strip. _thumbRect passes that on, so callers need no separate
  // check before asking for tiles.
  if (!_state->showsStrip()) return {};
  const QRectF bar = _bottomBarRect();
  return QRectF(kMargin, bar.top() + kMargin, width() - 2 * kMargin, kStripHeight);
}

QRectF ImageViewer::_captionRect() const {
  if (_state->isEditMode() || _state->currentCaption().isEmpty()) return {};
  const QRectF bar = _bottomBarRect();
  // The caption sits below the strip when there is one, and otherwise moves up to the top margin.
  // This mirrors the order in which _bottomBarRect adds up its rows.
  const double top = bar.top() + kMargin + (_state->showsStrip() ? kStripHeight + kGap : 0);
  return QRectF(kMargin, top, width() - 2 * kMargin, kCaptionHeight);
}

QRectF ImageViewer::_thumbRect(int index) const {
  const QRectF strip = _stripRect();
  if (strip.isEmpty()) return {};
  // The pitch is one tile plus a gap of 8. The total drops one gap because none follows the last
  // tile: three tiles take three widths and two gaps. A strip that fits is centred as a block.
  const double pitch = kThumbWidth + 8;
  const double total = _state->count() * pitch - 8;
  double left = strip.left() + (strip.width() - total) / 2;
  if (total > strip.width()) {
    // Long strips keep the current tile in the middle, within their ends.
    const double centred = strip.center().x() - (_state->currentIndex() * pitch + kThumbWidth / 2.0);
    // The lower bound puts the last tile at the strip's right end and the upper bound puts the
    // first at its left end. For a strip from 16 to 416 and a total of 1000, left stays between
    // -584 and 16. The enclosing condition guarantees that the lower bound is below the upper one,
    // which std::clamp requires.
    left = std::clamp(centred, strip.right() - total, strip.left());
  }
  return QRectF(left + index * pitch, strip.top() + 4, kThumbWidth, kStripHeight - 8);
}

// Builds afresh, from the current state and window size, the list of controls that exist right
// now. The bar painters loop over this list and draw only the kinds they handle, so placement is
// decided here and nowhere else for those buttons. Rectangles are in plain widget coordinates;
// paintEvent's drag transform comes on top of them when they are drawn.
std::vector<ImageViewer::Slot> ImageViewer::_slots() const {
  std::vector<Slot> slots;
  // While closing or busy there are no controls, so the painters draw the shades and the title
  // chip without buttons.
  if (_closing || _state->anyBusy()) return slots;
  const int current = _state->currentIndex();
  const bool edit = _state->isEditMode();
  const ImageViewerState::PageKind kind = _state->pageKind(current);
  // This button and the play button are added before the showUI check, so they remain when the
  // rest of the controls are hidden. Their rectangles repeat the numbers in _paintMissingPage and
  // _paintVideoPage, which draw them; a change on one side must be made on the other.
  if (!edit && kind == ImageViewerState::PageKind::missingFile)
    slots.push_back({Control::missingClose, 0, QRectF(width() / 2.0 - 70, height() / 2.0 + 70, 140, 44),
                     QStringLiteral("Закрыть")});
  if (!edit && kind == ImageViewerState::PageKind::video)
    slots.push_back({Control::play, current, QRectF(width() / 2.0 - 50, height() / 2.0 - 50, 100, 100),
                     QStringLiteral("Воспроизвести")});
  if (!_state->showUI()) return slots;
  slots.push_back({Control::close, 0, QRectF(12, 10, kIconButton, kIconButton), QStringLiteral("Назад")});
  if (edit)
    slots.push_back(
        {Control::done, 0, QRectF(width() - 12 - kIconButton, 10, kIconButton, kIconButton), QStringLiteral("Готово")});
  const double cy = height() / 2.0;
  // The arrows are decided one by one, so at either end of the gallery only the one that leads
  // somewhere appears.
  if (_state->showsArrows()) {
    if (_state->canGoPrevious())
      slots.push_back({Control::previous, 0, QRectF(12, cy - kIconButton / 2.0, kIconButton, kIconButton),
                       QStringLiteral("Предыдущее")});
    if (_state->canGoNext())
      slots.push_back({Control::next, 0,
                       QRectF(width() - 12 - kIconButton, cy - kIconButton / 2.0, kIconButton, kIconButton),
                       QStringLiteral("Следующее")});
  }
  if (_state->showsZoomControls()) {
    // The column sits above the next arrow at the right edge.
    const double x = width() - 12 - kIconButton + (kIconButton - kZoomButton) / 2.0;
    // The column is stacked upwards from 12 above the arrow's top edge: the minus button, a gap of
    // 2, the chip of height 28, another gap of 2, then the plus button. That is where the offsets
    // 30 and 32 come from. The position is the same whether or not an arrow is shown.
    const double bottom = cy - kIconButton / 2.0 - 12;
    slots.push_back(
        {Control::zoomOut, 0, QRectF(x, bottom - kZoomButton, kZoomButton, kZoomButton), QStringLiteral("Уменьшить")});
    slots.push_back({Control::zoomChip, 0, QRectF(x - 6, bottom - kZoomButton - 30, kZoomButton + 12, 28),
                     QStringLiteral("Сбросить масштаб")});
    slots.push_back({Control::zoomIn, 0, QRectF(x, bottom - 2 * kZoomButton - 32, kZoomButton, kZoomButton),
                     QStringLiteral("Увеличить")});
  }
  const QRectF bar = _bottomBarRect();
  // Edit mode has its own set of buttons and returns early, so the strip and the save, QR, forward
  // and more buttons are never listed alongside it.
  if (edit) {
    const double half = (width() - 2 * kMargin - kGap) / 2;
    const double top = bar.top() + kMargin;
    slots.push_back({Control::turnLeft, 0, QRectF(kMargin, top, half, kIconButton), QStringLiteral("Влево")});
    slots.push_back(
        {Control::turnRight, 0, QRectF(kMargin + half + kGap, top, half, kIconButton), QStringLiteral("Вправо")});
    // Skips over the turn buttons and a free band of kEditFieldHeight, with a gap on each side,
    // matching the rows counted in _bottomBarRect.
    const double outcomesTop = top + kIconButton + kGap + kEditFieldHeight + kGap;
    const double w4 = (width() - 2 * kMargin - 3 * kOutcomeGap) / 4;
    const bool twoRows = w4 < 120;
    const double w = twoRows ? (width() - 2 * kMargin - kOutcomeGap) / 2 : w4;
    const std::pair<Control, QString> outcomes[] = {{Control::editSave, QStringLiteral("Сохранить")},
                                                    {Control::editSendHere, QStringLiteral("В этот чат")},
                                                    {Control::editSendOther, QStringLiteral("В другой чат")},
                                                    {Control::editShare, QStringLiteral("Поделиться")}};
    for (int k = 0; k < 4; ++k) {
      // In two rows, k runs left to right and then down: k = 2 gives column 0, row 1, so the third
      // outcome lands under the first. In one row, k is simply the column.
      const int column = twoRows ? k % 2 : k;
      const int row = twoRows ? k / 2 : 0;
      slots.push_back({outcomes[k].first, 0,
                       QRectF(kMargin + column * (w + kOutcomeGap), outcomesTop + row * (kIconButton + kOutcomeGap), w,
                              kIconButton),
                       outcomes[k].second});
    }
    return slots;
  }
  if (_state->showsStrip()) {
    const QRectF strip = _stripRect();
    for (int k = 0; k < _state->count(); ++k) {
      const QRectF tile = _thumbRect(k);
      // Tiles scrolled out of a long strip get no slot, and a partly visible tile is cut to the
      // strip, so no slot reaches past the strip's ends. The index is kept zero-based for the
      // gallery while the spoken name counts from one.
      if (!tile.intersects(strip)) continue;
      slots.push_back({Control::thumbnail, k, tile.intersected(strip), QStringLiteral("Элемент %1").arg(k + 1)});
    }
  }
  const double rowTop = bar.bottom() - kMargin - kIconButton;
  // Starts far enough left for four buttons and three gaps of 8 to end exactly at the right
  // margin. Adding a button means changing these counts too.
  double x = width() - kMargin - 4 * kIconButton - 3 * 8;
  const bool video = _state->isVideoAt(current);
  // For a video the QR entry stays in the list but is marked disabled, so the row keeps its four
  // places and the other buttons do not shift between items.
  const std::tuple<Control, QString, bool> buttons[] = {{Control::save, QStringLiteral("Сохранить"), true},
                                                        {Control::qr, QStringLiteral("QR"), !video},
                                                        {Control::forward, QStringLiteral("Переслать"), true},
                                                        {Control::more, QStringLiteral("Действия"), true}};
  for (const auto& [control, name, enabled] : buttons) {
    slots.push_back({control, 0, QRectF(x, rowTop, kIconButton, kIconButton), name, enabled});
    x += kIconButton + 8;
  }
  return slots;
}

// --- Painting -------------------------------------------------------------------------------

void ImageViewer::paintEvent(QPaintEvent*) {
  // Paints back to front: backdrop, page, controls, busy layer, focus ring. The backdrop is filled
  // before the drag transform and the last two are drawn after it is undone, so these three cover
  // the window unmoved while the page and controls shrink and slide together.
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A live drag supplies its own offset; at other times _shownOffset is used. The same value
  // drives the backdrop's opacity and the scale, so the two cannot get out of step.
  const double offset = _state->isDragging() ? _state->dragOffset() : _shownOffset;
  painter.fillRect(rect(), withAlpha(Qt::black, float(ImageViewerState::backdropOpacityFor(offset))));
  painter.save();
  // The whole block follows the drag: moved down and scaled about its centre.
  const double scale = ImageViewerState::dragScaleFor(offset);
  // Qt applies these calls to a point in reverse order: the window's centre is moved to the
  // origin, scaled there, then put back lower by the offset. Swapping the lines would make the
  // block shrink towards a corner instead of its own centre.
  painter.translate(width() / 2.0, height() / 2.0 + offset);
  painter.scale(scale, scale);
  painter.translate(-width() / 2.0, -height() / 2.0);
  const QRectF area(rect());
  const int current = _state->currentIndex();
  if (_state->isEditMode() && !_state->isVideoAt(current)) {
    _paintEditPreview(painter, area);
  } else {
    _paintPage(painter, current, area.translated(_pageShift, 0));
    // A positive shift uncovers the previous page on the left and a negative one the next page on
    // the right. At width 800 and shift 100 the previous page starts at -700 and so ends where the
    // current one begins. The half-unit threshold spares painting a neighbour that is practically
    // out of sight.
    if (_pageShift > 0.5) _paintPage(painter, current - 1, area.translated(_pageShift - width(), 0));
    if (_pageShift < -0.5) _paintPage(painter, current + 1, area.translated(_pageShift + width(), 0));
  }
  if (_state->showUI()) {
    _paintTopBar(painter);
    _paintBottomBar(painter);
    _paintArrowsAndZoom(painter);
  } else {
    _paintPinnedCaption(painter);
  }
  painter.restore();
  if (_state->anyBusy()) _paintBusy(painter);
  _focus->paintRing(painter, glassStyleOf(this).tokens, true);
}

void ImageViewer::_paintPage(QPainter& painter, int index, const QRectF& area) {
  // The neighbours are requested as current - 1 and current + 1 with no range check in paintEvent,
  // so an index without an item has to end here.
  if (!_state->itemAt(index)) return;
  switch (_state->pageKind(index)) {
    case ImageViewerState::PageKind::video:
      return _paintVideoPage(painter, index, area);
    case ImageViewerState::PageKind::missingFile:
      return _paintMissingPage(painter, area);
    case ImageViewerState::PageKind::picture:
      // Only the current page is told to use the zoom and pan; a neighbour sliding in is drawn
      // fitted and centred.
      return _paintPicture(painter, index, area, index == _state->currentIndex());
  }
}

void ImageViewer::_paintPicture(QPainter& painter, int index, const QRectF& area, bool current) {
  const ViewerPageImages::Page& page = _pages->page(index);
  // A page without an image is either failed or still loading. The failure flag is checked first,
  // otherwise a failed page would show a spinner.
  if (page.image.isNull()) {
    if (page.failed) return _paintError(painter, area);
    return _paintLoading(painter, area, index);
  }
  // The scale applies to the natural size when it is known, not to the size of the decoded image,
  // so a picture decoded at another resolution still fills the same rectangle. With a natural size
  // of 4000 by 3000 and a zoom of 0.25, the target is 1000 by 750.
  const QSize natural = page.natural.isEmpty() ? page.image.size() : page.natural;
  const double scale = current && _zoom ? *_zoom : _fitScale(natural);
  const QSizeF shown(natural.width() * scale, natural.height() * scale);
  const QPointF centre = area.center() + (current ? _pan : QPointF());
  const QRectF target(centre.x() - shown.width() / 2, centre.y() - shown.height() / 2, shown.width(), shown.height());
  painter.drawImage(target, page.image);
}

void ImageViewer::_paintVideoPage(QPainter& painter, int index, const QRectF& area) {
  const MediaGalleryItem* item = _state->itemAt(index);
  // The preview may be absent; the veil, play button and name are then painted over the bare
  // backdrop. The callback given to the preview draws a plain dark fill.
  if (VideoThumbnailPreview* preview = _videoPreview(index)) {
    preview->paint(painter, area,
                   [](QPainter& p, const QRectF& box) { p.fillRect(box, withAlpha(Qt::black, 89 / 255.0)); });
  }
  QLinearGradient veil(area.topLeft(), area.bottomLeft());
  veil.setColorAt(0, withAlpha(Qt::black, 46 / 255.0));
  veil.setColorAt(1, withAlpha(Qt::black, 102 / 255.0));
  painter.fillRect(area, veil);
  const QRectF play(area.center().x() - 50, area.center().y() - 50, 100, 100);
  QLinearGradient fill(play.topLeft(), play.bottomRight());
  fill.setColorAt(0, MediaViewerColors::accent());
  fill.setColorAt(1, MediaViewerColors::accentViolet());
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawEllipse(play);
  QPainterPath triangle;
  // Inside the circle of 100 the triangle spans 38 to 70 across and 30 to 70 down. It sits 4 right
  // of the centre because a triangle's visual weight lies near its flat side, and a strictly
  // centred one looks shifted to the left.
  const QRectF g = play.adjusted(38, 30, -30, -30);
  triangle.moveTo(g.topLeft());
  triangle.lineTo(g.right(), g.center().y());
  triangle.lineTo(g.bottomLeft());
  triangle.closeSubpath();
  painter.setBrush(Qt::white);
  painter.drawPath(triangle);
  // A missing item or file name gives an empty string here, and the label then falls back to the
  // general word for a video.
  const QString name = item && item->fileName ? compactDisplayFileName(*item->fileName) : QString();
  painter.setFont(pixelFont(font(), 15, true));
  painter.setPen(Qt::white);
  const QRectF label(area.left() + 24, play.bottom() + 12, area.width() - 48, 24);
  painter.drawText(
      label, Qt::AlignCenter,
      QFontMetrics(painter.font())
          .elidedText(name.isEmpty() ? QStringLiteral("Видео") : name, Qt::ElideRight, int(label.width())));
}

void ImageViewer::_paintMissingPage(QPainter& painter, const QRectF& area) {
  const QPointF c = area.center();
  painter.setPen(Qt::NoPen);
  painter.setBrush(white(20));
  painter.drawEllipse(QRectF(c.x() - 40, c.y() - 150, 80, 80));
  paintGlassIcon(painter, GlassIcon::errorOutline, QRectF(c.x() - 20, c.y() - 130, 40, 40), white(200));
  painter.setPen(Qt::white);
  painter.setFont(pixelFont(font(), 18, true));
  painter.drawText(QRectF(area.left() + 24, c.y() - 60, area.width() - 48, 28), Qt::AlignCenter,
                   QStringLiteral("Изображение ещё не готово"));
  painter.setFont(pixelFont(font(), 14));
  painter.setPen(white(180));
  painter.drawText(QRectF(c.x() - 220, c.y() - 28, 440, 90), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   QStringLiteral("Локальный файл ещё не подготовлен или уже был очищен. Попробуйте открыть "
                                  "изображение после завершения отправки."));
  // The button is only drawn here; its control comes from _slots as missingClose, at this same
  // offset from the centre once the page is at rest.
  const QRectF button(c.x() - 70, c.y() + 70, 140, 44);
  painter.setPen(Qt::NoPen);
  painter.setBrush(MediaViewerColors::accent());
  painter.drawRoundedRect(button, 22, 22);
  painter.setPen(Qt::black);
  painter.setFont(pixelFont(font(), 15, true));
  painter.drawText(button, Qt::AlignCenter, QStringLiteral("Закрыть"));
}

void ImageViewer::_paintLoading(QPainter& painter, const QRectF& area, int index) {
  const ViewerPageImages::Page& page = _pages->page(index);
  const QRectF box(area.center().x() - 30, area.center().y() - 30, 60, 60);
  const std::optional<QString> label = ImageViewerState::progressText(page.received, page.total);
  // The label decides between a ring with a known share and an endless spinner. The dereference of
  // page.total below relies on this branch, so progressText must return a text only when a total
  // exists.
  if (label) {
    painter.setPen(QPen(white(40), 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(box.adjusted(2, 2, -2, -2));
    painter.setPen(QPen(MediaViewerColors::accent(), 4, Qt::SolidLine, Qt::RoundCap));
    // The clamp keeps the arc within one full circle if more arrives than was announced. With 25
    // of 100 received, the fraction is 0.25 and the span is -1440 sixteenths, a quarter turn
    // clockwise from the top.
    const double fraction = std::clamp(double(page.received) / double(*page.total), 0.0, 1.0);
    painter.drawArc(box.adjusted(2, 2, -2, -2), 90 * 16, -int(fraction * 360 * 16));
    painter.setPen(Qt::white);
    painter.setFont(pixelFont(font(), 14));
    painter.drawText(QRectF(box.left() - 40, box.bottom() + 12, box.width() + 80, 20), Qt::AlignCenter, *label);
  } else {
    paintGlassSpinner(painter, box, MediaViewerColors::accent(), 4, _spinPhase);
  }
}

void ImageViewer::_paintError(QPainter& painter, const QRectF& area) {
  const QPointF c = area.center();
  paintGlassIcon(painter, GlassIcon::errorOutline, QRectF(c.x() - 32, c.y() - 60, 64, 64), white(160));
  painter.setPen(white(200));
  painter.setFont(pixelFont(font(), 15));
  painter.drawText(QRectF(area.left(), c.y() + 12, area.width(), 24), Qt::AlignCenter,
                   QStringLiteral("Не удалось загрузить изображение"));
}

// Paints only the background of a control: a dark circle for buttons lying over the picture, a
// tinted pill for those in the bottom bar. It leaves the pen switched off, so callers that write
// text afterwards must set one.
void ImageViewer::_paintSlotButton(QPainter& painter, const Slot& slot, bool round) const {
  painter.setPen(Qt::NoPen);
  if (round) {
    painter.setBrush(withAlpha(Qt::black, 140 / 255.0));
    painter.drawEllipse(slot.rect);
  } else {
    QColor tint = slot.enabled ? MediaViewerColors::accent() : white(60);
    tint.setAlphaF(0.18f);
    painter.setBrush(tint);
    painter.drawRoundedRect(slot.rect, slot.rect.height() / 2, slot.rect.height() / 2);
  }
}

void ImageViewer::_paintTopBar(QPainter& painter) {
  QLinearGradient shade(0, 0, 0, kTopBarHeight + 24);
  shade.setColorAt(0, withAlpha(Qt::black, 150 / 255.0));
  shade.setColorAt(1, withAlpha(Qt::black, 0));
  painter.fillRect(QRectF(0, 0, width(), kTopBarHeight + 24), shade);
  // Only close and done belong to this bar; the other painters skip these two in their own loops,
  // so nothing is drawn twice.
  for (const Slot& slot : _slots()) {
    if (slot.control != Control::close && slot.control != Control::done) continue;
    _paintSlotButton(painter, slot, true);
    const QRectF icon = slot.rect.adjusted(11, 11, -11, -11);
    if (slot.control == Control::done && !_state->hasPendingEditedVersion()) {
      // Nothing pending: the double check mark.
      paintGlassIcon(painter, GlassIcon::check, icon.translated(-3, 0), Qt::white);
      paintGlassIcon(painter, GlassIcon::check, icon.translated(4, 0), Qt::white);
    } else {
      paintGlyphFor(painter, slot.control, icon, Qt::white, _state->isEditMode());
    }
  }
  painter.setFont(pixelFont(font(), 14, true));
  // A title keeps clear of the round buttons at both ends.
  const QString chip = _title ? QFontMetrics(painter.font())
                                    .elidedText(*_title, Qt::ElideRight, std::max(0, width() - 2 * (kIconButton + 48)))
                              : _state->chipText();
  // The chip is sized from its text, already shortened where needed: 14 of padding on each side,
  // plus 22 for a video, being an icon of 16 and a gap of 6. A text 60 wide therefore gives a chip
  // of 88, or 110 for a video.
  const bool video = _state->isVideoAt(_state->currentIndex());
  const double textWidth = QFontMetrics(painter.font()).horizontalAdvance(chip);
  const double chipWidth = textWidth + 28 + (video ? 22 : 0);
  const QRectF box(width() / 2.0 - chipWidth / 2, 16, chipWidth, 32);
  QColor tint = MediaViewerColors::accent();
  tint.setAlphaF(0.2f);
  painter.setPen(QPen(MediaViewerColors::accent(), 1));
  painter.setBrush(tint);
  painter.drawRoundedRect(box, 16, 16);
  double textLeft = box.left() + 14;
  if (video) {
    paintGlassIcon(painter, GlassIcon::videocam, QRectF(textLeft, box.top() + 8, 16, 16), Qt::white);
    textLeft += 22;
  }
  painter.setPen(Qt::white);
  // The text starts after the padding and the optional icon. The 2 extra units of width give it
  // slack, so that rounding does not cut the last letter.
  painter.drawText(QRectF(textLeft, box.top(), textWidth + 2, box.height()), Qt::AlignVCenter | Qt::AlignLeft, chip);
}

void ImageViewer::_paintBottomBar(QPainter& painter) {
  const QRectF bar = _bottomBarRect();
  // The shade begins 24 above the bar and fades in from transparent, so the bar has no hard upper
  // edge across the picture.
  QLinearGradient shade(0, bar.top() - 24, 0, bar.bottom());
  shade.setColorAt(0, withAlpha(Qt::black, 0));
  shade.setColorAt(0.25, withAlpha(Qt::black, 140 / 255.0));
  shade.setColorAt(1, withAlpha(Qt::black, 190 / 255.0));
  painter.fillRect(QRectF(bar.left(), bar.top() - 24, bar.width(), bar.height() + 24), shade);
  if (_state->showsStrip()) _paintStrip(painter);
  // The rectangle is empty in edit mode and when there is no caption, so this one check covers
  // both cases.
  const QRectF caption = _captionRect();
  if (!caption.isEmpty()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(Qt::black, 120 / 255.0));
    painter.drawRoundedRect(caption, 12, 12);
    painter.setPen(Qt::white);
    painter.setFont(pixelFont(font(), 14));
    painter.drawText(caption.adjusted(12, 6, -12, -6), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     _state->currentCaption());
  }
  const bool edit = _state->isEditMode();
  for (const Slot& slot : _slots()) {
    switch (slot.control) {
      case Control::save:
      case Control::qr:
      case Control::forward:
      case Control::more: {
        _paintSlotButton(painter, slot, false);
        const bool loading = (slot.control == Control::save && _state->isBusy(ImageViewerState::Busy::saving)) ||
                             (slot.control == Control::forward && _state->isBusy(ImageViewerState::Busy::preparing));
        const QRectF icon = slot.rect.adjusted(12, 12, -12, -12);
        if (loading)
          paintGlassSpinner(painter, icon, Qt::white, 2, _spinPhase);
        else
          paintGlyphFor(painter, slot.control, icon, slot.enabled ? MediaViewerColors::accent() : white(90), edit);
        break;
      }
      case Control::turnLeft:
      case Control::turnRight:
      case Control::editSave:
      case Control::editSendHere:
      case Control::editSendOther:
      case Control::editShare: {
        _paintSlotButton(painter, slot, false);
        // The icon occupies 12 to 32 from the left edge and the text starts at 38, which leaves a
        // gap of 6 between them. Names too long for a narrow button are shortened with an
        // ellipsis.
        const QRectF icon(slot.rect.left() + 12, slot.rect.center().y() - 10, 20, 20);
        if (_state->isBusy(ImageViewerState::Busy::processingEdit) && slot.control >= Control::editSave)
          paintGlassSpinner(painter, icon, Qt::white, 2, _spinPhase);
        else
          paintGlyphFor(painter, slot.control, icon, MediaViewerColors::accent(), edit);
        painter.setPen(Qt::white);
        painter.setFont(pixelFont(font(), 13, true));
        const QRectF text = slot.rect.adjusted(38, 0, -8, 0);
        painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetrics(painter.font()).elidedText(slot.name, Qt::ElideRight, int(text.width())));
        break;
      }
      default:
        break;
    }
  }
}

void ImageViewer::_paintStrip(QPainter& painter) {
  const QRectF strip = _stripRect();
  painter.save();
  painter.setClipRect(strip);
  for (int k = 0; k < _state->count(); ++k) {
    const QRectF tile = _thumbRect(k);
    // Skipping hidden tiles also means that this loop asks for neither a preview nor a thumbnail
    // page for them, which matters in a long gallery.
    if (!tile.intersects(strip)) continue;
    QPainterPath clip;
    clip.addRoundedRect(tile, 10, 10);
    painter.save();
    // The rounded tile clip must be intersected with the strip's clip. Qt's default would replace
    // it, and tiles at the ends of a long strip would spill over the margins.
    painter.setClipPath(clip, Qt::IntersectClip);
    painter.fillRect(tile, white(20));
    if (_state->isVideoAt(k)) {
      if (VideoThumbnailPreview* preview = _videoPreview(k)) {
        preview->paint(painter, tile, [](QPainter& p, const QRectF& box) {
          paintGlassIcon(p, GlassIcon::videocam, QRectF(box.center().x() - 12, box.center().y() - 12, 24, 24),
                         withAlpha(Qt::white, 160 / 255.0));
        });
      }
    } else {
      const ViewerPageImages::Page& page = _thumbs->page(k);
      if (!page.image.isNull()) {
        // Cropped to fill the tile.
        const QSizeF size = QSizeF(page.image.size()).scaled(tile.size(), Qt::KeepAspectRatioByExpanding);
        // The image was enlarged until it covers the tile and is centred, and the tile clip
        // removes the rest. An image of 200 by 100 in a tile of 60 by 60 becomes 120 by 60 and
        // loses 30 on each side.
        painter.drawImage(QRectF(tile.center().x() - size.width() / 2, tile.center().y() - size.height() / 2,
                                 size.width(), size.height()),
                          page.image);
      } else if (page.failed) {
        paintGlassIcon(painter, GlassIcon::errorOutline, QRectF(tile.center().x() - 12, tile.center().y() - 12, 24, 24),
                       white(140));
      }
    }
    // The tile's clip is dropped before the border is drawn, because it would shave the outer part
    // off the stroke. The strip's clip is still in force.
    painter.restore();
    const bool current = k == _state->currentIndex();
    painter.setPen(QPen(current ? MediaViewerColors::accent() : white(50), current ? 2 : 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
  painter.restore();
}

void ImageViewer::_paintArrowsAndZoom(QPainter& painter) {
  for (const Slot& slot : _slots()) {
    switch (slot.control) {
      case Control::previous:
      case Control::next:
        // The opacity fades the circle and its glyph together. It is set back to 1 afterwards
        // because the zoom controls are painted later in the same loop and should be at full
        // strength.
        painter.setOpacity(0.7);
        _paintSlotButton(painter, slot, true);
        paintGlyphFor(painter, slot.control, slot.rect.adjusted(10, 10, -10, -10), Qt::white, false);
        painter.setOpacity(1);
        break;
      case Control::zoomIn:
      case Control::zoomOut:
        _paintSlotButton(painter, slot, true);
        paintGlyphFor(painter, slot.control, slot.rect.adjusted(10, 10, -10, -10), Qt::white, false);
        break;
      case Control::zoomChip: {
        QColor tint = MediaViewerColors::accent();
        tint.setAlphaF(0.25f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(slot.rect, 14, 14);
        painter.setPen(Qt::white);
        painter.setFont(pixelFont(font(), 12, true));
        // The factor is shown as a whole percentage, rounded to the nearest: 1.254 reads 125%.
        painter.drawText(slot.rect, Qt::AlignCenter,
                         QString::number(std::lround(_state->scale() * 100)) + QLatin1Char('%'));
        break;
      }
      default:
        break;
    }
  }
}

// The caption's form while the controls are hidden: a box of its own near the bottom edge, instead
// of a row in the bar. It is measured first so that a short caption gets a low box.
void ImageViewer::_paintPinnedCaption(QPainter& painter) {
  const QString caption = _state->currentCaption();
  if (caption.isEmpty() || _state->isEditMode()) return;
  painter.setFont(pixelFont(font(), 14));
  const double w = std::min(560.0, width() - 40.0);
  // The wrapping width is 28 less than the box, matching the 14 of padding on each side when the
  // text is drawn. If these differed, the lines would break differently from how they were
  // measured.
  const QRectF measure = QFontMetrics(painter.font())
                             .boundingRect(QRect(0, 0, int(w - 28), 200), Qt::TextWordWrap | Qt::AlignCenter, caption);
  // The text part is limited to three lines, then 10 is added above and below. With a line spacing
  // of 17 the box is at most 71 high.
  const double h = std::min(measure.height(), 3.0 * QFontMetrics(painter.font()).lineSpacing()) + 20;
  const QRectF box(width() / 2.0 - w / 2, height() - 18 - h, w, h);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withAlpha(Qt::black, 150 / 255.0));
  painter.drawRoundedRect(box, 14, 14);
  painter.setPen(Qt::white);
  painter.drawText(box.adjusted(14, 10, -14, -10), Qt::AlignCenter | Qt::TextWordWrap, caption);
}

void ImageViewer::_paintEditPreview(QPainter& painter, const QRectF& area) {
  const int current = _state->currentIndex();
  const ViewerPageImages::Page& page = _pages->page(current);
  if (page.image.isNull()) {
    if (page.failed) return _paintError(painter, area);
    return _paintLoading(painter, area, current);
  }
  // The picture turned clockwise by the effective turns, fitted in the area between the bars.
  const QRectF room(area.left() + 16, kTopBarHeight, area.width() - 32, _bottomBarRect().top() - kTopBarHeight);
  const int turns = _state->effectiveTurns();
  QSizeF natural = page.image.size();
  // After an odd number of quarter turns the width and height trade places, so the fit has to be
  // computed for the turned shape. The test expects turns not to be negative: in C++ -1 % 2 is -1,
  // which would not count as odd.
  if (turns % 2 == 1) natural.transpose();
  const QSizeF fitted = natural.scaled(room.size(), Qt::KeepAspectRatio);
  painter.save();
  // Moving the origin to the middle of the room makes the picture turn about its own centre; a
  // positive angle is clockwise in Qt's downward-pointing axes.
  painter.translate(room.center());
  painter.rotate(90.0 * turns);
  QSizeF drawn = fitted;
  // The painter's axes are now turned as well, so the fitted size is swapped back. A 400 by 300
  // image turned once in a room of 600 by 400 is fitted as 300 by 400 and drawn as 400 by 300 in
  // the turned axes.
  if (turns % 2 == 1) drawn.transpose();
  painter.drawImage(QRectF(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height()), page.image);
  painter.restore();
}

// Dims the whole window, controls included, and shows the spinner with the state's text below it.
// It runs after the drag transform is undone, so the layer stays still and covers the window to
// its edges.
void ImageViewer::_paintBusy(QPainter& painter) {
  painter.fillRect(rect(), withAlpha(Qt::black, 138 / 255.0));
  const QRectF box(width() / 2.0 - 22, height() / 2.0 - 30, 44, 44);
  paintGlassSpinner(painter, box, MediaViewerColors::accent(), 4, _spinPhase);
  painter.setPen(Qt::white);
  painter.setFont(pixelFont(font(), 15));
  painter.drawText(QRectF(0, box.bottom() + 16, width(), 24), Qt::AlignCenter, _state->busyText());
}

}  // namespace tamrix

/*
 * Draws small line icons with QPainter calls instead of images. The caller's box is mapped onto a
 * 24 by 24 unit grid, one rounded pen is set, and a switch picks the strokes for the icon, mostly
 * through thin helpers that share the caller's painter. The brush starts empty, so shapes are
 * outlines until a case sets the colour as brush; within a case the order of shapes and brush
 * changes therefore matters. A second function turns a few text names into icons and answers other
 * text with the empty icon, which draws nothing.
 */
#include "design/glass_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tamrix {

namespace {

// Glyphs are drawn on a 24-unit grid scaled to the box.
struct Grid {
  // Held by reference, so the helpers draw with whatever pen, brush and transform the painter has
  // at the time of the call; the struct must not outlive it.
  QPainter& p;
  void line(double x1, double y1, double x2, double y2) { p.drawLine(QPointF(x1, y1), QPointF(x2, y2)); }
  void circle(double cx, double cy, double r) { p.drawEllipse(QPointF(cx, cy), r, r); }
  void rect(double x, double y, double w, double h, double r = 2) { p.drawRoundedRect(QRectF(x, y, w, h), r, r); }
  // Angles are in degrees, counter-clockwise from three o'clock, and a negative span runs
  // clockwise. Qt counts in sixteenths of a degree, hence the factor: a span of 90 becomes 1440.
  void arc(double cx, double cy, double r, double startDeg, double spanDeg) {
    p.drawArc(QRectF(cx - r, cy - r, 2 * r, 2 * r), int(startDeg * 16), int(spanDeg * 16));
  }
  // Strokes the points as one path and joins the last to the first when closed. At least one point
  // is needed, because the first is read without a check. An open path is still filled if a brush
  // is set, so outlines have to come before any brush change.
  void poly(std::initializer_list<QPointF> pts, bool closed = false) {
    QPainterPath path;
    auto it = pts.begin();
    path.moveTo(*it);
    for (++it; it != pts.end(); ++it) path.lineTo(*it);
    if (closed) path.closeSubpath();
    p.drawPath(path);
  }
  // Traces the outline clockwise from the bottom left: the left lobe from (6.5, 18) up to (6.5,
  // 10), the large top arc, then the right lobe down to (18, 18). arcTo adds a straight line where
  // an arc starts away from the current point, and closing the path draws the flat base.
  void cloud() {
    QPainterPath path;
    path.moveTo(6.5, 18);
    path.arcTo(QRectF(2.5, 10, 8, 8), 270, -180);
    path.arcTo(QRectF(6, 5, 11, 11), 160, -150);
    path.arcTo(QRectF(14, 10, 8, 8), 90, -180);
    path.closeSubpath();
    p.drawPath(path);
  }
};

}  // namespace

void paintGlassIcon(QPainter& painter, GlassIcon icon, const QRectF& box, const QColor& color) {
  // An empty box has no area to scale to; leaving before save() keeps save and restore paired.
  if (icon == GlassIcon::none || box.isEmpty()) return;
  // Pen, brush, render hint and transform all change below, so the caller's state is kept here and
  // put back after the switch. A case must therefore end in break, not return.
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.translate(box.topLeft());
  // Scaling comes after the move so that the box's offset is not scaled too. A 48 pixel box at
  // (100, 50) gives a factor of 2 and puts grid point (12, 12) at (124, 74). The axes scale
  // separately, so a box that is not square stretches the icon.
  painter.scale(box.width() / 24.0, box.height() / 24.0);
  // The width is in grid units and scales with the box: 2 pixels thick at 24, 1 at 12.
  QPen pen(color, 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  Grid g{painter};
  // There is no default label, so a compiler that checks enum switches can report an icon added
  // without a drawing.
  switch (icon) {
    case GlassIcon::none:
      break;
    case GlassIcon::search:
      g.circle(10.5, 10.5, 6);
      g.line(15, 15, 20, 20);
      break;
    case GlassIcon::searchOff:
      g.circle(10.5, 10.5, 6);
      g.line(15, 15, 20, 20);
      g.line(8, 8, 13, 13);
      g.line(13, 8, 8, 13);
      break;
    case GlassIcon::back:
      g.line(19, 12, 5, 12);
      g.poly({{11, 6}, {5, 12}, {11, 18}});
      break;
    case GlassIcon::backIos:
    case GlassIcon::chevronLeft:
      g.poly({{15, 5}, {8, 12}, {15, 19}});
      break;
    case GlassIcon::chevronRight:
      g.poly({{9, 5}, {16, 12}, {9, 19}});
      break;
    case GlassIcon::close:
      g.line(6, 6, 18, 18);
      g.line(18, 6, 6, 18);
      break;
    case GlassIcon::reply:
      g.poly({{10, 5}, {4, 11}, {10, 17}});
      g.poly({{4, 11}, {14, 11}});
      // Picks up where the shaft ends at (14, 11) and bends down to (20, 17).
      g.arc(14, 17, 6, 0, 90);
      break;
    case GlassIcon::forward:
      g.poly({{14, 5}, {20, 11}, {14, 17}});
      g.poly({{20, 11}, {10, 11}});
      g.arc(10, 17, 6, 90, 90);
      break;
    case GlassIcon::contentCopy:
      g.rect(8, 8, 12, 13, 2);
      // Just the left and top edges of the rear sheet: nothing is filled, so the part behind the
      // front sheet has to be left out.
      g.poly({{5, 16}, {5, 5}, {15, 5}});
      break;
    case GlassIcon::fileOutline:
      g.poly({{6, 3.5}, {14, 3.5}, {19, 8.5}, {19, 20.5}, {6, 20.5}}, true);
      g.poly({{14, 3.5}, {14, 8.5}, {19, 8.5}});
      break;
    case GlassIcon::link:
      // A radius of 3.5 is half the height of 7, which turns the box into a capsule; the two
      // overlap by one unit, from 11.5 to 12.5.
      g.rect(2.5, 8.5, 10, 7, 3.5);
      g.rect(11.5, 8.5, 10, 7, 3.5);
      break;
    case GlassIcon::openInNew:
      g.poly({{11, 4.5}, {4.5, 4.5}, {4.5, 19.5}, {19.5, 19.5}, {19.5, 13}});
      g.poly({{14, 4.5}, {19.5, 4.5}, {19.5, 10}});
      g.line(19.5, 4.5, 11, 13);
      break;
    case GlassIcon::edit:
      g.poly({{4, 20}, {4.5, 16}, {16, 4.5}, {19.5, 8}, {8, 19.5}}, true);
      g.line(13.5, 7, 17, 10.5);
      break;
    case GlassIcon::pushPin:
      g.poly({{9, 4}, {15, 4}, {14, 10}, {17, 14}, {7, 14}, {10, 10}}, true);
      g.line(12, 14, 12, 20.5);
      break;
    case GlassIcon::report:
      g.poly({{8.5, 3.5}, {15.5, 3.5}, {20.5, 8.5}, {20.5, 15.5}, {15.5, 20.5}, {8.5, 20.5}, {3.5, 15.5}, {3.5, 8.5}},
             true);
      g.line(12, 7.5, 12, 13);
      // Set after the octagon, which would otherwise be filled and swallow the mark. The pen still
      // goes round the dot, so a radius of 0.5 shows as 1.5.
      painter.setBrush(color);
      g.circle(12, 16.5, 0.5);
      break;
    case GlassIcon::checkCircle:
      g.circle(12, 12, 8.5);
      g.poly({{8, 12.5}, {11, 15.5}, {16.5, 9}});
      break;
    case GlassIcon::add:
      g.line(12, 5, 12, 19);
      g.line(5, 12, 19, 12);
      break;
    case GlassIcon::moreHoriz:
      painter.setBrush(color);
      g.circle(5.5, 12, 1.2);
      g.circle(12, 12, 1.2);
      g.circle(18.5, 12, 1.2);
      break;
    case GlassIcon::check:
      g.poly({{5, 12.5}, {10, 17.5}, {19, 7}});
      break;
    case GlassIcon::calendar:
      g.rect(4, 5.5, 16, 14.5, 2.5);
      g.line(4, 10, 20, 10);
      g.line(8.5, 3.5, 8.5, 7);
      g.line(15.5, 3.5, 15.5, 7);
      painter.setBrush(color);
      g.circle(9, 14.5, 0.6);
      g.circle(12, 14.5, 0.6);
      g.circle(15, 14.5, 0.6);
      break;
    case GlassIcon::history:
      // From 200 degrees clockwise by 300, which leaves a gap of 60 degrees at the lower left, by
      // the arrowhead.
      g.arc(12.5, 12, 7.5, 200, -300);
      g.poly({{3, 9}, {5, 12.5}, {8, 10}});
      g.poly({{12.5, 8}, {12.5, 12}, {15.5, 14}});
      break;
    case GlassIcon::filterOff:
      g.poly({{4, 5}, {20, 5}, {14, 12}, {14, 19}, {10, 17}, {10, 12}}, true);
      g.line(3, 3, 21, 21);
      break;
    case GlassIcon::refresh:
      // Counter-clockwise from 60 to 350 degrees; the gap of 70 degrees lies on the right, with
      // the arrowhead at its upper end.
      g.arc(12, 12, 7, 60, 290);
      g.poly({{15.5, 3.5}, {16, 6.5}, {13, 7.5}});
      break;
    case GlassIcon::deleteBin:
      g.line(4, 6.5, 20, 6.5);
      g.poly({{9, 6.5}, {9.5, 3.5}, {14.5, 3.5}, {15, 6.5}});
      g.poly({{6, 6.5}, {7, 20}, {17, 20}, {18, 6.5}});
      g.line(10, 10, 10, 16.5);
      g.line(14, 10, 14, 16.5);
      break;
    case GlassIcon::warning:
      g.poly({{12, 3.5}, {21.5, 20}, {2.5, 20}}, true);
      g.line(12, 9.5, 12, 14);
      painter.setBrush(color);
      g.circle(12, 17, 0.5);
      break;
    case GlassIcon::errorOutline:
      g.circle(12, 12, 8.5);
      g.line(12, 7.5, 12, 13);
      painter.setBrush(color);
      g.circle(12, 16.3, 0.5);
      break;
    case GlassIcon::info:
      g.circle(12, 12, 8.5);
      g.line(12, 11, 12, 16.5);
      painter.setBrush(color);
      g.circle(12, 7.8, 0.5);
      break;
    case GlassIcon::lock:
      g.rect(5, 10.5, 14, 10, 2);
      g.arc(12, 10.5, 4, 0, 180);
      g.line(12, 14, 12, 17);
      break;
    case GlassIcon::lockClock:
      g.circle(10, 12, 7);
      g.poly({{10, 8}, {10, 12}, {12.5, 13.5}});
      g.rect(16, 15.5, 6, 5, 1);
      g.arc(19, 15.5, 1.8, 0, 180);
      break;
    case GlassIcon::wifiOff:
      g.arc(12, 18, 13, 45, 90);
      g.arc(12, 18, 8.5, 45, 90);
      g.arc(12, 18, 4, 45, 90);
      g.line(3.5, 3.5, 20.5, 20.5);
      break;
    case GlassIcon::wifiTethering:
      painter.setBrush(color);
      g.circle(12, 12, 1.3);
      painter.setBrush(Qt::NoBrush);
      // Starting at -45 degrees and turning by 270 leaves a quarter open at the bottom.
      g.arc(12, 12, 4.5, -45, 270);
      g.arc(12, 12, 8.5, -45, 270);
      break;
    case GlassIcon::cloudOff:
      g.cloud();
      g.line(3.5, 3.5, 20.5, 20.5);
      break;
    case GlassIcon::cloudDone:
      g.cloud();
      g.poly({{9, 13}, {11, 15}, {15, 11}});
      break;
    case GlassIcon::chatBubble: {
      QPainterPath path;
      path.addRoundedRect(QRectF(3.5, 4, 17, 12.5), 3, 3);
      painter.drawPath(path);
      g.poly({{8, 16.5}, {7, 20.5}, {12, 16.5}});
      break;
    }
    case GlassIcon::personAdd:
      g.circle(10, 8, 3.8);
      g.arc(10, 20.5, 7, 0, 180);
      g.line(19, 7, 19, 13);
      g.line(16, 10, 22, 10);
      break;
    case GlassIcon::personRemove:
      g.circle(10, 8, 3.8);
      g.arc(10, 20.5, 7, 0, 180);
      g.line(16, 10, 22, 10);
      break;
    case GlassIcon::sparkles: {
      // One large four-pointed star and a small one, filled.
      auto star = [&](double cx, double cy, double r) {
        // The centre is the control point of all four curves, which draws the sides inward between
        // tips at distance r.
        QPainterPath path;
        path.moveTo(cx, cy - r);
        path.quadTo(cx, cy, cx + r, cy);
        path.quadTo(cx, cy, cx, cy + r);
        path.quadTo(cx, cy, cx - r, cy);
        path.quadTo(cx, cy, cx, cy - r);
        painter.setBrush(color);
        painter.drawPath(path);
      };
      star(10, 13, 7.5);
      star(18.5, 5.5, 3.5);
      break;
    }
    case GlassIcon::heartMonitor: {
      QPainterPath heart;
      heart.moveTo(12, 20);
      heart.cubicTo(4, 14.5, 2.5, 10.5, 3.5, 7.5);
      heart.cubicTo(4.8, 3.8, 9.6, 3.4, 12, 7);
      heart.cubicTo(14.4, 3.4, 19.2, 3.8, 20.5, 7.5);
      // Ends on the starting point (12, 20), so the outline is closed without closeSubpath().
      heart.cubicTo(21.5, 10.5, 20, 14.5, 12, 20);
      painter.drawPath(heart);
      g.poly({{5, 12}, {9, 12}, {10.5, 9}, {13, 15}, {14.5, 12}, {19, 12}});
      break;
    }
    case GlassIcon::robot:
      g.rect(5, 8, 14, 11, 3);
      g.line(12, 8, 12, 5);
      g.circle(12, 4, 1);
      g.line(3, 12, 3, 15);
      g.line(21, 12, 21, 15);
      painter.setBrush(color);
      g.circle(9.3, 12.6, 1.2);
      g.circle(14.7, 12.6, 1.2);
      painter.setBrush(Qt::NoBrush);
      g.line(9.5, 16, 14.5, 16);
      break;
    case GlassIcon::person:
      g.circle(12, 8, 4);
      g.arc(12, 21, 8, 0, 180);
      break;
    case GlassIcon::switchAccount:
      g.circle(12, 9, 3.5);
      g.arc(12, 20, 6.5, 0, 180);
      // Two arcs of 70 degrees, half a turn apart: upper left from 100 to 170, lower right from
      // -80 to -10.
      g.arc(12, 12, 9.5, 100, 70);
      g.arc(12, 12, 9.5, -80, 70);
      break;
    case GlassIcon::phone: {
      QPainterPath path;
      path.moveTo(6, 4);
      path.lineTo(9.5, 4);
      path.lineTo(11, 8.5);
      path.lineTo(8.8, 10.2);
      path.cubicTo(10, 12.8, 11.5, 14.3, 13.8, 15.2);
      path.lineTo(15.5, 13);
      path.lineTo(20, 14.5);
      path.lineTo(20, 18);
      path.cubicTo(20, 19, 19, 20, 18, 20);
      path.cubicTo(10.5, 19.5, 4.5, 13.5, 4, 6);
      path.cubicTo(4, 5, 5, 4, 6, 4);
      painter.drawPath(path);
      break;
    }
    case GlassIcon::videocam:
      g.rect(3, 7, 12, 10, 2);
      g.poly({{15, 10.5}, {21, 7}, {21, 17}, {15, 13.5}}, true);
      break;
    case GlassIcon::moreVert:
      for (double y : {5.5, 12.0, 18.5}) g.circle(12, y, 1.2);
      break;
    case GlassIcon::stickyNote:
      g.poly({{4, 4}, {20, 4}, {20, 14}, {14, 20}, {4, 20}}, true);
      g.poly({{20, 14}, {14, 14}, {14, 20}});
      break;
    case GlassIcon::qrScanner:
      g.poly({{3.5, 8}, {3.5, 3.5}, {8, 3.5}});
      g.poly({{16, 3.5}, {20.5, 3.5}, {20.5, 8}});
      g.poly({{3.5, 16}, {3.5, 20.5}, {8, 20.5}});
      g.poly({{16, 20.5}, {20.5, 20.5}, {20.5, 16}});
      g.rect(7, 7, 4, 4, 0.8);
      g.rect(13, 7, 4, 4, 0.8);
      g.rect(7, 13, 4, 4, 0.8);
      g.line(13.5, 14, 16.5, 17);
      break;
    case GlassIcon::key:
      g.circle(8, 12, 4);
      g.line(12, 12, 21, 12);
      g.line(17.5, 12, 17.5, 15.5);
      g.line(20.5, 12, 20.5, 14.5);
      break;
    case GlassIcon::timer:
      g.circle(12, 13.5, 7.5);
      g.line(12, 13.5, 12, 9.5);
      g.line(9.5, 3, 14.5, 3);
      break;
    case GlassIcon::globe:
      g.circle(12, 12, 8.5);
      g.line(3.5, 12, 20.5, 12);
      g.poly({{12, 3.5}, {8.5, 8}, {8.5, 16}, {12, 20.5}}, false);
      g.poly({{12, 3.5}, {15.5, 8}, {15.5, 16}, {12, 20.5}}, false);
      break;
    case GlassIcon::shield:
      g.poly({{12, 3}, {19.5, 6}, {19, 13}, {12, 21}, {5, 13}, {4.5, 6}}, true);
      g.poly({{8.5, 12}, {11, 14.5}, {15.5, 9.5}});
      break;
    case GlassIcon::outbox:
      g.poly({{3.5, 13}, {3.5, 20}, {20.5, 20}, {20.5, 13}});
      g.poly({{8, 13}, {9.5, 16}, {14.5, 16}, {16, 13}});
      g.line(12, 11, 12, 3.5);
      g.poly({{8.5, 7}, {12, 3.5}, {15.5, 7}});
      break;
    case GlassIcon::group:
      g.circle(9, 8.5, 3.2);
      g.poly({{3, 19.5}, {4.5, 15}, {9, 13.5}, {13.5, 15}, {15, 19.5}});
      g.circle(16.5, 9, 2.6);
      g.poly({{16.5, 13.5}, {19.5, 14.5}, {21, 18.5}});
      break;
    case GlassIcon::block:
      g.circle(12, 12, 8.5);
      g.line(6, 6, 18, 18);
      break;
    case GlassIcon::highDefinition:
      // A frame holding the letters H and D.
      g.rect(3, 5.5, 18, 13, 2);
      g.line(6.5, 9, 6.5, 15);
      g.line(10, 9, 10, 15);
      g.line(6.5, 12, 10, 12);
      g.poly({{13, 9}, {15.5, 9}, {17.5, 10.5}, {17.5, 13.5}, {15.5, 15}, {13, 15}}, true);
      break;
    case GlassIcon::tune:
      // Three sliders with their knobs at different places.
      g.line(4, 7, 20, 7);
      g.line(4, 12, 20, 12);
      g.line(4, 17, 20, 17);
      g.circle(15, 7, 2);
      g.circle(8, 12, 2);
      g.circle(13, 17, 2);
      break;
    case GlassIcon::compress:
      // Two arrows pressing onto a line.
      g.line(4, 12, 20, 12);
      g.line(12, 3.5, 12, 9);
      g.poly({{9, 6.5}, {12, 9}, {15, 6.5}});
      g.line(12, 20.5, 12, 15);
      g.poly({{9, 17.5}, {12, 15}, {15, 17.5}});
      break;
    case GlassIcon::lockOpen:
      g.rect(5, 11, 14, 9.5, 2);
      // Starts on the body's top edge at (8, 11) and ends in the air at (16, 7), which is what
      // shows the lock as open.
      g.poly({{8, 11}, {8, 7.5}, {10, 5}, {14, 5}, {16, 7}});
      break;
    case GlassIcon::checklist:
      g.poly({{3.5, 7}, {5.5, 9}, {9, 5}});
      g.poly({{3.5, 15}, {5.5, 17}, {9, 13}});
      g.line(12, 7, 20.5, 7);
      g.line(12, 15, 20.5, 15);
      break;
    case GlassIcon::appGrid:
      g.rect(4, 4, 6.5, 6.5, 1.5);
      g.rect(13.5, 4, 6.5, 6.5, 1.5);
      g.rect(4, 13.5, 6.5, 6.5, 1.5);
      g.rect(13.5, 13.5, 6.5, 6.5, 1.5);
      break;
    case GlassIcon::settings:
      g.circle(12, 12, 3);
      g.circle(12, 12, 7.5);
      break;
    case GlassIcon::calendarOff:
      // The same frame as the calendar icon without its day dots; a change to one has to be
      // repeated in the other to keep them alike.
      g.rect(4, 5.5, 16, 14.5, 2.5);
      g.line(4, 10, 20, 10);
      g.line(8.5, 3.5, 8.5, 7);
      g.line(15.5, 3.5, 15.5, 7);
      g.line(3, 3, 21, 21);
      break;
    case GlassIcon::visibility:
    case GlassIcon::visibilityOff:
      // Both states share the eye, and the slash alone tells them apart.
      g.poly({{2.5, 12}, {7, 7}, {12, 5.5}, {17, 7}, {21.5, 12}, {17, 17}, {12, 18.5}, {7, 17}}, true);
      g.circle(12, 12, 3);
      if (icon == GlassIcon::visibilityOff) g.line(4, 4, 20, 20);
      break;
    case GlassIcon::image:
      g.rect(3.5, 4.5, 17, 15, 2);
      g.circle(9, 9.5, 1.8);
      g.poly({{3.5, 17}, {9, 12}, {13, 15.5}, {16, 13}, {20.5, 17}});
      break;
    case GlassIcon::equalizer:
      // The bars stand on y = 18 and the end point sets the height, so 11 gives a bar of 7 units.
      g.line(6, 18, 6, 11);
      g.line(10, 18, 10, 6);
      g.line(14, 18, 14, 9);
      g.line(18, 18, 18, 13);
      break;
    case GlassIcon::pdfPage:
      g.poly({{6, 3}, {14, 3}, {19, 8}, {19, 21}, {6, 21}}, true);
      g.poly({{14, 3}, {14, 8}, {19, 8}});
      g.line(9, 13, 16, 13);
      g.line(9, 16.5, 14, 16.5);
      break;
  }
  painter.restore();
}

// Compares exactly and with case. Only these five names resolve: the names of other icons, such as
// "lock", give none, which paintGlassIcon() skips.
GlassIcon glassIconNamed(const QString& name) {
  if (name == QLatin1String("wifi_tethering")) return GlassIcon::wifiTethering;
  if (name == QLatin1String("wifi_off")) return GlassIcon::wifiOff;
  if (name == QLatin1String("cloud_off")) return GlassIcon::cloudOff;
  if (name == QLatin1String("lock_clock")) return GlassIcon::lockClock;
  if (name == QLatin1String("cloud_done")) return GlassIcon::cloudDone;
  return GlassIcon::none;
}

}  // namespace tamrix

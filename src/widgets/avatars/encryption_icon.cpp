/*
 * Draws a chat's encryption state as a small padlock built from vector shapes, or as an error
 * glyph when encryption is unavailable. Colour and shape are chosen separately from the same type,
 * so states that share a shape differ by colour.
 */
#include "widgets/avatars/encryption_icon.h"

#include "design/fixed_hues.h"
#include "design/glass_icons.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace tamrix {

namespace {

void strokeLock(QPainter& p, const QRectF& b, const QColor& c, bool open) {
  const double w = b.width();
  const QRectF body(b.left() + w * 0.15, b.top() + b.height() * 0.45, w * 0.7, b.height() * 0.5);
  // The line never gets thinner than 1 px; a 10 px box gives 1.2.
  p.setPen(QPen(c, std::max(1.0, w * 0.12), Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF shackle(b.left() + w * 0.28, b.top() + b.height() * 0.08, w * 0.44, b.height() * 0.6);
  QPainterPath arc;
  arc.moveTo(shackle.left(), body.top());
  // The width serves as the height too, which makes the top a true half circle, swept clockwise
  // from the left.
  arc.arcTo(shackle.left(), shackle.top(), shackle.width(), shackle.width(), 180, -180);
  // In a 10 px box the right leg ends at 3.0 when open, clear of the body's top at 4.5, which it
  // meets when closed.
  arc.lineTo(shackle.right(), open ? shackle.top() + shackle.width() * 0.5 : body.top());
  p.drawPath(arc);
  p.setPen(Qt::NoPen);
  p.setBrush(c);
  p.drawRoundedRect(body, w * 0.1, w * 0.1);
}

}  // namespace

QColor encryptionIconColor(ChatEncryptionType type) {
  switch (type) {
    case ChatEncryptionType::none:
      return FixedHues::grey();
    case ChatEncryptionType::server:
      return FixedHues::amber();
    case ChatEncryptionType::verified:
      return FixedHues::green();
    case ChatEncryptionType::fallback:
      return FixedHues::orange();
    case ChatEncryptionType::unavailable:
      return FixedHues::redAccent();
  }
  // Reached only by a value outside the enumerators.
  return FixedHues::grey();
}

void paintEncryptionIcon(QPainter& p, ChatEncryptionType type, const QRectF& box) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor c = encryptionIconColor(type);
  if (type == ChatEncryptionType::unavailable) {
    paintGlassIcon(p, GlassIcon::errorOutline, box, c);
  } else {
    strokeLock(p, box, c, type == ChatEncryptionType::none || type == ChatEncryptionType::fallback);
  }
  p.restore();
}

}  // namespace tamrix

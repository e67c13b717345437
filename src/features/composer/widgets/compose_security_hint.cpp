/*
 * Paints a small right-aligned pill with a shield and a short label that tells how outgoing
 * messages are encrypted. `lookOf` reduces the values and the style to one colour and one label,
 * and `paint` measures, elides and draws them. The widget itself only keeps the values and runs
 * `paint` through a cached layer, whose key is built from the same `lookOf` result. `paint` takes
 * all it needs as arguments, so it can draw without a widget.
 */
#include "features/composer/widgets/compose_security_hint.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_theme_host.h"

#include <QPainter>
#include <QPainterPath>

namespace tamrix {

namespace {

// Traces the outline clockwise from the top centre, with the left curve mirroring the right. In a
// 12 px box the shoulders sit 2.4 px down and the tip is at the bottom centre. It leaves its own
// pen and brush on the painter, so the caller must save and restore.
void drawShield(QPainter& painter, const QRectF& box, const QColor& colour) {
  QPainterPath path;
  const double w = box.width(), h = box.height();
  path.moveTo(box.left() + w / 2, box.top());
  path.lineTo(box.right(), box.top() + h * 0.2);
  path.cubicTo(box.right(), box.top() + h * 0.65, box.left() + w * 0.75, box.bottom() - h * 0.1, box.left() + w / 2,
               box.bottom());
  path.cubicTo(box.left() + w * 0.25, box.bottom() - h * 0.1, box.left(), box.top() + h * 0.65, box.left(),
               box.top() + h * 0.2);
  path.closeSubpath();
  painter.setPen(QPen(colour, 1.2));
  // Clears the pill's fill brush, which would otherwise fill the shield too.
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(path);
}

}  // namespace

ComposeSecurityHint::ComposeSecurityHint(Values values, QWidget* parent) : QWidget(parent), _values(std::move(values)) {
  setAttribute(Qt::WA_TranslucentBackground);
}

void ComposeSecurityHint::setValues(Values values) {
  _values = std::move(values);
  update();
}

// The last two modes share one label, so only `modeColour` tells them apart, by orange and red.
QString ComposeSecurityHint::modeLabel(OutgoingEncryptionMode mode) {
  switch (mode) {
    case OutgoingEncryptionMode::e2eLocalVerified:
      return QStringLiteral("E2E");
    case OutgoingEncryptionMode::e2eServer:
      return QStringLiteral("Server");
    case OutgoingEncryptionMode::plaintextFallback:
    case OutgoingEncryptionMode::encryptionUnavailable:
      return QStringLiteral("Open");
  }
  return QStringLiteral("Open");
}

// The mode colours: green, the brand cyan, orange and red accents.
QColor ComposeSecurityHint::modeColour(OutgoingEncryptionMode mode) {
  switch (mode) {
    case OutgoingEncryptionMode::e2eLocalVerified:
      return FixedHues::greenAccent();
    case OutgoingEncryptionMode::e2eServer:
      return FixedColors::accentCyan();
    case OutgoingEncryptionMode::plaintextFallback:
      return FixedHues::orangeAccent();
    case OutgoingEncryptionMode::encryptionUnavailable:
      return FixedHues::redAccent();
  }
  return FixedHues::redAccent();
}

// Blank text counts as no override, so a string of spaces can't leave the pill without a label.
std::optional<QString> ComposeSecurityHint::normalizedStatusTextOverride(const std::optional<QString>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = text->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

ComposeSecurityHint::Look ComposeSecurityHint::lookOf(const Values& values, const GlassStyle& style) {
  const std::optional<QString> override = normalizedStatusTextOverride(values.statusTextOverride);
  // A group without a summary has no mode yet, so it gets a neutral colour and dots. This return
  // also guards the dereference of `groupSummary` below.
  if (values.isGroup && !values.groupSummary) {
    return Look{style.scheme.onSurfaceVariant.isValid() ? style.scheme.onSurfaceVariant : style.scheme.onSurface,
                override.value_or(QStringLiteral("..."))};
  }
  const OutgoingEncryptionMode mode = values.isGroup ? values.groupSummary->mode : values.mode;
  // An override replaces the words only; the colour still follows the mode.
  return Look{modeColour(mode), override.value_or(modeLabel(mode))};
}

void ComposeSecurityHint::paint(QPainter& painter, const QRectF& area, const Values& values, const GlassStyle& style) {
  const Look look = lookOf(values, style);
  QFont font = painter.font();
  if (!style.fontFamily.isEmpty()) font.setFamily(style.fontFamily);
  font.setPixelSize(11);
  font.setWeight(QFont::Bold);
  const QFontMetricsF metrics(font);
  const double padding = 10, icon = 12, gap = 4;
  // The fixed parts take 36 px: with `maxWidth` 120 in a 200 px area, 84 px are left for text. The
  // clamp at 0 keeps the limit from going negative in a narrower space.
  const double maxText = std::max(0.0, std::min(values.maxWidth, area.width()) - 2 * padding - icon - gap);
  const QString label = metrics.elidedText(look.label, Qt::ElideRight, maxText);
  const double width = 2 * padding + icon + gap + metrics.horizontalAdvance(label);
  const double height = std::max(24.0, metrics.height() + 10);
  // Centre-right in the space given.
  const QRectF pill(area.right() - width, area.center().y() - height / 2, width, height);
  // Opaque: the pill floats over the conversation, and a message scrolled under it must not read
  // through and run into its label.
  const QColor fill = style.dark ? FixedHues::securityHintDark() : QColor(Qt::white);
  QColor border = look.colour;
  border.setAlphaF(0.22f);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(border, 1));
  painter.setBrush(fill);
  painter.drawRoundedRect(pill, 16, 16);
  drawShield(painter, QRectF(pill.left() + padding, pill.center().y() - icon / 2, icon, icon), look.colour);
  painter.setFont(font);
  painter.setPen(look.colour);
  // The spare pixel gives rounding some room, and left alignment keeps it from moving the label.
  painter.drawText(QRectF(pill.left() + padding + icon + gap, pill.top(), maxText + 1, pill.height()),
                   Qt::AlignVCenter | Qt::AlignLeft, label);
  painter.restore();
}

QSize ComposeSecurityHint::sizeHint() const { return QSize(int(_values.maxWidth), 28); }

void ComposeSecurityHint::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const GlassStyle& style = glassStyleOf(this);
  // Kept as a layer: the pill lies over the message list, which repaints it with every frame of
  // its scroll.
  const Look look = lookOf(_values, style);
  // Whatever changes the picture must be part of this key, or a stale layer could be shown. The
  // mode, group state and override enter through the look's colour and label.
  const QString key = layerKey(glassStyleRevisionOf(this), look.colour, look.label, _values.maxWidth);
  _layer.paintWidget(painter, *this, key, [&](QPainter& layer) { paint(layer, rect(), _values, style); });
}

}  // namespace tamrix

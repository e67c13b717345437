/*
 * Measures a file row once, in the constructor, and afterwards paints it, hit-tests it and lists
 * its controls from the rectangles stored then. All of them are relative to the row's top left
 * corner, and a null rectangle means that part is absent. The state from FileRowState decides
 * which lines exist and what the single status slot holds: error icon, progress ring or retry
 * button, in that order. The fonts and gaps used for measuring are used again in paint, so they
 * have to change together. A changed message needs a new view.
 */
#include "features/conversation/widgets/media/file_row_view.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"
#include "services/urls/file_url_resolver.h"
#include "utils/display_file_name.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

const QColor kAccent = FixedColors::accentCyan();

// Replaces the colour's alpha; it does not multiply the one already there.
QColor faded(QColor c, double alpha) {
  c.setAlphaF(alpha);
  return c;
}

// Shared by the constructor and paint, so the name is drawn in the font it was measured with.
QFont rowViewNameFont(const GlassStyle& style) { return MessageBubbleLayout::font(style, 13, QFont::DemiBold); }
QFont smallFont(const GlassStyle& style, double px, int weight) { return MessageBubbleLayout::font(style, px, weight); }

// The row's text colour: on the dark card of a non-document file always light.
QColor textColour(const GlassStyle& style, bool mine, bool document) {
  // A non-document row lies on its own dark card, so the current theme's text colours would not
  // suit it.
  if (!document) return GlassStyle::darkStyle().scheme.onSurface;
  if (mine && style.dark) return style.scheme.onPrimaryContainer;
  return style.scheme.onSurface;
}

QColor secondaryColour(const GlassStyle& style, bool document) {
  return document ? style.scheme.onSurfaceVariant : GlassStyle::darkStyle().scheme.onSurfaceVariant;
}

// The glyph helpers set pen and brush and do not restore them; paint sets its own before each
// later part that needs them.
void paintGlyphDownload(QPainter& p, const QRectF& box, const QColor& colour) {
  QPen pen(colour, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QPointF top(box.center().x(), box.top() + 2);
  const QPointF tip(box.center().x(), box.bottom() - 5);
  p.drawLine(top, tip);
  p.drawPolyline(QPolygonF({tip + QPointF(-4, -4), tip, tip + QPointF(4, -4)}));
  p.drawLine(QPointF(box.left() + 3, box.bottom() - 1.5), QPointF(box.right() - 3, box.bottom() - 1.5));
}

void paintGlyphMore(QPainter& p, const QRectF& box, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  // Dots of radius 1.7 with centres 5 px apart leave 1.6 px between them.
  for (int i = -1; i <= 1; ++i) p.drawEllipse(QPointF(box.center().x() + i * 5, box.center().y()), 1.7, 1.7);
}

void paintGlyphRefresh(QPainter& p, const QRectF& box, const QColor& colour) {
  QPen pen(colour, 1.8);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF r = box.adjusted(3, 3, -3, -3);
  // Qt counts in sixteenths of a degree, counterclockwise from three o'clock: the arc runs from
  // 60° to 340° and leaves an 80° opening.
  p.drawArc(r, 60 * 16, 280 * 16);
  // The arc's starting point at 60°, where the arrowhead sits. The sine is subtracted because y
  // grows downwards.
  const QPointF end(r.center().x() + r.width() / 2 * std::cos(M_PI / 3),
                    r.center().y() - r.height() / 2 * std::sin(M_PI / 3));
  p.drawPolyline(QPolygonF({end + QPointF(-4, -1), end, end + QPointF(0, 4)}));
}

void paintGlyphError(QPainter& p, const QRectF& box, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(box.adjusted(1, 1, -1, -1));
  p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(box.center().x(), box.top() + 5), QPointF(box.center().x(), box.center().y() + 1.5));
  // The round cap of the pen turns this single point into the dot of the exclamation mark.
  p.drawPoint(QPointF(box.center().x(), box.bottom() - 5));
}

// The insets are fixed pixels chosen against the 16 × 16 box that paint passes; a box of another
// size would change the proportions.
void paintKindGlyph(QPainter& p, const QRectF& box, FileKindRules::KindIcon icon, const QColor& colour) {
  QPen pen(colour, 1.5);
  pen.setJoinStyle(Qt::RoundJoin);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  switch (icon) {
    case FileKindRules::KindIcon::photo: {
      const QRectF frame = box.adjusted(1, 2.5, -1, -2.5);
      p.drawRoundedRect(frame, 2, 2);
      p.drawPolyline(
          QPolygonF({QPointF(frame.left() + 1, frame.bottom() - 2), QPointF(frame.left() + 5, frame.top() + 5),
                     QPointF(frame.left() + 8, frame.bottom() - 4), QPointF(frame.right() - 4, frame.top() + 6),
                     QPointF(frame.right() - 1, frame.bottom() - 2)}));
      break;
    }
    case FileKindRules::KindIcon::musicNote: {
      p.setBrush(colour);
      p.drawEllipse(QRectF(box.left() + 2, box.bottom() - 6, 6, 5));
      p.drawLine(QPointF(box.left() + 7.5, box.bottom() - 3.5), QPointF(box.left() + 7.5, box.top() + 1.5));
      p.drawLine(QPointF(box.left() + 7.5, box.top() + 1.5), QPointF(box.right() - 1.5, box.top() + 4.5));
      break;
    }
    case FileKindRules::KindIcon::genericFile: {
      const QRectF sheet = box.adjusted(3, 1, -3, -1);
      QPainterPath path;
      path.moveTo(sheet.topLeft());
      path.lineTo(sheet.right() - 4, sheet.top());
      path.lineTo(sheet.right(), sheet.top() + 4);
      path.lineTo(sheet.bottomRight());
      path.lineTo(sheet.bottomLeft());
      path.closeSubpath();
      p.drawPath(path);
      break;
    }
  }
}

// Unlike the small glyphs, everything here scales with the box: at 88 px the pen is about 6.3 px
// wide and the sheet about 60 px.
void paintCardIcon(QPainter& p, const QRectF& box, FileKindRules::CardIcon icon, const QColor& colour) {
  QPen pen(colour, box.width() / 14);
  pen.setJoinStyle(Qt::RoundJoin);
  pen.setCapStyle(Qt::RoundCap);
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  const QRectF sheet = box.adjusted(box.width() * 0.16, box.height() * 0.06, -box.width() * 0.16, -box.height() * 0.06);
  QPainterPath path;
  const double fold = sheet.width() * 0.3;
  path.moveTo(sheet.topLeft());
  path.lineTo(sheet.right() - fold, sheet.top());
  path.lineTo(sheet.right(), sheet.top() + fold);
  path.lineTo(sheet.bottomRight());
  path.lineTo(sheet.bottomLeft());
  path.closeSubpath();
  p.drawPath(path);
  const QRectF inner =
      sheet.adjusted(sheet.width() * 0.2, sheet.height() * 0.35, -sheet.width() * 0.2, -sheet.height() * 0.15);
  switch (icon) {
    case FileKindRules::CardIcon::textDocument:
    case FileKindRules::CardIcon::pdf:
      // Four lines spaced at 1/3.5 of the inner height, so the last lies at about 86 % of it; that
      // one stops at the middle like the end of a paragraph.
      for (int i = 0; i < 4; ++i) {
        const double y = inner.top() + i * inner.height() / 3.5;
        p.drawLine(QPointF(inner.left(), y), QPointF(i == 3 ? inner.center().x() : inner.right(), y));
      }
      break;
    case FileKindRules::CardIcon::table:
      p.drawRect(inner);
      p.drawLine(QPointF(inner.center().x(), inner.top()), QPointF(inner.center().x(), inner.bottom()));
      p.drawLine(QPointF(inner.left(), inner.center().y()), QPointF(inner.right(), inner.center().y()));
      break;
    case FileKindRules::CardIcon::slideShow:
      // The board takes the upper 70 % of the inner area, and the stand runs from its lower edge
      // to the bottom.
      p.drawRect(inner.adjusted(0, 0, 0, -inner.height() * 0.3));
      p.drawLine(QPointF(inner.center().x(), inner.bottom() - inner.height() * 0.3),
                 QPointF(inner.center().x(), inner.bottom()));
      break;
    case FileKindRules::CardIcon::genericFile:
      break;
  }
}

}  // namespace

// Looks in the file info first, then in the message's metadata, then at its first attachment, and
// resolves the trimmed result.
std::optional<QString> FileRowView::resolveFileUrl(const Message& message) {
  const Json info = MessageFileFacts::fileInfo(message).value_or(Json::object());
  std::optional<QString> raw;
  // The first key present ends the loop, so `public_url` is read only when `url` is absent.
  for (const Json* v : {mapread::present(info, "url"), mapread::present(info, "public_url")}) {
    if (v) {
      raw = mapread::textForm(v);
      break;
    }
  }
  if (!raw) raw = message.meta().fileUrl;
  if (!raw && !message.attachments.isEmpty()) raw = message.attachments.first();
  // A blank address counts as none, which removes the download button and the control for opening
  // the file.
  if (!raw || raw->trimmed().isEmpty()) return std::nullopt;
  return FileUrlResolver().resolveRelative(raw->trimmed());
}

// Reads the facts from the message first, then lays out from left to right and top to bottom: `x`
// is the text column's left edge, `cx` moves along the controls and `y` moves down the lines. The
// style is used only for measuring here and is passed to paint again.
FileRowView::FileRowView(Inputs inputs, const GlassStyle& style) : _inputs(std::move(inputs)) {
  const Message& m = _inputs.message;
  const Json info = MessageFileFacts::fileInfo(m).value_or(Json::object());
  // Without a name in the file info, the message's content serves as the name.
  _name = mapread::present(info, "name") ? mapread::textOrEmpty(info, "name") : m.content;
  _shown = compactDisplayFileName(_name);
  _compacted = isCompactDisplayFileName(_name);
  _extension = FileKindRules::extension(_name);
  _mime = mapread::textOrEmpty(info, "mime");
  _document = FileKindRules::isDocument(_extension);
  _tile = FileKindRules::tile(_extension);
  _kindIcon = FileKindRules::kindIcon(_mime);
  // Without a file action _url stays empty, and the download button and the open control go with
  // it.
  if (_inputs.hasFileAction) _url = resolveFileUrl(m);
  _state = FileRowState::forMessage(m, _inputs.canRetry);
  _ring = !_state.errorIcon && MessageFileFacts::isTransferInProgress(m);
  // The first key present decides. A value that is not a finite number leaves _progress at its
  // default, and others are clamped, so 1.4 becomes 1.
  for (const char* key : {"upload_progress", "uploadProgress"}) {
    if (const Json* v = mapread::present(info, key)) {
      if (const std::optional<double> p = safeDouble(*v); p && std::isfinite(*p)) _progress = std::clamp(*p, 0.0, 1.0);
      break;
    }
  }
  // Size and MIME type are both optional; joining a list avoids a stray separator when one is
  // missing.
  QStringList meta;
  if (const Json* size = mapread::present(info, "size")) {
    if (const std::optional<QString> text = MessageFileFacts::formatFileSize(*size); text && !text->isEmpty())
      meta << *text;
  }
  if (!_mime.isEmpty()) meta << _mime;
  _meta = meta.join(QStringLiteral(" • "));

  const QFontMetricsF name(rowViewNameFont(style));
  const QFontMetricsF eleven(smallFont(style, 11, QFont::Medium));
  const QFontMetricsF label(smallFont(style, 11, QFont::DemiBold));
  const QFontMetricsF metaFont(smallFont(style, 10.5, QFont::Normal));
  const QFontMetricsF pipe(smallFont(style, 10, QFont::Medium));
  const double lead = _document ? kTile : kKindCircle;
  // The `more` button is counted unconditionally, the download button needs a URL, and the three
  // status forms share one slot. A transfer with a URL therefore reserves three controls.
  int controls = 1 + (_url ? 1 : 0) + ((_state.errorIcon || _ring || _state.retryButton) ? 1 : 0);
  const double controlsW = controls * (kControl + 4);
  // The text column is as wide as its widest line, the name line counting its controls; a pipeline
  // asks for at least 120 px for its bar.
  double textW = name.horizontalAdvance(_shown) + controlsW;
  if (!_state.statusLabel.isEmpty()) textW = std::max(textW, label.horizontalAdvance(_state.statusLabel));
  if (!_meta.isEmpty()) textW = std::max(textW, metaFont.horizontalAdvance(_meta));
  if (_state.pipeline) textW = std::max(textW, std::max(120.0, pipe.horizontalAdvance(_state.pipelineLabel)));
  // The floor of 60 px keeps a usable column when maxWidth is very small; the row may then be
  // wider than maxWidth.
  const double maxText = std::max(60.0, _inputs.maxWidth - 2 * kPadX - lead - kGap);
  textW = std::min(textW, maxText);
  // The error line wraps, so its full length is not measured; it only asks for a minimum. A 90 px
  // column grows to 140 if maxText is 200, but to 110 if maxText is 110.
  if (!_state.errorLine.isEmpty()) textW = std::max(textW, std::min(maxText, 140.0));

  const double x = kPadX + lead + kGap;
  double y = kPadY;
  const double nameH = std::max(name.height(), kControl);
  // At least 1 px, for a column that the controls fill completely.
  const double nameW = std::max(1.0, textW - controlsW);
  // The box ends with the text, so the underline and the name's hit area do not reach into the
  // empty space before the controls.
  _nameBox = QRectF(x, y, std::min(nameW, name.horizontalAdvance(_shown)), nameH);
  // Each control takes kControl plus a 4 px gap before it, so the last one ends at the column's
  // right edge whenever nameW was not raised to 1.
  double cx = x + nameW + 4;
  if (_state.errorIcon || _ring || _state.retryButton) {
    // The error icon has its own side of 20 px, but the slot advances by the same step as for the
    // other controls, which matches controlsW.
    const double side = _state.errorIcon ? 20 : kControl;
    _status = QRectF(cx, y + (nameH - side) / 2, side, side);
    cx += kControl + 4;
  }
  if (_url) {
    _download = QRectF(cx, y + (nameH - kControl) / 2, kControl, kControl);
    cx += kControl + 4;
  }
  _more = QRectF(cx, y + (nameH - kControl) / 2, kControl, kControl);
  y += nameH;
  if (!_state.errorLine.isEmpty()) {
    const QRectF bounds = eleven.boundingRect(QRectF(0, 0, textW, 1e4), Qt::TextWordWrap, _state.errorLine);
    // At most two lines of the error are given room.
    const double h = std::min(bounds.height(), 2 * eleven.lineSpacing());
    _errorBox = QRectF(x, y + 2, textW, h);
    y += h + 2;
  }
  if (!_state.statusLabel.isEmpty()) {
    _labelBox = QRectF(x, y + 2, textW, label.height());
    y += label.height() + 2;
  }
  if (!_meta.isEmpty()) {
    _metaBox = QRectF(x, y + 2, textW, metaFont.height());
    y += metaFont.height() + 2;
  }
  if (_state.pipeline) {
    // 3 px of bar, 3 px of gap, then the label; paint splits the box the same way.
    _pipelineBox = QRectF(x, y + 4, textW, 3 + 3 + pipe.height());
    y += 4 + _pipelineBox.height();
  }
  // The taller of text and leading tile decides the height, and the tile is then centred in it.
  const double height = std::max(y, kPadY + lead) + kPadY;
  _lead = QRectF(kPadX, (height - lead) / 2, lead, lead);
  // Rounded up, so a fractional measurement does not cut off the last pixel.
  _size = QSizeF(std::ceil(x + textW + kPadX), std::ceil(height));
}

// Tests the small targets before the larger ones that contain them. Points are relative to the
// row's top left corner.
FileRowView::Target FileRowView::hit(const QPointF& point) const {
  if (!QRectF(QPointF(0, 0), _size).contains(point)) return Target::none;
  // Each control accepts 4 px around its box. As neighbours are only 4 px apart, these zones
  // overlap and the earlier test wins: a point 3 px left of `more` hits it, although download is 1
  // px away.
  auto near = [&point](const QRectF& box) { return !box.isNull() && box.adjusted(-4, -4, 4, 4).contains(point); };
  if (near(_more)) return Target::more;
  if (_url && near(_download)) return Target::download;
  // The status slot is clickable only while it shows the retry glyph; the error icon and the ring
  // take precedence in paint too.
  if (_state.retryButton && !_state.errorIcon && !_ring && near(_status)) return Target::retry;
  if (_compacted && _nameBox.contains(point)) return Target::name;
  // Returned for the rest of the row even without a URL, whereas controls() lists the row only
  // when there is one.
  return Target::row;
}

// The conditions mirror those of hit and have to change with them. The boxes are the drawn ones,
// without the 4 px margin, and the label for opening carries the full name, not the shortened one.
std::vector<FileRowView::Control> FileRowView::controls() const {
  std::vector<Control> out;
  if (_url) out.push_back({Target::row, QRectF(QPointF(0, 0), _size), QStringLiteral("Открыть файл «%1»").arg(_name)});
  if (_compacted) out.push_back({Target::name, _nameBox, QStringLiteral("Полное имя файла")});
  if (_state.retryButton && !_state.errorIcon && !_ring)
    out.push_back({Target::retry, _status, QStringLiteral("Повторить")});
  if (_url) out.push_back({Target::download, _download, QStringLiteral("Скачать файл")});
  out.push_back({Target::more, _more, QStringLiteral("Действия с сообщением")});
  return out;
}

void FileRowView::paintTile(QPainter& p, const QRectF& box, const FileKindRules::Tile& tile) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // The kind colour's soft shadow, then its diagonal gradient.
  p.setPen(Qt::NoPen);
  // Drawn from the largest and palest layer to the smallest: opacities 0.0625, about 0.083 and
  // 0.125, which add up towards the tile's edge. The radius grows with each layer so that the
  // corners stay parallel.
  for (int i = 3; i >= 1; --i) {
    p.setBrush(faded(tile.colour, 0.25 / (i + 1)));
    p.drawRoundedRect(box.translated(0, 2).adjusted(-i, -i, i, i), 12 + i, 12 + i);
  }
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, faded(tile.colour, 0.95));
  fill.setColorAt(1, faded(tile.colour, 0.70));
  p.setBrush(fill);
  p.drawRoundedRect(box, 12, 12);
  QFont font = MessageBubbleLayout::font(GlassStyle::darkStyle(), 14, QFont::ExtraBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(box, Qt::AlignCenter, tile.label);
  p.restore();
}

void FileRowView::paintBigChip(QPainter& p, const QRectF& box, const QString& extension) {
  const FileKindRules::Tile tile = FileKindRules::tile(extension);
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, faded(tile.colour, 0.95));
  fill.setColorAt(1, faded(tile.colour, 0.65));
  p.setBrush(fill);
  p.drawRoundedRect(box, 16, 16);
  paintCardIcon(p, QRectF(box.right() - 18 - 88, box.top() + 18, 88, 88), tile.icon, faded(Qt::white, 0.92));
  QFont font = MessageBubbleLayout::font(GlassStyle::darkStyle(), 56, QFont::ExtraBold);
  font.setLetterSpacing(QFont::AbsoluteSpacing, 2);
  p.setFont(font);
  p.setPen(Qt::white);
  const QFontMetricsF metrics(font);
  const QString letters = extension.toUpper();
  // The letters keep 22 px from the sides, so a 280 px wide box leaves 236 px before a long
  // extension is elided.
  p.drawText(QRectF(box.left() + 22, box.bottom() - 22 - metrics.height(), box.width() - 44, metrics.height()),
             Qt::AlignLeft | Qt::AlignBottom, metrics.elidedText(letters, Qt::ElideRight, box.width() - 44));
  p.restore();
}

void FileRowView::paint(QPainter& p, const QRectF& box, const GlassStyle& style, double phase,
                        const std::function<bool(QPainter&, const QRectF&)>& leading) const {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  // After the shift the stored rectangles can be used as they are. Only the top left corner of
  // `box` counts; the size comes from the constructor.
  p.translate(box.topLeft());
  const QRectF local(QPointF(0, 0), _size);
  if (!_document) {
    // A dark card: cyan-tinted for own files, slate for others'.
    QLinearGradient card(local.topLeft(), local.bottomRight());
    card.setColorAt(0, _inputs.mine ? FixedHues::fileCardOwnTop() : FixedHues::fileCardOtherTop());
    card.setColorAt(1, _inputs.mine ? FixedHues::fileCardOwnBottom() : FixedHues::fileBackdrop());
    p.setPen(Qt::NoPen);
    p.setBrush(card);
    p.drawRoundedRect(local, 16, 16);
  }
  const QColor ink = textColour(style, _inputs.mine, _document);
  const QColor secondary = secondaryColour(style, _document);
  if (_document) {
    // The callback may draw its own picture in the leading square, for documents only; when it
    // returns false the coloured tile is painted instead.
    if (!leading || !leading(p, _lead)) paintTile(p, _lead, _tile);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(faded(Qt::white, 0.08));
    p.drawEllipse(_lead);
    paintKindGlyph(p, QRectF(_lead.center() - QPointF(8, 8), QSizeF(16, 16)), _kindIcon, secondary);
  }
  // The name line and its controls.
  p.setFont(rowViewNameFont(style));
  p.setPen(ink);
  const QFontMetricsF name(p.font());
  // Elided only when the controls left less room than the name needs; otherwise the box is as wide
  // as the text.
  p.drawText(_nameBox, Qt::AlignLeft | Qt::AlignVCenter, name.elidedText(_shown, Qt::ElideRight, _nameBox.width()));
  // A thin line under the text marks a shortened name, the same condition under which hit returns
  // Target::name.
  if (_compacted) {
    p.setPen(QPen(faded(ink, 0.55), 1));
    const double base = _nameBox.center().y() + name.ascent() / 2 + 1.5;
    p.drawLine(QPointF(_nameBox.left(), base), QPointF(_nameBox.right(), base));
  }
  if (_state.errorIcon) {
    paintGlyphError(p, _status, style.scheme.error);
  } else if (_ring) {
    const QRectF ring = _status.adjusted(1, 1, -1, -1);
    p.setPen(QPen(faded(kAccent, 0.25), 2));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(ring);
    QPen arc(kAccent, 2);
    arc.setCapStyle(Qt::RoundCap);
    p.setPen(arc);
    // Starts at twelve o'clock, and the negative span runs clockwise: a progress of 0.25 gives
    // -1440 sixteenths, a quarter turn.
    p.drawArc(ring, 90 * 16, -int(_progress * 360 * 16));
  } else if (_state.retryButton) {
    paintGlyphRefresh(p, _status, FixedHues::orangeDeep());
  }
  if (_url) paintGlyphDownload(p, _download, kAccent);
  paintGlyphMore(p, _more, secondary);
  // From here down a null box means that the constructor found nothing for that line.
  if (!_errorBox.isNull()) {
    p.setFont(smallFont(style, 11, QFont::Medium));
    p.setPen(style.scheme.error);
    p.drawText(_errorBox, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, _state.errorLine);
  }
  if (!_labelBox.isNull()) {
    p.setFont(smallFont(style, 11, QFont::DemiBold));
    p.setPen(kAccent);
    p.drawText(_labelBox, Qt::AlignLeft | Qt::AlignVCenter, _state.statusLabel);
  }
  if (!_metaBox.isNull()) {
    p.setFont(smallFont(style, 10.5, QFont::Normal));
    p.setPen(secondary);
    p.drawText(_metaBox, Qt::AlignLeft | Qt::AlignVCenter,
               QFontMetricsF(p.font()).elidedText(_meta, Qt::ElideRight, _metaBox.width()));
  }
  if (!_pipelineBox.isNull()) {
    const QRectF track(_pipelineBox.left(), _pipelineBox.top(), _pipelineBox.width(), 3);
    p.setPen(Qt::NoPen);
    p.setBrush(faded(style.scheme.surfaceVariant, 0.45));
    p.drawRoundedRect(track, 2, 2);
    p.setBrush(kAccent);
    // A known value fills that share of the track: 0.5 of 120 px is 60 px.
    if (_state.pipelineValue) {
      p.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * *_state.pipelineValue, 3)), 2, 2);
    } else {
      // The indeterminate bar: a third of the track travelling along it.
      const double w = track.width() / 3;
      // The bar's left edge covers only the track's width less its own: on a 120 px track a 40 px
      // bar moves 80 px as the phase goes from 0 to 1, and stays inside.
      p.drawRoundedRect(QRectF(track.left() + (track.width() - w) * phase, track.top(), w, 3), 2, 2);
    }
    p.setFont(smallFont(style, 10, QFont::Medium));
    p.setPen(secondary);
    // The 6 px taken off are the bar and the gap added to the box in the constructor.
    p.drawText(QRectF(track.left(), track.bottom() + 3, track.width(), _pipelineBox.height() - 6),
               Qt::AlignLeft | Qt::AlignVCenter, _state.pipelineLabel);
  }
  p.restore();
}

}  // namespace tamrix

/*
 * Lays out and paints one note as a bubble: the header, the source line and the time are painted,
 * while the text, the image grid, the file rows and the small buttons are child widgets.
 * _contentHeight measures the parts, _place positions the children and paintEvent draws around
 * them, each working out the offsets for itself, so the three must agree on order, heights and
 * gaps. Presses on the bubble, its links and its files leave as signals for the owner to act on.
 */
#include "features/notes/screens/note_bubble.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/notes/controllers/note_file_rules.h"
#include "features/notes/controllers/note_text_links.h"
#include "features/notes/controllers/notes_timeline_rules.h"
#include "features/notes/screens/note_file_row.h"
#include "features/notes/screens/note_mini_action.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QFontMetricsF>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

namespace {

// Used by measuring, placing and painting alike, so that a changed height moves all three
// together.
constexpr int kHeaderHeight = 18;
constexpr int kSourceHeight = 18;
constexpr int kFooterHeight = 22;
constexpr int kGap = 6;
constexpr int kMinWidth = 132;

// Builds rich text from the plain note, escaping every segment, so that an angle bracket typed in
// a note shows as itself and does not become markup.
QString linkedHtml(const QString& text, const QColor& link) {
  QString html;
  for (const NoteTextLinks::Segment& s : NoteTextLinks::segments(text)) {
    // Line breaks are replaced after the escaping; the other way round the inserted break tags
    // would be escaped too and show as text.
    const QString escaped = s.text.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    if (s.url.isEmpty()) {
      html += escaped;
    } else {
      // The values go in through a single arg() call, so a percent sequence in the encoded
      // address, such as %20, is not taken for a placeholder by a later one.
      html += QStringLiteral("<a href=\"%1\" style=\"color:%2; text-decoration:underline\">%3</a>")
                  .arg(s.url.toString(QUrl::FullyEncoded).toHtmlEscaped(), link.name(), escaped);
    }
  }
  return QStringLiteral("<div style=\"line-height:124%\">") + html + QStringLiteral("</div>");
}

}  // namespace

// A part the note lacks gets no child widget, and the measuring and placing code tests for that.
NoteBubble::NoteBubble(Params params, QWidget* parent)
    : QWidget(parent), _params(std::move(params)), _compact(NotesTimelineRules::isCompact(_params.entry)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  setCursor(Qt::PointingHandCursor);
  const NoteEntry& e = _params.entry;
  QStringList name{e.text.trimmed().left(80)};
  name << NotesTimelineRules::formatTime(e);
  setAccessibleName(name.join(QStringLiteral(", ")));
  // The keyboard gives the same signal as a click on the bubble.
  GlassKeyActivation::install(this, [this] { Q_EMIT actionsRequested(); });

  const QString text = e.text.trimmed();
  if (!text.isEmpty()) {
    _text = new QLabel(this);
    _text->setTextFormat(Qt::RichText);
    _text->setWordWrap(true);
    _text->setTextInteractionFlags(Qt::TextBrowserInteraction);
    // The label does not open links itself: they go out through linkRequested after a strict
    // parse, and one that does not parse is dropped.
    _text->setOpenExternalLinks(false);
    _applyTextStyle();
    connect(_text, &QLabel::linkActivated, this, [this](const QString& link) {
      const QUrl url(link, QUrl::StrictMode);
      if (url.isValid()) Q_EMIT linkRequested(url);
    });
  }
  // Pictures are gathered into one grid, while the other files get a row each in the note's order.
  std::vector<NoteEntryFile> images;
  for (const NoteEntryFile& f : e.files) {
    if (NoteFileRules::isImage(f)) {
      images.push_back(f);
      continue;
    }
    auto* row = new NoteFileRow(f, this);
    // The handler keeps its own copy of the file, as f is only a reference to the loop's element.
    connect(row, &QAbstractButton::clicked, this, [this, f] { Q_EMIT fileRequested(f); });
    _files.push_back(row);
  }
  if (!images.empty()) {
    _grid = new NoteImageGrid(std::move(images), _params.resolve, _params.headers, this);
    connect(_grid, &NoteImageGrid::previewRequested, this, &NoteBubble::previewRequested);
  }
  // The button goes by the caller's flag, but the header and source line go by the entry's own
  // link, so a note can show its source without offering the button.
  if (_params.canOpenSource) {
    _openSource = new NoteMiniAction(GlassIcon::openInNew, QStringLiteral("К источнику"), this);
    connect(_openSource, &QAbstractButton::clicked, this, &NoteBubble::openSourceRequested);
  }
  _actions = new NoteMiniAction(GlassIcon::moreHoriz, QStringLiteral("Действия"), this);
  connect(_actions, &QAbstractButton::clicked, this, &NoteBubble::actionsRequested);
}

void NoteBubble::_applyTextStyle() {
  if (!_text) return;
  // The theme is known once the bubble sits in its window's tree.
  const GlassStyle& s = glassStyleOf(this);
  _text->setFont(glassFont(s, textSize(), 400));
  QPalette pal = _text->palette();
  pal.setColor(QPalette::WindowText, s.scheme.onSurface);
  _text->setPalette(pal);
  // The link colour is written into the HTML, so a new theme needs the text built again and not
  // just a new palette.
  _text->setText(linkedHtml(_params.entry.text.trimmed(), s.scheme.primary));
}

void NoteBubble::showEvent(QShowEvent*) { _applyTextStyle(); }

QMargins NoteBubble::padding() const { return _compact ? QMargins(10, 8, 10, 8) : QMargins(12, 10, 12, 10); }

// A source link wins over the pin: a pinned note from a chat shows the chat's title, and its pin
// just as the icon painted before it. An empty string means no header, and no height is kept for
// one.
QString NoteBubble::headerText() const {
  const NoteEntry& e = _params.entry;
  if (e.hasSourceLink()) {
    const QString title = e.sourceChatTitle.value_or(QString()).trimmed();
    return title.isEmpty() ? QStringLiteral("Из чата") : title;
  }
  return e.isPinned ? QStringLiteral("Закреплено") : QString();
}

// With a link the result is not empty, thanks to the fallback, so a linked note has both the
// header and this line.
QString NoteBubble::sourceText() const {
  const NoteEntry& e = _params.entry;
  if (!e.hasSourceLink()) return {};
  const QString preview = e.sourcePreview.value_or(QString()).trimmed();
  return preview.isEmpty() ? QStringLiteral("Источник сообщения") : preview;
}

// Gives 44 with header and source line, 22 with the header alone and 0 without either. paintEvent
// advances y by the same steps, and _place starts the children below them.
int NoteBubble::_topBlock() const {
  int h = 0;
  if (!headerText().isEmpty()) h += kHeaderHeight + 4;
  if (!sourceText().isEmpty()) h += kSourceHeight + 4;
  return h;
}

// The gap goes between parts and not before the first. A text 40 high and a grid 100 high give 40
// + 6 + 100 + 6 + 22 = 174, plus the top block.
int NoteBubble::_contentHeight(int inner) const {
  int h = _topBlock();
  bool any = false;
  auto add = [&](int part) {
    if (any) h += kGap;
    h += part;
    any = true;
  };
  if (_text) add(_text->heightForWidth(inner));
  if (_grid) add(_grid->heightForWidth(inner));
  for (NoteFileRow* row : _files) {
    (void)row;
    add(NoteFileRow::kHeight);
  }
  add(kFooterHeight);
  return h;
}

void NoteBubble::setMaxBubbleWidth(int width) {
  if (width == _maxWidth) return;
  // The floor keeps the bounds of the clamp in sizeHint in order; std::clamp is undefined when the
  // upper bound is below the lower.
  _maxWidth = std::max(kMinWidth, width);
  updateGeometry();
}

QSize NoteBubble::sizeHint() const {
  const QMargins pad = padding();
  // Pictures or files take the full allowed width; only a text alone is narrowed below.
  int w = _maxWidth;
  if (!_grid && _files.empty() && _text) {
    // A text alone hugs its longest line.
    const QFontMetricsF metrics(_text->font());
    double widest = 0;
    for (const QString& line : _params.entry.text.trimmed().split(QLatin1Char('\n')))
      widest = std::max(widest, metrics.horizontalAdvance(line));
    // A longest line of 200.3 gives 201 + 10 + 10 + 4 = 225, if the maximum allows it. The header
    // and source line do not widen the bubble; paintEvent elides them instead.
    w = std::clamp(int(std::ceil(widest)) + pad.left() + pad.right() + 4, kMinWidth, _maxWidth);
  }
  return QSize(w, heightForWidth(w));
}

int NoteBubble::heightForWidth(int width) const {
  const QMargins pad = padding();
  return pad.top() + _contentHeight(width - pad.left() - pad.right()) + pad.bottom();
}

void NoteBubble::resizeEvent(QResizeEvent*) { _place(); }

// Repeats the order and gaps of _contentHeight. The footer is counted from the bottom edge, so any
// height beyond the hint falls between the content and the buttons.
void NoteBubble::_place() {
  const QMargins pad = padding();
  const int inner = width() - pad.left() - pad.right();
  int y = pad.top() + _topBlock();
  bool any = false;
  auto next = [&](QWidget* w, int h) {
    if (any) y += kGap;
    w->setGeometry(pad.left(), y, inner, h);
    y += h;
    any = true;
  };
  if (_text) next(_text, _text->heightForWidth(inner));
  if (_grid) next(_grid, _grid->heightForWidth(inner));
  for (NoteFileRow* row : _files) next(row, NoteFileRow::kHeight);
  const int footer = height() - pad.bottom() - kFooterHeight;
  int x = width() - pad.right() - NoteMiniAction::kSide;
  _actions->move(x, footer);
  if (_openSource) _openSource->move(x - 2 - NoteMiniAction::kSide, footer);
}

// The release must fall inside the bubble, so dragging off it before letting go cancels the press.
void NoteBubble::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) Q_EMIT actionsRequested();
}

void NoteBubble::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = _compact ? 16 : 18;
  const double corner = _compact ? 6 : 8;
  // Qt counts angles counter-clockwise from three o'clock, so the sweeps of -90 run clockwise from
  // the top edge, and arcTo draws the straight sides between them. The bottom right corner is the
  // tighter one, 6 or 8 against 16 or 18.
  QPainterPath shape;
  shape.moveTo(box.left() + r, box.top());
  shape.arcTo(QRectF(box.right() - 2 * r, box.top(), 2 * r, 2 * r), 90, -90);
  shape.arcTo(QRectF(box.right() - 2 * corner, box.bottom() - 2 * corner, 2 * corner, 2 * corner), 0, -90);
  shape.arcTo(QRectF(box.left(), box.bottom() - 2 * r, 2 * r, 2 * r), 270, -90);
  shape.arcTo(QRectF(box.left(), box.top(), 2 * r, 2 * r), 180, -90);
  shape.closeSubpath();
  const QColor accent = _params.accent;
  paintShadows(p, box, r, {{withAlpha(accent, 0.12), {0, 6}, 12}});
  QLinearGradient fill(box.topLeft(), box.bottomRight());
  fill.setColorAt(0, withAlpha(accent, 0.20));
  fill.setColorAt(1, withAlpha(Qt::black, 0.16));
  // Both ends of the gradient are translucent, so the surface colour is laid beneath it first.
  p.fillPath(shape, s.scheme.surface);
  p.fillPath(shape, fill);
  p.setPen(QPen(withAlpha(accent, 0.26), 1));
  p.drawPath(shape);

  const QMargins pad = padding();
  const double inner = width() - pad.left() - pad.right();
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
    // pad.left() + inner is the right edge, so the text gives up what the pin took: with an inner
    // width of 276 a pinned note has 258 left.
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
  // The footer: the time and, while forwarded, "пересылка...".
  const QRectF footer(pad.left(), height() - pad.bottom() - kFooterHeight, inner, kFooterHeight);
  const QFont timeFont = glassFont(s, 11, 500);
  p.setFont(timeFont);
  p.setPen(s.scheme.onSurfaceVariant);
  const QString time = NotesTimelineRules::formatTime(_params.entry);
  p.drawText(footer, Qt::AlignLeft | Qt::AlignVCenter, time);
  if (_params.isForwarding) {
    p.setPen(s.scheme.primary);
    // The painter still has the time's font, so the time's measured width plus 8 is where this
    // label starts.
    p.drawText(footer.adjusted(QFontMetricsF(timeFont).horizontalAdvance(time) + 8, 0, 0, 0),
               Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("пересылка..."));
  }
  // Painted last, so that the ring lies over the fill and the border.
  GlassFocusRing::paintFor(p, this, box, r);
}

}  // namespace tamrix

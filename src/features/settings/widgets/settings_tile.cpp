/*
 * Draws a settings row by hand on top of a button that supplies the pressed, checked and click
 * behaviour. Measuring and painting share the same helpers for fonts, text width and line
 * breaking, so the height a layout reserves matches the lines that are drawn; a change to one side
 * must be made on the other. A press also starts a timer, and if that runs out first, the
 * long-press action replaces the click. `setLook` swaps the content of a live row and asks for a
 * new layout and repaint.
 */
#include "features/settings/widgets/settings_tile.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QTimer>

namespace tamrix {

namespace {

constexpr double kBox = 40;
constexpr double kPad = 14;

QFont fontOf(const QWidget* w, int pixels, int weight) {
  QFont f = w->font();
  f.setPixelSize(pixels);
  f.setWeight(QFont::Weight(weight));
  return f;
}

// Width left for text after both paddings, the icon box, the gap of 14 and the trailing part with
// its own gap. A row of 320 with a chevron leaves 320 - 28 - 40 - 14 - 28 = 210, with a switch
// 186. The floor of 40 keeps the width positive in very narrow rows.
double textWidth(int width, SettingsTile::Trailing trailing) {
  const double end = trailing == SettingsTile::Trailing::toggle    ? 52
                     : trailing == SettingsTile::Trailing::chevron ? 28
                                                                   : 0;
  return std::max(40.0, width - kPad * 2 - kBox - 14 - end);
}

// `text` wrapped at `width`, paragraph by paragraph, in at most `maxLines` lines; the last line
// that fits ends with an ellipsis (where `elide` says) when text is left over, and so does a word
// too long for a line of its own. At least one line, empty for no text.
QStringList wrapped(const QString& text, const QFont& font, double width, int maxLines,
                    Qt::TextElideMode elide = Qt::ElideRight) {
  const QFontMetricsF fm(font);
  // One line: the whole text, cut where the mode says.
  if (maxLines == 1 && !text.contains(QLatin1Char('\n'))) return {fm.elidedText(text, elide, width)};
  QStringList lines;
  const QStringList paragraphs = text.split(QLatin1Char('\n'));
  for (int p = 0; p < paragraphs.size() && lines.size() < maxLines; ++p) {
    const QString& paragraph = paragraphs[p];
    QTextLayout layout(paragraph, font);
    layout.beginLayout();
    // Start and length of each laid-out line within the paragraph; the texts are cut out later,
    // once it is known whether more follows.
    std::vector<std::pair<int, int>> ranges;
    while (true) {
      QTextLine line = layout.createLine();
      if (!line.isValid()) break;
      line.setLineWidth(width);
      ranges.emplace_back(line.textStart(), line.textLength());
    }
    layout.endLayout();
    // An empty paragraph still counts as one line, so a blank line in the text keeps its height.
    if (ranges.empty()) ranges.emplace_back(0, 0);
    for (size_t i = 0; i < ranges.size() && lines.size() < maxLines; ++i) {
      const QString line = paragraph.mid(ranges[i].first, ranges[i].second);
      // True on the last permitted line when more lines or paragraphs follow. With `maxLines` 2
      // and a paragraph breaking into three lines, this holds at the second one.
      const bool last = lines.size() == maxLines - 1 && (i + 1 < ranges.size() || p + 1 < paragraphs.size());
      // The line is trimmed first because its range includes the space at the break, which should
      // not count as too wide.
      if (last || fm.horizontalAdvance(line.trimmed()) > width) {
        // The cut starts from the whole rest of the paragraph, not just this line, so the ellipsis
        // falls where the width really ends.
        lines << fm.elidedText(paragraph.mid(ranges[i].first), Qt::ElideRight, width);
        return lines;
      }
      lines << line;
    }
  }
  if (lines.isEmpty()) lines << QString();
  return lines;
}

}  // namespace

SettingsTile::SettingsTile(Look look, QWidget* parent) : QAbstractButton(parent), _look(std::move(look)) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  GlassKeyActivation::install(this);
  _longPress = new QTimer(this);
  _longPress->setSingleShot(true);
  _longPress->setInterval(500);
  connect(_longPress, &QTimer::timeout, this, [this] {
    // The button is no longer down if the pointer has left the row, and a right-button press never
    // sets it down; neither counts as a long press.
    if (!_onLongPress || !isDown()) return;
    _longPressed = true;
    setDown(false);
    // Runs last, after the flag and the pressed state are settled, so nothing here touches the row
    // once the action has run.
    _onLongPress();
  });
  if (_look.trailing == Trailing::toggle) {
    setCheckable(true);
    setChecked(_look.switchOn);
  }
  _applyAccessibleName();
}

void SettingsTile::setLook(Look look) {
  _look = std::move(look);
  if (_look.trailing == Trailing::toggle) {
    setCheckable(true);
    // Setting the switch from new data must not look like a user's tap, so `toggled` is not
    // emitted to listeners.
    QSignalBlocker block(this);
    setChecked(_look.switchOn);
  }
  _applyAccessibleName();
  updateGeometry();
  update();
}

void SettingsTile::_applyAccessibleName() {
  setText(_look.title);
  setAccessibleName(_look.title);
  // A line break in the subtitle becomes a space, so it is read as one sentence.
  setAccessibleDescription(QString(_look.subtitle).replace(QLatin1Char('\n'), QLatin1Char(' ')));
}

QSize SettingsTile::sizeHint() const { return {320, heightForWidth(320)}; }

QStringList SettingsTile::titleLines(int width) const {
  return wrapped(_look.title, fontOf(this, _look.titlePixelSize, _look.titleWeight), textWidth(width, _look.trailing),
                 std::max(1, _look.titleMaxLines), _look.titleElide);
}

QStringList SettingsTile::subtitleLines(int width) const {
  if (_look.subtitle.isEmpty()) return {};
  return wrapped(_look.subtitle, fontOf(this, _look.subtitlePixelSize, 400), textWidth(width, _look.trailing),
                 std::max(1, _look.subtitleMaxLines));
}

// The text height is the title's lines plus, with a subtitle, a gap of 2 and its lines. The icon
// box sets the minimum, so no row is lower than 40 + 28 = 68.
int SettingsTile::heightForWidth(int width) const {
  const QFontMetricsF title(fontOf(this, _look.titlePixelSize, _look.titleWeight));
  double h = title.height() + (titleLines(width).size() - 1) * title.lineSpacing();
  if (!_look.subtitle.isEmpty()) {
    const QFont sub = fontOf(this, _look.subtitlePixelSize, 400);
    h += 2 + subtitleLines(width).size() * QFontMetricsF(sub).lineSpacing();
  }
  return int(std::ceil(std::max(kBox, h) + kPad * 2));
}

void SettingsTile::paintIconBox(QPainter& p, const QRectF& box, GlassIcon icon, const QColor& from, const QColor& to) {
  QLinearGradient gradient(box.topLeft(), box.bottomRight());
  gradient.setColorAt(0, from);
  gradient.setColorAt(1, to);
  p.setPen(Qt::NoPen);
  p.setBrush(gradient);
  p.drawRoundedRect(box, 12, 12);
  // A fifth on each side: a box of 40 leaves a glyph of 24.
  const double inset = box.width() * 0.2;
  paintGlassIcon(p, icon, box.adjusted(inset, inset, -inset, -inset), Qt::white);
}

void SettingsTile::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  if (isDown() || underMouse()) {
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(s.scheme.onSurface, isDown() ? 0.08 : 0.04));
    p.drawRoundedRect(QRectF(rect()), 16, 16);
  }
  const QRectF box(kPad, (height() - kBox) / 2, kBox, kBox);
  paintIconBox(p, box, _look.icon, _look.from, _look.to);
  const double left = box.right() + 14;
  const double w = textWidth(width(), _look.trailing);
  const QFont titleFont = fontOf(this, _look.titlePixelSize, _look.titleWeight);
  const QFont subFont = fontOf(this, _look.subtitlePixelSize, 400);
  const QFontMetricsF titleMetrics(titleFont);
  const QFontMetricsF subMetrics(subFont);
  const QStringList titles = titleLines(width());
  const QStringList subtitles = subtitleLines(width());
  const double titleH = titleMetrics.height() + (titles.size() - 1) * titleMetrics.lineSpacing();
  const double subH = subtitles.isEmpty() ? 0 : 2 + subtitles.size() * subMetrics.lineSpacing();
  // Title and subtitle are centred as one block, so a row without a subtitle has its title in the
  // middle.
  double y = (height() - titleH - subH) / 2;
  p.setFont(titleFont);
  p.setPen(_look.titleColor.value_or(s.scheme.onSurface));
  for (const QString& line : titles) {
    p.drawText(QRectF(left, y, w, titleMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += titleMetrics.lineSpacing();
  }
  // The loop moved on by a full line spacing after the last title line, but the block ends at that
  // line's height. With height 18, spacing 20 and two lines, y went 40 down; 18 - 20 + 2 leaves it
  // at 40, which is the block's 38 plus the gap of 2.
  y += titleMetrics.height() - titleMetrics.lineSpacing() + 2;
  p.setFont(subFont);
  p.setPen(withAlpha(s.scheme.onSurface, 0.6));
  for (const QString& line : subtitles) {
    p.drawText(QRectF(left, y, w, subMetrics.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter, line);
    y += subMetrics.lineSpacing();
  }
  const double cy = height() / 2.0;
  if (_look.trailing == Trailing::chevron) {
    paintGlassIcon(p, GlassIcon::chevronRight, QRectF(width() - kPad - 20, cy - 10, 20, 20),
                   withAlpha(s.scheme.onSurface, 0.45));
  } else if (_look.trailing == Trailing::toggle) {
    const QRectF track(width() - kPad - 42, cy - 12, 42, 24);
    p.setPen(Qt::NoPen);
    // Follows the button's own checked state, not `switchOn`, so a tap shows at once while
    // `look()` keeps the old value until the next `setLook`.
    p.setBrush(isChecked() ? s.scheme.primary : withAlpha(s.scheme.onSurface, 0.2));
    p.drawRoundedRect(track, 12, 12);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(isChecked() ? track.right() - 12 : track.left() + 12, cy), 9, 9);
  }
  if (GlassFocusRing::isShown(this)) GlassFocusRing::paintFor(p, this, QRectF(rect()).adjusted(1, 1, -1, -1), 16);
}

void SettingsTile::mousePressEvent(QMouseEvent* event) {
  _longPressed = false;
  // The base class has to handle the press first, since it sets the down state that the timer
  // checks when it fires.
  QAbstractButton::mousePressEvent(event);
  if (_onLongPress) _longPress->start();
}

void SettingsTile::mouseReleaseEvent(QMouseEvent* event) {
  // A release before the 500 ms are over stops the timer and stays an ordinary click.
  _longPress->stop();
  // The long press has already acted, so its release is kept from the base class and cannot count
  // as a click too.
  if (_longPressed) {
    _longPressed = false;
    event->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

void SettingsTile::keyPressEvent(QKeyEvent* event) {
  // Without a long-press action the key goes on to the base class like any other.
  if (_onLongPress && event->key() == Qt::Key_Menu) {
    _onLongPress();
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void SettingsTile::contextMenuEvent(QContextMenuEvent* event) {
  // Accepting the event keeps a parent from also opening a menu for it.
  if (_onLongPress) {
    _onLongPress();
    event->accept();
    return;
  }
  QAbstractButton::contextMenuEvent(event);
}

}  // namespace tamrix

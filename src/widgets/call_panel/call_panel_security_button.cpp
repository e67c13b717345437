/*
 * Turns the chip array into a stack of tinted pills on one button. setChips stores the array and
 * derives the button's text and accessible name from it; sizeHint takes its height from the number
 * of chips, and paintEvent reads the stored array again on each repaint. Both drawing and naming
 * go through securityChipText, so a chip without usable text is neither drawn nor read out.
 */
#include "widgets/call_panel/call_panel_security_button.h"

#include "design/call_icons.h"
#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QPainter>

#include <algorithm>

namespace tamrix {

namespace {

constexpr double kHeight = 26;
constexpr double kGap = 6;
constexpr double kIcon = 14;

// The tones the call screen's header tints its chips with, by the names the payload carries.
QColor securityToneColor(const std::string& tone) {
  if (tone == "red") return FixedHues::redAccent();
  if (tone == "orange") return FixedHues::orangeAccent();
  if (tone == "cyan") return FixedColors::accentCyan();
  if (tone == "amber" || tone == "warning") return FixedHues::amber();
  if (tone == "green") return FixedHues::greenAccent();
  if (tone == "lightGreen") return FixedHues::green();
  if (tone == "deepOrange") return FixedHues::deepOrange();
  // A missing or unknown tone ends up blue.
  return FixedHues::blue();
}

// The glyphs of the header's chips, by the names the payload carries (the shields alike).
CallIcon securityIconNamed(const std::string& name) {
  if (name == "warning" || name == "problem") return CallIcon::warning;
  if (name == "hourglass") return CallIcon::hourglass;
  if (name == "lock" || name == "lockOutline") return CallIcon::lock;
  return CallIcon::shield;
}

// Gives an empty string unless the chip is an object with a string "text"; the checks run in this
// order because the later ones rely on the earlier.
QString securityChipText(const Json& chip) {
  return chip.is_object() && chip.contains("text") && chip["text"].is_string()
             ? toQString(chip["text"].get<std::string>())
             : QString();
}

QFont securityChipFont(const QWidget* widget) { return glassFont(glassStyleOf(widget), 12, 500); }

}  // namespace

CallPanelSecurityButton::CallPanelSecurityButton(QWidget* parent) : QAbstractButton(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setToolTip(QStringLiteral("Открыть экран звонка"));
  setAccessibleDescription(QStringLiteral("Открыть экран звонка"));
  GlassKeyActivation::install(this);
}

bool CallPanelSecurityButton::setChips(const Json& chips) {
  // Anything that is not an array counts as no chips, so passing it while none are stored returns
  // false.
  const Json next = chips.is_array() ? chips : Json::array();
  if (next == _chips) return false;
  _chips = next;
  QStringList texts;
  for (const Json& chip : _chips)
    if (const QString text = securityChipText(chip); !text.isEmpty()) texts << text;
  setText(texts.join(QStringLiteral(", ")));
  setAccessibleName(QStringLiteral("Шифрование: ") + text());
  // The height hint depends on the number of chips, so the layout has to ask for it again.
  updateGeometry();
  update();
  return true;
}

// One chip a line: the texts are long ("Медиа без дополнительной защиты") and are read whole.
QSize CallPanelSecurityButton::sizeHint() const {
  const int lines = std::max<int>(1, int(_chips.size()));
  // Three chips need 3 * 26 + 2 * 6 + 4 = 94; with none the height stays that of one line, 30. The
  // extra 4 is the margin of 2 above and below.
  return {200, int(lines * kHeight + (lines - 1) * kGap) + 4};
}

void CallPanelSecurityButton::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setFont(securityChipFont(this));
  // Taken after the font is set, so that widths are measured in the font the text is drawn with.
  const QFontMetricsF metrics(p.font());
  double y = 2;
  const double room = width() - 4;
  for (const Json& chip : _chips) {
    const QString text = securityChipText(chip);
    if (text.isEmpty()) continue;
    // Past the check above the chip is known to be an object, which value() needs.
    const QColor tone = securityToneColor(chip.value("tone", std::string()));
    // Left inset, glyph, gap, text and right inset: 38 plus the text's width. In a widget 200 wide
    // the pill stops at 196, which leaves the label 158 before it is elided.
    const double wanted = 8 + kIcon + 6 + metrics.horizontalAdvance(text) + 10;
    const QRectF pill(2, y, std::min(wanted, room), kHeight);
    p.setPen(QPen(withAlpha(tone, 0.55), 1));
    p.setBrush(withAlpha(tone, isDown() ? 0.26 : 0.14));
    p.drawPath(roundedPath(pill, kHeight / 2));
    paintCallIcon(p, securityIconNamed(chip.value("icon", std::string())),
                  QRectF(pill.left() + 8, pill.center().y() - kIcon / 2, kIcon, kIcon), tone);
    // The window keeps the call screen's night backdrop in either theme: the tint reads on it.
    p.setPen(tone);
    const QRectF label = pill.adjusted(8 + kIcon + 6, 0, -10, 0);
    p.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, label.width()));
    // Moves on only after a drawn pill, so a skipped chip leaves no hole: tops run 2, 34, 66.
    y = pill.bottom() + kGap;
  }
  GlassFocusRing::paintFor(p, this, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kHeight / 2);
}

}  // namespace tamrix

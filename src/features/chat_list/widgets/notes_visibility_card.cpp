/*
 * Draws a button card that offers to hide or show the notes chat; its title names the action, not
 * the current state. setNotesVisible() keeps the flag, the button text and the accessible name in
 * step. heightForWidth() and paintEvent() share the fonts, the gaps and subtitleHeight(), so a
 * change to the text block in one has to be made in the other. Hover and press alter only the
 * background.
 */
#include "features/chat_list/widgets/notes_visibility_card.h"

#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/avatars/notes_avatar.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"

#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

namespace tamrix {

namespace {

constexpr int kPadding = 12;
constexpr int kAvatarTextGap = 12;
constexpr double kRadius = 16;
constexpr double kBadge = 18;

// Wraps the subtitle as paintEvent does and sums the line heights. The sum is rounded up, so a
// fractional height does not cut off the last line.
int subtitleHeight(const QFont& font, int width) {
  QTextLayout layout(NotesVisibilityCard::subtitle(), font);
  QTextOption option;
  option.setWrapMode(QTextOption::WordWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  double height = 0;
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // In a very narrow card the width left for text can be zero or negative; it is raised to 1 to
    // keep the line width positive.
    line.setLineWidth(std::max(1, width));
    height += line.height();
  }
  layout.endLayout();
  return static_cast<int>(std::ceil(height));
}

}  // namespace

NotesVisibilityCard::NotesVisibilityCard(bool notesVisible, QWidget* parent)
    : QAbstractButton(parent), _visible(notesVisible) {
  setObjectName(QStringLiteral("notes_visibility_card"));
  setCursor(Qt::PointingHandCursor);
  setAttribute(Qt::WA_Hover);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  GlassKeyActivation::install(this);
  setText(titleFor(_visible));
  setAccessibleName(titleFor(_visible));
  setAccessibleDescription(subtitle());
}

QString NotesVisibilityCard::titleFor(bool notesVisible) {
  return notesVisible ? QStringLiteral("Скрыть заметки") : QStringLiteral("Показать заметки");
}

QString NotesVisibilityCard::subtitle() {
  return QStringLiteral("Чат заметок ведёт себя как обычный чат на всех платформах");
}

void NotesVisibilityCard::setNotesVisible(bool visible) {
  if (visible == _visible) return;
  _visible = visible;
  setText(titleFor(_visible));
  setAccessibleName(titleFor(_visible));
  update();
}

QSize NotesVisibilityCard::sizeHint() const { return {360, heightForWidth(360)}; }

// Adds 12 px of padding above and below the taller of the avatar and the text block, which is the
// title, a 2 px gap and the wrapped subtitle.
int NotesVisibilityCard::heightForWidth(int width) const {
  const GlassStyle& s = glassStyleOf(this);
  const int textWidth = width - 2 * kPadding - static_cast<int>(kAvatarSide) - kAvatarTextGap;
  const int text = QFontMetrics(glassFont(s, 14, 600)).height() + 2 + subtitleHeight(glassFont(s, 12), textWidth);
  return 2 * kPadding + std::max(static_cast<int>(kAvatarSide), text);
}

void NotesVisibilityCard::enterEvent(QEnterEvent* event) {
  _hovered = true;
  update();
  QAbstractButton::enterEvent(event);
}

void NotesVisibilityCard::leaveEvent(QEvent* event) {
  _hovered = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void NotesVisibilityCard::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset puts the 1 px border on pixel centres, so it stays sharp and inside the
  // widget.
  const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // Pressed wins over hovered. A light theme takes 0.6 of the value, so a hovered card gets 0.09
  // on dark and 0.054 on light.
  const double fill = isDown() ? 0.12 : (_hovered ? 0.09 : 0.06);
  p.setPen(QPen(s.dark ? withAlpha(Qt::white, 0.10) : withAlpha(Qt::black, 0.08), 1));
  p.setBrush(s.dark ? withAlpha(Qt::white, fill) : withAlpha(Qt::black, fill * 0.6));
  p.drawRoundedRect(card, kRadius, kRadius);

  const QRectF avatar(kPadding, (height() - kAvatarSide) / 2.0, kAvatarSide, kAvatarSide);
  NotesAvatar::paint(p, avatar, true);
  if (_visible) {
    // While shown, the row hides them: a crossed-out eye on the notebook's lower right corner.
    const QRectF badge(avatar.right() - kBadge + 4, avatar.bottom() - kBadge + 4, kBadge, kBadge);
    // The surface-coloured outline sets the badge off from the avatar, which it overhangs by 4 px.
    p.setPen(QPen(s.scheme.surface, 1.5));
    p.setBrush(s.scheme.primary);
    p.drawEllipse(badge);
    paintGlassIcon(p, GlassIcon::visibilityOff, badge.adjusted(3, 3, -3, -3), s.scheme.onPrimary);
  }

  const double left = avatar.right() + kAvatarTextGap;
  const double width = card.right() - kPadding - left;
  const QFont titleFont = glassFont(s, 14, 600);
  const QFont subFont = glassFont(s, 12);
  const int titleHeight = QFontMetrics(titleFont).height();
  const int subHeight = subtitleHeight(subFont, static_cast<int>(width));
  // Centres the title, gap and subtitle as one block, so the text stays level with the avatar when
  // the card is taller than it needs.
  const double top = (height() - (titleHeight + 2 + subHeight)) / 2.0;
  p.setFont(titleFont);
  p.setPen(s.scheme.onSurface);
  // The title stays on one line and ends in an ellipsis when too long, while the subtitle wraps;
  // so only the subtitle's height depends on the width.
  p.drawText(QRectF(left, top, width, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetrics(titleFont).elidedText(text(), Qt::ElideRight, static_cast<int>(width)));
  p.setFont(subFont);
  p.setPen(withAlpha(s.scheme.onSurface, 0.62));
  p.drawText(QRectF(left, top + titleHeight + 2, width, subHeight), Qt::AlignLeft | Qt::TextWordWrap, subtitle());
  GlassFocusRing::paintFor(p, this, card, kRadius);
}

}  // namespace tamrix

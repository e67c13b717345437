/*
 * Measures and paints a small copy of a message from values taken once in the constructor; the
 * bubble itself is not kept. The width comes from the widest line of text or the sender's name,
 * and the height from wrapping the text at that width. `heightForWidth` and `paintEvent` both go
 * through `_textRect` and `wrappedLines` with the same fonts, so a change to padding, font or gap
 * in one must be made in the other, or the text no longer fits its box.
 */
#include "features/conversation/widgets/message_menu/message_menu_preview.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/message_menu.h"
#include "features/conversation/widgets/bubbles/message_bubble_decoration.h"
#include "services/chat/chat_name_helper.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <cmath>

namespace tamrix {

namespace {

constexpr double kPadX = 12;
constexpr double kPadY = 8;
constexpr int kMaxLines = 4;

// The text cut to four lines of `width`, the last one with an ellipsis when more would follow.
QStringList wrappedLines(const QString& text, const QFont& font, double width) {
  QStringList lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  while (true) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // The width must be set before the line's length is read, since it decides where the line
    // ends.
    line.setLineWidth(width);
    // With three lines stored, this one is the last: it takes the whole remaining text, its
    // whitespace collapsed to single spaces, and is elided only if that is wider than `width`.
    if (lines.size() == kMaxLines - 1) {
      const QString rest = text.mid(line.textStart()).simplified();
      lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  // At least one line is returned, so an empty text still has the height of a line.
  if (lines.isEmpty()) lines << QString();
  return lines;
}

}  // namespace

MessageMenuPreview::MessageMenuPreview(const MessageBubble& bubble, const BubbleAppearance& appearance, QWidget* parent)
    : QWidget(parent), _mine(bubble.isMine), _text(MessageMenu::previewText(bubble.message)), _appearance(appearance) {
  // Own messages leave `_sender` empty, and that alone drops the name row from measuring and
  // painting.
  if (!bubble.isMine) {
    const Message& m = bubble.message;
    _sender = ChatNameHelper::resolveMessageSenderName(&bubble.contactsMap, m.metadata ? *m.metadata : Json::object(),
                                                       m.senderId, m.senderName.value_or(QString()));
  }
  setAttribute(Qt::WA_TransparentForMouseEvents);
}

// Only the left, top and width are used; the height stays 0 because it depends on the wrapping.
QRectF MessageMenuPreview::_textRect(double width) const {
  return QRectF(kShadowRoom + kPadX, kShadowRoom + kPadY, width - 2 * (kShadowRoom + kPadX), 0);
}

QSize MessageMenuPreview::sizeHint() const {
  const GlassStyle& style = glassStyleOf(this);
  const QFontMetricsF text(glassFont(style, 15));
  const QFontMetricsF name(glassFont(style, 12, 700));
  double widest = 0;
  for (const QString& part : _text.split('\n')) widest = std::max(widest, text.horizontalAdvance(part));
  if (!_sender.isEmpty()) widest = std::max(widest, name.horizontalAdvance(_sender));
  // The extra pixel gives the widest line some slack against wrapping. A text 100 px wide gives
  // 100 + 40 + 1 = 141, one of 300 px is capped at 320, and one of 10 px is raised to 80 below.
  const int w = int(std::ceil(std::min(kMaxWidth, widest + 2 * (kShadowRoom + kPadX) + 1)));
  return QSize(std::max(w, 80), heightForWidth(std::max(w, 80)));
}

int MessageMenuPreview::heightForWidth(int width) const {
  const GlassStyle& style = glassStyleOf(this);
  const QFont font = glassFont(style, 15);
  const double lines = wrappedLines(_text, font, _textRect(width).width()).size();
  double h = lines * QFontMetricsF(font).height();
  if (!_sender.isEmpty()) h += QFontMetricsF(glassFont(style, 12, 700)).height() + 2;
  // Three lines of 18 px without a sender give 54 + 2 × 16 = 86.
  return int(std::ceil(h + 2 * (kShadowRoom + kPadY)));
}

void MessageMenuPreview::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& style = glassStyleOf(this);
  const QRectF box = QRectF(rect()).adjusted(kShadowRoom, kShadowRoom, -kShadowRoom, -kShadowRoom);
  // The bubble's own look at full effects; 0.8 of the factor gives 16 × factor for its 20 × factor.
  MessageBubbleDecoration::of(style.dark, _mine, false, _appearance.style, _appearance.cornerFactor * 0.8)
      .paint(p, box);
  const Qt::Alignment side = _mine ? Qt::AlignRight : Qt::AlignLeft;
  QRectF area = _textRect(width());
  double y = area.top();
  if (!_sender.isEmpty()) {
    const QFont name = glassFont(style, 12, 700);
    p.setFont(name);
    p.setPen(style.scheme.secondary);
    const double h = QFontMetricsF(name).height();
    p.drawText(QRectF(area.left(), y, area.width(), h), side | Qt::AlignVCenter,
               QFontMetricsF(name).elidedText(_sender, Qt::ElideRight, area.width()));
    // The same 2 px gap that `heightForWidth` adds under the name.
    y += h + 2;
  }
  const QFont font = glassFont(style, 15);
  p.setFont(font);
  // The container colour may be unset in a scheme; `onPrimary` then stands in. It is used just for
  // own messages in the dark style.
  const QColor ownDark =
      style.scheme.onPrimaryContainer.isValid() ? style.scheme.onPrimaryContainer : style.scheme.onPrimary;
  p.setPen(_mine && style.dark ? ownDark : style.scheme.onSurface);
  const double lineH = QFontMetricsF(font).height();
  for (const QString& line : wrappedLines(_text, font, area.width())) {
    p.drawText(QRectF(area.left(), y, area.width(), lineH), side | Qt::AlignVCenter, line);
    y += lineH;
  }
}

}  // namespace tamrix

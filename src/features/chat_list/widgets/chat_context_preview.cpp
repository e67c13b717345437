/*
 * Paints a static card for one chat from its own copy of the row's data. previewRect() fixes the
 * text block below the title, memberAvatarRects() hangs the small avatars under that block, and
 * sizeHint() takes the height from whichever reaches lowest. paintEvent() uses the same two
 * methods, so the measured and the painted layout agree; a change of spacing belongs in them.
 */
#include "features/chat_list/widgets/chat_context_preview.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "features/chat_list/widgets/chat_list_tile.h"
#include "features/chat_list/widgets/chat_row_icons.h"
#include "utils/avatar_color_map.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/avatars/notes_avatar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

namespace tamrix {

namespace {

constexpr double kPad = 12;
constexpr double kAvatar = 50;
constexpr double kTitleH = 22;

}  // namespace

ChatContextPreview::ChatContextPreview(ChatListItemVM item, bool groupLike, QWidget* parent)
    : QWidget(parent), _item(std::move(item)), _groupLike(groupLike) {
  // A picture of the row, never a target: presses fall through to the menu's barrier.
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
  setMaximumWidth(int(kMaxWidth));
}

// The text starts at x 74 (12 + 50 + 12) and y 38 (12 + 22 + 4); in a 460 px wide view it is 374
// px wide. The height reserves the full number of lines even when the text is shorter, so the
// avatars below do not move with the text length.
QRectF ChatContextPreview::previewRect() const {
  const GlassStyle& s = glassStyleOf(this);
  const double left = kPad + kAvatar + 12;
  const double lineH = QFontMetricsF(glassFont(s, 13)).lineSpacing();
  return QRectF(left, kPad + kTitleH + 4, std::max(0.0, width() - left - kPad), lineH * previewLines(_groupLike));
}

std::vector<QRectF> ChatContextPreview::memberAvatarRects() const {
  std::vector<QRectF> out;
  // An empty result also tells paintEvent() not to dereference memberPreviews, so this check must
  // stay ahead of any access.
  if (!_groupLike || !_item.memberPreviews) return out;
  const std::vector<Json> members = ChatListTile::memberAvatarMaps(*_item.memberPreviews, 3);
  const QRectF preview = previewRect();
  double x = preview.left();
  for (size_t i = 0; i < members.size(); ++i) {
    out.push_back(QRectF(x, preview.bottom() + 8, 16, 16));
    // Each 16 px avatar is followed by a 4 px gap, giving x 74, 94 and 114.
    x += 16 + 4;
  }
  return out;
}

QSize ChatContextPreview::sizeHint() const {
  const std::vector<QRectF> members = memberAvatarRects();
  // Just the bottoms are used, and these do not depend on the widget's current width, so the hint
  // is valid before the view has been resized. With a line spacing of 16 and four lines the text
  // ends at 38 + 64 = 102 and the height is 114.
  const double bottom = std::max(kPad + kAvatar, members.empty() ? previewRect().bottom() : members.back().bottom());
  return QSize(int(kMaxWidth), int(std::ceil(bottom + kPad)));
}

void ChatContextPreview::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // A highlighted card.
  paintListGlassPanel(p, QRectF(rect()), s.cardRadius, 0.32, s);
  const QRectF avatar(kPad, kPad, kAvatar, kAvatar);
  if (ChatListTile::showsNotesAvatar(_item)) {
    NotesAvatar::paint(p, avatar, false);
  } else {
    CachedAvatarParams a;
    a.name = _item.title;
    a.size = kAvatar;
    a.avatarUrl = _item.avatarRef;
    const ChatOnlineDot dot = ChatListTile::onlineDot(_item, _groupLike);
    a.showOnlineIndicator = dot != ChatOnlineDot::none;
    a.isOnline = dot == ChatOnlineDot::online;
    CachedAvatar::paint(p, avatar, a, nullptr, AvatarColorMap::resolve(_item.title), CachedAvatar::BotInfo{},
                        QPalette());
  }
  // The badge reaches 2 px past the avatar's left and bottom edges, with the 10 px icon centred on
  // its 16 px disc.
  const QRectF badge(avatar.left() - 2, avatar.bottom() - 14, 16, 16);
  p.setPen(Qt::NoPen);
  p.setBrush(s.dark ? FixedColors::darkBase() : QColor(Qt::white));
  p.drawEllipse(badge);
  paintEncryptionIcon(p, _item.encryptionType, QRectF(badge.center() - QPointF(5, 5), QSizeF(10, 10)));

  const double left = avatar.right() + 12;
  const double right = width() - kPad;
  const QFont timeFont = glassFont(s, 12);
  const double timeW = QFontMetricsF(timeFont).horizontalAdvance(_item.timeLabel);
  const QFont titleFont = glassFont(s, 16, 600);
  // The time keeps its full width and the title gives way. In a 460 px view with a 30 px time, the
  // title gets 448 - 74 - 38 = 336 px.
  const double titleRoom = std::max(0.0, right - left - (timeW > 0 ? timeW + 8 : 0));
  const QString title = QFontMetricsF(titleFont).elidedText(_item.title, Qt::ElideRight, titleRoom);
  const double titleW = QFontMetricsF(titleFont).horizontalAdvance(title);
  p.setFont(titleFont);
  p.setPen(s.scheme.onSurface);
  p.drawText(QRectF(left, kPad, titleRoom, kTitleH), Qt::AlignLeft | Qt::AlignVCenter, title);
  p.setFont(timeFont);
  p.setPen(s.scheme.onSurfaceVariant);
  // The time follows the title as drawn, after elision, instead of sitting at the right edge.
  p.drawText(QRectF(left + titleW + 8, kPad, timeW, kTitleH), Qt::AlignLeft | Qt::AlignVCenter, _item.timeLabel);

  // The preview, wrapped to its lines and elided on the last one.
  const bool unread = _item.unreadCount >= 1;
  const QFont previewFont = glassFont(s, 13, unread ? 500 : 400);
  p.setFont(previewFont);
  p.setPen(unread ? s.scheme.onSurface : s.scheme.onSurfaceVariant);
  const QRectF preview = previewRect();
  const QFontMetricsF fm(previewFont);
  QTextLayout layout(_item.preview, previewFont);
  layout.beginLayout();
  double y = preview.top();
  const int lines = previewLines(_groupLike);
  for (int i = 0; i < lines; ++i) {
    QTextLine line = layout.createLine();
    if (!line.isValid()) break;
    // Setting the width is what breaks the line, so textLength() is meaningful from here on. The
    // layout supplies just the breaks; the text itself is drawn by hand at y.
    line.setLineWidth(preview.width());
    const QString rest = _item.preview.mid(line.textStart());
    const bool last = i == lines - 1;
    // The last line receives all the text that is left, not just what fits, because elidedText()
    // needs the excess to know that an ellipsis is due.
    const QString text = last ? fm.elidedText(rest, Qt::ElideRight, preview.width()) : rest.left(line.textLength());
    p.drawText(QRectF(preview.left(), y, preview.width(), fm.lineSpacing()), Qt::AlignLeft | Qt::AlignVCenter,
               text.trimmed());
    y += fm.lineSpacing();
  }
  layout.endLayout();

  const std::vector<QRectF> members = memberAvatarRects();
  if (!members.empty()) {
    // The same arguments as in memberAvatarRects(), so maps[i] belongs to members[i]; changing the
    // limit of 3 in one place would break the pairing.
    const std::vector<Json> maps = ChatListTile::memberAvatarMaps(*_item.memberPreviews, 3);
    for (size_t i = 0; i < members.size(); ++i) {
      CachedAvatarParams a;
      // A missing name, or one that is not a string, becomes an empty name instead of a failed
      // conversion.
      a.name = maps[i].contains("name") && maps[i]["name"].is_string()
                   ? QString::fromStdString(maps[i]["name"].get<std::string>())
                   : QString();
      a.size = 16;
      CachedAvatar::paint(p, members[i], a, nullptr, AvatarColorMap::resolve(a.name), CachedAvatar::BotInfo{},
                          QPalette());
    }
  }
}

}  // namespace tamrix

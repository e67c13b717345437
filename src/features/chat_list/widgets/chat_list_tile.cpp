#include "features/chat_list/widgets/chat_list_tile.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_painter.h"
#include "design/layer_cache.h"
#include "features/chat_list/widgets/chat_row_icons.h"
#include "utils/avatar_color_map.h"
#include "widgets/avatars/cached_avatar.h"
#include "widgets/avatars/notes_avatar.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPixmapCache>

#include <algorithm>

namespace tamrix {

namespace {

const QColor kCyan = FixedColors::accentCyan();
const QColor kTelegramAccent = FixedHues::telegramAccent();
const QColor kTelegramBadgeEnd = FixedHues::telegramBadgeEnd();

constexpr double kListTilePad = 12;
constexpr double kListTileAvatar = 50;
constexpr double kGapAfterAvatar = 12;
constexpr double kGapBeforeTime = 10;
constexpr double kMark = 17;
constexpr double kTitleLine = 20;
constexpr double kSecondLine = 18;
constexpr double kLineGap = 2;

QString trimmedText(const Json& v) {
  if (v.is_string()) return QString::fromStdString(v.get<std::string>()).trimmed();
  return {};
}

bool groupLikeType(const QString& type) {
  return type == u"group" || type == u"channel" || type == u"notification" || type == u"external_channel";
}

QFont titleFont(const GlassStyle& s) { return glassFont(s, 15, 600); }
QFont previewFont(const GlassStyle& s, bool medium) { return glassFont(s, 13, medium ? 500 : 400); }
QFont timeFont(const GlassStyle& s, bool medium) { return glassFont(s, 11, medium ? 500 : 400); }
QFont badgeFont(const GlassStyle& s) { return glassFont(s, 10, 700); }
QFont chipFont(const GlassStyle& s) { return glassFont(s, 11); }

double chipWidth(const ChatStatusChipData& chip, const QFontMetricsF& fm) {
  return 6 + 12 + 4 + fm.horizontalAdvance(chip.label) + 6;
}

}  // namespace

QString ChatListTile::badgeText(int unreadCount) {
  if (unreadCount < 1) return {};
  return unreadCount > 99 ? QStringLiteral("99+") : QString::number(unreadCount);
}

QString ChatListTile::buildSemanticLabel(const QString& preview, const QString& timeLabel, const QString& title,
                                         int unreadCount) {
  QStringList parts{title};
  if (unreadCount >= 1) parts << QString::number(unreadCount) + QStringLiteral(" непрочитанных");
  if (!preview.isEmpty()) parts << preview;
  if (!timeLabel.isEmpty()) parts << timeLabel;
  return parts.join(QStringLiteral(". "));
}

QString ChatListTile::hint(bool shareMode) {
  return shareMode ? QStringLiteral("Отправить сюда") : QStringLiteral("Открыть чат");
}

QString ChatListTile::avatarLabel(const QString& title) { return QStringLiteral("Открыть профиль ") + title; }

std::vector<ChatRowMark> ChatListTile::marks(const ChatListItemVM& item, const QDateTime& now) {
  std::vector<ChatRowMark> out;
  if (item.pinnedAt) out.push_back(ChatRowMark::pin);
  if (item.mutedUntil && *item.mutedUntil > now) out.push_back(ChatRowMark::muted);
  if (item.archivedAt) out.push_back(ChatRowMark::archived);
  return out;
}

ChatRowSecondLine ChatListTile::secondLine(const ChatListTileOptions& options) {
  if (!options.statusChips.empty()) return ChatRowSecondLine::chips;
  if (options.groupCallPill) return ChatRowSecondLine::callPill;
  return ChatRowSecondLine::preview;
}

ChatOnlineDot ChatListTile::onlineDot(const ChatListItemVM& item, bool groupLike) {
  if (groupLike || showsNotesAvatar(item)) return ChatOnlineDot::none;
  return item.isOnline.value_or(false) ? ChatOnlineDot::online : ChatOnlineDot::offline;
}

bool ChatListTile::showsNotesAvatar(const ChatListItemVM& item) {
  const bool noAddress = !item.avatarRef || item.avatarRef->trimmed().isEmpty();
  return item.title.trimmed() == u"Заметки" && noAddress;
}

std::vector<Json> ChatListTile::memberAvatarMaps(const std::vector<Json>& members, int maxCount) {
  std::vector<Json> out;
  for (const Json& m : members) {
    if (int(out.size()) >= maxCount) break;
    if (!m.is_object()) continue;
    QString url = m.contains("avatar_url") ? trimmedText(m["avatar_url"]) : QString();
    if (url.isEmpty() && m.contains("avatarUrl")) url = trimmedText(m["avatarUrl"]);
    if (!url.isEmpty()) out.push_back(m);
  }
  return out;
}

ChatListTileOptions ChatListTile::optionsFor(const ChatListItemVM& item) {
  ChatListTileOptions o;
  o.isGroupLike = groupLikeType(item.type);
  const bool telegram = item.type == u"external_channel" && item.summary.sourceType.trimmed().toLower() == u"telegram";
  if (telegram) {
    o.accentColor = kTelegramAccent;
    o.badgeGradient = {kTelegramAccent, kTelegramBadgeEnd};
  }
  o.showMemberAvatars = o.isGroupLike;
  return o;
}

ChatListTileLayout ChatListTile::layout(const ChatListItemVM& item, const ChatListTileOptions& options, double width,
                                        const QDateTime& now, const GlassStyle& style) {
  ChatListTileLayout l;
  l.row = QRectF(0, 0, std::max(0.0, width), kHeight);
  l.medium = item.unreadCount >= 1;
  l.avatar = QRectF(kListTilePad, (kHeight - kListTileAvatar) / 2, kListTileAvatar, kListTileAvatar);
  l.encryptionBadge = QRectF(l.avatar.left() - 2, l.avatar.bottom() - 14, 16, 16);
  l.notesAvatar = showsNotesAvatar(item);
  l.dot = onlineDot(item, options.isGroupLike);

  // Time column: the label, and the badge under it.
  const QFontMetricsF timeFm(timeFont(style, l.medium));
  l.badgeText = badgeText(item.unreadCount);
  double badgeW = 0;
  if (!l.badgeText.isEmpty()) {
    const QFontMetricsF fm(badgeFont(style));
    badgeW = std::max(18.0, fm.horizontalAdvance(l.badgeText) + 12);
  }
  const double timeW = timeFm.horizontalAdvance(item.timeLabel);
  const double columnW = std::max(timeW, badgeW);
  const double right = l.row.right() - kListTilePad;
  const double timeH = std::ceil(timeFm.height());
  const double columnH = timeH + (badgeW > 0 ? 4 + 18 : 0);
  const double columnTop = (kHeight - columnH) / 2;
  l.time = QRectF(right - timeW, columnTop, timeW, timeH);
  if (badgeW > 0) l.badge = QRectF(right - badgeW, columnTop + timeH + 4, badgeW, 18);

  // Text column between the avatar and the time.
  const double left = l.avatar.right() + kGapAfterAvatar;
  const double textRight = std::max(left, right - columnW - kGapBeforeTime);
  const double top = (kHeight - kTitleLine - kLineGap - kSecondLine) / 2;

  const std::vector<ChatRowMark> rowMarks = marks(item, now);
  const double marksW = rowMarks.size() * kMark;
  l.titleBlank = item.title.trimmed().isEmpty();
  if (l.titleBlank) {
    l.title = QRectF(left, top + (kTitleLine - 14) / 2, 120, 14);
  } else {
    const QFontMetricsF fm(titleFont(style));
    const double room = std::max(0.0, textRight - left - marksW);
    l.elidedTitle = fm.elidedText(item.title, Qt::ElideRight, room);
    l.title = QRectF(left, top, std::min(room, fm.horizontalAdvance(l.elidedTitle)), kTitleLine);
  }
  double x = l.title.right();
  for (ChatRowMark m : rowMarks) {
    l.marks.emplace_back(m, QRectF(x, top + (kTitleLine - kMark) / 2, kMark, kMark));
    x += kMark;
  }

  const double secondTop = top + kTitleLine + kLineGap;
  l.secondLine = secondLine(options);
  if (l.secondLine == ChatRowSecondLine::chips) {
    const QFontMetricsF fm(chipFont(style));
    double cx = left;
    for (const ChatStatusChipData& chip : options.statusChips) {
      if (cx >= textRight) break;
      const QRectF r(cx, secondTop, chipWidth(chip, fm), kSecondLine);
      l.chips.push_back(r.intersected(QRectF(left, secondTop, textRight - left, kSecondLine)));
      cx = r.right() + 6;
    }
  } else if (l.secondLine == ChatRowSecondLine::callPill) {
    l.pill = QRectF(left, secondTop - 1, std::max(0.0, textRight - left), kSecondLine + 2);
  } else {
    double px = left;
    if (item.lastMessageStatus) {
      l.statusIcon = QRectF(px, secondTop + (kSecondLine - 13) / 2, 13, 13);
      px += 13 + 4;
    }
    std::vector<Json> members;
    if (options.isGroupLike && options.showMemberAvatars) {
      if (item.memberPreviews) members = memberAvatarMaps(*item.memberPreviews, 4);
    }
    const bool hasMembersBlock = options.isGroupLike && options.showMemberAvatars;
    const double membersW = members.empty() ? 0 : members.size() * 18 + (members.size() - 1) * 4;
    const double trailing = hasMembersBlock ? 8 + membersW : 0;
    const double previewRight = std::max(px, textRight - trailing);
    const QFontMetricsF fm(previewFont(style, l.medium));
    QString text = item.preview;
    if (item.senderPrefix) text = *item.senderPrefix + QStringLiteral(": ") + text;
    const double textW = std::min(previewRight - px, fm.horizontalAdvance(text));
    l.preview = QRectF(px, secondTop, std::max(0.0, textW), kSecondLine);
    double mx = l.preview.right() + (hasMembersBlock ? 8 : 0);
    for (size_t i = 0; i < members.size(); ++i) {
      l.memberAvatars.push_back(QRectF(mx, secondTop, 18, 18));
      mx += 18 + 4;
    }
  }
  return l;
}

ChatListTileLayout::Hit ChatListTileLayout::hitTest(const QPointF& point) const {
  if (!row.contains(point)) return Hit::none;
  if (avatar.contains(point)) return Hit::avatar;
  if (!pill.isEmpty() && pill.contains(point)) return Hit::pill;
  return Hit::row;
}

void ChatListTile::paint(QPainter& p, const ChatListTileLayout& l, const ChatListItemVM& item,
                         const ChatListTileOptions& options, const GlassStyle& s, double titleShown,
                         LayerCache* cardLayer, const AvatarPicture& pictures) {
  const qreal pictureScale = p.device() ? p.device()->devicePixelRatioF() : 1.0;
  auto pictureOf = [&](const std::optional<QString>& reference, double side) {
    return pictures ? pictures(reference, int(std::lround(side * pictureScale))) : QImage();
  };
  // An open options menu shows the row's enlarged copy in its place: the row keeps its room only.
  if (options.isMenuOpen) return;
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const QColor text = s.scheme.onSurface;
  const QColor secondary = s.scheme.onSurfaceVariant;

  // The card.
  const QRectF card = l.row.adjusted(0, 2, 0, -2);
  auto paintCard = [&](QPainter& cp, const QRectF& box) {
    cp.setRenderHint(QPainter::Antialiasing);
    const double fillAlpha = options.isSelected ? 0.32 : 0.15;
    cp.fillPath(roundedPath(box, s.cardRadius), diagonalGradient(box, withAlpha(s.tamrixColors.glassFill, fillAlpha),
                                                                 withAlpha(s.tamrixColors.glassFill, fillAlpha * 0.6)));
    cp.setPen(QPen(options.isSelected ? withAlpha(s.accent, 0.55) : s.tamrixColors.glassOutline, 1));
    cp.setBrush(Qt::NoBrush);
    cp.drawPath(roundedPath(box.adjusted(0.5, 0.5, -0.5, -0.5), s.cardRadius));
  };
  if (cardLayer) {
    const QRect bounds = card.toAlignedRect();
    const QString key = QStringLiteral("%1x%2/%3/%4/%5/%6")
                            .arg(bounds.width())
                            .arg(bounds.height())
                            .arg(options.isSelected)
                            .arg(s.tamrixColors.glassFill.rgba(), 0, 16)
                            .arg(s.tamrixColors.glassOutline.rgba(), 0, 16)
                            .arg(s.cardRadius);
    cardLayer->paint(p, bounds, key, [&](QPainter& cp) { paintCard(cp, card.translated(-bounds.topLeft())); });
  } else {
    paintCard(p, card);
  }

  // The avatar (its picture once the list has it, else its letters), its dot and badge.
  const QImage picture = l.notesAvatar ? QImage() : pictureOf(item.avatarRef, kListTileAvatar);
  if (l.notesAvatar) {
    NotesAvatar::paint(p, l.avatar, false);
  } else if (!picture.isNull()) {
    CachedAvatarParams a;
    a.avatarUrl = item.avatarRef;
    a.name = item.title;
    a.size = kListTileAvatar;
    a.showOnlineIndicator = l.dot != ChatOnlineDot::none;
    a.isOnline = l.dot == ChatOnlineDot::online;
    CachedAvatar::paint(p, l.avatar, a, &picture, AvatarColorMap::resolve(item.title), CachedAvatar::BotInfo{},
                        QPalette());
  } else {
    CachedAvatarParams a;
    a.avatarUrl = item.avatarRef;
    a.name = item.title;
    a.size = kListTileAvatar;
    a.showOnlineIndicator = l.dot != ChatOnlineDot::none;
    a.isOnline = l.dot == ChatOnlineDot::online;
    const AvatarColors colors = AvatarColorMap::resolve(item.title);
    if (cardLayer) {
      // Letter avatars repeat across rows: each look is drawn once and copied.
      const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
      const QString key = QStringLiteral("chat-row-avatar/%1/%2/%3/%4/%5")
                              .arg(colors.letter)
                              .arg(colors.background.rgba(), 0, 16)
                              .arg(colors.foreground.rgba(), 0, 16)
                              .arg(int(l.dot))
                              .arg(dpr);
      QPixmap pixmap;
      if (!QPixmapCache::find(key, &pixmap)) {
        pixmap = QPixmap((QSizeF(kListTileAvatar, kListTileAvatar) * dpr).toSize());
        pixmap.setDevicePixelRatio(dpr);
        pixmap.fill(Qt::transparent);
        QPainter ap(&pixmap);
        ap.setRenderHint(QPainter::Antialiasing);
        CachedAvatar::paint(ap, QRectF(0, 0, kListTileAvatar, kListTileAvatar), a, nullptr, colors,
                            CachedAvatar::BotInfo{}, QPalette());
        ap.end();
        QPixmapCache::insert(key, pixmap);
      }
      p.drawPixmap(l.avatar.topLeft(), pixmap);
    } else {
      CachedAvatar::paint(p, l.avatar, a, nullptr, colors, CachedAvatar::BotInfo{}, QPalette());
    }
  }
  p.setPen(Qt::NoPen);
  p.setBrush(s.dark ? FixedColors::darkBase() : QColor(Qt::white));
  p.drawEllipse(l.encryptionBadge);
  paintEncryptionIcon(p, item.encryptionType, QRectF(l.encryptionBadge.center() - QPointF(5, 5), QSizeF(10, 10)));

  // The title or its placeholder, cross-fading.
  if (l.titleBlank || titleShown < 1) {
    p.setOpacity(1 - (l.titleBlank ? 0 : titleShown));
    p.setPen(Qt::NoPen);
    p.setBrush(s.tokens.glassFill);
    p.drawRoundedRect(QRectF(l.title.left(), l.title.top() + (l.titleBlank ? 0 : (kTitleLine - 14) / 2), 120, 14), 4,
                      4);
    p.setOpacity(1);
  }
  if (!l.titleBlank) {
    p.setOpacity(titleShown);
    p.setFont(titleFont(s));
    p.setPen(text);
    p.drawText(l.title, Qt::AlignLeft | Qt::AlignVCenter, l.elidedTitle);
    p.setOpacity(1);
  }
  for (const auto& [mark, box] : l.marks) paintRowMark(p, mark, box, mark == ChatRowMark::archived ? secondary : kCyan);

  // The second line.
  if (l.secondLine == ChatRowSecondLine::chips) {
    const QRectF column(l.title.left(), l.chips.empty() ? 0 : l.chips.front().top(),
                        l.time.left() - kGapBeforeTime - l.title.left(), kSecondLine);
    p.save();
    p.setClipRect(column.adjusted(0, -1, 0, 1));
    p.setFont(chipFont(s));
    const QFontMetricsF fm(p.font());
    double x = column.left();
    for (const ChatStatusChipData& chip : options.statusChips) {
      const QRectF r(x, column.top(), chipWidth(chip, fm), kSecondLine);
      p.setPen(QPen(withAlpha(kCyan, 0.30), 1));
      p.setBrush(withAlpha(kCyan, 0.15));
      p.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
      paintGlassIcon(p, chip.icon, QRectF(r.left() + 6, r.center().y() - 6, 12, 12), kCyan);
      p.setPen(withAlpha(text, 0.85));
      p.drawText(QRectF(r.left() + 22, r.top(), r.width() - 28, r.height()), Qt::AlignLeft | Qt::AlignVCenter,
                 chip.label);
      x = r.right() + 6;
      if (x > column.right()) break;
    }
    p.restore();
  } else if (l.secondLine == ChatRowSecondLine::callPill && options.groupCallPill) {
    paintCallPill(p, l.pill, *options.groupCallPill, s);
  } else {
    if (l.statusIcon) paintMessageStatus(p, *item.lastMessageStatus, *l.statusIcon, withAlpha(text, 0.5));
    const QFont font = previewFont(s, l.medium);
    const QFontMetricsF fm(font);
    p.setFont(font);
    const double previewAlpha = l.medium ? 0.85 : 0.60;
    QString body = item.preview;
    double x = l.preview.left();
    double room = l.preview.width();
    if (item.senderPrefix) {
      const QString prefix = *item.senderPrefix + QStringLiteral(": ");
      QFont pf = glassFont(s, 13, 500);
      p.setFont(pf);
      const QFontMetricsF pfm(pf);
      const QString shown = pfm.elidedText(prefix, Qt::ElideRight, room);
      p.setPen(kCyan);
      p.drawText(QRectF(x, l.preview.top(), room, kSecondLine), Qt::AlignLeft | Qt::AlignVCenter, shown);
      const double w = pfm.horizontalAdvance(shown);
      x += w;
      room -= w;
      p.setFont(font);
    }
    if (room > 0) {
      p.setPen(withAlpha(text, previewAlpha));
      p.drawText(QRectF(x, l.preview.top(), room, kSecondLine), Qt::AlignLeft | Qt::AlignVCenter,
                 fm.elidedText(body, Qt::ElideRight, room));
    }
    if (item.memberPreviews && !l.memberAvatars.empty()) {
      const std::vector<Json> members = memberAvatarMaps(*item.memberPreviews, 4);
      for (size_t i = 0; i < l.memberAvatars.size() && i < members.size(); ++i) {
        const Json& m = members[i];
        const QString name = m.contains("name") ? trimmedText(m["name"]) : QString();
        QString url = m.contains("avatar_url") ? trimmedText(m["avatar_url"]) : QString();
        if (url.isEmpty() && m.contains("avatarUrl")) url = trimmedText(m["avatarUrl"]);
        CachedAvatarParams a;
        a.name = name;
        a.size = 18;
        const QImage face = pictureOf(url, a.size);
        CachedAvatar::paint(p, l.memberAvatars[i], a, face.isNull() ? nullptr : &face, AvatarColorMap::resolve(name),
                            CachedAvatar::BotInfo{}, QPalette());
        p.setPen(QPen(withAlpha(text, 0.35), 0.8));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(l.memberAvatars[i]);
      }
    }
  }

  // The time and the unread badge.
  p.setFont(timeFont(s, l.medium));
  p.setPen(l.medium ? options.accentColor : withAlpha(text, 0.5));
  p.drawText(l.time, Qt::AlignRight | Qt::AlignVCenter, item.timeLabel);
  if (!l.badge.isEmpty()) {
    if (!s.effectiveReduceShadows())
      paintShadows(p, l.badge, 9, {GlassShadow{withAlpha(options.accentColor, 0.30), QPointF(0, 0), 6}});
    p.setPen(Qt::NoPen);
    p.setBrush(horizontalGradient(l.badge, options.badgeGradient.first, options.badgeGradient.second));
    p.drawRoundedRect(l.badge, 9, 9);
    p.setFont(badgeFont(s));
    p.setPen(Qt::white);
    p.drawText(l.badge, Qt::AlignCenter, l.badgeText);
  }
  p.restore();
}

}  // namespace tamrix

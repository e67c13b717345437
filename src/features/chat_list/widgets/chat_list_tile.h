#pragma once

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "features/chat_list/controllers/chat_list_item_vm.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;

namespace tamrix {

class LayerCache;

// One status chip of a row's second line: an icon and a label.
struct ChatStatusChipData {
  GlassIcon icon = GlassIcon::none;
  QString label;
  bool operator==(const ChatStatusChipData&) const = default;
};

// The running group call of a row.
struct ActiveGroupCallPillData {
  bool video = false;
  QString label;
  bool operator==(const ActiveGroupCallPillData&) const = default;
};

// What the chat list screen decides for one row beyond its view model.
struct ChatListTileOptions {
  bool isShareMode = false;
  bool isSelected = false;
  bool isMenuOpen = false;
  bool isGroupLike = false;
  QColor accentColor = FixedColors::accentCyan();
  std::pair<QColor, QColor> badgeGradient{FixedColors::accentCyan(), FixedColors::accentViolet()};
  std::vector<ChatStatusChipData> statusChips;
  std::optional<ActiveGroupCallPillData> groupCallPill;
  // The member avatars of group-like chats are shown (their maps come from the view model).
  bool showMemberAvatars = false;
  bool operator==(const ChatListTileOptions&) const = default;
};

// The marks after a row's title, in the order they are drawn.
enum class ChatRowMark { pin, muted, archived };
// What a row's second line holds.
enum class ChatRowSecondLine { chips, callPill, preview };
// The dot on the avatar of a direct chat.
enum class ChatOnlineDot { none, online, offline };

// Where everything of one row goes, in the row's own coordinates (0, 0 at its top left).
struct ChatListTileLayout {
  enum class Hit { none, row, avatar, pill };

  QRectF row;
  QRectF avatar;           // the 50 px avatar box, also the avatar's hit region
  QRectF encryptionBadge;  // the 16 px circle over the avatar's lower left corner
  ChatOnlineDot dot = ChatOnlineDot::none;
  bool notesAvatar = false;
  bool titleBlank = false;
  QRectF title;  // the elided title, or the 120 x 14 placeholder when blank
  QString elidedTitle;
  std::vector<std::pair<ChatRowMark, QRectF>> marks;
  ChatRowSecondLine secondLine = ChatRowSecondLine::preview;
  std::vector<QRectF> chips;  // clipped to the text column
  QRectF pill;                // empty unless the call pill is shown
  std::optional<QRectF> statusIcon;
  QRectF preview;
  std::vector<QRectF> memberAvatars;
  QRectF time;
  QRectF badge;  // empty without unread messages
  QString badgeText;
  bool medium = false;  // unread: preview and time in medium weight

  Hit hitTest(const QPointF& point) const;
};

// The painter of one chat row of the chat list's one painted list: a pure layout of the row from
// its view model, the screen's decisions, the width and the theme, and a paint of that layout.
// The row holds no state; the list owns the title cross-fade and the hits.
class ChatListTile {
public:
  static constexpr double kHeight = 72;
  static constexpr int kTitleFadeMs = 220;

  static QString badgeText(int unreadCount);
  static QString buildSemanticLabel(const QString& preview, const QString& timeLabel, const QString& title,
                                    int unreadCount);
  static QString hint(bool shareMode);
  static QString avatarLabel(const QString& title);
  static std::vector<ChatRowMark> marks(const ChatListItemVM& item, const QDateTime& now);
  static ChatRowSecondLine secondLine(const ChatListTileOptions& options);
  static ChatOnlineDot onlineDot(const ChatListItemVM& item, bool groupLike);
  static bool showsNotesAvatar(const ChatListItemVM& item);
  // The member maps that get an avatar: those with an address, at most `maxCount`.
  static std::vector<Json> memberAvatarMaps(const std::vector<Json>& members, int maxCount);
  // The screen's per-chat colours and group-like flag, from the chat's type and source.
  static ChatListTileOptions optionsFor(const ChatListItemVM& item);

  static ChatListTileLayout layout(const ChatListItemVM& item, const ChatListTileOptions& options, double width,
                                   const QDateTime& now, const GlassStyle& style);
  // The decoded picture of an avatar reference at a square of `pixels`, null while there is none.
  using AvatarPicture = std::function<QImage(const std::optional<QString>& reference, int pixels)>;

  // `titleShown` runs 0 (placeholder) .. 1 (title) through the cross-fade.
  // A list passes `cardLayer` so the card's fill and border, alike on every row, are copied, and
  // letter avatars come from the pixmap cache; with `pictures` the chat's and the members' pictures
  // replace their letters once they are there.
  static void paint(QPainter& painter, const ChatListTileLayout& layout, const ChatListItemVM& item,
                    const ChatListTileOptions& options, const GlassStyle& style, double titleShown = 1,
                    LayerCache* cardLayer = nullptr, const AvatarPicture& pictures = {});
};

}  // namespace tamrix

#pragma once

#include <QColor>

namespace tamrix {

// Hues that components keep whatever the theme: status dots and tones, brand and bot gradients,
// the message bubbles' own set, the dark chrome of media. Named once here so that no widget or
// screen holds a colour literal; a colour the theme has (accent, success, error, foreground) is
// read from the theme or the design tokens instead.
struct FixedHues {
  // Status tones (a key's trust, a route, a server, a set-up step, delivery): the same in both
  // themes so that a state reads alike on every screen.
  static QColor green() { return QColor::fromRgba(0xFF4CAF50); }
  static QColor greenAccent() { return QColor::fromRgba(0xFF69F0AE); }
  static QColor orange() { return QColor::fromRgba(0xFFFF9800); }
  static QColor orangeDeep() { return QColor::fromRgba(0xFFFB8C00); }
  static QColor orangeAccent() { return QColor::fromRgba(0xFFFFAB40); }
  static QColor deepOrange() { return QColor::fromRgba(0xFFFF5722); }
  static QColor amber() { return QColor::fromRgba(0xFFFFC107); }
  static QColor red() { return QColor::fromRgba(0xFFF44336); }
  static QColor redDeep() { return QColor::fromRgba(0xFFE53935); }
  static QColor redAccent() { return QColor::fromRgba(0xFFFF5252); }
  static QColor blue() { return QColor::fromRgba(0xFF2196F3); }
  static QColor purple() { return QColor::fromRgba(0xFF9C27B0); }
  static QColor deepPurple() { return QColor::fromRgba(0xFF673AB7); }
  static QColor grey() { return QColor::fromRgba(0xFF9E9E9E); }
  // The webhook log's delivered (green 600) and refused or late (orange 700) attempts.
  static QColor deliveredGreen() { return QColor::fromRgba(0xFF43A047); }
  static QColor refusedOrange() { return QColor::fromRgba(0xFFF57C00); }
  static QColor greyDeep() { return QColor::fromRgba(0xFF757575); }

  // The call screen's backdrop behind a voice call, top to bottom.
  static QColor callBackdropTop() { return QColor::fromRgba(0xFF12121A); }
  static QColor callBackdropBottom() { return QColor::fromRgba(0xFF0A0A0F); }

  // An avatar's presence dot.
  static QColor online() { return QColor::fromRgba(0xFF34C759); }
  static QColor offline() { return QColor::fromRgba(0xFF8E8E93); }

  // Bot avatars: the health bot's pair and the generic bot's pair.
  static QColor botHealth() { return QColor::fromRgba(0xFF34D399); }
  static QColor botHealthDeep() { return QColor::fromRgba(0xFF0E7490); }
  static QColor botGeneric() { return QColor::fromRgba(0xFF7AA2D8); }
  static QColor botGenericDeep() { return QColor::fromRgba(0xFF5A4FCF); }

  // Chats imported from Telegram: their accent and the far end of their unread badge.
  static QColor telegramAccent() { return QColor::fromRgba(0xFF53D6B6); }
  static QColor telegramBadgeEnd() { return QColor::fromRgba(0xFF1F9FAE); }

  // The glyph drawn on the cyan play button of an own audio row.
  static QColor onCyanGlyph() { return QColor::fromRgba(0xFF008CB0); }

  // Message bubbles: own (dark and light gradient, dark and light flat fill), other (dark
  // gradient, dark flat fill) and the text of a light own bubble.
  static QColor ownBubbleDarkTop() { return QColor::fromRgba(0xFF0F3F68); }
  static QColor ownBubbleDarkBottom() { return QColor::fromRgba(0xFF0A2233); }
  static QColor ownBubbleLightTop() { return QColor::fromRgba(0xFF8FD3FF); }
  static QColor ownBubbleLightBottom() { return QColor::fromRgba(0xFF5FB0F7); }
  static QColor ownBubbleDarkFlat() { return QColor::fromRgba(0xFF004D40); }
  static QColor ownBubbleLightFlat() { return QColor::fromRgba(0xFFE0F7FA); }
  static QColor otherBubbleDarkTop() { return QColor::fromRgba(0xFF1F2331); }
  static QColor otherBubbleDarkBottom() { return QColor::fromRgba(0xFF10131D); }
  static QColor otherBubbleDarkFlat() { return QColor::fromRgba(0xFF1E1E1E); }
  static QColor ownBubbleLightText() { return QColor::fromRgba(0xFF0B2540); }

  // Media in the message list: the placeholder's and the frame's two stops, the file card's
  // backdrop, the own and other file card gradients.
  static QColor mediaPlaceholder() { return QColor::fromRgba(0xFF1A1A2E); }
  static QColor mediaPlaceholderDeep() { return QColor::fromRgba(0xFF0A0A1A); }
  static QColor fileBackdrop() { return QColor::fromRgba(0xFF111827); }
  static QColor fileCardOwnTop() { return QColor::fromRgba(0xFF0D2D3D); }
  static QColor fileCardOwnBottom() { return QColor::fromRgba(0xFF08111C); }
  static QColor fileCardOtherTop() { return QColor::fromRgba(0xFF1A2530); }

  // The dark fill of the composer's security hint card.
  static QColor securityHintDark() { return QColor::fromRgba(0xFF141820); }

  // The notes: the notebook's warm halo and the five bubble accents, taken in turn from the bottom.
  static QColor warmYellow() { return QColor::fromRgba(0xFFFFD54D); }
  static QColor noteAccent(int index) {
    static const QRgb accents[] = {0xFF00D9FF, 0xFF8A2BE2, 0xFF4CAF50, 0xFFFF9800, 0xFFE91E63};
    return QColor::fromRgba(accents[((index % 5) + 5) % 5]);
  }
  // The settings list's icon boxes: pairs of shades (400 to 600 or 700) of the standard palette.
  static QColor blue400() { return QColor::fromRgba(0xFF42A5F5); }
  static QColor blue600() { return QColor::fromRgba(0xFF1E88E5); }
  static QColor indigo400() { return QColor::fromRgba(0xFF5C6BC0); }
  static QColor indigo600() { return QColor::fromRgba(0xFF3949AB); }
  static QColor amber400() { return QColor::fromRgba(0xFFFFCA28); }
  static QColor amber600() { return QColor::fromRgba(0xFFFFB300); }
  static QColor cyan400() { return QColor::fromRgba(0xFF26C6DA); }
  static QColor cyan700() { return QColor::fromRgba(0xFF0097A7); }
  static QColor teal400() { return QColor::fromRgba(0xFF26A69A); }
  static QColor teal600() { return QColor::fromRgba(0xFF00897B); }
  static QColor teal700() { return QColor::fromRgba(0xFF00796B); }
  static QColor purple600() { return QColor::fromRgba(0xFF8E24AA); }
  static QColor blueGrey400() { return QColor::fromRgba(0xFF78909C); }
  static QColor blueGrey600() { return QColor::fromRgba(0xFF546E7A); }
  static QColor orange400() { return QColor::fromRgba(0xFFFFA726); }
  static QColor red400() { return QColor::fromRgba(0xFFEF5350); }
  static QColor red700() { return QColor::fromRgba(0xFFD32F2F); }
};

}  // namespace tamrix

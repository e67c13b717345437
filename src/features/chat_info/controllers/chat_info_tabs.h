#pragma once

#include <QString>

#include <optional>

namespace tamrix {

// The tabs of the chat info screen. A group-like chat (group, channel, notification, external
// channel) has "members", "media" and "links"; any other chat has "Профиль" (with the members)
// and "Медиа" (the media grid; such a chat has no links tab), so "members" opens the first and
// both "media" and "links" the second. The count is fixed when the screen starts.
class ChatInfoTabs {
public:
  static bool isGroupLike(const QString& type);
  static int tabCount(bool groupLike) { return groupLike ? 3 : 2; }
  // The first tab for the name the screen was opened with (the split view passes "members");
  // 0 for none or an unknown name, always within the tab range.
  static int tabIndexFromName(const std::optional<QString>& name, bool groupLike);
};

}  // namespace tamrix

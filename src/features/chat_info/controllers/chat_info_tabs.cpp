/*
 * Sorts chat types into group-like and other ones, and turns a tab's name into an index kept
 * within the number of tabs that kind has.
 */
#include "features/chat_info/controllers/chat_info_tabs.h"

#include <algorithm>

namespace tamrix {

bool ChatInfoTabs::isGroupLike(const QString& type) {
  return type == u"group" || type == u"channel" || type == u"notification" || type == u"external_channel";
}

int ChatInfoTabs::tabIndexFromName(const std::optional<QString>& name, bool groupLike) {
  int index = 0;
  if (name == u"media")
    index = 1;
  else if (name == u"links")
    index = groupLike ? 2 : 1;
  return std::clamp(index, 0, tabCount(groupLike) - 1);
}

}  // namespace tamrix
